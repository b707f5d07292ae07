/*
 * Keeps the frames received for one split in a ring of slots, decodes the head frame with the
 * codec its bytes call for and has the overlay draw the result into the output. putFrame fills
 * slots and sets the due time, pendingTime tells what waits, and decodePending takes the head
 * through classification, decoding, drawing and release, then works off the queued picture
 * operations. Both kinds of work share the output's size and picture information, so they change
 * them under its lock. The small classes at the top are null objects for a live source, decoder
 * boards and a wavelet board.
 */
#include "render/stream/SplitPicture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "render/picture/GfxCommand.h"
#include "render/codec/Codec.h"
#include "render/stream/CodecMPEG.h"
#include "render/codec/CodecWavelet.h"
#include "render/codec/DecoderBoards.h"
#include "render/codec/InfoOverlay.h"
#include "render/stream/INetLiveSource.h"
#include "render/picture/PictureAdjustment.h"
#include "render/stream/SplitPictureSet.h"
#include "render/codec/WaveletBoard.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace ox {

namespace {

constexpr int64_t kStatisticsIntervalMs = 3000;
constexpr int64_t kSlowArrivalMs = 1000;
constexpr int kQueuedForMeanStep = 3;
constexpr int kDropsBeforeParityChange = 10;
constexpr size_t kBoardHeaderBytes = 512;
// Frames of these modes carry small pictures shown at most this wide.
constexpr int32_t kStreamPreviewWidth = 256;
// The adjustment's zoom: factor per step and number of steps.
constexpr double kZoomFactor = 1.25;
constexpr int kZoomSteps = 12;
constexpr int32_t kDefaultWidth = 768;
constexpr int32_t kDefaultHeight = 576;

// These two modes are paced by arrival times; putFrame lets a frame of any other mode displace
// what is queued.
bool streamedMode(int32_t mode)
{
    return mode == moxial::ePictureModeStream || mode == moxial::ePictureModeLiveStream;
}

// Starting succeeds and no session exists, so callers need no separate case: applyDecoderCommand
// finds a null session and goes on to the MPEG codec.
class CNullNetLiveSource final : public INetLiveSource {
public:
    bool start(const std::vector<SplitFont>&, const std::vector<SplitBitmap>&) override { return true; }
    void openSession(CSplitPicture&) override {}
    INetLiveSession* sessionAt(int) override { return nullptr; }
    void applyDisplaySettings(int, int, int, int, uint32_t, double) override {}
    CCodec* codecPart() override { return nullptr; }
    void release() override {}
};

class CNoDecoderBoards final : public IDecoderBoards {
public:
    std::vector<DecoderBoardInfo> boards() override { return {}; }
};

// Since active() is false, decodePending treats this board like a null pointer and leaves the
// whole frame to the wavelet codec.
class CNoWaveletBoard final : public IWaveletBoard {
public:
    void submitPicture(int, const uint8_t*, size_t) override {}
    void clearPicture() override {}
    bool active() const override { return false; }
};

} // namespace

IDecoderBoards& NoDecoderBoards()
{
    static CNoDecoderBoards boards;
    return boards;
}

INetLiveSource& NullNetLiveSource()
{
    static CNullNetLiveSource source;
    return source;
}

IWaveletBoard& NoWaveletBoard()
{
    static CNoWaveletBoard board;
    return board;
}

CSplitPicture::CSplitPicture() : clock(&NowMs), m_adjust(std::make_unique<CPictureAdjustment>())
{
    // The ring holds pointers into m_slots, so rotating it changes the order of the frames without
    // moving their bytes.
    for (int i = 0; i < kFrameSlotCount; ++i)
        m_ring[i] = &m_slots[i];
}

// Defined here because destroying the unique_ptr needs the complete CPictureAdjustment, which the
// header only declares. The codecs are plain pointers and are not deleted.
CSplitPicture::~CSplitPicture() = default;

