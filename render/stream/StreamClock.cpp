/*
 * Decides when a picture is due and which one follows it, with the wall clock or the first sound
 * channel as time base. A due step presents the picture that the step before it decoded, moves the
 * index forward or backward, books the distance in playedUs and decodes the picture it lands on.
 * The audio of pending GOPs is written to the channels ahead of the pictures, and a sound clock
 * that stalls or jumps back sends the sound through a resynchronisation. The order of the steps
 * matters, since later ones use the lead, sound state and GOP settled before.
 */
#include "render/stream/StreamClock.h"

#include <algorithm>
#include <cstdlib>

#include "core/log/Trace.h"
#include "render/stream/StreamSound.h"

namespace {

constexpr int32_t kMaxSpeedShift = 20;
constexpr int32_t kStartWaitSteps = 20;
constexpr int64_t kNoMoreDataDueMs = 10;
constexpr int64_t kNetMinBackMs = 5;
constexpr int64_t kNetMinForwardMs = 30;
constexpr int64_t kNetMinPicturesPerGop = 6;

} // namespace

CStreamClock::CStreamClock(IStreamClockHost& host, IStreamSoundDevice& sound) : m_host(host), m_sound(sound) {}

CStreamClock::~CStreamClock()
{
    for (int i = 0; i < 2; ++i)
        forgetChannel(i);
}

void CStreamClock::forgetChannel(int which)
{
    // The reference lets the last line clear the array entry itself. Unlike releaseChannel, this
    // neither stops nor releases the channel, because its owner has done both already; the device
    // is only told to drop it.
    IStreamSoundChannel*& c = m_channels[static_cast<size_t>(which)];
    if (c)
        m_sound.forgetChannel(c);
    c = nullptr;
}

void CStreamClock::releaseChannel(int which)
{
    IStreamSoundChannel*& c = m_channels[static_cast<size_t>(which)];
    if (!c)
        return;
    c->stop();
    m_sound.releaseChannel(c);
    c = nullptr;
}

void CStreamClock::stopChannels(bool release)
{
    // With release false the channels stop but stay open, so resumeChannels can continue them.
    // With release true both entries become null, and feedAudio opens new channels when it next
    // reads audio with the sound on.
    for (int i = 0; i < 2; ++i) {
        if (release)
            releaseChannel(i);
        else if (m_channels[static_cast<size_t>(i)])
            m_channels[static_cast<size_t>(i)]->stop();
    }
}

void CStreamClock::resumeChannels()
{
    for (IStreamSoundChannel* c : m_channels)
        if (c)
            c->play();
}

void CStreamClock::chooseInterval(int32_t level, bool sync, bool forward)
{
    IStreamClockHost& h = m_host;
    if (level == 0) {
        // A running resynchronisation survives this call at normal speed; only checkAudioResync
        // switches it back to on. A sync group turns the sound off even then.
        effectiveUs = baseUs;
        if (sync)
            soundState = kSoundOff;
        else if (soundState != kSoundResync)
            soundState = kSoundOn;
    } else {
        // Positive levels slow play down by doubling: with baseUs 40000, level 1 gives 80000 and
        // level 2 gives 160000. Negative levels divide: level -3 gives 40000 / 4 = 10000. Both
        // ends are capped, so that neither the shift nor the divisor can grow without bound.
        if (level > 0)
            effectiveUs = baseUs << std::min(level, kMaxSpeedShift);
        else
            effectiveUs = baseUs / (1 - static_cast<int64_t>(std::max(level, -1000000)));
        // Backward play keeps at least 20 ms per picture, so level -3 runs at 20000 here instead
        // of 10000.
        if (!forward)
            effectiveUs = std::max(effectiveUs, kBackwardMinUs);
        soundState = kSoundOff;
        stopChannels(true);
    }
    // In buffer mode a backlog of more than 16 pending GOPs is played at double rate, and this
    // replaces what the level gave above.
    if (h.bufferMode() && h.pendingCount() > 16)
        effectiveUs = baseUs / 2;
    // The floor of 1 ms keeps intervalMs() from becoming 0 for very fast levels.
    effectiveUs = std::max<int64_t>(effectiveUs, 1000);
}

