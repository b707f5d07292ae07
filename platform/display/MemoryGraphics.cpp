/*
 * Draws a window's picture and texts into 32-bit surfaces in ordinary memory and publishes the
 * finished frame as a front image for readFront. Either the picture gets its own surface and is
 * scaled into the window-sized back surface, or both layers go into the back directly. The
 * output's mutex stays locked from a successful beginFrame to endFrame; a second mutex guards the
 * front, so readers need not wait for drawing. The manager owns the outputs, decides which device
 * numbers are valid and passes on present and log callbacks.
 */
#include "platform/display/MemoryGraphics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <log4cxx/logger.h>

namespace {

constexpr const char* kDeviceName = "Memory";
constexpr uint32_t kRedMask = 0xFF0000;
constexpr uint32_t kGreenMask = 0x00FF00;
constexpr uint32_t kBlueMask = 0x0000FF;
// Largest surface side accepted.
constexpr int32_t kMaxSide = 16384;

} // namespace

void ScaleNearestRgb32(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch)
{
    if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    std::vector<int32_t> column(static_cast<size_t>(dstWidth));
    // Source column for each target column, worked out once for all rows. Widening 3 pixels to 6
    // gives 0,0,1,1,2,2; the division rounds down, so the index stays below srcWidth.
    for (int32_t x = 0; x < dstWidth; ++x)
        column[static_cast<size_t>(x)] =
            static_cast<int32_t>(static_cast<int64_t>(x) * srcWidth / dstWidth);
    const uint8_t* lastRow = nullptr;
    int32_t lastY = -1;
    for (int32_t y = 0; y < dstHeight; ++y) {
        const auto sy = static_cast<int32_t>(static_cast<int64_t>(y) * srcHeight / dstHeight);
        uint8_t* d = dst + static_cast<int64_t>(y) * dstPitch;
        // Source rows never go backwards as y grows, so comparing with the last one finds every
        // repeat. When enlarging, a repeated row is copied from the finished target row instead of
        // being sampled again.
        if (sy == lastY) {
            std::memcpy(d, lastRow, static_cast<size_t>(dstWidth) * 4);
            continue;
        }
        const auto* s = reinterpret_cast<const uint32_t*>(src + static_cast<int64_t>(sy) * srcPitch);
        auto* out = reinterpret_cast<uint32_t*>(d);
        for (int32_t x = 0; x < dstWidth; ++x)
            out[x] = s[column[static_cast<size_t>(x)]];
        lastRow = d;
        lastY = sy;
    }
}

// ---- output ----

CMemoryGraphicOutput::CMemoryGraphicOutput(CMemoryGraphicManager* manager) : m_manager(manager) {}

CMemoryGraphicOutput::~CMemoryGraphicOutput()
{
    releaseSurfaces();
}

bool CMemoryGraphicOutput::attach(const GraphicWindow* window)
{
    std::lock_guard lock(m_mutex);
    m_window = window ? *window : 0;
    // Zeroed sizes make ensure allocate both surfaces afresh at the next frame, so nothing drawn
    // for the former window is carried over.
    for (Surface* s : {&m_picture, &m_back}) {
        s->desc.buffer = nullptr;
        s->desc.width = 0;
        s->desc.height = 0;
        s->desc.isOverlay = 0;
        s->desc.hasKey = 0;
        s->desc.keyColour = 0;
    }
    m_device = m_manager ? m_manager->firstDevice() : -1;
    return true;
}

void CMemoryGraphicOutput::setWindowSize(int32_t width, int32_t height)
{
    std::lock_guard lock(m_mutex);
    // Only the size is recorded here, from 0 to kMaxSide: -5 becomes 0 and 20000 becomes 16384. A
    // side of 0 makes ensure refuse the back surface, so beginFrame then returns a null buffer.
    m_windowWidth = std::clamp(width, 0, kMaxSide);
    m_windowHeight = std::clamp(height, 0, kMaxSide);
}

void CMemoryGraphicOutput::getClientRect(GraphicRect& out)
{
    std::lock_guard lock(m_mutex);
    out = GraphicRect{0, 0, m_windowWidth, m_windowHeight};
}

bool CMemoryGraphicOutput::canStretch()
{
    return m_manager && m_manager->validDevice(m_device) && m_manager->stretchAllowed();
}

int32_t CMemoryGraphicOutput::colourKey()
{
    return m_manager && m_manager->validDevice(m_device) ? 0 : -1;
}

