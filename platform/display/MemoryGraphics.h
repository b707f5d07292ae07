// The graphics manager of this system: one device, "Memory", whose outputs
// are RGB32 surfaces in memory. Per output: a picture surface (the picture
// rectangle's size when the output can stretch), a window-sized back buffer
// that takes the scaled picture and the texts, and a front image that present
// swaps with the back buffer before it calls the present hook. The window
// layer reads the front image on its own thread through readFront. After a
// swap the back buffer holds an older frame: it is filled from the front
// again when a frame draws into it without covering it (texts, borders and
// pages drawn once stay), and not when the picture is scaled over it or the
// picture's route draws the whole window layer.
//
// Not built: overlays, YUV surfaces, the keyed text layer, per-monitor
// devices and the full-screen output. Lock order: picture output, graphics
// output, front image, manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display/GraphicOutput.h"

// Nearest-neighbour scaling of 32-bit pixels; pitches in bytes.
void ScaleNearestRgb32(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// Called after every present with the output's window; runs on the thread
// that presents and must only post.
using GraphicPresentHook = std::function<void(GraphicWindow window)>;
// Sees every message of the logger "directdraw" (for tests); any thread.
using GraphicLogObserver = std::function<void(const std::string& text)>;

class CMemoryGraphicManager;

// A window's front image as the window reads it.
struct GraphicFrontImage {
    const uint8_t* pixels = nullptr; // RGB32, top row first
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    uint64_t presents = 0; // frames presented so far
};

class CMemoryGraphicOutput final : public IGraphicOutput {
public:
    explicit CMemoryGraphicOutput(CMemoryGraphicManager* manager);
    ~CMemoryGraphicOutput() override;

    bool attach(const GraphicWindow* window) override;
    OutputSurfaceDesc beginFrame(bool yuv, bool overlayAllowed, bool clearText, const GraphicRect* picture) override;
    OutputSurfaceDesc beginOsdLayer(bool overlayAllowed) override;
    void endFrame() override;
    bool present() override;
    void getClientRect(GraphicRect& out) override;
    bool canStretch() override;
    bool hasBltQueue() override { return false; }
    bool canConvertColour() override { return false; }
    bool hasOverlay() override { return false; }
    bool isOverlayActive() override { return false; }
    int32_t colourKey() override;
    void releaseSurfaces() override;
    void setWindowSize(int32_t width, int32_t height) override;

    // Calls reader with the front image under its lock (any thread).
    void readFront(const std::function<void(const GraphicFrontImage&)>& reader) const;
    GraphicWindow window() const { return m_window; }

private:
    struct Surface {
        std::vector<uint8_t> pixels;
        OutputSurfaceDesc desc;
        bool stale = false; // pixels hold an older frame than the front: fill from it before drawing
    };
    enum class Layer { eNone, ePicture, eBack };

    bool ensure(Surface& s, int32_t width, int32_t height);
    OutputSurfaceDesc lockLayer(Layer layer);
    void releaseFrameLock();
    void restoreBack();

    CMemoryGraphicManager* m_manager;
    GraphicWindow m_window = 0;
    int32_t m_device = -1;
    mutable std::recursive_mutex m_mutex; // guards surfaces, sizes and the frame state; held from beginFrame to endFrame
    int m_frameLocks = 0;                 // beginFrame locks not yet released
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
    Surface m_picture;
    Surface m_back;
    Layer m_current = Layer::eNone;
    // Set by the picture's route when it drew the picture straight into the
    // window layer: the picture layer is then not scaled into it.
    uint8_t m_shownDrawn = 0;
    mutable std::mutex m_frontMutex; // guards m_front*
    std::vector<uint8_t> m_front;
    int32_t m_frontWidth = 0;
    int32_t m_frontHeight = 0;
    uint64_t m_presents = 0;
};

class CMemoryGraphicManager final : public IGraphicManager {
public:
    CMemoryGraphicManager();
    ~CMemoryGraphicManager() override;

    bool init(const GraphicWindow* window, int32_t level, bool useDeviceList) override;
    void releaseAll() override;
    IGraphicOutput* createOutput() override;
    void releaseOutput(IGraphicOutput* output) override;
    int32_t deviceCount() override;
    IGraphicOutput* createFullScreenOutput(int32_t, int32_t, int32_t, int32_t) override { return nullptr; }
    const char* deviceName(int32_t device) override;
    const char* deviceDescription(int32_t device) override;
    void destroyOverlay(GraphicDevice*) override {}
    bool adjustOverlayRects(GraphicRect&, GraphicRect&, int32_t) override { return false; }
    bool showOverlay(const GraphicRect&, const GraphicRect&, GraphicWindow, GraphicDevice*) override { return false; }
    bool hideOverlay(GraphicDevice*) override { return false; }
    bool flipOverlay(GraphicDevice*) override { return true; }
    bool createOverlay(void**, OutputSurfaceDesc&, const GraphicRect&, GraphicDevice*) override { return false; }
    void matchColourKey(GraphicDevice*) override {}
    uint32_t freeVideoMemory(GraphicDevice*) override { return 0; }

    // Whether a device index is one in use.
    bool validDevice(int32_t device) const;
    int32_t firstDevice() const { return m_first; }
    bool stretchAllowed() const { return m_level >= 2; }
    // Forgets the devices and the level, as before init (for tests; no
    // output may exist).
    void reset();

    void setPresentHook(GraphicPresentHook hook);
    void callPresentHook(GraphicWindow window);
    void setLogObserver(GraphicLogObserver observer);
    // Logs to "directdraw" at warning level and to the observer.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    struct Device {
        std::string name;
        std::string description;
    };
    std::vector<Device> m_devices;
    int32_t m_first = 0;
    int32_t m_last = -1;
    int32_t m_level = 0;
    bool m_useDeviceList = false;
    GraphicWindow m_window = 0;
    mutable std::mutex m_mutex; // guards m_outputs, m_shuttingDown and the device fields
    std::vector<IGraphicOutput*> m_outputs;
    bool m_shuttingDown = false;
    std::mutex m_hookMutex; // guards m_hook and m_logObserver
    GraphicPresentHook m_hook;
    GraphicLogObserver m_logObserver;
};

// GetGraphicManager's object as its concrete class.
CMemoryGraphicManager& MemoryGraphicManager();
