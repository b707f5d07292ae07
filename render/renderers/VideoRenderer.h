// CVideoRenderer: puts decoded YUV pictures into a split's picture output
// (through the graphics output, or the picture output's own buffer) and
// draws on each picture: an information layout (camera, system and track
// name, date and time), labels, 24-bit bitmaps, rectangle outlines, a
// centred one-shot message and an optional quantiser display.
//
// Paint runs on the RTP client's controller thread; the setters come from
// the stream decoder's thread. One renderer mutex guards the names, labels,
// bitmaps, rectangles and the message; paint holds it while it draws them.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/renderers/BaseRenderer.h"

class CBuffer;
class CFrameOutput;
struct OutputSurfaceDesc;
struct GraphicRect;

namespace ox {
class COsdCanvas;
class COsdFont;
class CPictureOutput;
} // namespace ox

// Label kinds.
enum ELblDecoder : int32_t { kLabelOwnText = 1, kLabelCameraName = 2, kLabelTimeText = 3 };

// Position codes of a label or bitmap; a code below kPlaceNearEdge is a
// pixel offset (zero or negative counted from the far edge).
enum RendererPlace : int32_t { kPlaceNearEdge = 2000, kPlaceCentre = 3000, kPlaceFarEdge = 4000 };

// Where a label or bitmap of objectSize pixels goes on a picture of
// pictureSize, by its position code.
int32_t RendererPosition(int32_t code, int32_t pictureSize, int32_t objectSize, bool bitmapX);

class CVideoRenderer : public CBaseRenderer {
public:
    static constexpr size_t kLabelTextBytes = 130;
    static constexpr int32_t kListGrowth = 20;
    static constexpr int32_t kEraseCountdown = 10;
    static constexpr int64_t kClockLeadMs = 5000;
    static constexpr int64_t kStillRewriteMs = 2000;
    static constexpr int32_t kKeepCode = -2000; // changeLabel: keep x or y

    // Own canvas, no picture output; the flag is not used.
    CVideoRenderer(uint64_t window, bool unused);
    // The RTP client's: canvas and picture output are used, not owned.
    CVideoRenderer(uint64_t window, ox::COsdCanvas* canvas, ox::CPictureOutput* output);
    ~CVideoRenderer() override;

    int64_t getTime(int64_t proposedMs) override;

    void setPaintWindow(uint64_t window);
    void setClientRect(const GraphicRect* rect);
    void setEraseBackground(bool erase);
    bool reDraw(CBuffer* buffer, const char* message, bool info);
    void setFont(const uint8_t* data, size_t sizeBytes);
    void setFontObject(ox::COsdFont* font);
    void setCameraName(const char* text);
    void setSystemName(const char* text);
    void setTrackName(const char* text);
    void setBackColor(uint32_t colour);
    void setFrontColor(uint32_t colour);
    void setOverlayMode(int mode);
    void setDisplaySettings(int brightness, int contrast, int saturation);

    int addLabel(int kind, const char* text, int x, int y);
    int changeLabel(long index, int kind, const char* text, int x, int y);
    int removeLabel(long index);
    int addBitmap(const uint8_t* pixels, int x, int y, int width, int height);
    int changeBitmap(long index, const uint8_t* pixels, int x, int y, int width, int height);
    int removeBitmap(long index);
    int addRect(int x, int y, int width, int height, uint32_t colour);
    int changeRect(long index, int x, int y, int width, int height);
    int removeRect(long index);
    void drawBackground() {}

    // State for tests and the client.
    std::string timeText();
    bool isStill() const { return m_still; }
    int eraseCountdown() const { return m_eraseCountdown; }
    CFrameOutput* frameOutput() const { return m_frameOutput; }
    int overlayMode() const { return m_overlayMode; }
    uint32_t backColor() const { return m_backColour; }
    uint32_t frontColor() const { return m_frontColour; }
    size_t labelCapacity();
    // The stored text of a label ("" for an empty or bad index).
    std::string labelTextAt(long index);

protected:
    bool onProcess(CBuffer& buffer) override;
    void onFinish() override {}
    void onStop() override {}
    int onGetBufferMS() override { return 0; }

private:
    struct Label;
    struct Bitmap;
    struct Rect;

    void init(uint64_t window);
    bool paint(CBuffer& buffer);
    CFrameOutput* frameOutputFor(CBuffer& buffer, int32_t width, int32_t height, bool progressive);
    // Draws the overlays onto a surface; canvas format by the description.
    void drawOverlays(const OutputSurfaceDesc& desc, bool directDraw, bool drawInfo, bool gdi, int32_t width,
                      int32_t height);
    void drawInfoLayout(int32_t width, int32_t height, bool directDraw);
    void drawLabels(int32_t width, int32_t height, uint32_t eraseColour);
    void drawBitmaps(int32_t width, int32_t height, uint32_t eraseColour);
    void drawRects(int32_t width, int32_t height, uint32_t eraseColour);
    const char* itemText(int source);
    std::string labelText(const Label& label);
    void setName(std::unique_ptr<std::string>& name, const char* text);

    ox::COsdCanvas* m_canvas = nullptr;
    ox::CPictureOutput* m_output = nullptr;
    bool m_owns = false;
    CFrameOutput* m_frameOutput = nullptr;          // the one in use (the format's or ours)
    std::unique_ptr<CFrameOutput> m_ownFrameOutput;
    std::unique_ptr<OutputSurfaceDesc> m_keptSurface;
    int32_t m_source[4] = {0, 0, 0, 0};
    // Set from other threads; read by paint.
    std::atomic<int> m_overlayMode{1};
    std::atomic<bool> m_still{false};
    std::atomic<int> m_eraseCountdown{kEraseCountdown};
    std::atomic<bool> m_infoInComposite{true};
    std::atomic<uint32_t> m_backColour{0};       // stored only
    std::atomic<uint32_t> m_frontColour{0xFFFFFF}; // stored only
    std::atomic<ox::COsdFont*> m_font{nullptr};
    int32_t m_canvasFormat = -1; // format of the canvas surface made last

    std::mutex m_lock; // guards the time text, the names, the lists and the message below
    std::string m_timeText;
    std::unique_ptr<std::string> m_cameraName, m_systemName, m_trackName;
    std::unique_ptr<std::string> m_message;
    std::vector<std::unique_ptr<Label>> m_labels;
    std::vector<std::unique_ptr<Bitmap>> m_bitmaps;
    std::vector<std::unique_ptr<Rect>> m_rects;
};
