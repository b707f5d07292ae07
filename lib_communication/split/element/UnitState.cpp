/*
 * Fills a record of connection settings and works out which groups of settings differ between two
 * records. Change is tracked in two independent ways: setters with a bit add it to m_dirtyMask
 * whenever they are called, while diff() compares values and does not read that mask. A setting
 * can therefore be dirty yet equal, or differ without being dirty. A new field needs a default in
 * reset() and, if a difference in it matters, a test in diff().
 */
#include "lib_communication/split/element/UnitState.h"

namespace {
// Has static lifetime so that userName() and password() can return a reference to it for a bad
// index; a local empty string would dangle.
const std::string kEmpty;
}

std::string CUnitState::cutText(const std::string& text)
{
    if (text.size() <= kMaxTextBytes)
        return text;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. If a two-byte character sits at bytes 258 and 259, text[259] is a continuation byte,
    // end falls to 258 at the lead byte, and 258 bytes are kept.
    size_t end = kMaxTextBytes;
    // Back over the continuation bytes of a character the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The members have no initialisers of their own and the constructor relies on this method, so a
// number or flag left out here would start undefined. It assigns directly because the setters
// would leave dirty bits behind.
void CUnitState::reset()
{
    m_state = 0;
    m_stopReport = true;
    m_mode = 0;
    m_localDevice = 0;
    m_localMedium.clear();
    m_address.clear();
    for (std::string& s : m_userName)
        s.clear();
    for (std::string& s : m_password)
        s.clear();
    m_connectionName.clear();
    m_trackId = -1;
    m_camera = -1;
    m_commanding = true;
    m_preferTcp = false;
    m_isHybrid = false;
    m_isExclusiveMode = false;
    m_quality = 0;
    m_waveletLiveFramerate = 0;
    m_delayMs = 0;
    m_fastPlayFactor = 1.0;
    m_isAudio = true;
    m_dirtyMask = 0;
    m_trackPlayerAccess = false;
    m_isSystemTime = false;
    m_camerasFlags = 0;
    m_streaming = Streaming{};
    m_displayChannel = -1;
    m_displayMode = -1;
}

void CUnitState::setState(int32_t state, bool stopReport)
{
    m_state = state;
    m_stopReport = stopReport;
    // Marked even if the value is the one already held. The stop report is stored along with the
    // state, but diff() looks at the state alone.
    m_dirtyMask |= kState;
}

void CUnitState::setMode(int32_t mode)
{
    m_mode = mode;
    m_dirtyMask |= kMode;
}

void CUnitState::setTrackPlayerAccess(bool access)
{
    m_trackPlayerAccess = access;
    m_dirtyMask |= kMode;
}

void CUnitState::setLocalDevice(int32_t device)
{
    m_localDevice = device;
    m_dirtyMask |= kLocalDevice;
}

void CUnitState::setLocalMedium(const std::string& medium)
{
    m_localMedium = cutText(medium);
    m_dirtyMask |= kLocalMedium;
}

void CUnitState::setAddress(const std::string& address)
{
    m_address = cutText(address);
    m_dirtyMask |= kAddress;
}

void CUnitState::setTrackId(int32_t trackId)
{
    m_trackId = trackId;
    m_dirtyMask |= kTrackId;
}

void CUnitState::setCamera(int32_t camera, int32_t camerasFlags)
{
    m_camera = camera;
    m_camerasFlags = camerasFlags;
    m_dirtyMask |= kCamera;
}

void CUnitState::setCommanding(bool commanding)
{
    m_commanding = commanding;
    m_dirtyMask |= kCommanding;
}

void CUnitState::setQuality(int32_t quality)
{
    m_quality = quality;
    m_dirtyMask |= kQuality;
}

void CUnitState::setExclusiveMode(bool exclusive)
{
    m_isExclusiveMode = exclusive;
    m_dirtyMask |= kExclusiveMode;
}

// Marks kHybrid only, whereas diff() answers a changed flag with kHybrid and kAddress together,
// 0x808.
void CUnitState::setHybrid(bool hybrid)
{
    m_isHybrid = hybrid;
    m_dirtyMask |= kHybrid;
}

void CUnitState::setStreaming(const Streaming& streaming)
{
    m_streaming = streaming;
    m_dirtyMask |= kStreaming;
}

void CUnitState::setPreferTcp(bool preferTcp)
{
    m_preferTcp = preferTcp;
    m_dirtyMask |= kPreferTcp;
}

void CUnitState::setDisplayChannel(int32_t channel, int32_t mode)
{
    m_displayChannel = channel;
    m_displayMode = mode;
    m_dirtyMask |= kDisplayChannel;
}

void CUnitState::setUserName(int index, const std::string& name)
{
    if (index == 0 || index == 1)
        m_userName[static_cast<size_t>(index)] = cutText(name);
}

void CUnitState::setPassword(int index, const std::string& password)
{
    if (index == 0 || index == 1)
        m_password[static_cast<size_t>(index)] = cutText(password);
}

void CUnitState::setConnectionName(const std::string& name)
{
    m_connectionName = cutText(name);
}

const std::string& CUnitState::userName(int index) const
{
    return index == 0 || index == 1 ? m_userName[static_cast<size_t>(index)] : kEmpty;
}

const std::string& CUnitState::password(int index) const
{
    return index == 0 || index == 1 ? m_password[static_cast<size_t>(index)] : kEmpty;
}

uint32_t CUnitState::diff(const CUnitState& other) const
{
    uint32_t mask = 0;
    if (m_state != other.m_state)
        mask |= kState;
    if (m_mode != other.m_mode || m_trackPlayerAccess != other.m_trackPlayerAccess)
        mask |= kMode;
    if (m_localDevice != other.m_localDevice)
        mask |= kLocalDevice;
    if (m_localMedium != other.m_localMedium)
        mask |= kLocalMedium;
    if (m_address != other.m_address || m_isHybrid != other.m_isHybrid)
        mask |= kAddress;
    if (m_isHybrid != other.m_isHybrid)
        mask |= kHybrid;
    // setAudio() leaves the dirty mask alone, so an audio change gets its bit only from this
    // comparison.
    if (m_isAudio != other.m_isAudio)
        mask |= kAudio;
    if (m_trackId != other.m_trackId)
        mask |= kTrackId;
    if (m_camera != other.m_camera || m_camerasFlags != other.m_camerasFlags)
        mask |= kCamera;
    if (m_commanding != other.m_commanding)
        mask |= kCommanding;
    if (m_preferTcp != other.m_preferTcp)
        mask |= kPreferTcp;
    if (m_quality != other.m_quality)
        mask |= kQuality;
    if (m_isExclusiveMode != other.m_isExclusiveMode)
        mask |= kExclusiveMode;
    if (!(m_streaming == other.m_streaming))
        mask |= kStreaming;
    if (m_displayChannel != other.m_displayChannel || m_displayMode != other.m_displayMode)
        mask |= kDisplayChannel;
    return mask;
}
