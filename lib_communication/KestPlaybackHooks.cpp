// Playback and search operations that the stream answers call, not handled
// yet: each accepts what it is given and changes nothing, so an answer runs
// its course.
#include "lib_communication/KestCommunicator.h"

bool CKestCommunicator::restartPlayback(bool)
{
    return true;
}

bool CKestCommunicator::sendStreamRequest(uint32_t, uint32_t, uint32_t, bool, bool, bool, int64_t)
{
    return true;
}

bool CKestCommunicator::parseValuePair(uint32_t)
{
    return false;
}

bool CKestCommunicator::parse1051Answer(uint32_t& value)
{
    value = 0;
    return true;
}

bool CKestCommunicator::parseEventList()
{
    return true;
}