int64_t CStreamClock::soundClockStep(bool forward, int64_t now, int64_t& lead)
{
    IStreamSoundChannel* first = m_channels[0];
    int64_t soundClock = now - startMs;
    if (forward && first) {
        // A channel without a buffer cannot serve as clock. The offset is moved to the elapsed
        // wall time, so that the sound clock carries on from there once the channel starts, and
        // the lead stays the one from the wall clock.
        if (!first->hasBuffer()) {
            previousSoundClockMs = 0;
            lastSoundPositionMs = 0;
            soundOffsetMs = now - startMs;
            soundClock = now - startMs;
        } else {
            // playedMs counts from the channel's own start, and the offset maps it onto the time
            // since startMs. From here the lead follows the sound: with playedUs at 2000000 and a
            // sound clock of 1950 the picture is 50 ms early.
            soundClock = first->playedMs() + soundOffsetMs;
            lead = playedUs / 1000 - soundClock;
            // An unchanged position counts as a stall only while the picture still has to wait for
            // the sound. The eleventh such step in a row exceeds kStallLimit and starts the
            // resynchronisation.
            if (soundClock == lastSoundPositionMs && lead > kDueMarginMs)
                ++stallCount;
            else
                stallCount = 0;
            lastSoundPositionMs = soundClock;
            if (soundClock < previousSoundClockMs || stallCount > kStallLimit) {
                Trace("Stream clock: sound %s at %lld ms, resynchronising\n",
                      soundClock < previousSoundClockMs ? "went back" : "stalled", static_cast<long long>(soundClock));
                // Releasing the channels makes the next steps run on the wall clock. The sound
                // comes back through checkAudioResync, after the wait measured from resyncStartMs
                // and a GOP switch.
                soundState = kSoundResync;
                resyncStartMs = now;
                stopChannels(true);
            }
        }
    }
    return soundClock;
}

bool CStreamClock::stepForward(int64_t n, int64_t lead, int64_t stepMs, int64_t decodeAge, bool sync, bool playing,
                               bool sound, int64_t& next)
{
    IStreamClockHost& h = m_host;
    bool show = true;
    next = n + 1;
    bool catchingUp = false;
    if (!sync && lead < -stepMs && (sound || h.network() || decodeAge < 1000)) {
        // Rounds the delay to whole pictures: with a step of 40 ms and a lead of -100 the skip is
        // (20 + 100) / 40 = 3, so next becomes n + 4.
        const int64_t skip = (stepMs / 2 - lead) / stepMs;
        next += skip;
        dropCount += static_cast<int32_t>(skip);
        catchingUp = true;
    }
    if (!sync || (playing && h.laggingForward())) {
        // A large skip can pass over several short GOPs, so the loop goes on until next lies
        // inside the current one or no GOP is pending.
        while (next >= h.currentEntryCount()) {
            if (h.pendingCount() > 0) {
                // Has to come before takePendingGop, which removes the GOP from the list that
                // feedQueuedAudio walks.
                if (playing)
                    feedQueuedAudio();
                gopSwitched = true;
                soundRunning = true;
                const int64_t oldCount = h.currentEntryCount();
                // Books the rest of the old GOP while its count and index can still be read. With
                // 12 pictures, index 11 and next 13, one interval is booked here; next becomes 1,
                // and playStep adds the second interval from index 0 to 1.
                playedUs += (oldCount - h.currentIndex()) * effectiveUs;
                h.setCurrentIndex(0);
                h.takePendingGop();
                resumeChannels();
                next -= oldCount;
                continue;
            }
            const int64_t last = h.currentEntryCount() - 1;
            // Without a further GOP the last picture of this one is still worth showing. Only when
            // play already stands on it does the step ask for data and try again after a short
            // wait.
            if (h.currentIndex() < last) {
                next = last;
            } else {
                show = false;
                h.setNeedData(true);
                h.setDueIn(kNoMoreDataDueMs);
            }
            break;
        }
    }
    // Catching up decodes at most one anchor per shown picture: the
    // bidirectional pictures before the next anchor are dropped first,
    // then the pictures after it up to the end of the GOP.
    if (catchingUp && show) {
        // After a GOP switch the index n belongs to the old GOP, so the search starts before the
        // first picture of the new one. If next was 4 and the anchor is 3, next becomes 3 and one
        // picture is taken off the drop count again.
        const int64_t anchor = h.nextAnchor(gopSwitched ? -1 : n);
        if (anchor >= 0 && next > anchor) {
            dropCount -= static_cast<int32_t>(next - anchor);
            next = anchor;
        }
    }
    return show;
}