bool CMemoryGraphicOutput::ensure(Surface& s, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // A surface of the right size keeps its pixels and its stale mark. Otherwise it is rebuilt
    // zero-filled at 4 bytes a pixel, so 1920 x 1080 takes 8294400 bytes.
    if (s.desc.width != width || s.desc.height != height || s.pixels.empty()) {
        s.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        s.desc = OutputSurfaceDesc{};
        s.desc.width = width;
        s.desc.height = height;
        s.desc.format = kGraphicRgb32;
        s.desc.redMask = kRedMask;
        s.desc.greenMask = kGreenMask;
        s.desc.blueMask = kBlueMask;
        // The new buffer must not be refilled by restoreBack, which copies as many bytes as the
        // back holds from a front that may still have the old size.
        s.stale = false;
    }
    return true;
}

void CMemoryGraphicOutput::restoreBack()
{
    // Stale only after a swap of equal sizes and no resize since: the front
    // is the back's size.
    if (m_back.stale) {
        // The swap in present left an older frame in the back. The plain path may redraw only part
        // of the window, so the last shown image is put back first. The output's mutex is enough
        // for this read, since present changes m_front while holding it too.
        std::memcpy(m_back.pixels.data(), m_front.data(), m_back.pixels.size());
        m_back.stale = false;
    }
}

OutputSurfaceDesc CMemoryGraphicOutput::lockLayer(Layer layer)
{
    Surface& s = layer == Layer::ePicture ? m_picture : m_back;
    s.desc.buffer = s.pixels.data();
    s.desc.pitch = s.desc.width * 4;
    s.desc.lockedHeight = s.desc.height;
    m_current = layer;
    // The caller gets a copy of the description, so clearing desc.buffer in endFrame does not
    // reach it; its pointer must not be used after that.
    return s.desc;
}

void CMemoryGraphicOutput::releaseFrameLock()
{
    // The count keeps unlocks paired with beginFrame: after a failed frame it is already back
    // down, so a following endFrame does not unlock a second time.
    if (m_frameLocks > 0) {
        --m_frameLocks;
        m_mutex.unlock();
    }
}

OutputSurfaceDesc CMemoryGraphicOutput::beginFrame(bool, bool, bool, const GraphicRect* picture)
{
    // Locked by hand rather than with a guard, because the lock has to outlive this call. Each
    // failing return gives it back through releaseFrameLock.
    m_mutex.lock();
    ++m_frameLocks;
    if (!m_manager || !m_manager->validDevice(m_device) || !m_window) {
        releaseFrameLock();
        return OutputSurfaceDesc{};
    }
    // Stretch path: a surface of the picture's size, scaled at beginOsdLayer.
    m_shownDrawn = 0;
    // The right and bottom edges serve as the picture's width and height; left and top are not
    // read. If either surface cannot be made, the plain path below is tried.
    if (picture && canStretch() && ensure(m_picture, picture->right, picture->bottom)
        && ensure(m_back, m_windowWidth, m_windowHeight)) {
        OutputSurfaceDesc desc = lockLayer(Layer::ePicture);
        // The caller may also draw the picture at window size straight into the back surface.
        // Setting *shownDrawn to non-zero says so, and beginOsdLayer then leaves out the scaling.
        desc.shownBuffer = m_back.pixels.data();
        desc.shownWidth = m_back.desc.width;
        desc.shownHeight = m_back.desc.height;
        desc.shownPitch = m_back.desc.width * 4;
        desc.shownDrawn = &m_shownDrawn;
        return desc;
    }
    // Plain path: picture and texts go straight into the window's size.
    m_picture.pixels.clear();
    // With its pixels and size gone, the picture surface starts from zeros at the next stretch
    // frame, even if the size is the same.
    m_picture.desc = OutputSurfaceDesc{};
    if (!ensure(m_back, m_windowWidth, m_windowHeight)) {
        m_current = Layer::eNone;
        releaseFrameLock();
        return OutputSurfaceDesc{};
    }
    // The stretch path needs no such refill, since there the picture covers the whole back
    // surface.
    restoreBack();
    return lockLayer(Layer::eBack);
}