bool CSplitPicture::init(int split)
{
    m_split = split;
    splitNumber = split;
    for (int i = 0; i < kFrameSlotCount; ++i)
        m_ring[i] = &m_slots[i];
    m_showRates = COptionParser::instance().hasOption("showfps") ? 1 : 0;
    return paintStartPicture();
}

// The codec stays the caller's and must outlive its use here. An entry outside 0 to 6 is ignored.
void CSplitPicture::setCodec(int entry, CCodec* codec)
{
    if (entry >= 0 && entry < kCodecEntryCount)
        m_codecs[entry] = codec;
}

CCodec* CSplitPicture::codec(int entry) const
{
    return entry >= 0 && entry < kCodecEntryCount ? m_codecs[entry] : nullptr;
}

// The fractions are not limited to 0..1, so a crop may reach outside the rectangle. With left 100
// and right 500, a start of 0.25 gives 100 + 400 * 0.25 = 200, and a start of -0.25 gives 0.
PictureRect CSplitPicture::cropBy(const PictureRect& r, const double f[4])
{
    const double w = r.right - r.left;
    const double h = r.bottom - r.top;
    // A fraction that is not a number counts as 0; results stay in range.
    auto at = [](int32_t origin, double extent, double fraction) {
        // The limit of 1e9 keeps the share within a 32-bit long, because lround has no defined
        // result for a value that does not fit.
        const double share = std::isfinite(fraction) ? std::clamp(extent * fraction, -1e9, 1e9) : 0.0;
        return static_cast<int32_t>(std::clamp<int64_t>(origin + std::lround(share), INT32_MIN, INT32_MAX));
    };
    return PictureRect{at(r.left, w, f[0]), at(r.top, h, f[1]), at(r.left, w, f[2]), at(r.top, h, f[3])};
}

// The order of the tests decides the kind. An attach frame is recognised before parsing and leaves
// info untouched; the extended header must be tested before the plain versioned one, which would
// otherwise claim it as a wavelet frame. Whatever parses but matches no test is taken as JPEG.
int CSplitPicture::classifyFrame(const uint8_t* data, size_t length, CPictureInfo& info)
{
    if (IsDecoderAttachFrame(data, length))
        return kFrameMpeg;
    if (info.parse(data, length) <= 0)
        return kFrameNone;
    if (info.hasVersionHeader && info.isExtended)
        return kFrameMpegExtended;
    if (info.hasVersionHeader)
        return kFrameWavelet;
    if (info.isSnake)
        return kFrameSnake;
    if (info.isMpegFamily)
        return kFrameMpeg;
    return kFrameJpeg;
}

int CSplitPicture::validSlots() const
{
    int n = 0;
    for (const CFrameSlot& s : m_slots)
        n += s.valid() ? 1 : 0;
    return n;
}

void CSplitPicture::freeSlot(CFrameSlot& s)
{
    s.consume();
}

// Null when the entry is empty or holds another type of codec; the setters below then just keep
// their value, or do nothing if they keep none.
CCodecMPEG* CSplitPicture::mpeg() const
{
    return dynamic_cast<CCodecMPEG*>(m_codecs[kFrameMpeg]);
}

void CSplitPicture::setTrackName(const std::string& text)
{
    m_trackName = text;
    if (CCodecMPEG* c = mpeg())
        c->setTrackName(m_split, text);
}

void CSplitPicture::setConnectionName(const std::string& text)
{
    m_connectionName = text;
    if (CCodecMPEG* c = mpeg())
        c->setConnectionName(m_split, text);
}

void CSplitPicture::setConnectionAddress(const std::string& text)
{
    if (CCodecMPEG* c = mpeg())
        c->setConnectionIp(m_split, text);
}

