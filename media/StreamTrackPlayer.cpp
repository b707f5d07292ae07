/*
 * Plays a track's GOPs through one Morvik stream port and keeps the owner's position in step with
 * the pictures displayed. Data runs from the owner's queue through the slots and the buffer cursor
 * into Morvik, driven by feed(), which open(), the source buffer callback and a waiting
 * onDisplay() call. Each displayed picture comes back through onDisplay(), which counts it, hides
 * or shows it, and moves to the next GOP at the end of the current one. Slots and queue are shared
 * with the owner under its slot lock. A port must be closed before open() can start another
 * stream.
 */
#include "media/StreamTrackPlayer.h"

#include <algorithm>
#include <cstring>

#include "core/log/Trace.h"

namespace ox {

namespace {

constexpr int32_t kDefaultWidth = 352;
constexpr int32_t kDefaultHeight = 288;
constexpr int32_t kThrowBFrames = 2;
constexpr int32_t kUnselectedSound = -100;

// Morvik's callbacks carry a port, not a player they use, so the player is looked up through the
// port's route and registry. A port without a route, or one whose entry is of another type, is
// passed over silently.
template <class F>
void withPlayer(int32_t port, F&& call)
{
    CNetLiveRegistries* registries = PortRoute(port);
    if (!registries)
        return;
    registries->withPlayer(port, [&](INetPortEntry& entry) {
        if (auto* p = dynamic_cast<CStreamTrackPlayer*>(&entry))
            call(*p);
    });
}

// Holds the owner's slot lock for a scope.
class SlotLock {
public:
    // The lock lasts as long as the object, so the early returns and breaks in feed() and
    // onDisplay() release it too. The owner must outlive the lock.
    explicit SlotLock(ITrackPlayerOwner& owner) : m_owner(owner) { m_owner.lockSlots(); }
    ~SlotLock() { m_owner.unlockSlots(); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

private:
    ITrackPlayerOwner& m_owner;
};

} // namespace

CStreamTrackPlayer::CStreamTrackPlayer(ITrackPlayerOwner& owner, CNetLiveRegistries* registries, CMorvikCalls& calls,
                                       CMediaClock& clock)
    : m_owner(owner), m_registries(registries), m_calls(calls), m_clock(clock)
{
    reset();
}

CStreamTrackPlayer::~CStreamTrackPlayer()
{
    close();
    reset();
}

void CStreamTrackPlayer::reset()
{
    m_playing.store(false);
    m_deferredSpeed.store(false);
    m_streamChange.store(false);
    m_port.store(-1);
    m_speed.store(-1);
    m_pendingSpeed.store(0);
    m_lastStamp = 0;
    m_slots.fill(nullptr);
}

// An index out of range gives null, as an empty slot does. The lock covers reading the pointer,
// not the later use of the GOP.
TrackGop* CStreamTrackPlayer::slot(int i)
{
    SlotLock hold(m_owner);
    return i >= 0 && i < kSlots ? m_slots[size_t(i)] : nullptr;
}

bool CStreamTrackPlayer::open(bool realTime)
{
    m_output = m_owner.frameOutput();
    if (!m_owner.decoderPictureSize(&m_configWidth, &m_configHeight)) {
        m_configWidth = -1;
        m_configHeight = -1;
    }
    m_lastWidth = kDefaultWidth;
    m_lastHeight = kDefaultHeight;
    if (m_output)
        m_output->GetPictureSize(&m_lastWidth, &m_lastHeight);
    // A port already held is kept as it is: the picture sizes above are refreshed, but the stream
    // is not restarted.
    if (m_port.load() >= 0)
        return true;
    const int32_t port = m_registries ? m_registries->registerPlayer(this) : -1;
    // The route must stand before the callbacks are installed below, because they find this player
    // through it.
    if (port >= 0)
        SetPortRoute(port, m_registries);
    m_port.store(port);
    TrackGop* current = m_owner.currentGop();
    if (current)
        m_buffer.Attach(current->data, current->length + 1);
    else
        m_buffer.Attach(nullptr, 0);
    int32_t ok = m_calls.SetSourceBufCallBack(port, 0, &OnTrackSourceBuffer, reinterpret_cast<uintptr_t>(this));
    if (ok)
        ok = m_calls.SetStreamOpenMode(port, realTime ? 0 : 1);
    // Opening needs the current GOP's header; without a current GOP it counts as refused. The
    // outcome is kept in m_ok.
    if (ok)
        ok = current ? m_calls.OpenStream(port, current->header.data(), uint32_t(current->header.size()),
                                          kSourceBufferBytes)
                     : 0;
    if (ok)
        ok = m_calls.SetDisplayCallBack(port, &OnTrackDisplay);
    m_ok.store(ok != 0);
    m_realTime.store(realTime);
    if (realTime)
        m_calls.SetDisplayBuf(port, kDisplayBuffers);
    Trace("Track player on port %d: open %s\n", port, ok ? "playing" : "refused");
    if (!ok)
        return true;
    m_index.store(-1);
    m_lastStamp = 0;
    m_lastFrame = 0;
    m_lastPresentMs = -1;
    m_tries.store(0);
    // Speed requests are held back until the first picture is shown, so they cannot disturb the
    // catch-up steps below.
    m_deferredSpeed.store(true);
    m_streamChange.store(false);
    // Set before the first feed(), which does nothing while this is false.
    m_playing.store(true);
    {
        SlotLock hold(m_owner);
        m_slots.fill(nullptr);
    }
    m_calls.ThrowBFrameNum(port, 0);
    m_calls.ResetSourceBufFlag(port);
    // Gives Morvik its first data before Play().
    feed(m_calls.GetSourceBufferRemain(port));
    m_ok.store(m_calls.Play(port) != 0);
    m_calls.SetDeflash(port, 1);
    // Catch up with a start inside the GOP: one Fast step for each of
    // p > 5, p > 4, p > 3 and p > 2.
    const int32_t p = int32_t(m_owner.position());
    // The level counts from normal speed, so it must be 0 before steps are taken. A position of 4
    // exceeds 3 and 2 and gives level -2; a position of 6 exceeds all four limits and gives -4.
    m_speed.store(0);
    int32_t steps = 0;
    for (int32_t above : {5, 4, 3, 2})
        steps += p > above ? 1 : 0;
    stepSpeedTo(-steps);
    m_calls.PlaySoundShare(port);
    adjustWaveAudio(true);
    applyVolume();
    return true;
}

void CStreamTrackPlayer::close()
{
    const int32_t port = m_port.load();
    if (port >= 0) {
        // Cleared before Morvik is stopped, so that an onDisplay() waiting for the next GOP leaves
        // its loop.
        m_playing.store(false);
        m_calls.StopSoundShare(port);
        m_calls.Stop(port);
        m_calls.CloseStream(port);
        if (m_registries)
            m_registries->unregisterPlayer(port);
        SetPortRoute(port, nullptr);
        m_port.store(-1);
        m_speed.store(-1);
        m_output = nullptr;
        Trace("Track player on port %d: closed\n", port);
    }
    SlotLock hold(m_owner);
    for (TrackGop*& gop : m_slots) {
        // The slots are emptied even when no port was open; a GOP still marked as held goes back
        // to the owner.
        if (gop && gop->held) {
            gop->held = false;
            m_owner.releaseGop(gop);
        }
        gop = nullptr;
    }
}

// Positive levels are slow, negative ones fast, and each step is one Morvik call. From 0 to -3
// takes three Fast() calls; if the third is refused, the level stays at -2, matching what Morvik
// does.
void CStreamTrackPlayer::stepSpeedTo(int32_t level)
{
    const int32_t port = m_port.load();
    const int32_t target = std::clamp(level, -kSpeedSteps, kSpeedSteps);
    int32_t now = m_speed.load();
    // Only the steps Morvik accepted count: it stops at four either way.
    while (now < target && m_calls.Slow(port))
        ++now;
    while (now > target && m_calls.Fast(port))
        --now;
    if (m_speed.exchange(now) != now)
        Trace("Track player on port %d: speed %d\n", port, now);
}

void CStreamTrackPlayer::setSpeed(int32_t level)
{
    if (level == m_speed.load())
        return;
    // The level is kept for onDisplay(), which applies it with the first picture it does not hold
    // back.
    if (m_deferredSpeed.load() || !m_playing.load()) {
        m_pendingSpeed.store(level);
        return;
    }
    // From level -2 downwards B frames are dropped to lighten decoding; at slower levels all are
    // decoded again.
    m_calls.ThrowBFrameNum(m_port.load(), level <= -2 ? kThrowBFrames : 0);
    stepSpeedTo(level);
}

void CStreamTrackPlayer::adjustWaveAudio(bool force)
{
    // The last selection is recorded in present(), not here, so a change is sent again with each
    // picture until one is presented. With force the sound is set regardless.
    const bool selected = m_owner.splitSelected();
    if (selected != m_lastSelected.load() || force)
        m_calls.AdjustWaveAudio(m_port.load(), selected ? 0 : kUnselectedSound);
}

void CStreamTrackPlayer::applyVolume()
{
    m_calls.SetVolume(m_port.load(), m_owner.volumeWord());
}

// A gap in the GOP numbers is not enough by itself. After GOP 7 with 12 entries, GOP 9 with 12
// entries continues the stream, while GOP 9 with 10 entries is a change. A different unit length
// or header is a change even without a gap.
bool CStreamTrackPlayer::isStreamChange(const TrackGop& gop, const TrackGop* before) const
{
    if (!before)
        return false;
    return (gop.gopNumber != before->gopNumber + 1 && gop.entryCount != before->entryCount) ||
           gop.unitLength != before->unitLength || gop.header != before->header;
}

void CStreamTrackPlayer::feed(uint32_t bytesHeld)
{
    if (!m_playing.load() || m_streamChange.load())
        return;
    // In real-time mode data goes in when Morvik has run empty, one small piece at a time.
    if (m_realTime.load() && bytesHeld != 0)
        return;
    const int32_t port = m_port.load();
    const uint8_t* data = nullptr;
    int32_t n = 0;
    m_buffer.GetRemaining(&data, &n);
    if (n == 0) {
        SlotLock hold(m_owner);
        std::vector<TrackGop*>& queue = m_owner.gopQueue();
        if (!queue.empty()) {
            // The queue's front GOP moves into the first free slot, which keeps the slots in play
            // order. With all slots taken it stays queued.
            for (size_t i = 0; i < m_slots.size(); ++i) {
                if (m_slots[i])
                    continue;
                TrackGop* gop = queue.front();
                queue.erase(queue.begin());
                m_slots[i] = gop;
                m_buffer.Attach(gop->data, gop->length + 1);
                m_buffer.GetRemaining(&data, &n);
                // The GOP played before this one is in the slot below, or is the current GOP when
                // slot 0 is filled.
                const TrackGop* before = i > 0 ? m_slots[i - 1] : m_owner.currentGop();
                if (isStreamChange(*gop, before)) {
                    m_changeGop.store(gop->gopNumber);
                    m_streamChange.store(true);
                }
                break;
            }
        }
    }
    // The new stream's GOP stays in its slot, but none of its bytes may reach a decoder opened
    // with the old header. Feeding rests until onDisplay() has finished the old stream.
    if (m_streamChange.load())
        return;
    m_calls.ResetSourceBufFlag(port);
    if (n > 0) {
        // Morvik may hold more than the fill limit: then nothing goes in now.
        const int64_t room = kFillLimitBytes - int64_t(bytesHeld);
        if (room <= 0)
            return;
        n = int32_t(std::min<int64_t>(n, room));
        if (m_realTime.load())
            n = std::min(n, kRealTimePieceBytes);
        m_ok.store(m_calls.InputData(port, data, n) != 0);
        m_buffer.Skip(n);
        return;
    }
    bool slotsEmpty = true;
    bool queueEmpty = true;
    {
        SlotLock hold(m_owner);
        queueEmpty = m_owner.gopQueue().empty();
        for (TrackGop* gop : m_slots)
            slotsEmpty = slotsEmpty && !gop;
    }
    TrackGop* current = m_owner.currentGop();
    const int32_t entries = current ? current->entryCount : 0;
    // Asks for more when nothing is left anywhere and the last entry has been displayed. The
    // unsigned comparison makes an index of -1, before the first picture, pass as well.
    if (queueEmpty && bytesHeld == 0 && slotsEmpty && uint32_t(m_index.load()) >= uint32_t(entries - 1))
        m_owner.requestNextGop();
}

// Makes the GOP in slot 0 the current one, gives up the player's hold on it and moves the others
// down, so slot 0 is again the one that follows.
void CStreamTrackPlayer::takeOverSlot1()
{
    TrackGop* next = nullptr;
    {
        SlotLock hold(m_owner);
        next = m_slots[0];
    }
    if (!next)
        return;
    if (m_owner.selectGop(next) != 0) {
        m_ok.store(false);
        m_owner.openSource();
    }
    next->held = false;
    m_owner.releaseGop(next);
    SlotLock hold(m_owner);
    std::move(m_slots.begin() + 1, m_slots.end(), m_slots.begin());
    m_slots.back() = nullptr;
}

void CStreamTrackPlayer::onDisplay(const uint8_t* buffer, int32_t, int32_t width, int32_t height, int32_t stampMs)
{
    const int32_t port = m_port.load();
    const int32_t target = int32_t(m_owner.position());
    const uint32_t frame = m_calls.GetCurrentFrameNum(port);
    const uint32_t rate = m_calls.GetCurrentFrameRate(port);
    int32_t n = 1;
    // Morvik may skip pictures, so one call can stand for several. The frame number tells how
    // many; if it did not move, the time stamps do: at 25 pictures a second, 80 ms give (2000 +
    // 500) / 1000 = 2. A stamp that does not advance counts as one picture.
    if ((stampMs != 0 || m_lastStamp != 0) && stampMs > m_lastStamp) {
        if (frame != m_lastFrame)
            n = int32_t(frame - m_lastFrame);
        else
            n = int32_t((int64_t(rate) * (int64_t(stampMs) - m_lastStamp) + 500) / 1000);
        n = std::max(n, 1);
    }
    adjustWaveAudio(false);
    int32_t index = m_index.load() + n;
    m_index.store(index);
    TrackGop* current = m_owner.currentGop();
    const int32_t entries = current ? current->entryCount : 0;
    // In steady play the position is the last index, so the next picture lies beyond it and is
    // shown. After a start at position 6, indexes 0 to 6 stay hidden: index 2 is 4 behind and
    // brings the speed to -1, index 4 is 2 behind and brings it to 0, and index 7 is shown.
    if (index <= target && entries != 1) {
        // Behind: not shown; slow down again as the position comes near.
        const int32_t k = target - index;
        if (k <= 2) {
            if (m_speed.load() < 0)
                stepSpeedTo(0);
        } else if (k <= 4) {
            if (m_speed.load() < -1)
                stepSpeedTo(-1);
        }
    } else {
        if (m_deferredSpeed.exchange(false))
            setSpeed(m_pendingSpeed.load());
        if (index < entries) {
            m_owner.setPosition(index);
        } else {
            // The next GOP takes over; wait for the owner's reader to deliver it.
            bool waited = false;
            for (;;) {
                {
                    SlotLock hold(m_owner);
                    if (m_slots[0])
                        break;
                }
                if (!m_playing.load()) {
                    Trace("Track player on port %d: GOP wait ended after %d tries\n", port, m_tries.load());
                    return;
                }
                // Feeding from here moves a newly queued GOP into a slot once the buffer cursor is
                // used up.
                feed(m_calls.GetSourceBufferRemain(port));
                {
                    SlotLock hold(m_owner);
                    if (m_slots[0])
                        break;
                }
                if (!waited)
                    Trace("Track player on port %d: waits for GOP %d\n", port, current ? current->gopNumber + 1 : 0);
                waited = true;
                m_clock.sleepMs(kHandOverSleepMs);
                // Giving up clears m_playing; the next round looks at slot 0 once more and then
                // returns.
                if (m_tries.fetch_add(1) + 1 >= kHandOverTries) {
                    m_ok.store(false);
                    m_playing.store(false);
                }
            }
            if (waited)
                Trace("Track player on port %d: GOP wait ended after %d tries\n", port, m_tries.load());
            m_tries.store(0);
            TrackGop* next = slot(0);
            // The index is carried into the next GOP: with 12 entries, index 12 becomes 0 when the
            // GOP number rises by one.
            index -= entries * (next->gopNumber - (current ? current->gopNumber : 0));
            m_index.store(index);
            m_owner.setPosition(std::max(index, 0));
            takeOverSlot1();
        }
        const int64_t now = m_clock.nowMs();
        // In fast play, pictures following the last presented one too closely are not drawn; the
        // owner's position is synchronised instead.
        if (m_speed.load() < 0 && m_lastPresentMs > 0 && now - m_lastPresentMs < kFastShowIntervalMs) {
            m_owner.syncPosition();
        } else {
            present(buffer, width, height);
            m_lastPresentMs = now;
        }
    }
    if (m_streamChange.load()) {
        TrackGop* first = slot(0);
        current = m_owner.currentGop();
        const int32_t e = current ? current->entryCount : 0;
        // The change takes effect after the old GOP's last entry. Its successor becomes current,
        // the other slots return to the front of the queue in order, and playing ends.
        if (first && first->gopNumber == m_changeGop.load() && uint32_t(m_index.load()) >= uint32_t(e - 1)) {
            m_owner.setPosition(-1);
            takeOverSlot1();
            SlotLock hold(m_owner);
            std::vector<TrackGop*>& queue = m_owner.gopQueue();
            std::vector<TrackGop*> rebuilt;
            for (TrackGop*& gop : m_slots) {
                if (gop)
                    rebuilt.push_back(gop);
                gop = nullptr;
            }
            rebuilt.insert(rebuilt.end(), queue.begin(), queue.end());
            queue = std::move(rebuilt);
            m_playing.store(false);
        }
    }
    m_lastStamp = stampMs;
    m_lastFrame = frame;
}

void CStreamTrackPlayer::present(const uint8_t* buffer, int32_t width, int32_t height)
{
    if (!buffer || width <= 0 || height <= 0)
        return;
    if (m_output && (!m_output->configured() || width * height != m_lastWidth * m_lastHeight)) {
        m_lastWidth = width;
        m_lastHeight = height;
        const int32_t w = m_configWidth > 0 ? m_configWidth : width;
        const int32_t h = m_configHeight > 0 ? m_configHeight : height;
        m_output->Configure(w / 16, h / 16, w, h, w / 2, h / 2, 25.0, 1, 0, 1);
    }
    // Morvik's YV12: Y, then V, then U.
    uint8_t* b = const_cast<uint8_t*>(buffer);
    const size_t luma = size_t(width) * size_t(height);
    // The planes are handed on as Y, U, V, so the last two offsets are swapped. At 352 x 288, luma
    // takes 101376 bytes, V starts there and U at 126720.
    uint8_t* planes[3] = {b, b + luma * 5 / 4, b + luma};
    const int pitches[3] = {width, width / 2, width / 2};
    int32_t w = 0, h = 0;
    if (m_calls.GetPictureSize(m_port.load(), &w, &h)) {
        m_configWidth = w;
        m_configHeight = h;
    }
    m_lastSelected.store(m_owner.splitSelected());
    // Counted first: whoever the picture wakes sees it counted.
    m_shown.fetch_add(1);
    m_owner.showPicture(planes, pitches, width, height);
}

void CStreamTrackPlayer::OnTrackSourceBuffer(int32_t port, uint32_t bytesHeld, uintptr_t, int32_t)
{
    withPlayer(port, [&](CStreamTrackPlayer& p) { p.feed(bytesHeld); });
}

void CStreamTrackPlayer::OnTrackDisplay(int32_t port, const uint8_t* picture, int32_t size, int32_t width,
                                        int32_t height, int32_t stampMs, int32_t, int32_t)
{
    withPlayer(port, [&](CStreamTrackPlayer& p) { p.onDisplay(picture, size, width, height, stampMs); });
}

} // namespace ox