OutputSurfaceDesc CMemoryGraphicOutput::beginOsdLayer(bool overlayAllowed)
{
    // This guard comes on top of the lock the frame already holds, so m_mutex has to allow
    // repeated locking by one thread. If beginFrame is called below, its own lock remains when the
    // guard ends.
    std::lock_guard lock(m_mutex);
    if (m_current == Layer::eBack && m_back.desc.buffer)
        return m_back.desc;
    if (m_current != Layer::ePicture || !m_picture.desc.buffer) {
        // The frame failed or never began: start it on the plain path.
        return beginFrame(false, overlayAllowed, false, nullptr);
    }
    // The picture layer is closed from here on; a caller must write the texts through the
    // description returned below.
    m_picture.desc.buffer = nullptr;
    if (!ensure(m_back, m_windowWidth, m_windowHeight)) {
        m_current = Layer::eNone;
        releaseFrameLock();
        return OutputSurfaceDesc{};
    }
    if (!m_shownDrawn)
        ScaleNearestRgb32(m_picture.pixels.data(), m_picture.desc.width, m_picture.desc.height,
                          m_picture.desc.width * 4, m_back.pixels.data(), m_back.desc.width, m_back.desc.height,
                          m_back.desc.width * 4);
    // Either way the picture covers the whole window layer.
    m_back.stale = false;
    m_shownDrawn = 0;
    return lockLayer(Layer::eBack);
}

void CMemoryGraphicOutput::endFrame()
{
    std::lock_guard lock(m_mutex);
    // A stretch frame ended before its texts: a picture drawn straight into
    // the window layer covers it.
    if (m_current == Layer::ePicture && m_picture.desc.buffer && m_shownDrawn)
        m_back.stale = false;
    m_picture.desc.buffer = nullptr;
    m_back.desc.buffer = nullptr;
    releaseFrameLock();
}

bool CMemoryGraphicOutput::present()
{
    GraphicWindow window;
    {
        std::lock_guard lock(m_mutex);
        // With no layer started since the surfaces were released there is nothing to show, which
        // counts as success and does not call the hook.
        if (m_current == Layer::eNone || !m_manager || !m_manager->validDevice(m_device))
            return true;
        if (!m_window || m_back.pixels.empty())
            return false;
        window = m_window;
        std::lock_guard front(m_frontMutex);
        // A stale back buffer was not drawn since the last present: the
        // front already shows it.
        if (!m_back.stale) {
            // Equal sizes are exchanged without copying, which leaves the previous frame in the
            // back and so marks it stale. After a resize the front is copied instead; the back
            // then still holds the current frame and needs no refill.
            if (m_front.size() == m_back.pixels.size()) {
                m_front.swap(m_back.pixels);
                m_back.stale = true;
            } else {
                m_front = m_back.pixels;
            }
        }
        m_frontWidth = m_back.desc.width;
        m_frontHeight = m_back.desc.height;
        ++m_presents;
    }
    // Called after both locks are released, so the hook can read the front image or let another
    // thread draw without waiting on this call.
    m_manager->callPresentHook(window);
    return true;
}

void CMemoryGraphicOutput::readFront(const std::function<void(const GraphicFrontImage&)>& reader) const
{
    std::lock_guard lock(m_frontMutex);
    GraphicFrontImage image;
    image.pixels = m_front.empty() ? nullptr : m_front.data();
    image.width = m_frontWidth;
    image.height = m_frontHeight;
    image.pitch = m_frontWidth * 4;
    image.presents = m_presents;
    // The reader runs under the front mutex, and present waits for it before changing the image.
    // The pixel pointer is good only during this call and is null before the first present.
    reader(image);
}

void CMemoryGraphicOutput::releaseSurfaces()
{
    std::lock_guard lock(m_mutex);
    for (Surface* s : {&m_picture, &m_back}) {
        s->pixels.clear();
        s->pixels.shrink_to_fit();
        s->desc = OutputSurfaceDesc{};
        s->stale = false;
    }
    // The front image is kept, so readFront still gives the last frame, while present does nothing
    // until a new frame begins.
    m_current = Layer::eNone;
}

// ---- manager ----

CMemoryGraphicManager::CMemoryGraphicManager() = default;

CMemoryGraphicManager::~CMemoryGraphicManager()
{
    releaseAll();
    std::lock_guard lock(m_mutex);
    // Outputs never handed to releaseOutput are deleted here, so callers' pointers to them end
    // with the manager.
    for (IGraphicOutput* o : m_outputs)
        delete o;
    m_outputs.clear();
}

void CMemoryGraphicManager::log(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters and the terminating zero.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("directdraw");
    if (logger->isWarnEnabled())
        LOG4CXX_WARN(logger, text);
    // The observer is copied so that it runs without m_hookMutex and may replace itself.
    // createOutput and releaseOutput log while holding m_mutex, so during those calls it runs
    // under that lock.
    GraphicLogObserver observer;
    {
        std::lock_guard lock(m_hookMutex);
        observer = m_logObserver;
    }
    if (observer)
        observer(text);
}