bool CStreamClock::stepBackward(int64_t n, int64_t lead, int64_t stepMs, bool sync, bool playing, int64_t& next)
{
    IStreamClockHost& h = m_host;
    bool show = true;
    next = n - 1;
    if (!sync && lead < -stepMs) {
        // The lead is negative here, so the skip is too: -100 / 40 = -2 turns next from n - 1 into
        // n - 3.
        const int64_t skip = lead / stepMs;
        next += skip;
        dropCount += static_cast<int32_t>(skip);
    }
    if (next < 0 && (!sync || (playing && h.laggingBackward()))) {
        // At most one GOP is taken per step. The index is put on the last picture of the new GOP
        // and next is counted from its end: next -1 with 12 pictures becomes 11. If it is still
        // negative, nothing is shown in this step.
        if (h.pendingCount() > 0) {
            h.takePendingGop();
            gopSwitched = true;
            const int64_t afterSelection = h.currentIndex();
            const int64_t count = h.currentEntryCount();
            h.setCurrentIndex(count - 1);
            next += count;
            playedUs += (afterSelection + 1) * effectiveUs;
            if (next < 0)
                show = false;
        } else if (h.currentIndex() > 0) {
            // A late step near the start shows the first picture rather than nothing.
            next = 0;
        } else {
            h.setNeedData(true);
            h.setDueIn(kNoMoreDataDueMs);
            started = false;
            show = false;
        }
    }
    return show;
}

void CStreamClock::playStep()
{
    IStreamClockHost& h = m_host;
    const int32_t level = h.speedLevel();
    const bool sync = h.hasSyncGroup();
    const bool forward = h.forward();
    const bool playing = h.playing();
    const int64_t n = h.currentIndex();
    const int64_t now = h.nowMs();

    // 1. The effective interval and whether sound plays at this speed. A
    // resynchronisation in progress stays until it ends.
    chooseInterval(level, sync, forward);

    // 2. How far ahead the current picture is due.
    int64_t lead = startMs + playedUs / 1000 - now;
    const int64_t decodeAge = lastDecodeMs < 0 ? 0 : now - lastDecodeMs;

    // 3. The sound clock.
    IStreamSoundChannel* first = m_channels[0];
    // May release the channels when it starts a resynchronisation, so the pointer taken above is
    // afterwards only compared with null and not used.
    const int64_t soundClock = soundClockStep(forward, now, lead);

    // A presentation made ahead of this step stands for step 5, with its lead.
    const bool ahead = presentedAhead;
    presentedAhead = false;
    // The lead measured at the early presentation replaces the present one, so that the time
    // between it and this step is not taken for lateness.
    if (ahead)
        lead = aheadLeadMs;

    // 4. Not due yet.
    if (!ahead && lead > kDueMarginMs) {
        // Nothing is presented or decoded before the picture is due, but the wait is used to keep
        // the sound supplied and to resume channels that were paused for lack of data.
        h.setDueIn(lead);
        if (forward) {
            if (soundState == kSoundResync)
                checkAudioResync();
            soundRunning = true;
            feedQueuedAudio();
        }
        if (soundPaused && h.pendingCount() > 0) {
            resumeChannels();
            soundPaused = false;
        }
        return;
    }

    // 5. Due: present what the previous step decoded; a live picture too
    // soon after the last one is dropped.
    h.setDueIn(std::max<int64_t>(lead, 0));
    // In fast play a presentation is left out when the last one is less than 30 ms old; the clock
    // and the decoding go on as usual.
    if (!ahead && n != waitingAt && (level >= 0 || now - lastPresentMs >= kFastPresentMs)) {
        const LivePresent live = livePresent(now, n);
        if (live == LivePresent::kShow) {
            h.showPicture(n, true, true, false);
            lastPresentMs = now;
        } else if (live == LivePresent::kTooSoon) {
            ++dropCount;
        }
    }
    // Cleared after the not-due return above, so a switch stays visible to checkAudioResync during
    // the waiting steps that follow it.
    gopSwitched = false;

    const int64_t stepMs = std::max<int64_t>(intervalMs(), 1);
    bool show = true;
    int64_t next = n;
    if (forward) {
        // 6. Forward: catch up by whole pictures, then leave the GOP when past its end.
        show = stepForward(n, lead, stepMs, decodeAge, sync, playing, first != nullptr, next);
    } else {
        // 7. Backward: catch up toward zero, then go to the previous GOP.
        show = stepBackward(n, lead, stepMs, sync, playing, next);
    }

    // 8. Keep the sound fed.
    if (forward && playing) {
        if (soundState == kSoundResync)
            checkAudioResync();
        feedQueuedAudio();
    }

    // 9. Decode the next picture; it is presented at the next due step.
    const bool holder = !sync || (playing && (forward ? h.laggingForward() : h.laggingBackward()));
    if (show && holder) {
        if (forward && playing && m_channels[0])
            for (IStreamSoundChannel* c : m_channels)
                if (c)
                    c->setMute(!h.borderFlag());
        if (forward && h.network())
            adjustNetworkAudio(next);
        // Uses the host's index rather than n, because a GOP switch has moved it to the first or
        // last picture of the new GOP. The distance is taken before the decode below.
        playedUs += std::llabs(next - h.currentIndex()) * effectiveUs;
        waitingAt = -1;
        h.setNeedData(false);
        h.showPicture(next, false, false, false);
        liveDecoded = true;
    }

    // 10. Nothing to show: restart the backward clock, pause the sound.
    if (!show) {
        if (!forward) {
            startMs = now;
            playedUs = 0;
        } else if (m_channels[0]) {
            stopChannels(false);
            soundPaused = true;
        }
        // Remembering n keeps forward play from presenting the same picture again on each retry;
        // decoding a next picture clears it.
        waitingAt = forward ? n : -1;
        h.setNeedData(true);
    }

    // 11.
    previousSoundClockMs = soundClock;
}