bool CSplitPicture::putFrame(int32_t mode, const void* data, size_t length, int32_t display)
{
    infoDisplay = display;
    if (CCodecMPEG* c = mpeg())
        c->setInfoDisplay(m_split, display);
    const int64_t now = clock();
    CFrameSlot* target = nullptr;
    const bool streamed = streamedMode(mode);
    if (streamed) {
        // The first streamed frame after stills is due at once: the base becomes this time, and a
        // single arrival gives a mean of 0 and so a step of 0.
        if (!m_streaming)
            m_dueMs = now;
        m_streaming = 1;
        // The frame takes the first free slot in ring order. With no slot free it goes to the last
        // one, so the frames nearer the head keep their place.
        target = m_ring[kFrameSlotCount - 1];
        for (CFrameSlot* s : m_ring)
            if (!s->valid()) {
                target = s;
                break;
            }
        // The window holds the last 16 arrivals; the oldest is shifted out before the new one is
        // added, which keeps the index below within the array.
        if (m_arrivalCount == kArrivalWindow) {
            std::copy(m_arrivalsMs + 1, m_arrivalsMs + kArrivalWindow, m_arrivalsMs);
            --m_arrivalCount;
        }
        m_arrivalsMs[m_arrivalCount++] = now;
    } else {
        m_streaming = 0;
        // Queued pictures give way to the new one, but a waiting attach frame
        // stays at the head: the stream decoder still has to take it.
        CFrameSlot* attach = nullptr;
        for (CFrameSlot* s : m_ring) {
            if (!s->valid())
                continue;
            // Only the first attach frame in ring order is kept; a second one is freed with the
            // other pictures.
            if (!attach && IsDecoderAttachFrame(s->data(), s->length()))
                attach = s;
            else
                freeSlot(*s);
        }
        // Brings the attach frame to the head whatever its place. If it was in slot 2, the
        // rotation by two puts it in slot 0, and the new picture goes to slot 1, which was freed
        // above.
        if (attach)
            std::rotate(m_ring, std::find(m_ring, m_ring + kFrameSlotCount, attach), m_ring + kFrameSlotCount);
        target = m_ring[attach ? 1 : 0];
        m_dueMs = 0;
        m_pacingBaseMs = 0;
    }
    // A frame that cannot be copied is lost.
    const bool wasEmpty = target->length() == 0;
    // Only a slot that held no bytes takes the new arrival time. When a full ring sends the frame
    // to its occupied last slot, the older time stays, and pendingTime later reports that one.
    if (target->store(mode, data, length) && wasEmpty)
        target->arrivalMs = now;
    if (streamed)
        nextDueTime();
    return true;
}

// Sets the due time to a base plus a step that shrinks as the queue grows, so a backlog is played
// faster and a short queue is stretched. The base stays fixed between decodes, so calling this for
// each arriving frame recomputes the step instead of adding steps up.
void CSplitPicture::nextDueTime()
{
    const int64_t now = clock();
    const int n = m_arrivalCount;
    int64_t mean = 0;
    if (n < 2)
        mean = now - (n ? m_arrivalsMs[0] : 0);
    else
        mean = (m_arrivalsMs[n - 1] - m_arrivalsMs[0]) / (n - 1);
    const int queued = validSlots();
    // With nothing queued the old schedule has run out, so pacing starts again from now.
    if (queued == 0)
        m_pacingBaseMs = now;
    bool other = !m_streaming;
    for (const CFrameSlot& s : m_slots)
        if (s.valid() && !streamedMode(s.mode))
            other = true;
    // One valid slot of another mode is enough to turn pacing off. The arrival history goes too,
    // so gaps from before the still do not enter the next mean.
    if (other) {
        m_arrivalCount = 0;
        m_pacingBaseMs = 0;
        m_dueMs = 0;
        return;
    }
    // A base of 0 means "continue from the last due time"; decodePending clears it after each
    // frame so that the next step follows on from the previous one.
    if (m_pacingBaseMs == 0)
        m_pacingBaseMs = m_dueMs;
    int64_t step = 0;
    // With a mean of 40 ms, three queued frames give a step of 40, one gives 66, five give 13 and
    // six give 0; an empty queue gives 80. A mean of a second or more gives no step at all.
    if (mean < kSlowArrivalMs)
        step = static_cast<int64_t>(static_cast<double>(mean) *
                                    (1.0 - (queued - kQueuedForMeanStep) / double(kQueuedForMeanStep)));
    m_dueMs = m_pacingBaseMs + step;
}