bool CMemoryGraphicManager::init(const GraphicWindow* window, int32_t level, bool useDeviceList)
{
    std::lock_guard lock(m_mutex);
    // Enumeration: the one memory device, listed once however often init runs.
    m_devices.clear();
    m_devices.push_back(Device{kDeviceName, kDeviceName});
    // Level 0 lists the device but leaves the range m_first to m_last as it was; after a reset
    // that range is empty and createOutput gives null.
    if (level == 0)
        return true;
    m_useDeviceList = useDeviceList;
    m_window = window ? *window : 0;
    m_level = level;
    m_first = 0;
    m_last = 0;
    m_shuttingDown = false;
    return true;
}

void CMemoryGraphicManager::reset()
{
    std::lock_guard lock(m_mutex);
    m_devices.clear();
    m_first = 0;
    // The range 0 to -1 is empty, so validDevice refuses every number until init runs with a level
    // other than 0.
    m_last = -1;
    m_level = 0;
    m_window = 0;
    m_shuttingDown = false;
}

void CMemoryGraphicManager::releaseAll()
{
    std::vector<IGraphicOutput*> outputs;
    {
        std::lock_guard lock(m_mutex);
        m_shuttingDown = true;
        // The list is copied so that no output's mutex is taken under the manager's. beginFrame
        // takes them the other way round through validDevice, and mixing the two orders could
        // deadlock.
        outputs = m_outputs;
    }
    // Runs only when no frame is in progress (at exit).
    for (IGraphicOutput* o : outputs)
        o->releaseSurfaces();
}

IGraphicOutput* CMemoryGraphicManager::createOutput()
{
    std::lock_guard lock(m_mutex);
    if (m_devices.empty() || !(m_first <= m_last))
        return nullptr;
    auto* output = new CMemoryGraphicOutput(this);
    m_outputs.push_back(output);
    log("Create new interface: %p", static_cast<void*>(output));
    return output;
}

void CMemoryGraphicManager::releaseOutput(IGraphicOutput* output)
{
    IGraphicOutput* found = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The pointer is only compared, not followed, so null or an output that is not in the list
        // is ignored.
        auto it = std::find(m_outputs.begin(), m_outputs.end(), output);
        if (it == m_outputs.end())
            return;
        found = *it;
        m_outputs.erase(it);
        log("Release interface: %p", static_cast<void*>(found));
    }
    delete found; // takes the output's mutex: outside the manager's
}

int32_t CMemoryGraphicManager::deviceCount()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int32_t>(m_devices.size());
}

const char* CMemoryGraphicManager::deviceName(int32_t device)
{
    std::lock_guard lock(m_mutex);
    if (device < 0 || device >= static_cast<int32_t>(m_devices.size()))
        return "";
    // The text belongs to the device record, so the pointer lasts only until init or reset clears
    // the list.
    return m_devices[static_cast<size_t>(device)].name.c_str();
}

const char* CMemoryGraphicManager::deviceDescription(int32_t device)
{
    std::lock_guard lock(m_mutex);
    if (device < 0 || device >= static_cast<int32_t>(m_devices.size()))
        return "";
    return m_devices[static_cast<size_t>(device)].description.c_str();
}

bool CMemoryGraphicManager::validDevice(int32_t device) const
{
    std::lock_guard lock(m_mutex);
    return device >= m_first && device <= m_last && device < static_cast<int32_t>(m_devices.size());
}

void CMemoryGraphicManager::setPresentHook(GraphicPresentHook hook)
{
    std::lock_guard lock(m_hookMutex);
    m_hook = std::move(hook);
}

void CMemoryGraphicManager::callPresentHook(GraphicWindow window)
{
    GraphicPresentHook hook;
    {
        std::lock_guard lock(m_hookMutex);
        hook = m_hook;
    }
    if (hook)
        hook(window);
}

void CMemoryGraphicManager::setLogObserver(GraphicLogObserver observer)
{
    std::lock_guard lock(m_hookMutex);
    m_logObserver = std::move(observer);
}

CMemoryGraphicManager& MemoryGraphicManager()
{
    // Built at the first call, which the language makes sound across threads, and destroyed at
    // program exit together with the outputs it still owns.
    static CMemoryGraphicManager manager;
    return manager;
}

extern "C" IGraphicManager* GetGraphicManager()
{
    return &MemoryGraphicManager();
}
