/*
 * Turns queued stream frames into pictures on an output at an even pace. pushFrame fills the queue
 * and starts the clock; each step() makes at most one decode call on the queue's head, grades the
 * backlog, filters the picture if there is time and shows it through present(). The queue has two
 * parts that must change together: m_queue holds the bytes, m_lengths the size of each entry.
 * bind() must come before the first step, as it creates the decoder; release() gives everything
 * back and a new bind() may follow.
 */
#include "media/zentrix/ZentrixVideoPipeline.h"

#include <log4cxx/logger.h>

#include <cmath>
#include <cstring>

#include "core/data/TimeStamp.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/SurfaceCopy.h"

namespace ox {

namespace {

// Channel masks of the 32-bit surface on which the overlays are drawn.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr int32_t kAlignment = 4;
// Largest client width or height drawn through the graphic output; beyond it present() takes the
// buffer path.
constexpr int32_t kMaxTarget = 10000;
constexpr int32_t kFrameTail = 4; // zero bytes behind each queued frame

OutputSurfaceDesc ownBuffer(CPictureOutput& p)
{
    return rgbBufferSurface(p, 1);
}

} // namespace

CZentrixVideoPipeline::CZentrixVideoPipeline()
{
    reset();
}

CZentrixVideoPipeline::~CZentrixVideoPipeline()
{
    release();
}

int64_t CZentrixVideoPipeline::now() const
{
    return m_clock ? m_clock() : NowMs();
}

// Size and rate are only a start here: step() reconfigures the filter with the same m_postParams
// once the stream's real format is known.
void CZentrixVideoPipeline::initPostProcessor()
{
    InitPostProcessorParams(&m_postParams);
    m_postParams.flags = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING;
    m_postParams.deringRange = 10;
    m_postParams.sharpening.sharpenAmount = 3.0;
    m_postParams.sharpening.sharpenActivity = 6.0;
    m_postParams.sharpening.borderAttenuation = 0.75;
    m_post.init(m_postParams, true, 352, 288, 25, m_decay, nullptr);
    m_post.setSharpness(0.5);
}

// Sets up the filter and the decoder, the latter only if none exists yet, and gives the output a
// 32-bit buffer of its current width and height. A null output also returns false, but only after
// the decoder is ready and without setting errorText.
bool CZentrixVideoPipeline::bind(CPictureOutput* output, int32_t displayIntervalMs)
{
    initPostProcessor();
    if (m_post.allocate() != PictureFilterOk) {
        errorText = "Construct of PostProcessor failed!";
        return false;
    }
    if (!m_created) {
        if (m_dec.create() != 0) {
            m_dec.destroy();
            errorText = "Construct of VideoDec failed!";
            return false;
        }
        m_created = true;
    }
    m_frameOutput.Setup(22, 18, 352, 288, 176, 144, 25.0, 1, 1, 1);
    m_dec.close();
    m_output = output;
    m_displayIntervalMs = displayIntervalMs;
    m_lastSelected = outputSelected;
    m_overlayRedraw = true;
    infoMode1 = 0;
    infoMode2 = 0;
    if (!output)
        return false;
    output->lock(false);
    const int32_t w = output->width(), h = output->height();
    output->setSourceRect(0, 0, w, h);
    output->setSize(w, h, 32);
    output->setSourceSize(w, h, 32);
    const bool ok = output->allocBuffer(kAlignment);
    output->picturePresent = 0;
    output->attachOutput();
    output->unlock(false);
    return ok;
}

bool CZentrixVideoPipeline::pushFrame(const uint8_t* data, int32_t length)
{
    // Bad input is ignored and still returns true, so it does not count as a failure for the
    // caller.
    if (!data || length < 0)
        return true;
    // The frame and four zero bytes behind it.
    static const uint8_t kTail[kFrameTail] = {};
    m_queue.append(data, length, kTail, kFrameTail);
    // The stored length includes the tail; readers of m_lengths subtract kFrameTail to get the
    // frame itself.
    m_lengths.push_back(length + kFrameTail);
    // A start time of 0 means that the clock stands: step() does nothing until a frame starts it
    // here.
    if (m_startMs == 0) {
        m_startMs = now();
        m_clockUs = 0;
    }
    boundQueue();
    return true;
}

// Entries lie back to back in m_queue, so the running sum of the lengths finds the start of each.
size_t CZentrixVideoPipeline::queuedKeyFrames() const
{
    size_t keys = 0, at = 0;
    for (const int32_t entry : m_lengths) {
        keys += IsKeyFrame(m_queue.data() + at, entry - kFrameTail) ? 1 : 0;
        at += static_cast<size_t>(entry);
    }
    return keys;
}

// Acts when either bound is exceeded. The first pass drops the oldest frames that are not key
// frames, and only if that is not enough does the second pass drop key frames too.
void CZentrixVideoPipeline::boundQueue()
{
    if (m_lengths.size() <= kMaxQueuedFrames && m_queue.size() <= kMaxQueuedBytes)
        return;
    // Down to three quarters, so that a flood costs one pass per quarter of the bound.
    const size_t n = m_lengths.size();
    size_t frames = n;
    int64_t bytes = m_queue.size();
    auto over = [&] { return frames > kMaxQueuedFrames * 3 / 4 || bytes > int64_t(kMaxQueuedBytes) * 3 / 4; };
    // Worked out before anything moves, because the compaction below overwrites m_lengths.
    std::vector<size_t> offsets(n);
    for (size_t i = 1; i < n; ++i)
        offsets[i] = offsets[i - 1] + static_cast<size_t>(m_lengths[i - 1]);
    // The head frame may be partly decoded: it stays.
    std::vector<bool> drop(n, false);
    for (int pass = 0; pass < 2 && over(); ++pass) {
        for (size_t i = 1; i < n && over(); ++i) {
            if (drop[i] || (pass == 0 && IsKeyFrame(m_queue.data() + offsets[i], m_lengths[i] - kFrameTail)))
                continue;
            drop[i] = true;
            --frames;
            bytes -= m_lengths[i];
        }
    }
    uint8_t* base = m_queue.data();
    size_t to = 0, kept = 0;
    // Closes the gaps in place. `kept` never passes i and `to` never passes offsets[i], so nothing
    // is overwritten before it has been read; memmove is needed as source and target can overlap.
    for (size_t i = 0; i < n; ++i) {
        if (drop[i])
            continue;
        const size_t len = static_cast<size_t>(m_lengths[i]);
        if (to != offsets[i])
            std::memmove(base + to, base + offsets[i], len);
        to += len;
        m_lengths[kept++] = m_lengths[i];
    }
    m_lengths.resize(kept);
    // Sets the new byte count. This relies on clear() leaving the bytes where they are, since they
    // have already been moved to the front.
    m_queue.clear();
    m_queue.addLength(static_cast<int>(to));
    m_dropped += static_cast<int64_t>(n - kept);
    LOG4CXX_WARN(log4cxx::Logger::getLogger("zentrixvideo"),
                 "Frame queue full: " << (n - kept) << " frames dropped, " << kept << " kept");
}

// One round: waits for the clock, shows a deferred picture, decodes, grades the backlog and shows
// the result. Returns false only when the filter cannot be set up for a new format; a step that is
// not yet due returns true.
bool CZentrixVideoPipeline::step()
{
    const int64_t t = now();
    if (m_startMs == 0)
        return true;
    // A depth of 0 means no pacing, and the step runs at once.
    if (m_depth > 0) {
        const unsigned period = TimerPeriodMs();
        // Half a timer period of tolerance, as calls cannot come more exactly than the timer
        // ticks: a period of 16 ms lets a step run 8 ms early.
        const int64_t tol = (period ? period : 10) / 2;
        // With quality above 0 the clock is not waited for, so a backlog is worked off as fast as
        // calls come.
        if (t - m_startMs < m_clockUs / 1000 - tol && quality == 0)
            return true;
        const int64_t n = static_cast<int64_t>(m_lengths.size());
        // Compares the queue with its wanted depth and shifts the clock by a share of half an
        // interval. At depth 4 and 40000 us, 2 queued frames give +10000 us, so the next steps
        // come later and the queue can fill; 6 frames give -10000 us, and 12 give -40000 us, which
        // cancels a whole interval.
        const double r = static_cast<double>(n) / m_depth;
        const int64_t half = m_intervalUs / 2;
        m_correctionUs = 0;
        if (r < 1.0)
            m_correctionUs = static_cast<int64_t>(std::trunc(double(m_depth - n) / m_depth * 1000.0)) * half / 1000;
        else if (r > 1.0)
            m_correctionUs = -(static_cast<int64_t>(std::trunc((r - 1.0) * 1000.0)) * half / 1000);
        m_clockUs += m_correctionUs;
    }
    // Must come before the decoding below, which replaces the picture.
    if (m_deferred) {
        present();
        m_deferred = false;
    }
    quality = 0;
    m_consumed = false;
    if (!m_lengths.empty()) {
        const int32_t length = m_lengths.front() - kFrameTail;
        const int32_t c = m_dec.decode(m_queue.data(), length);
        bool whole = false;
        if (c < 0) {
            m_dec.close();
            // The damaged frame is dropped whole, and the level of 3 lets the next step run
            // without waiting.
            quality = 3;
            whole = true;
        } else if (c == 0 || c >= length) {
            // A frame the decoder takes nothing of is not a picture: dropped.
            whole = true;
            m_consumed = c > 0;
        } else {
            m_consumed = true;
        }
        if (whole) {
            m_queue.consume(length + kFrameTail);
            m_lengths.erase(m_lengths.begin());
        } else {
            // The rest stays at the head for the next step. An entry of 1004 of which 400 bytes
            // were taken becomes 604, and 600 of those are frame data.
            m_queue.consume(c);
            m_lengths.front() -= c;
        }
    }
    m_dec.takePicture(&m_picture, &m_params);
    if (m_picture && m_params) {
        const VideoDec& p = *m_params;
        // A new format restarts the clock, because interval and depth follow from its picture
        // rate.
        if (p.changed) {
            m_startMs = t;
            m_clockUs = 0;
            const double fps = p.pictureRate();
            if (fps > 0) {
                // At 25 pictures a second the interval is 40000 us, and a delay of 200 ms makes a
                // depth of 5. A delay of 40 ms gives 1 and is raised to 2, while 100 ms at 4
                // pictures a second rounds to 0, which turns the pacing off.
                m_intervalUs = static_cast<int64_t>(std::trunc(1000000.0 / fps + 0.5));
                m_depth = static_cast<int32_t>(std::trunc(m_displayIntervalMs * fps * 0.001 + 0.5));
                if (m_depth < 2 && fps > 15)
                    m_depth = 2;
            }
            m_overlayRedraw = true;
            const int fpsDecay = fps >= 1 ? static_cast<int>(fps) : 1;
            if (m_post.reconfigure(m_postParams, true, p.width, p.height, fpsDecay, nullptr) != PictureFilterOk) {
                errorText = "Reset of PostProcessor failed!";
                return false;
            }
            m_post.setSharpness(0.5);
            m_frameOutput.Configure(p.width / 16, p.height / 16, p.width, p.height, p.width / 2, p.height / 2,
                                    fps > 0 ? fps : 25.0, 1, 1, 1);
            // Reached only when the set-up worked; after a failure the flag stays set.
            m_dec.changed = 0;
        }
        const int64_t n = static_cast<int64_t>(m_lengths.size());
        const int64_t D = m_depth, R = p.timeResolution, I = p.timeIncrement;
        if (4 * D * I >= R && D > 2) {
            quality = n > 8 * D ? 3 : n > 4 * D ? 2 : n > 2 * D ? 1 : quality;
        } else {
            // Otherwise playing time decides: more than a twelfth of a second, a third of a second
            // or two seconds. With R = 25 and I = 1 the levels begin at 3, 9 and 51 frames.
            const int64_t ticks = n * I;
            quality = ticks > 2 * R ? 3 : 3 * ticks > R ? 2 : 12 * ticks > R ? 1 : quality;
        }
        const PostProcessorPlanes own{m_picture->y, m_picture->yPitch, m_picture->u,
                                      m_picture->uPitch, m_picture->v, m_picture->vPitch};
        // The filter is the first work saved: with any backlog the decoder's own planes are shown.
        if (quality == 0 && postProcessing)
            m_planes = m_post.process(own, m_picture->quantisers, m_picture->quantiserStride,
                                      static_cast<int>(m_picture->averageQuantiser + 0.5f),
                                      m_picture->quantiserStride, (p.height + 15) / 16);
        else
            m_planes = own;
        m_noPicture = 0;
    } else {
        // The thirteenth step in a row without a picture raises the level to 3, so that the next
        // one does not wait for the clock.
        if (++m_noPicture > 12) {
            m_noPicture = 0;
            quality = 3;
        }
    }
    m_clockUs += m_intervalUs;
    // With an empty queue the clock is set to the present time. The next step is then due at once,
    // and a pause in the stream is not made up by a burst afterwards.
    if (m_lengths.empty())
        m_clockUs = (t - m_startMs) * 1000;
    m_lastStepMs = t;

    if (m_picture && m_params) {
        // More than a second of pictures has gone unshown, so one is shown in spite of the backlog
        // and the view does not stand still.
        const bool caughtUp = int64_t(m_notShown) * m_params->timeIncrement > m_params->timeResolution;
        // If the decoder took nothing in this step, the picture is no new one and is shown again
        // only on a repaint request.
        if (m_consumed && (quality == 0 || caughtUp)) {
            // With a deep queue the picture waits for the start of the next due step, so that
            // decoding time does not shift the moment it appears.
            if (m_depth > 10)
                m_deferred = true;
            else
                present();
        } else if (m_output && m_output->repaintRequested && quality < 2) {
            present();
            m_output->repaintRequested = 0;
        } else {
            ++m_notShown;
        }
    } else {
        ++m_notShown;
    }
    return true;
}

bool CZentrixVideoPipeline::overlaysNeeded() const
{
    return infoMode1 != 0 || infoMode2 != 0 || (gridMode != 0 && gridOverlayEnabled) ||
           (m_output && !m_output->rectangles.empty());
}

// Shows the current picture through the graphic output if that can be used, else through a 32-bit
// buffer and GDI. With `second` the buffer path runs in either case and writes into that output
// instead.
void CZentrixVideoPipeline::present(CPictureOutput* second)
{
    if (!m_picture || !m_params || !m_output)
        return;
    CPictureOutput& out = *m_output;
    out.picturePresent = 1;
    m_notShown = 0;
    ++m_presents;
    const bool overlays = overlaysNeeded();
    const int32_t w = m_params->width, h = m_params->height;
    uint8_t* planes[3] = {m_planes.y, m_planes.u, m_planes.v};
    const int pitches[3] = {m_planes.yPitch, m_planes.uPitch, m_planes.vPitch};
    const bool progressive = m_params->interlaced == 0;
    bool direct = false;
    if (out.usesDirectDraw()) {
        out.lock(false);
        GraphicRect target;
        out.getClientRect(target);
        const int32_t tw = target.right - target.left, th = target.bottom - target.top;
        if (target.left == 0 && target.top == 0 && tw >= 0 && th >= 0 && tw <= kMaxTarget && th <= kMaxTarget) {
            // Half size needs a target of at most half the picture both ways, as with 704 x 576
            // shown in 352 x 288. Sizes divisible by 4 keep the chroma planes whole when halved
            // once more: 704 gives 352, then 176.
            const bool half = tw <= w / 2 && th <= h / 2 && w % 4 == 0 && h % 4 == 0 && out.canStretch() &&
                              !out.hasOverlay();
            m_frameOutput.halfSizeMode = half ? 2 : 0;
            if (outputSelected != m_lastSelected)
                m_overlayRedraw = true;
            m_lastSelected = outputSelected;
            const GraphicRect picture{0, 0, half ? w / 2 : w, half ? h / 2 : h};
            const OutputSurfaceDesc desc = out.beginFrame(m_overlayRedraw, &picture, false);
            // Without a buffer `direct` stays false and the picture takes the path below.
            if (desc.buffer) {
                const OutputSurface surface = ToOutputSurface(desc);
                m_frameOutput.PostFrame(planes, pitches, &surface, w, h, progressive, nullptr, 0, -1, false);
                // The layer of the texts: a stretching output scales the picture into it here.
                const OutputSurfaceDesc layer = out.beginOsdLayer(overlays);
                // The layer's pitch is in bytes, whereas drawOverlays counts pixels of 4 bytes.
                if (overlays && layer.buffer && layer.format == kGraphicRgb32)
                    drawOverlays(layer.buffer, layer.width, layer.height, layer.pitch / 4, false);
                m_overlayRedraw = false;
                out.present(false);
                // The window shows the graphic output's front image, not its background.
                out.setBackgroundValid(false);
                direct = true;
            }
        }
        out.unlock(false);
        if (direct && !second)
            return;
    }
    CPictureOutput& dst = second ? *second : out;
    dst.lock(false);
    dst.setSourceRect(0, 0, w, h);
    dst.setSize(w, h, 32);
    dst.setSourceSize(w, h, 32);
    if (dst.allocBuffer(kAlignment)) {
        // The graphic path may have switched half size on, but this buffer takes the full picture.
        m_frameOutput.halfSizeMode = 0;
        const OutputSurfaceDesc d = ownBuffer(dst);
        OutputSurface surface = ToOutputSurface(d);
        surface.bottomUp = dst.bottomUp;
        m_frameOutput.PostFrame(planes, pitches, &surface, w, h, progressive, nullptr, 0, -1, false);
        // Texts already drawn through the graphic output are not drawn a second time.
        if (overlays && !direct)
            drawOverlays(d.buffer, d.width, d.height, d.width, dst.bottomUp != 0);
        ++dst.pictureCount;
    }
    dst.unlock(false);
    if (!direct || second)
        dst.paintGdi();
    if (IPictureSink* sink = dst.eventSink())
        sink->newPicture();
}

// Draws texts, camera label and rectangles straight into the given pixels. Without a canvas or
// font it returns early, and infoText2 stays for a later call.
void CZentrixVideoPipeline::drawOverlays(uint8_t* pixels, int32_t width, int32_t height, int32_t pitchPx,
                                         bool bottomUp)
{
    if (!m_canvas || !m_font || !pixels)
        return;
    COsdSurface* s = m_canvas->surface();
    if (!s || s->formatId() != kOsdFormat32)
        m_canvas->createSurface(width, height, pitchPx, pixels, kOsdFormat32, kRed, kGreen, kBlue, bottomUp ? 1 : 0,
                                kAlignment);
    s = m_canvas->surface();
    if (!s)
        return;
    // The surface is kept between calls and pointed at the new pixels each time, as buffer and
    // size can differ from the last picture's.
    s->setBuffer(width, height, pitchPx, pixels, kAlignment);
    s->bottomUp = bottomUp ? 1 : 0;
    auto place = [&](const std::string& text, int32_t mode, int32_t& x, int32_t& y) {
        OsdRect r;
        m_canvas->measureText(m_font, text, r, 0);
        x = 10;
        y = 20;
        // Mode 2 centres the text; the others leave it at (10, 20).
        if (mode == 2) {
            x = (width - (r.right - r.left)) / 2;
            y = (height - (r.bottom - r.top)) / 2;
        }
        return r;
    };
    if (infoMode2 != 0 && !infoText2.empty()) {
        int32_t x = 0, y = 0;
        const OsdRect r = place(infoText2, infoMode2, x, y);
        m_canvas->fillRect(x - 2, y - 2, x + (r.right - r.left) + 2, y + (r.bottom - r.top) + 2, 0x000000);
        m_canvas->drawText(m_font, x, y, 0, 0xFFFFFF, infoText2);
    }
    if (infoMode1 != 0 && !infoText1.empty()) {
        int32_t x = 0, y = 0;
        place(infoText1, infoMode1, x, y);
        // The two black copies come first, so that the white text lies on top of its shadow.
        m_canvas->drawText(m_font, x + 2, y + 2, 0, 0x000000, infoText1);
        m_canvas->drawText(m_font, x + 1, y + 1, 0, 0x000000, infoText1);
        m_canvas->drawText(m_font, x, y, 0, 0xFFFFFF, infoText1);
    }
    if (gridMode != 0 && gridOverlayEnabled && !cameraLabel.empty()) {
        if (gridSize < 2) {
            m_canvas->drawText(m_font, width / 2, height / 2, kOsdTextCentreH | kOsdTextCentreV, 0xFFFFFF,
                               cameraLabel);
        } else {
            // gridCameras holds one character per cell, row by row, and camera index 0 is '1'. In
            // a 2 x 2 grid over 640 x 480, cell 3 is column 1, row 1, and its label is centred at
            // (480, 360).
            const char want = static_cast<char>('1' + cameraIndex);
            for (size_t i = 0; i < gridCameras.size() && i < size_t(gridSize) * size_t(gridSize); ++i) {
                if (gridCameras[i] != want)
                    continue;
                const int32_t col = static_cast<int32_t>(i) % gridSize, row = static_cast<int32_t>(i) / gridSize;
                const int32_t cw = width / gridSize, ch = height / gridSize;
                m_canvas->drawText(m_font, col * cw + cw / 2, row * ch + ch / 2, kOsdTextCentreH | kOsdTextCentreV,
                                   0xFFFFFF, cameraLabel);
                // Only the first matching cell gets the label.
                break;
            }
        }
    }
    if (m_output) {
        for (const PictureRect& r : m_output->rectangles)
            m_canvas->drawFrame(r.left, r.top, r.right, r.bottom, 0x00FF00);
    }
    // infoText2 lasts for one drawing, while infoText1 is left as it is.
    infoText2.clear();
    infoMode2 = 0;
}

// Stops the clock until the next pushFrame starts it again; the queue and m_depth are left alone.
void CZentrixVideoPipeline::resetTiming()
{
    m_clockUs = 0;
    m_startMs = 0;
    m_intervalUs = 40000;
    m_lastStepMs = now();
    m_notShown = 0;
    m_noPicture = 0;
    m_deferred = false;
}

void CZentrixVideoPipeline::reset()
{
    m_picture = nullptr;
    m_params = nullptr;
    m_planes = {};
    m_intervalUs = 40000;
    m_output = nullptr;
    infoMode1 = 0;
    infoMode2 = 0;
    // Must be set before initPostProcessor, which hands it to the filter.
    m_decay = 0.9;
    initPostProcessor();
    postProcessing = true;
    gridMode = 0;
    resetTiming();
}

void CZentrixVideoPipeline::release()
{
    if (m_created) {
        m_dec.flush();
        m_dec.destroy();
        m_created = false;
    }
    m_queue.free();
    m_lengths.clear();
    m_frameOutput.Release();
    if (m_output) {
        m_output->lock(false);
        m_output->picturePresent = 0;
        m_output->releaseOutput();
        m_output->unlock(false);
        // Told after the unlock, when the output has already been let go.
        if (IPictureSink* sink = m_output->eventSink())
            sink->newPicture();
    }
    m_post.release();
    // Comes last, because it clears m_output, which the code above still needs.
    reset();
}

void CZentrixVideoPipeline::setPostProcessing(int32_t flags, double strength)
{
    // Kept in m_postParams, so the flags still hold when step() reconfigures the filter for a new
    // format.
    m_postParams.flags = flags;
    m_post.setParams(m_postParams);
    m_post.setSharpness(strength);
}

void CZentrixVideoPipeline::dropQueue()
{
    m_queue.clear();
    m_lengths.clear();
    resetTiming();
    // Frames that come later do not continue what the decoder has taken so far, so it is closed
    // too.
    m_dec.close();
}

void CZentrixVideoPipeline::setDisplayDelay(int32_t ms)
{
    if (ms < 0)
        return;
    m_displayIntervalMs = ms;
    // Streams with an interval of 70 ms or more keep their depth; the new delay then counts from
    // the next format change.
    if (m_intervalUs > 0 && m_intervalUs <= 69999) {
        // Rounded to the nearest frame: 200 ms at 40000 us is (200000 + 20000) / 40000 = 5. A
        // delay of 0 gives 0 and becomes 2, so pacing stays on.
        m_depth = static_cast<int32_t>((int64_t(ms) * 1000 + m_intervalUs / 2) / m_intervalUs);
        if (m_depth < 2)
            m_depth = 2;
        resetTiming();
    }
}

bool CZentrixVideoPipeline::isOutputSelected() const
{
    return outputSelected;
}

void CZentrixVideoPipeline::setOutputParams(double brightness, double contrast, double saturation, bool adjust,
                                            int postProcessing, double sharpness)
{
    // These settings belong to the frame output, not to the filter that setPostProcessing changes.
    m_frameOutput.SetOutputParams(brightness, contrast, saturation, adjust, postProcessing, sharpness);
}

} // namespace ox