// A frame at the head goes before the picture operations, even if an operation was queued earlier.
// This matches decodePending, which handles the frame first.
int64_t CSplitPicture::pendingTime() const
{
    const CFrameSlot& h = *m_ring[0];
    if (h.valid() && h.length() > 0)
        return h.arrivalMs;
    if (!m_gfxQueue.empty())
        return m_gfxQueue.front().queuedMs;
    return kNothingPending;
}

// Reading clears the mark, so each freeing of the queue is reported once.
bool CSplitPicture::takeQueueFreed()
{
    const bool freed = m_queueFreed != 0;
    m_queueFreed = 0;
    return freed;
}

bool CSplitPicture::undoStepsChanged()
{
    if (!m_adjust->active()) {
        // Back to -1, so that the next adjustment reports its first depth even when that equals
        // the last one seen here.
        m_undoDepth = -1;
        return false;
    }
    const int depth = m_adjust->undoDepth(true);
    if (depth == m_undoDepth)
        return false;
    m_undoDepth = depth;
    return true;
}

void CSplitPicture::rotateIfEmpty()
{
    // Moves on by one slot only. If the next slot is free as well, the queue counts as drained and
    // takeQueueFreed will say so.
    if (m_ring[0]->valid())
        return;
    std::rotate(m_ring, m_ring + 1, m_ring + kFrameSlotCount);
    if (!m_ring[0]->valid())
        m_queueFreed = 1;
}

void CSplitPicture::showDecoded(CCodec& c, int mode, CInfoOverlay* overlay)
{
    const int64_t now = clock();
    ++m_decoded;
    const int64_t elapsed = now - m_statsStartMs;
    // Rates are renewed by the first picture after more than three seconds and stand until then;
    // 100 pictures decoded in 4000 ms give 25 per second.
    if (elapsed > kStatisticsIntervalMs) {
        // Taking the count and restarting it is one step: a frame counted
        // meanwhile goes into the next interval.
        const int32_t received = m_received.exchange(0, std::memory_order_relaxed);
        m_decodedRate = static_cast<float>(m_decoded * 1000.0 / double(elapsed));
        m_receivedRate = static_cast<float>(received * 1000.0 / double(elapsed));
        m_decoded = 0;
        m_statsStartMs = now;
    }
    OverlayPicture picture;
    picture.pixels = c.pictureData();
    picture.width = c.pictureWidth();
    picture.height = c.pictureHeight();
    picture.rowLengthPx = c.lineLength();
    picture.flags = 0;
    m_formatCode = c.formatCode();
    if (!overlay || !picture.pixels)
        return;
    if (m_showRates)
        overlay->setRenRec(true, m_receivedRate, m_decodedRate);
    const int32_t maxWidth =
        mode == moxial::ePictureModeLiveFrame || mode == moxial::ePictureModeStream ? kStreamPreviewWidth : 0;
    // Windows read the output under its lock; the picture is written under it
    // and counted as shown, as the stream decoders count theirs.
    lock(false);
    ++pictureCount;
    ++m_picturesDrawn;
    // The output takes the decoded picture's size; the window scales it.
    if (width() != picture.width || height() != picture.height)
        setSize(picture.width, picture.height, 32);
    overlay->showPicture(picture, infoDisplay, m_connectionName, m_trackName, iconFlags, this, &c, pictureInfo,
                         maxWidth, m_overlayA != 0, m_overlayB != 0, true);
    unlock(false);
}

