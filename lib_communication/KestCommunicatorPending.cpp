// Hooks of the session for the stream, playback and control requests and
// their answers, which are not handled yet: each accepts what it is given and
// changes nothing, so a session runs its course.
#include "lib_communication/KestCommunicator.h"

bool CKestCommunicator::parsePictureAnswer(const uint8_t*, size_t)
{
    return true;
}

bool CKestCommunicator::playbackCommand(const CPlaybackRequest&)
{
    return true;
}

bool CKestCommunicator::switchLiveStream(int, int, int, int)
{
    return true;
}

bool CKestCommunicator::sendControlFrame(const CControlFrameRequest&, const uint8_t*, int)
{
    return false;
}

int CKestCommunicator::findFreePort(int port)
{
    return port;
}

bool CKestCommunicator::openStreamChannel(int, int)
{
    return true;
}

void CKestCommunicator::transferProgressStep() {}