CStreamClock::LivePresent CStreamClock::livePresent(int64_t now, int64_t index)
{
    IStreamClockHost& h = m_host;
    if (!h.network() || !h.forward() || h.speedLevel() != 0)
        return LivePresent::kShow;
    if (!liveDecoded && index == liveShownIndex && h.currentSlot() == liveShownSlot)
        return LivePresent::kShownAlready;
    // The margin accepts a picture up to 20 ms early, the same tolerance with which a step counts
    // as due.
    if (now + kDueMarginMs < nextLivePresentMs)
        return LivePresent::kTooSoon;
    // One interval per picture from the last booking; a presentation that
    // came late does not hold back the next one due on time.
    const int64_t step = std::max<int64_t>(intervalMs(), 1);
    // With a step of 40 and a booking at 1000, showing at 1030 books 1040, so the small delay is
    // made up. Showing at 1200 books 1200, so a long gap does not release a burst of pictures.
    nextLivePresentMs = std::max(nextLivePresentMs, now - step) + step;
    liveShownIndex = index;
    liveShownSlot = h.currentSlot();
    liveDecoded = false;
    return LivePresent::kShow;
}

bool CStreamClock::presentsAhead() const
{
    IStreamClockHost& h = m_host;
    return h.speedLevel() == 0 && !h.hasSyncGroup() && h.forward() && h.playing() && !m_channels[0];
}

bool CStreamClock::presentAhead()
{
    IStreamClockHost& h = m_host;
    if (presentedAhead || !presentsAhead() || h.currentEntryCount() <= 0 || h.currentIndex() == waitingAt)
        return false;
    const int64_t now = h.nowMs();
    const int64_t lead = startMs + playedUs / 1000 - now;
    // livePresent has to be the last test, because its kShow answer books the presentation. A
    // picture refused here is left to playStep, which asks again and counts the drop.
    if (lead > kDueMarginMs || livePresent(now, h.currentIndex()) != LivePresent::kShow)
        return false;
    h.showPicture(h.currentIndex(), true, true, false);
    lastPresentMs = now;
    presentedAhead = true;
    aheadLeadMs = lead;
    return true;
}

