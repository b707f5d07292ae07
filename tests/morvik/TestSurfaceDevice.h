// A drawing device for the display tests: it reports what a test asks for
// (FourCC codes, stretching and shrinking, 16-, 24- or 32-bit screens,
// overlays, a failing start) on memory surfaces, keeps a list of the
// surfaces alive so that a test can read or lose them, and records the
// overlay colour key.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "morvik/port/play/SurfaceDevice.h"

namespace morviktest {

struct TestDeviceSetup {
    int32_t openResult = morvik::kDdOk;
    uint32_t caps = morvik::kHwBlit;
    std::vector<uint32_t> fourcc;
    morvik::ScreenMode mode{1920, 1080, 32, 0x00FF00};
    bool videoYv12 = false; // YV12 surfaces in video memory
    bool overlays = false;
    int32_t pitchPadding = 64; // bytes beyond each row
};

// What the devices of a test made; shared by every device the maker makes.
class TestDeviceState {
public:
    TestDeviceSetup setup;

    // A new setup; the records start empty (surfaces still alive stay listed).
    void reset()
    {
        std::lock_guard g(m_lock);
        setup = {};
        m_made.clear();
        m_keys.clear();
    }
    void added(morvik::CMemorySurface* s)
    {
        std::lock_guard g(m_lock);
        m_live.push_back(s);
        m_made.push_back(s->request());
    }
    void removed(morvik::CMemorySurface* s)
    {
        std::lock_guard g(m_lock);
        m_live.erase(std::remove(m_live.begin(), m_live.end(), s), m_live.end());
    }
    // The newest live surface of a kind (and format, when given).
    morvik::CMemorySurface* live(morvik::SurfaceKind kind, int32_t format = -1)
    {
        std::lock_guard g(m_lock);
        for (auto it = m_live.rbegin(); it != m_live.rend(); ++it)
            if ((*it)->request().kind == kind && (format < 0 || (*it)->format() == format))
                return *it;
        return nullptr;
    }
    std::vector<morvik::SurfaceRequest> made()
    {
        std::lock_guard g(m_lock);
        return m_made;
    }
    void clearMade()
    {
        std::lock_guard g(m_lock);
        m_made.clear();
    }
    void setOverlayKey(uint32_t key)
    {
        std::lock_guard g(m_lock);
        m_keys.push_back(key);
    }
    std::vector<uint32_t> overlayKeys()
    {
        std::lock_guard g(m_lock);
        return m_keys;
    }

private:
    std::mutex m_lock; // guards the lists
    std::vector<morvik::CMemorySurface*> m_live;
    std::vector<morvik::SurfaceRequest> m_made;
    std::vector<uint32_t> m_keys;
};

class TrackedSurface final : public morvik::CMemorySurface {
public:
    TrackedSurface(TestDeviceState& state, const morvik::SurfaceRequest& r, int32_t pitch)
        : CMemorySurface(r, pitch), m_state(state)
    {
        m_state.added(this);
    }
    ~TrackedSurface() override { m_state.removed(this); }

private:
    TestDeviceState& m_state;
};

class TestSurfaceDevice final : public morvik::CSurfaceDevice {
public:
    TestSurfaceDevice(int32_t index, TestDeviceState& state) : CSurfaceDevice(index), m_state(state) {}
    int32_t open() override { return m_state.setup.openResult; }
    uint32_t hardwareCaps() const override { return m_state.setup.caps; }
    std::vector<uint32_t> fourccCodes() const override { return m_state.setup.fourcc; }
    morvik::ScreenMode screenMode() const override { return m_state.setup.mode; }
    std::unique_ptr<morvik::CMemorySurface> createSurface(const morvik::SurfaceRequest& r, int32_t& result) override
    {
        using namespace morvik;
        result = kDdOk;
        const TestDeviceSetup& s = m_state.setup;
        if (r.kind == SurfaceKind::ePrimary)
            return std::make_unique<TrackedSurface>(m_state, r, 0);
        if (r.kind == SurfaceKind::eOverlay && !s.overlays) {
            result = kDdNoOverlayHardware;
            return nullptr;
        }
        const auto has = [&](uint32_t code) {
            return std::find(s.fourcc.begin(), s.fourcc.end(), code) != s.fourcc.end();
        };
        if ((r.format == kFormatUyvy && !has(kFourccUyvy)) || (r.format == kFormatYv12 && !has(kFourccYv12)) ||
            r.format == kFormatYuy2 || r.format == kFormatYuv9 || r.width <= 0 || r.height <= 0) {
            result = kDdInvalidParams;
            return nullptr;
        }
        if (r.format == kFormatYv12 && r.videoMemory && !s.videoYv12) {
            result = kDdOutOfMemory;
            return nullptr;
        }
        return std::make_unique<TrackedSurface>(m_state, r, pitchFor(r) + s.pitchPadding);
    }
    int32_t setOverlayKey(uint32_t key) override
    {
        m_state.setOverlayKey(key);
        return morvik::kDdOk;
    }

private:
    TestDeviceState& m_state;
};

// Display objects made while it lives use test devices of its state.
class TestDeviceGuard {
public:
    explicit TestDeviceGuard(TestDeviceState& state)
    {
        morvik::setSurfaceDeviceMaker(
            [&state](int32_t index) { return std::make_unique<TestSurfaceDevice>(index, state); });
    }
    ~TestDeviceGuard() { morvik::setSurfaceDeviceMaker(nullptr); }
    TestDeviceGuard(const TestDeviceGuard&) = delete;
    TestDeviceGuard& operator=(const TestDeviceGuard&) = delete;
};

} // namespace morviktest
