/*
 * Drives the decoder card's channels through the card library and passes captured pictures back to
 * sessions. init builds the channel and board tables and registers the capture callbacks with this
 * object as their user value, and release undoes that. A channel is opened or bound first, then
 * fed through input, whose first block starts the stream. The library's pictures arrive in
 * onCardPicture, which finds the bound session by channel number. One mutex guards the tables, and
 * methods ending in Locked expect the caller to hold it.
 */
#include "media/NetCardChannels.h"

#include "platform/outside/cardlib/CardLib.h"

namespace ox {
namespace {

constexpr int32_t kRegionWidth = 704;
constexpr int32_t kRegionHeight = 576;
constexpr int32_t kRegionHeightWithoutSwitch = 480;

} // namespace

CNetCardChannels::~CNetCardChannels()
{
    release();
}

int32_t CNetCardChannels::init(bool videoStandardSwitch)
{
    std::lock_guard lock(m_lock);
    if (m_initialised)
        return 0;
    SetDefaultVideoStandard(videoStandardSwitch ? 2 : 1);
    InitDSPs();
    const int32_t channels = HW_InitDecDevice(0);
    // A negative count from the library gives an empty table, so later channel numbers are refused
    // with kNoChannel.
    m_channels.assign(size_t(channels > 0 ? channels : 0), Channel{});
    const int32_t boards = GetBoardCount();
    m_boards.clear();
    m_displays = 0;
    for (int32_t b = 0; b < boards; ++b) {
        CardBoardDetail detail{};
        NetCardBoard entry;
        // A board whose details can't be read still gets an entry, all zeros, so that table
        // indexes keep matching the library's board numbers.
        if (GetBoardDetail(b, &detail) == 0) {
            entry.type = detail.boardType;
            for (int w = 0; w < 4; ++w)
                entry.words[w] = detail.words[w];
        }
        m_displays += int32_t(entry.words[1]);
        m_boards.push_back(entry);
    }
    const CardRegion region{0, 0, kRegionWidth, videoStandardSwitch ? kRegionHeight : kRegionHeightWithoutSwitch, 0, 1};
    for (int32_t d = 0; d < m_displays; ++d)
        SetDisplayRegion(d, 1, &region, 0);
    RegisterDecoderVideoCaptureCallback(onCardPicture, reinterpret_cast<uintptr_t>(this));
    RegisterDisplayVideoCaptureCallback(onDisplayPicture, reinterpret_cast<uintptr_t>(this));
    m_initialised = true;
    return 0;
}

void CNetCardChannels::release()
{
    std::lock_guard lock(m_lock);
    if (!m_initialised)
        return;
    // The handles are kept only in the table, so the channels are closed before it is cleared.
    for (Channel& c : m_channels)
        closeLocked(c);
    // The library holds this object's address as the user value and must drop it before the object
    // goes away.
    RegisterDecoderVideoCaptureCallback(nullptr, 0);
    RegisterDisplayVideoCaptureCallback(nullptr, 0);
    m_channels.clear();
    HW_ReleaseDecDevice();
    m_boards.clear();
    m_displays = 0;
    m_initialised = false;
}

bool CNetCardChannels::initialised() const
{
    std::lock_guard lock(m_lock);
    return m_initialised;
}

int32_t CNetCardChannels::channelCount() const
{
    std::lock_guard lock(m_lock);
    return int32_t(m_channels.size());
}

int32_t CNetCardChannels::displayCount() const
{
    std::lock_guard lock(m_lock);
    return m_displays;
}

bool CNetCardChannels::boardAt(int32_t index, NetCardBoard& out) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= int32_t(m_boards.size()))
        return false;
    out = m_boards[size_t(index)];
    return true;
}

// Leaves the channel open with its handle. With streaming false, the next block given to input is
// taken as a new header.
void CNetCardChannels::stopLocked(Channel& c)
{
    HW_SetDecoderVideoCapture(c.handle, 0, 0);
    HW_Stop(c.handle);
    HW_CloseStream(c.handle);
    c.streaming = false;
}

// Reuses the handle of a channel that is already open, stopping its stream first if one runs. When
// a step after HW_ChannelOpen fails, the channel stays open, so another attempt goes straight on
// to the capture and output steps.
int32_t CNetCardChannels::openLocked(const NetCardParams& p)
{
    if (p.channel < 0 || p.channel >= int32_t(m_channels.size()) || p.output < 0 || p.output > 1)
        return kNoChannel;
    Channel& c = m_channels[size_t(p.channel)];
    if (c.open && c.streaming) {
        stopLocked(c);
    } else if (!c.open) {
        int32_t handle = 0;
        const int32_t result = HW_ChannelOpen(p.channel, &handle);
        if (result != 0)
            return result;
        c.handle = handle;
        c.open = true;
    }
    // stopLocked switches capture off, so a reopened channel has to switch it on again.
    if (p.capture > 0) {
        const int32_t result = HW_SetDecoderVideoCapture(c.handle, 1, 0);
        if (result != 0)
            return result;
    }
    const int32_t result = SetDecoderVideoExtOutput(p.channel, p.output, 1, p.display, p.region, 0);
    if (result != 0)
        return result;
    c.display[p.output] = p.display;
    c.region[p.output] = p.region;
    return 0;
}