IStreamSoundChannel* CStreamClock::openChannel(bool second)
{
    IStreamSoundChannel* c = m_sound.createChannel();
    if (!c)
        return nullptr;
    const StreamAudioFormat format = m_host.audioFormat(second);
    if (format.pcm)
        c->openPcm(format.rate, 16, format.stereo, kPcmBufferBytes);
    else
        c->openMpeg(kMpegBufferMs);
    c->setVolume(1.0);
    c->reset();
    return c;
}

void CStreamClock::feedAudio(int32_t slot, bool start, int64_t pictureIndex)
{
    if (!m_host.selectAudioGop(slot))
        return;
    // The GOP's audio is selected even while the sound is off or resynchronising, but nothing is
    // read from it then.
    if (soundState != kSoundOn)
        return;
    // Counted up first and set back to 0 by each unit read, so the counter holds the number of
    // GOPs in a row without audio.
    ++noAudioCount;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    while (m_host.readAudio(false, &data, &length)) {
        noAudioCount = 0;
        if (!m_channels[0]) {
            stallCount = 0;
            m_channels[0] = openChannel(false);
            if (!m_channels[0]) {
                soundState = kSoundOff;
                break;
            }
        }
        if (m_channels[0]->write(data, length) < 0) {
            Trace("Stream clock: sound write failed, sound off\n");
            soundState = kSoundOff;
            releaseChannel(0);
            break;
        }
    }
    const int64_t entries = m_host.slotEntryCount(slot);
    // A GOP of more than 5 pictures without audio closes the sound at once; with shorter ones it
    // takes two in a row, as a short GOP may hold no audio unit by chance.
    const int32_t limit = entries > 5 ? 1 : 2;
    if (noAudioCount >= limit || soundState == kSoundOff) {
        stopChannels(true);
        noAudioCount = std::min(noAudioCount, limit);
        return;
    }
    if (m_host.hasSecondAudio()) {
        while (m_host.readAudio(true, &data, &length)) {
            if (!m_channels[1]) {
                m_channels[1] = openChannel(true);
                if (!m_channels[1])
                    break;
            }
            // A failure of the second channel closes that one alone, and the first plays on as the
            // clock.
            if (m_channels[1]->write(data, length) < 0) {
                releaseChannel(1);
                break;
            }
        }
    }
    for (IStreamSoundChannel* c : m_channels)
        if (c && !c->hasBuffer())
            Trace("RED ALERT!\n");
    const int64_t index = std::min(pictureIndex, entries - 1);
    for (IStreamSoundChannel* c : m_channels) {
        if (!c)
            continue;
        c->play();
        c->setMute(!m_host.borderFlag());
        // Play that starts inside a GOP moves the sound to the same place: picture 5 at 40000 us
        // is 200 ms. The channel gets up to 20 waits of 1 ms to begin playing before the move.
        if (start && index > 0) {
            for (int i = 0; i < kStartWaitSteps && c->playedMs() <= 0; ++i)
                m_host.sleepMs(1);
            c->move(index * baseUs / 1000);
        }
    }
}

void CStreamClock::feedQueuedAudio()
{
    const int32_t pending = m_host.pendingCount();
    if (!soundRunning || pending <= 0)
        return;
    const int64_t budget = m_channels[0] ? m_channels[0]->bufferedMs() : kQueuedAudioBudgetMs;
    int64_t durations = 0;
    int64_t pictures = 0;
    for (int32_t i = 0; i < pending; ++i) {
        // The first pending GOP is handled whatever the budget says. Without a channel and with
        // GOPs of 12 pictures and 480 ms, the picture sums 12 and 24 let the loop go on and 36
        // ends it, so three GOPs are fed.
        if (i > 0 && !(budget - durations > 0 && pictures <= kQueuedAudioPictures))
            break;
        const int32_t slot = m_host.pendingSlot(i);
        if (!m_host.slotAudioFed(slot)) {
            feedAudio(slot, false, 0);
            // Marked even if feedAudio wrote nothing, so that a GOP is not tried again at each
            // step. checkAudioResync takes the marks back for the GOPs passed over while the sound
            // was silent.
            m_host.setSlotAudioFed(slot, true);
        }
        durations += m_host.slotDurationMs(slot);
        pictures += m_host.slotEntryCount(slot);
    }
}

