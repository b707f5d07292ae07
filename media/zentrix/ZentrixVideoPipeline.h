// CZentrixVideoPipeline: the video path of one live Zentrix stream. The
// connection pushes each received frame; once per pass of the session worker
// the step decides whether the next frame is due, decodes it through
// VideoDec, post-processes it and shows it in the split's picture output.
// The step is also the playout controller: it keeps a media clock that it
// slows down or speeds up so that the queue stays near a target depth, and a
// quality state (0 to 3) that says how far behind the stream is. Used only on
// the session worker's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/output/FrameOutput.h"
#include "core/data/ByteBuffer.h"
#include "media/zentrix/VideoDec.h"
#include "video/filters/PostProcessor.h"

namespace ox {

class CPictureOutput;
class COsdCanvas;
class COsdFont;

class CZentrixVideoPipeline {
public:
    using Clock = std::function<int64_t()>;

    CZentrixVideoPipeline();
    ~CZentrixVideoPipeline();
    CZentrixVideoPipeline(const CZentrixVideoPipeline&) = delete;
    CZentrixVideoPipeline& operator=(const CZentrixVideoPipeline&) = delete;

    // Where now comes from, in milliseconds (NowMs unless a test sets another).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The shared overlay canvas and its font (made by the session worker); none: no overlays.
    void setOverlayCanvas(COsdCanvas* canvas, COsdFont* font)
    {
        m_canvas = canvas;
        m_font = font;
    }

    bool bind(CPictureOutput* output, int32_t displayIntervalMs);
    bool pushFrame(const uint8_t* data, int32_t length);
    bool step();
    void present(CPictureOutput* second = nullptr);
    void resetTiming();
    void reset();
    void release();
    bool isOutputSelected() const;
    // The post-processing options (PP_* flags) and sharpening strength.
    void setPostProcessing(int32_t flags, double strength);
    // Drops every queued frame, restarts the timing and closes the decoder.
    void dropQueue();
    // A new display delay: the display interval, and the target depth when
    // the picture interval is known to be at most 69999 us.
    void setDisplayDelay(int32_t ms);
    // Holds a picture with its stream parameters.
    bool hasPicture() const { return m_picture && m_params; }
    void setOutputParams(double brightness, double contrast, double saturation, bool adjust, int postProcessing,
                         double sharpness);

    // Read and written by the connection.
    int32_t quality = 0;
    std::string errorText;
    std::string infoText1;
    int32_t infoMode1 = 0; // 0 off, 1 at x 10, y 20, 2 centred
    std::string infoText2;
    int32_t infoMode2 = 0; // drawn once, then emptied
    int32_t gridMode = 0;
    std::string gridCameras;
    int32_t gridSize = 0;
    // Set by the connection when the output is the framed split (the one with the sound).
    bool outputSelected = false;
    // Camera label and grid switch of the output, drawn with the grid mode.
    std::string cameraLabel;
    int32_t cameraIndex = 0;
    bool gridOverlayEnabled = false;

    // The queue's bound: past either limit the oldest frames behind the head
    // are dropped, frames that are not key frames first, down to three quarters.
    static constexpr size_t kMaxQueuedFrames = 512;
    static constexpr int32_t kMaxQueuedBytes = 32 << 20;

    // State, for the connection and tests.
    size_t queuedFrames() const { return m_lengths.size(); }
    size_t queuedKeyFrames() const;
    // Frames dropped to keep the queue bounded.
    int64_t droppedFrames() const { return m_dropped; }
    // Remaining length of the head frame (0 when empty).
    int32_t headLength() const { return m_lengths.empty() ? 0 : m_lengths.front() - 4; }
    size_t queuedBytes() const { return m_queue.size(); }
    int64_t startMs() const { return m_startMs; }
    int64_t mediaClockUs() const { return m_clockUs; }
    int64_t intervalUs() const { return m_intervalUs; }
    int32_t targetDepth() const { return m_depth; }
    int32_t notShown() const { return m_notShown; }
    int32_t noPictureSteps() const { return m_noPicture; }
    bool presentDeferred() const { return m_deferred; }
    int32_t presents() const { return m_presents; }
    // How far the last step's depth correction moved the media clock (later > 0).
    int64_t lastCorrectionUs() const { return m_correctionUs; }
    const VideoDec& videoDec() const { return m_dec; }
    bool postProcessing = true;

private:
    int64_t now() const;
    void initPostProcessor();
    void drawOverlays(uint8_t* pixels, int32_t width, int32_t height, int32_t pitchPx, bool bottomUp);
    bool overlaysNeeded() const;
    void boundQueue();

    Clock m_clock;
    COsdCanvas* m_canvas = nullptr;
    COsdFont* m_font = nullptr;
    VideoDec m_dec;
    bool m_created = false;
    struct ZxPicture* m_picture = nullptr;
    const VideoDec* m_params = nullptr;
    PostProcessorPlanes m_planes;
    CPostProcessor m_post;
    PostProcessorParams m_postParams;
    double m_decay = 0.9;
    CFrameOutput m_frameOutput;
    CPictureOutput* m_output = nullptr;
    int32_t m_displayIntervalMs = 0;
    CByteBuffer m_queue;
    std::vector<int32_t> m_lengths;
    int64_t m_startMs = 0;
    int64_t m_clockUs = 0;
    int64_t m_intervalUs = 40000;
    int64_t m_lastStepMs = 0;
    int32_t m_depth = 0;
    int32_t m_notShown = 0;
    int32_t m_noPicture = 0;
    bool m_deferred = false;
    bool m_lastSelected = false;
    bool m_overlayRedraw = false;
    bool m_consumed = false;
    int32_t m_presents = 0;
    int64_t m_correctionUs = 0;
    int64_t m_dropped = 0;
};

} // namespace ox