bool CSplitPicture::decodePending(IWaveletBoard* board, int boardMode, CInfoOverlay* overlay)
{
    bool result = true;
    CFrameSlot& h = *m_ring[0];
    if (h.valid() && h.length() > 0) {
        const int64_t start = clock();
        if (overlay)
            overlay->setRenRec(false, 0.0f, 0.0f);
        // A new frame ends a running adjustment: its remaining operations are dropped, and the
        // output gets back the size that loadForAdjustment noted.
        if (m_adjust->active()) {
            m_adjust->release();
            m_gfxQueue.clear();
            lock(false);
            setSize(m_widthBefore, m_heightBefore, 32);
            unlock(false);
        }
        const bool boardActive = board && board->active();

        // Parsed here and published under the lock: windows copy the
        // information while they show or print it.
        CPictureInfo info;
        bool published = false;
        auto publishInfo = [&] {
            if (published)
                return;
            lock(false);
            pictureInfo = info;
            unlock(false);
            published = true;
        };
        int kind = kFrameNone;
        bool classified = false;
        // Field selection applies to wavelet frames of a split outside a sync group and without an
        // active board. It keeps frames whose lowest flag bit equals m_fieldParity and skips the
        // others.
        if (m_fieldMode != 0 && syncGroup == 0 && m_codecs[kFrameWavelet] && !boardActive) {
            kind = classifyFrame(h.data(), h.length(), info);
            classified = true;
            if (kind == kFrameWavelet) {
                const int parity = info.flags & 1;
                if (parity != m_fieldParity) {
                    // Ten frames in a row of the other parity are skipped; the eleventh finds the
                    // count at 10 and switches the parity, so a source that has changed fields is
                    // not dropped for good. One frame of the expected parity starts the count
                    // again.
                    if (m_dropCount >= kDropsBeforeParityChange) {
                        m_fieldParity = parity;
                        m_dropCount = 0;
                    } else {
                        ++m_dropCount;
                        kind = kFrameSkipped;
                    }
                } else {
                    m_dropCount = 0;
                }
            } else {
                m_dropCount = 0;
            }
        }
        if (!classified) {
            kind = classifyFrame(h.data(), h.length(), info);
            m_dropCount = 0;
        }
        // Extended frames share the MPEG codec. Kind 6 must be mapped before the table is used,
        // because entry 6 belongs to the live source.
        const bool extended = kind == kFrameMpegExtended;
        if (extended)
            kind = kFrameMpeg;
        if (kind == kFrameWavelet) {
            if (boardActive) {
                // The board must get the full frame before the slot is cut; with boardMode 0 the
                // codec below sees no more than the first 512 bytes.
                board->submitPicture(m_split, h.data(), h.length());
                if (boardMode == 0)
                    h.truncate(kBoardHeaderBytes);
            }
            if (auto* wavelet = dynamic_cast<CCodecWavelet*>(m_codecs[kFrameWavelet])) {
                wavelet->splitIndex = m_split;
                wavelet->setDeinterlace(waveletDeinterlace > 0);
            }
        } else if (kind == kFrameMpeg && m_codecs[kFrameMpeg]) {
            m_codecs[kFrameMpeg]->splitIndex = m_split;
        }

        bool finished = true;
        if (CCodec* c = codec(kind)) {
            bool decode = true;
            // The MPEG thread resizes the picture under the lock.
            lock(false);
            // An output without a size only gets its buffer in this pass, unless the frame is
            // MPEG, which is decoded all the same.
            if (width() == 0 || height() == 0) {
                allocBuffer(4);
                decode = kind == kFrameMpeg;
            }
            const int32_t w = width(), hgt = height();
            unlock(false);
            bool produced = false;
            if (decode) {
                c->setRgbLevels(m_red, m_green, m_blue);
                c->setDisplaySettings(m_brightness, m_contrast, m_colour, m_postFlags, m_strength);
                picturePresent = 1;
                c->splitIndex = m_split;
                m_lastDecodeMs = clock();
                c->setDecodeLevel(decodeLevel, w, hgt);
                const bool ok = c->decode(h, info);
                if (!ok && c->errorDisplay)
                    result = false;
                // Has to come before showDecoded, which draws from pictureInfo. The call further
                // down covers frames that were not decoded and does nothing after this one.
                publishInfo();
                if (c->hasNewPicture()) {
                    produced = true;
                    showDecoded(*c, h.mode, overlay);
                }
            }
            // A codec may need several passes for one frame. Until it is done the slot stays at
            // the head, and its arrival time moves on to that of the next picture. An extended
            // frame is released after one pass in any case.
            finished = c->isFrameDone() || extended;
            if (!finished && produced)
                h.arrivalMs = c->nextFrameTime(h.arrivalMs);
        }
        publishInfo();
        if (finished) {
            m_lastMode = h.mode;
            freeSlot(h);
            rotateIfEmpty();
        }
        m_decodeTotalMs += clock() - start;
        ++m_decodes;
        // Clearing the base makes nextDueTime count from the due time of the frame just handled,
        // or from now if the ring is empty.
        m_pacingBaseMs = 0;
        nextDueTime();
    } else if (h.valid()) {
        freeSlot(h);
        m_queueFreed = 1;
    }
    // Runs with or without a frame, so operations also get done on a split that receives nothing.
    runGfxQueue(overlay);
    return result;
}

