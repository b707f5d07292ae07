// Minimal playback clock and presentation: each decoded picture is shown
// when it is due, one picture after the other.
#include <cstring>

#include "codecs/DecoderBase.h"
#include "render/OsdCanvas.h"
#include "render/OsdSurface.h"
#include "render/SplitPicture.h"
#include "render/StreamDecoder.h"

namespace ox {

void StreamDecoder::computeFrameInterval(int)
{
    m_baseIntervalUs = kDefaultIntervalUs;
    m_effectiveIntervalUs = kDefaultIntervalUs;
}

// Each step presents the picture the previous step decoded, then decodes the following one ahead
// of time. With m_startTimeMs 1000, m_playedUs 80000 and now() 1050, lead is 30, so nothing is
// shown and the step is due again in 30 ms.
void StreamDecoder::playStep()
{
    const int64_t lead = m_startTimeMs + m_playedUs / 1000 - now();
    if (lead > 0) {
        setDueIn(lead);
        return;
    }
    showPicture(m_gop->currentIndex(), true, true, false);
    int64_t next = m_gop->currentIndex() + 1;
    // An index past the end of the GOP carries over into the next pending slot: index 12 in a slot
    // of 12 entries becomes 0 there. The loop also passes over slots without entries.
    while (next >= entryCount(m_currentSlot)) {
        // With no slot waiting, the step leaves before m_playedUs advances, so the clock does not
        // count the wait and the retry presents the current picture again.
        if (m_pending.empty()) {
            setNeedData(true);
            setDueIn(10);
            return;
        }
        const int old = m_currentSlot;
        next -= entryCount(old);
        const int slot = m_pending.front();
        m_pending.erase(m_pending.begin());
        if (!selectGop(slot))
            openSource();
        // The old slot is given back only after another has been selected; its entry count was
        // already taken off next above.
        releaseSlot(old);
    }
    // The sum stays in microseconds and is divided only where it is used, so rounding to
    // milliseconds does not build up from picture to picture.
    m_playedUs += m_effectiveIntervalUs;
    showPicture(next, false, false, false);
    setDueIn(m_startTimeMs + m_playedUs / 1000 - now());
}

// Decoding and presenting are separate halves: playStep calls once with noDecode to present, and
// once without present to decode ahead. A call without present returns syncPosition's result,
// which is 0 when no queue is active.
int StreamDecoder::showPicture(int64_t index, bool present, bool noDecode, bool exact)
{
    if (!noDecode) {
        m_gop->SetOutputSurface(OutputSurface());
        m_gop->DecodeTo(index, m_playing && m_forward, exact);
        m_lastDecodeMs = now();
    }
    if (!present)
        return syncPosition();
    m_lastPresentMs = now();
    if (m_picture) {
        CSplitPicture& p = *m_picture;
        // The lock spans both taking the picture's buffer as a surface and reposting into it.
        p.lock(false);
        const OutputSurface surface = decoderSurface(ownBufferSurface(p));
        m_gop->SetOutputSurface(surface);
        if (CDecoderBase* video = m_gop->host().video())
            video->RepostPicture(&surface);
        p.unlock(false);
        // Null text draws nothing; the call only publishes the position.
        showStatus(nullptr, nullptr, true);
    }
    return 1;
}

void StreamDecoder::feedAudio(int, bool, int64_t) {}
void StreamDecoder::feedQueuedAudio() {}
void StreamDecoder::checkAudio() {}
void StreamDecoder::checkAudioResync() {}
void StreamDecoder::adjustNetworkAudio(int64_t) {}

int StreamDecoder::syncPosition()
{
    if (!m_activeQueue)
        return 0;
    const auto position = static_cast<int32_t>(m_gop->currentIndex());
    const int32_t slot = m_currentSlot;
    m_activeQueue->updateReport([&](CDecoderCommandQueue::Report& r) {
        r.position = position;
        r.currentGop = slot;
        r.playing = 0;
        r.started = 1;
        r.updated = 1;
    });
    return 1;
}

void StreamDecoder::showStatus(const OutputSurfaceDesc* surface, const char* text, bool publish)
{
    // Text goes into the split picture only when the caller passes no surface. The fill covers the
    // full source size first, so the text replaces the picture instead of lying over it.
    if (!surface && m_picture && text) {
        CSplitPicture& p = *m_picture;
        p.lock(true);
        if (COsdSurface* s = m_canvas->surface()) {
            s->setBuffer(p.sourceWidth(), p.sourceHeight(), p.sourceWidth(), p.pixels(), 4);
            m_canvas->fillRect(0, 0, p.sourceWidth(), p.sourceHeight(), 0);
            m_canvas->drawText(m_selectedFont, 10, 20, 0, 0xFFFFFF, text);
        }
        p.unlock(true);
    }
    if (publish)
        syncPosition();
}

void StreamDecoder::showInfo(const OutputSurfaceDesc*) {}

void StreamDecoder::fillPictureInfo(StreamPictureInfo& out, int)
{
    out.info = CPictureInfo();
}

} // namespace ox
