// The graphics manager and its per-window output objects: where a window's
// picture and on-screen texts are drawn before they reach the screen. Callers
// per frame: beginFrame, write the picture, beginOsdLayer, write the texts,
// endFrame, present. Free of any toolkit: a present hook tells the window
// layer that a new front image is there.
#pragma once

#include <cstdint>

// Format codes of OutputSurfaceDesc::format.
enum GraphicSurfaceFormat : int32_t {
    kGraphicRgb32 = 0,
    kGraphicRgb24 = 1,
    kGraphicRgb16 = 2,      // red in the high bits
    kGraphicRgb16Blue = 3,  // blue in the high bits
    kGraphicYv12 = 4,
    kGraphicI420 = 5,
    kGraphicYuy2 = 6,
    kGraphicYvyu = 7,
    kGraphicUyvy = 8,
};

// A locked surface as an output object hands it out.
struct OutputSurfaceDesc {
    uint8_t* buffer = nullptr; // first byte of the locked pixels; null: none
    uint8_t flag = 0;          // always zero here
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t lockedHeight = 0;
    int32_t format = kGraphicRgb32;
    uint8_t isOverlay = 0;
    uint8_t hasKey = 0;
    uint32_t keyColour = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    // The window the picture layer is shown in (see OutputSurface).
    uint8_t* shownBuffer = nullptr;
    int32_t shownWidth = 0;
    int32_t shownHeight = 0;
    int32_t shownPitch = 0;
    uint8_t* shownDrawn = nullptr;
};

struct GraphicRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const GraphicRect&) const = default;
};

// A window as the window layer names it (the program's window handle; 0 none).
using GraphicWindow = uint64_t;

// A device record of the manager (opaque to callers).
struct GraphicDevice;

class IGraphicOutput {
public:
    virtual bool attach(const GraphicWindow* window) = 0;
    // Takes the output's mutex, held until endFrame (released again when the
    // returned buffer is null).
    virtual OutputSurfaceDesc beginFrame(bool yuv, bool overlayAllowed, bool clearText, const GraphicRect* picture) = 0;
    virtual OutputSurfaceDesc beginOsdLayer(bool overlayAllowed) = 0;
    virtual void endFrame() = 0;
    virtual bool present() = 0;
    virtual void getClientRect(GraphicRect& out) = 0;
    virtual bool canStretch() = 0;
    virtual bool hasBltQueue() = 0;
    virtual bool canConvertColour() = 0;
    virtual bool hasOverlay() = 0;
    virtual bool isOverlayActive() = 0;
    virtual int32_t colourKey() = 0;
    virtual ~IGraphicOutput() = default;
    virtual void releaseSurfaces() = 0;
    // The window layer tells the output its window's client size (under the
    // output's mutex); window-sized surfaces follow at the next frame.
    virtual void setWindowSize(int32_t width, int32_t height) = 0;
};

class IGraphicManager {
public:
    // level 0: nothing is opened and createOutput gives null.
    virtual bool init(const GraphicWindow* window, int32_t level, bool useDeviceList) = 0;
    virtual void releaseAll() = 0;
    virtual IGraphicOutput* createOutput() = 0;
    virtual void releaseOutput(IGraphicOutput* output) = 0;
    virtual int32_t deviceCount() = 0;
    virtual ~IGraphicManager() = default;
    virtual IGraphicOutput* createFullScreenOutput(int32_t device, int32_t width, int32_t height, int32_t bitsPerPixel) = 0;
    virtual const char* deviceName(int32_t device) = 0;
    virtual const char* deviceDescription(int32_t device) = 0;
    virtual void destroyOverlay(GraphicDevice* device) = 0;
    virtual bool adjustOverlayRects(GraphicRect& source, GraphicRect& dest, int32_t device) = 0;
    virtual bool showOverlay(const GraphicRect& source, const GraphicRect& dest, GraphicWindow window, GraphicDevice* device) = 0;
    virtual bool hideOverlay(GraphicDevice* device) = 0;
    virtual bool flipOverlay(GraphicDevice* device) = 0;
    virtual bool createOverlay(void** surfaceOut, OutputSurfaceDesc& desc, const GraphicRect& picture, GraphicDevice* device) = 0;
    virtual void matchColourKey(GraphicDevice* device) = 0;
    virtual uint32_t freeVideoMemory(GraphicDevice* device) = 0;
};

// The process's one graphics manager.
extern "C" IGraphicManager* GetGraphicManager();
