// A recorder that plays tracks, for trying the split's playback by hand:
//
//   oxlen_recorder_playback_peer [--port N] [--address A] [--version TEXT]
//       [--password P] [--password2 P] [--user U] [--user2 U] [--key KEY.pem]
//       [--compressed] [--quiet]
//
// Listens (default 127.0.0.1:30000) as the recorder device peer does
// (protocol version TEXT, default 3.7.11) and plays three tracks: 1 "Alarm"
// (pictures 1-200000 with four events), 2 "Dauer" (1-5000) and 4 "Suche"
// (1-500). Prints every playback request. Ends on SIGINT or SIGTERM.
#include <iostream>

#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/session/SessionProgram.h"

int main(int argc, char** argv)
{
    // Before the peer starts its threads.
    oxpeer::StopSignals stopSignals;
    oxpeer::SessionProgramOptions options;
    if (!oxpeer::readSessionOptions(argc, argv, options))
        return 2;
    oxpeer::RecorderPeer peer;
    oxpeer::RecorderSession session(peer, options.config);
    oxpeer::RecorderDevice device(session);
    oxpeer::PlaybackRecorder playback(session);
    if (int code = oxpeer::serveUntilStopped(peer, options, stopSignals, "recorder playback peer"))
        return code;
    for (const oxpeer::PlaybackLogEntry& entry : playback.log())
        std::cout << entry.text() << std::endl;
    return 0;
}