int32_t CNetCardChannels::open(const NetCardParams& params)
{
    std::lock_guard lock(m_lock);
    return openLocked(params);
}

// The session is entered before the stream mode is set, so it stays bound even if that last call
// fails. The caller must then still unbind it before destroying it.
int32_t CNetCardChannels::bind(const NetCardParams& params, INetCardPictureSink* session)
{
    std::lock_guard lock(m_lock);
    const int32_t result = openLocked(params);
    if (result != 0)
        return result;
    Channel& c = m_channels[size_t(params.channel)];
    c.bound = true;
    c.session = session;
    return HW_SetStreamOpenMode(c.handle, 1);
}

// Pictures are delivered under the same lock, so none reaches the session once this returns.
// Calling it from inside the session's onCardPicture would deadlock, because the mutex is not
// recursive.
void CNetCardChannels::unbind(INetCardPictureSink* session)
{
    std::lock_guard lock(m_lock);
    for (Channel& c : m_channels)
        if (c.session == session)
            c.session = nullptr;
}

void CNetCardChannels::stop(int32_t handle)
{
    std::lock_guard lock(m_lock);
    for (Channel& c : m_channels)
        if (c.open && c.handle == handle) {
            stopLocked(c);
            return;
        }
    // A handle that no open channel has is still stopped in the library, without touching the
    // table.
    HW_SetDecoderVideoCapture(handle, 0, 0);
    HW_Stop(handle);
    HW_CloseStream(handle);
}

void CNetCardChannels::closeLocked(Channel& c)
{
    // Lets release run over the whole table, closed channels included.
    if (!c.open)
        return;
    if (c.streaming)
        stopLocked(c);
    HW_ChannelClose(c.handle);
    c.handle = 0;
    c.open = false;
    // The region is passed as a bit mask: region 3 becomes 1 << 3 = 8.
    ClearDisplayRegion(c.display[0], 1u << c.region[0]);
}

int32_t CNetCardChannels::close(int32_t channel)
{
    std::lock_guard lock(m_lock);
    if (channel < 0 || channel >= int32_t(m_channels.size()))
        return kNoChannel;
    closeLocked(m_channels[size_t(channel)]);
    return 0;
}

int32_t CNetCardChannels::input(int32_t channel, const uint8_t* data, int32_t length)
{
    int32_t handle = 0;
    {
        std::lock_guard lock(m_lock);
        if (channel < 0 || channel >= int32_t(m_channels.size()))
            return kNoChannel;
        Channel& c = m_channels[size_t(channel)];
        if (!c.open)
            return kClosed;
        if (!c.streaming) {
            // The stream's first block is its header.
            int32_t result = HW_OpenStream(c.handle, data, length);
            // A refused header gets one more try after a stop. If that fails too, streaming stays
            // false and the caller's next block is tried as the header.
            if (result != 0) {
                HW_Stop(c.handle);
                result = HW_OpenStream(c.handle, data, length);
            }
            if (result == 0) {
                HW_SetDecoderPostProcess(c.handle, 1);
                result = HW_Play(c.handle);
            }
            if (result == 0)
                c.streaming = true;
            return result;
        }
        // The handle is copied out so that the lock is free during HW_InputData. onCardPicture
        // takes the lock on this same thread and would deadlock otherwise.
        handle = c.handle;
    }
    // Pictures come back through the capture callback on this thread.
    HW_InputData(handle, data, length);
    return 0;
}

void CNetCardChannels::onCardPicture(int32_t channel, const uint8_t* picture, int32_t width, int32_t height,
                                     uint32_t, uintptr_t user)
{
    auto* self = reinterpret_cast<CNetCardChannels*>(user);
    if (!self || !picture || width <= 0 || height <= 0)
        return;
    // Held through the session's call, so a sink must not call back into this object's locking
    // methods.
    std::lock_guard lock(self->m_lock);
    if (channel < 0 || channel >= int32_t(self->m_channels.size()))
        return;
    const Channel& c = self->m_channels[size_t(channel)];
    if (c.bound && c.session)
        c.session->onCardPicture(picture, width, height);
}

std::vector<DecoderBoardInfo> CNetCardChannels::boards()
{
    std::lock_guard lock(m_lock);
    std::vector<DecoderBoardInfo> out;
    // Running totals number the channels across boards: with boards of 4 and 8 decode channels,
    // the first starts at 0 and the second at 4.
    int32_t firstDecode = 0;
    int32_t firstDisplay = 0;
    for (const NetCardBoard& b : m_boards) {
        DecoderBoardInfo info;
        info.decodeChannels = int32_t(b.words[0]);
        info.displayChannels = int32_t(b.words[1]);
        info.dspCount = int32_t(b.words[0]);
        info.firstDecodeChannel = firstDecode;
        info.firstDisplayChannel = firstDisplay;
        info.type = int32_t(b.type);
        firstDecode += info.decodeChannels;
        firstDisplay += info.displayChannels;
        out.push_back(info);
    }
    return out;
}

} // namespace ox
