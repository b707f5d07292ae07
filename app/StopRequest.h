// A stop asked for by SIGINT or SIGTERM. It may come at any moment, also
// while a modal window waits for the user: the request closes every modal
// window and keeps new ones from waiting, so that the program goes on to its
// normal shut-down (the caller ends the main loop). GUI thread only.
#pragma once

namespace ox {

// Closes the modal windows; later ones close as soon as they are shown.
void RequestProgramStop();
// True once a stop was asked for.
bool ProgramStopRequested();
// Forgets the request (tests).
void ResetProgramStop();

} // namespace ox
