// Hooks of the session for the stream, playback and device description
// requests and their answers, which are not handled yet: each accepts what
// it is given and changes nothing, so a session runs its course.
#include "lib_communication/KestCommunicator.h"
#include "lib_communication/protocol/ParamList.h"

namespace {
// True when the answer payload is a parameter list.
bool isList(const uint8_t* payload, size_t length)
{
    CParamList list;
    return payload && list.attach(payload, length);
}
}

bool CKestCommunicator::resolveTarget2(const CMoxialCommand&)
{
    return true;
}

bool CKestCommunicator::parseDeviceSection(uint32_t)
{
    size_t length = 0;
    const uint8_t* payload = answerPayload(length);
    return isList(payload, length);
}

int CKestCommunicator::parseDeviceSettings()
{
    size_t length = 0;
    const uint8_t* payload = answerPayload(length);
    return isList(payload, length) ? 0 : -1;
}

void CKestCommunicator::refilterSequencer() {}

int CKestCommunicator::parseStreamCapability()
{
    size_t length = 0;
    const uint8_t* payload = answerPayload(length);
    return isList(payload, length) ? 0 : -1;
}

int CKestCommunicator::parseDeviceStates(bool)
{
    size_t length = 0;
    const uint8_t* payload = answerPayload(length);
    return isList(payload, length) ? 0 : -1;
}

bool CKestCommunicator::parsePictureAnswer(const uint8_t*, size_t)
{
    return true;
}

void CKestCommunicator::subSessionAnswer(bool success)
{
    // No transfer runs: an answer ends nothing.
    addStatus(success ? 57 : 56);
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