// Decodes the frame carried by the operation in a temporary slot, so the ring is not touched, and
// hands the codec's pixels to the adjustment. A failure leaves the adjustment inactive, and
// runGfxQueue goes on to the next operation.
bool CSplitPicture::loadForAdjustment(GfxOperation& op)
{
    CPictureInfo info;
    int kind = classifyFrame(op.frame.data(), op.frame.size(), info);
    if (kind == kFrameMpegExtended)
        kind = kFrameMpeg;
    CCodec* c = codec(kind);
    bool loaded = false;
    lock(false);
    const int32_t w = width(), h = height();
    unlock(false);
    if (c) {
        CFrameSlot slot;
        if (slot.store(op.frameMode, op.frame.data(), op.frame.size())) {
            c->splitIndex = m_split;
            c->setDecodeLevel(0, w, h);
            if (c->decode(slot, info) && c->pictureData())
                loaded = m_adjust->load(kZoomFactor, kZoomSteps, c->pictureData(), c->pictureWidth(),
                                        c->lineLength(), c->pictureHeight(), 4, true,
                                        c->bottomUp ? kAdjustBottomUp : 0u);
        }
    }
    // Swapping with an empty vector releases the frame's memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(op.frame);
    lock(false);
    m_widthBefore = width();
    m_heightBefore = height();
    unlock(false);
    return loaded;
}

