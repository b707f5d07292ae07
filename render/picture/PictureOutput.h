// The picture of one window: a 32-bit RGB picture buffer between two guard
// words under its own mutex, the information of the picture shown, and the
// way to the screen through a memory graphics output (or, without one, the
// window's own paint). Draws the split's one-pixel border, saves the picture
// as BMP or JPEG and tells its owner when a new picture is there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/RefString.h"
#include "core/services/WindowPoster.h"
#include "platform/display/GraphicOutput.h"
#include "tracks/records/PictureInfo.h"

namespace ox {

// Posted to the window when its picture should be painted (the paint path).
constexpr uint32_t kMsgPaintPicture = kWmUser + 0x40;

// Guard word before and after the picture's pixels.
constexpr uint32_t kPictureGuard = 0xDEADBEEF;

// Told that a new picture is there (slot 1 after the destructor).
class IPictureSink {
public:
    virtual ~IPictureSink() = default;
    virtual void newPicture() = 0;
};

struct PictureRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One record of the picture list (192 bytes in the recorder's layout).
struct PictureListEntry {
    int64_t timeMs = 0;
    uint8_t parameters[180] = {};
    uint16_t value = 0;
};

class IPictureOutput {
public:
    virtual ~IPictureOutput() = default;
    virtual void setWindow(WindowHandle window) = 0;
    virtual WindowHandle getWindow() = 0;
    virtual OutputSurfaceDesc beginFrame(bool clearText, const GraphicRect* picture, bool yuv) = 0;
    virtual OutputSurfaceDesc beginOsdLayer(bool overlayAllowed) = 0;
    virtual void present(bool trace) = 0;
    virtual IGraphicOutput* attachOutput() = 0;
    virtual void releaseOutput() = 0;
    virtual int getClientRect(GraphicRect& out) = 0;
    virtual bool usesDirectDraw() = 0;
    virtual bool canConvertColour() = 0;
    virtual bool hasOverlay() = 0;
    virtual bool canStretch() = 0;
    virtual bool overlayAllowed() = 0;
    virtual void lock(bool check) = 0;
    virtual void unlock(bool check) = 0;
    virtual int32_t width() = 0;
    virtual int32_t height() = 0;
    virtual int32_t sourceWidth() = 0;
    virtual int32_t sourceHeight() = 0;
    virtual uint8_t* pixels() = 0;
    virtual int32_t setSize(int32_t width, int32_t height, int32_t bitsPerPixel) = 0;
    virtual int32_t setSourceSize(int32_t width, int32_t height, int32_t bitsPerPixel) = 0;
    virtual void setSourceRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual bool allocBuffer(int32_t alignment) = 0;
    virtual void setBackgroundValid(bool valid) = 0;
    virtual void paintGdi() = 0;
};

// The program-wide switch for the graphics output (on at start).
void SetUseDirectDraw(bool on);
bool UseDirectDraw();
// The border colour 0x00RRGGBB (0xFF0000 at start).
void SetBorderColour(uint32_t colour);
uint32_t BorderColour();

class CPictureOutput : public IPictureOutput {
public:
    CPictureOutput();
    ~CPictureOutput() override;
    CPictureOutput(const CPictureOutput&) = delete;
    CPictureOutput& operator=(const CPictureOutput&) = delete;

    void setWindow(WindowHandle window) override;
    WindowHandle getWindow() override;
    OutputSurfaceDesc beginFrame(bool clearText, const GraphicRect* picture, bool yuv) override;
    OutputSurfaceDesc beginOsdLayer(bool overlayAllowed) override;
    void present(bool trace) override;
    IGraphicOutput* attachOutput() override;
    void releaseOutput() override;
    int getClientRect(GraphicRect& out) override;
    bool usesDirectDraw() override;
    bool canConvertColour() override;
    bool hasOverlay() override;
    bool canStretch() override;
    bool overlayAllowed() override { return m_overlayAllowed != 0; }
    void lock(bool check) override;
    void unlock(bool check) override;
    int32_t width() override { return m_width; }
    int32_t height() override { return m_height; }
    int32_t sourceWidth() override { return m_sourceWidth; }
    int32_t sourceHeight() override { return m_sourceHeight; }
    uint8_t* pixels() override;
    int32_t setSize(int32_t width, int32_t height, int32_t bitsPerPixel) override;
    int32_t setSourceSize(int32_t width, int32_t height, int32_t bitsPerPixel) override;
    void setSourceRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    bool allocBuffer(int32_t alignment) override;
    void setBackgroundValid(bool valid) override { m_backgroundValid = valid ? 1 : 0; }
    // No device context on Linux: asks the window to paint (a posted
    // kMsgPaintPicture) and clears the repaint-requested flag; the window
    // draws border and picture.
    void paintGdi() override;

    // Ends the frame begun by beginFrame (border drawn, surfaces given back)
    // without showing it; the next present shows it.
    void finishFrame();
    bool paintStartPicture();

    // The size the window shows this output at (0 while no window told it);
    // pages of text are drawn at it, so their letters keep their size.
    void setShownSize(int32_t width, int32_t height)
    {
        m_shownWidth = width;
        m_shownHeight = height;
    }
    int32_t shownWidth() const { return m_shownWidth; }
    int32_t shownHeight() const { return m_shownHeight; }
    void setEventSink(IPictureSink* sink, bool owned);
    void setRepaintSink(IPictureSink* sink);
    IPictureSink* eventSink() const { return m_eventSink; }
    IPictureSink* repaintSink() const { return m_repaintSink; }
    // Shows or hides the search rectangles: under the lock, counts the
    // change in pictureCount and tells the event sink, unless the output is
    // hidden.
    void setSearchRectangles(bool on);
    // The bitmap header of the source area at 32 bits (40 bytes).
    std::vector<uint8_t> getBitmapInfo(int32_t bitsPerPixel = 32) const;
    bool saveBitmap(const std::string& path, int32_t alignment);
    bool saveJpeg(const std::string& path, int32_t quality, int32_t alignment);
    bool saveBitmapCif(const std::string& path);
    void allocRgbBuffer(int32_t width, int32_t height);
    uint8_t* getRgbBuffer() { return m_cif.empty() ? nullptr : m_cif.data(); }
    size_t rgbBufferPixels() const { return m_cif.size() / 4; }
    void freeRgbBuffer();
    void SetSplitTitle(bool set, const CRefString& name);
    // The split title when one is set (read under the lock).
    bool splitTitle(std::string& text);

    // Picture memory: pixel bytes between the guards.
    int32_t lineLength() const { return m_lineLength; }
    int32_t bufferLength() const { return m_bufferLength; }
    int32_t bitsPerPixel() const { return m_bitsPerPixel; }
    // Checks both guard words; a damaged one is logged and rewritten.
    bool checkGuards();
    IGraphicOutput* graphicOutput() const { return m_output; }
    // Damaged guard words found so far.
    int guardFaults() const { return m_guardFaults; }
    const OutputSurfaceDesc& currentSurface() const { return m_surface; }

    // Members other parts read and write (under lock() where they say so).
    uint8_t searchRectangles = 0;
    int32_t splitNumber = 0;
    uint8_t copyFailed = 0;
    int32_t decodeLevel = -1;
    uint8_t bottomUp = 0;
    uint8_t picturePresent = 0;
    // A stream decoder presented one of its pictures since its open; the
    // buffer holds under a message a page the decoder's open page is to
    // replace: a copy of such a picture, or the page from before the open
    // (both under lock()).
    uint8_t streamPictureShown = 0;
    uint8_t oldPageUnderMessage = 0;
    // The last message drawn into the buffer went over the picture (unlike
    // picturePresent, no frame handed to a codec sets it; under lock()).
    uint8_t messageOverPicture = 0;
    // Set by the GUI and decompression threads, read by the decoder threads.
    std::atomic<uint8_t> border{0};
    std::atomic<uint8_t> synchronised{0};
    std::atomic<uint8_t> repaintRequested{0}; // set by windows and settings, cleared by painters
    uint8_t reannounce = 0;
    uint8_t remoteStream = 0;
    int64_t pictureTimeMs = 0;
    PictureRect sourceRect;
    CPictureInfo pictureInfo;
    std::atomic<uint8_t> hidden{0};
    uint8_t titleSet = 0;
    CRefString titleText;
    std::atomic<uint8_t> titleChanged{0};
    int32_t pictureCount = 0;
    std::vector<PictureRect> rectangles;
    std::vector<PictureListEntry> pictureList;
    uint8_t backwards = 0;
    uint8_t listReset = 0;
    std::atomic<uint8_t> pictureListWanted{0};
    int32_t snapshotRequest = 0;
    // Asks for a copy of the next picture in the RGB buffer; set with
    // snapshotRequest, both go back to -1 when the copy is made.
    int32_t rgbCopyRequest = 0;
    // While set, the output takes no new decoded pictures (under lock()).
    uint8_t freeze = 0;
    void setOverlayAllowed(bool allowed) { m_overlayAllowed = allowed ? 1 : 0; }
    bool backgroundValid() const { return m_backgroundValid != 0; }
    bool outputAttached() const { return m_outputAttached != 0; }

    // Draws the one-pixel border into an RGB layer (YUV layers get none).
    void drawBorder(const OutputSurfaceDesc& desc);

private:
    // Row y of the source area (honouring bottom-up) with the given stride.
    const uint8_t* sourceRow(int32_t y, int32_t stride) const;

    int32_t m_width = 64;
    int32_t m_height = 48;
    int32_t m_sourceWidth = 64;
    int32_t m_sourceHeight = 48;
    int32_t m_shownWidth = 0;
    int32_t m_shownHeight = 0;
    int32_t m_lineLength = 0;
    std::recursive_mutex m_mutex; // guards the buffer, the sizes, the sinks and the lists
    IPictureSink* m_eventSink = nullptr;
    IPictureSink* m_repaintSink = nullptr;
    uint8_t m_eventSinkOwned = 0;
    WindowHandle m_window = 0;
    IGraphicOutput* m_output = nullptr;
    OutputSurfaceDesc m_surface;
    uint8_t m_overlayAllowed = 0;
    int32_t m_bitsPerPixel = 32;
    // Set by the decoder threads, read by the decompression thread.
    std::atomic<uint8_t> m_backgroundValid{1};
    uint8_t m_framePending = 0; // a finished frame waits for present
    std::atomic<uint8_t> m_outputAttached{0};
    int32_t m_bufferLength = 0;
    int m_guardFaults = 0;
    std::vector<uint8_t> m_cif; // 32-bit pixels; only grows
    std::vector<uint8_t> m_buffer; // guard, pixels, guard
};

// The picture's own 32-bit RGB pixels as a locked surface; `flag` as the
// decoder that draws into it wants it.
OutputSurfaceDesc rgbBufferSurface(CPictureOutput& picture, uint8_t flag);

} // namespace ox