void CStreamClock::checkAudio()
{
    IStreamSoundChannel* first = m_channels[0];
    if (!m_host.playing() || !m_host.forward() || !first || !soundRunning)
        return;
    if (m_host.pendingCount() > 0) {
        feedQueuedAudio();
        return;
    }
    const int64_t stepMs = std::max<int64_t>(intervalMs(), 1);
    const int64_t ahead = playedUs / 1000 - first->playedMs();
    // Stops the sound when it has run ahead to the end of the GOP with nothing pending. With a 40
    // ms step, ahead -120, index 8 and 12 pictures, 8 + 3 reaches the last index 11.
    if (ahead < -stepMs && m_host.currentIndex() + (-ahead) / stepMs >= m_host.currentEntryCount() - 1) {
        first->stop();
        soundPaused = true;
        m_host.setNeedData(true);
    }
}

void CStreamClock::checkAudioResync()
{
    const int64_t now = m_host.nowMs();
    if (soundState != kSoundResync || now - resyncStartMs <= kResyncWaitMs || !gopSwitched)
        return;
    soundState = kSoundOn;
    previousSoundClockMs = 0;
    lastSoundPositionMs = 0;
    stallCount = 0;
    // The new channel counts from 0, so its offset is the wall time played so far; the sound clock
    // then continues where the wall clock stands.
    soundOffsetMs = now - startMs;
    const int32_t current = m_host.currentSlot();
    if (current >= 0)
        feedAudio(current, true, m_host.currentIndex());
    for (int32_t i = 0; i < m_host.pendingCount(); ++i)
        m_host.setSlotAudioFed(m_host.pendingSlot(i), false);
    soundRunning = true;
    feedQueuedAudio();
}

void CStreamClock::adjustNetworkAudio(int64_t nextIndex)
{
    const int32_t pending = m_host.pendingCount();
    int64_t pendingPictures = 0;
    for (int32_t i = 0; i < pending; ++i)
        pendingPictures += m_host.slotEntryCount(m_host.pendingSlot(i));
    const int64_t current = m_host.currentEntryCount();
    // The expected GOP size is the mean of the pending GOPs, or the current one if none is
    // pending, and at least 6 pictures. The buffer fill is then judged against it.
    const int64_t e = std::max(pending > 0 ? pendingPictures / pending : current, kNetMinPicturesPerGop);
    const int64_t b = pendingPictures + current - nextIndex;
    const int64_t now = m_host.nowMs();
    const int64_t t = now - netAdjustTimeMs;
    int64_t a = 0;
    if (b < e) {
        // A low buffer delays play in proportion to the gap and the time passed. With e 12, b 6
        // and t 40, 18 * 100 / 24 = 75 percent, 30 ms, halved to 15 ms; the minimum is 5 ms.
        a = std::max((2 * e - b) * 100 / (2 * e) * t / 100 / 2, kNetMinBackMs);
        if (m_channels[0] || m_channels[1]) {
            for (IStreamSoundChannel* c : m_channels)
                if (c)
                    c->move(-a);
        } else {
            // Without sound the same delay goes into playedUs, which makes the next picture due
            // later; the branch for a full buffer subtracts and makes it due earlier.
            playedUs += a * 1000;
        }
    } else if (b > 3 * e) {
        // Between e and 3 * e nothing is changed. Above that, e 12, b 48 and t 80 give 100 percent
        // of 80 ms, halved to 40 ms; a result of 30 ms or less is dropped.
        a = (b - 2 * e) * 100 / (2 * e) * t / 100 / 2;
        if (a > kNetMinForwardMs) {
            if (m_channels[0] || m_channels[1]) {
                for (IStreamSoundChannel* c : m_channels)
                    if (c)
                        c->move(a);
            } else {
                playedUs -= a * 1000;
            }
        } else {
            a = 0;
        }
    }
    netLastAdjustMs = a;
    netBufferedPictures = static_cast<int32_t>(b);
    netAdjustTimeMs = now;
}