void CSplitPicture::runGfxQueue(CInfoOverlay* overlay)
{
    // Without an active adjustment only a load has an effect; other operations are discarded until
    // one succeeds. The loop then stops, and the rest of the queue is applied in order below.
    while (!m_gfxQueue.empty() && !m_adjust->active()) {
        m_dueMs = 0;
        m_pacingBaseMs = 0;
        GfxOperation& op = m_gfxQueue.front();
        if (op.command == kGfxLoad)
            loadForAdjustment(op);
        m_gfxQueue.erase(m_gfxQueue.begin());
    }
    if (!m_adjust->active())
        return;
    m_resetToDefault = 0;
    lock(false);
    // Taken before the operations run, because a repaint may switch to the default size; the
    // picture is then drawn at that size and the old one is restored at the end.
    const int32_t w = width(), h = height();
    for (const GfxOperation& op : m_gfxQueue)
        applyGfxOperation(op);
    m_gfxQueue.clear();
    // Tested again because a release among the operations may have ended the adjustment, and then
    // there is nothing to draw.
    if (m_adjust->active()) {
        m_adjust->renderPending();
        pictureInfo.setModified(m_adjust->hasWork());
        if (overlay) {
            OverlayPicture picture;
            picture.pixels = m_adjust->visiblePixels();
            picture.width = m_adjust->visibleWidth();
            picture.height = m_adjust->visibleHeight();
            picture.rowLengthPx = m_adjust->lineBytes() / 4;
            picture.flags = kPictureScaled;
            if (m_showRates && !(m_repaintFlags & kRepaintNoRates))
                overlay->setRenRec(true, m_receivedRate, m_decodedRate);
            CCodec* c = codec(kFrameWavelet);
            overlay->showPicture(picture, infoDisplay, m_connectionName, m_trackName, iconFlags, this, c,
                                 pictureInfo, 0, m_overlayA != 0, m_overlayB != 0, true);
        }
    }
    // Repaint flags hold for one pass only.
    m_repaintFlags = 0;
    if (m_resetToDefault)
        setSize(w, h, 32);
    unlock(false);
}

void CSplitPicture::applyGfxOperation(const GfxOperation& op)
{
    CPictureAdjustment& a = *m_adjust;
    const double* v = op.values;
    switch (op.command) {
    case kGfxRelease:
        a.release();
        break;
    case kGfxCommit:
        a.commitPending();
        break;
    case kGfxLevels:
        a.setLevels(v[0], v[1], v[2]);
        break;
    case kGfxGrey:
        a.applyGrey(19595, 38469, 7471);
        break;
    case kGfxMatrix:
        // Clamped before the cast, since converting a double outside the int range is undefined:
        // 250 becomes 100, and a value that is not finite becomes -1.
        a.setFilterPreset(std::isfinite(v[0]) ? static_cast<int>(std::clamp(v[0], -1.0, 100.0)) : -1);
        a.setFilterStrength(v[1]);
        break;
    case kGfxCrop: {
        PictureRect r = sourceRect;
        // An empty source rectangle stands for the whole picture. Otherwise the fractions count
        // from the current rectangle: with 0..768, 0.25 and 0.75 give 192..576.
        if (r.right <= r.left || r.bottom <= r.top)
            r = PictureRect{0, 0, width(), height()};
        const PictureRect c = cropBy(r, v);
        setSourceRect(c.left, c.top, c.right, c.bottom);
        break;
    }
    case kGfxUndo:
    case kGfxUndoAll:
        a.undo(op.command == kGfxUndoAll, nullptr);
        break;
    case kGfxZoomIn:
    case kGfxZoomOut:
        a.zoom(op.command == kGfxZoomIn, v[0], v[1]);
        break;
    case kGfxRepaint:
        m_repaintFlags = std::isfinite(v[0]) ? static_cast<uint32_t>(std::clamp(v[0], 0.0, 4294967295.0)) : 0u;
        if (m_repaintFlags & kRepaintResetSize) {
            setSize(kDefaultWidth, kDefaultHeight, 32);
            setSourceRect(0, 0, kDefaultWidth, kDefaultHeight);
            m_resetToDefault = 1;
        }
        break;
    default:
        break;
    }
}

void CSplitPicture::queueGfxOperation(GfxOperation op)
{
    op.queuedMs = clock();
    m_gfxQueue.push_back(std::move(op));
}

void CSplitPicture::applyDecoderCommand(int command, int value, CSplitPictureSet* set)
{
    enum : int {
        kCommandStillToFirst = 1,
        kCommandOverlayAOn = 2,
        kCommandOverlayAOff = 3,
        kCommandCopyPicture = 4,
        kCommandCopyPictureClear = 5,
        kCommandDropStreamed = 6,
        kCommandFieldMode = 7,
        kCommandOverlayBOn = 8,
        kCommandOverlayBOff = 9,
    };
    CFrameSlot& h = *m_ring[0];
    switch (command) {
    case kCommandStillToFirst:
        if (h.valid() && h.length() > 0 && (h.mode == 3 || h.mode == 4))
            h.mode = 1;
        break;
    case kCommandOverlayAOn:
    case kCommandOverlayAOff:
        m_overlayA = command == kCommandOverlayAOn ? 1 : 0;
        break;
    case kCommandCopyPicture:
    case kCommandCopyPictureClear: {
        // The live stream copies first; the MPEG codec's copy has no codec
        // to go to here.
        CSplitPicture* target = set ? set->getSplitPicture(value) : nullptr;
        INetLiveSession* session = liveSource ? liveSource->sessionAt(m_split) : nullptr;
        if (target && session && session->active()) {
            // A successful session copy ends the command; after a failed one the target is marked
            // and the MPEG codec is asked as well.
            if (session->copyPicture(*target, command == kCommandCopyPicture))
                break;
            target->copyFailed = 1;
        }
        if (CCodecMPEG* c = mpeg())
            c->copyPicture(m_split, value, command == kCommandCopyPicture);
        break;
    }
    case kCommandDropStreamed:
        // Attach frames are spared for the stream decoder. The value then goes to the MPEG codec
        // as its field mode, as with command 7.
        for (CFrameSlot& s : m_slots)
            if (s.valid() && streamedMode(s.mode) && !IsDecoderAttachFrame(s.data(), s.length()))
                freeSlot(s);
        [[fallthrough]];
    case kCommandFieldMode:
        if (CCodecMPEG* c = mpeg())
            c->setFieldMode(m_split, value);
        break;
    case kCommandOverlayBOn:
    case kCommandOverlayBOff:
        m_overlayB = command == kCommandOverlayBOn ? 1 : 0;
        break;
    default:
        break;
    }
}

void CSplitPicture::applyDenoiseOperation(const DenoiseOperation& op)
{
    // The level goes to both codecs, and to the MPEG codec even when there is no wavelet codec;
    // strength and release concern the wavelet filter alone.
    if (op.command == kDenoiseLevel)
        if (CCodecMPEG* c = mpeg())
            c->setOutputFlag(m_split, op.level);
    auto* wavelet = dynamic_cast<CCodecWavelet*>(m_codecs[kFrameWavelet]);
    if (!wavelet)
        return;
    switch (op.command) {
    case kDenoiseLevel:
        wavelet->setFilterMode(m_split, op.level);
        break;
    case kDenoiseStrength:
        wavelet->setFilterStrength(m_split, op.strength);
        break;
    case kDenoiseRelease:
        wavelet->releaseFilter(m_split);
        break;
    default:
        break;
    }
}

// Takes effect with the next frame, as decodePending hands the levels to the codec before each
// decode.
void CSplitPicture::setRgbLevels(int red, int green, int blue)
{
    m_red = red;
    m_green = green;
    m_blue = blue;
}

void CSplitPicture::setDisplaySettings(int brightness, int contrast, int colour, uint32_t postFlags, double strength)
{
    m_brightness = brightness;
    m_contrast = contrast;
    m_colour = colour;
    m_postFlags = postFlags;
    m_strength = strength;
    // The MPEG codec is told at once for this split; other codecs get the settings from
    // decodePending before their next decode.
    if (CCodecMPEG* c = mpeg())
        c->setDisplaySettings(m_split, brightness, contrast, colour, postFlags, strength);
}

void CSplitPicture::setExFieldMode(int mode)
{
    // The decoder threads write the picture's information under the lock.
    lock(true);
    m_fieldMode = mode;
    // Selection starts from the parity of the picture information last published, so a stream that
    // continues unchanged loses no frames.
    if (mode != 0) {
        m_dropCount = 0;
        m_fieldParity = pictureInfo.flags & 1;
    }
    unlock(true);
}

} // namespace ox
