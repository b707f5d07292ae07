// Helpers of the Morvik tests: stream headers, a port that closes itself and
// a collector of what the decode callback received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "morvik/Morvik.h"
#include "morvik_stream/MorvikStreamWriter.h"
#include "support/TestSupport.h"

namespace morviktest {

using morvikstream::HeaderOptions;
using morvikstream::StreamWriter;

struct Delivered {
    std::vector<uint8_t> bytes;
    int32_t size = 0;
    MorvikFrameInfo info{};
};

// Collects decode-callback deliveries; the user value is its address.
class Collector {
public:
    static void onDecode(int32_t port, const uint8_t* buffer, int32_t size, const MorvikFrameInfo* info,
                         uintptr_t user, int32_t)
    {
        auto* self = reinterpret_cast<Collector*>(user);
        std::lock_guard lock(self->m_lock);
        self->port = port;
        Delivered d;
        d.bytes.assign(buffer, buffer + (info->type == 3 ? 20 : size));
        d.size = size;
        d.info = *info;
        if (info->type == 3)
            self->pictures.push_back(std::move(d));
        else
            self->audio.push_back(std::move(d));
        self->m_cond.notify_all();
    }
    uintptr_t user() { return reinterpret_cast<uintptr_t>(this); }
    bool waitPictures(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pictures.size() >= count; });
    }
    bool waitAudio(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return audio.size() >= count; });
    }
    std::vector<Delivered> picturesCopy()
    {
        std::lock_guard lock(m_lock);
        return pictures;
    }
    std::vector<Delivered> audioCopy()
    {
        std::lock_guard lock(m_lock);
        return audio;
    }
    int32_t port = -1;

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Delivered> pictures;
    std::vector<Delivered> audio;
};

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Waits until `done` holds or the time is up; the time grows by the build's
// wait factor, as a sanitizer build plays several times slower.
template <class F>
bool waitFor(F done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * oxtest::waitFactor();
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Messages the display host was asked to post.
struct PostedMessages {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
    static int32_t post(uintptr_t user, uint64_t, uint32_t message, uintptr_t wParam, intptr_t)
    {
        auto* self = reinterpret_cast<PostedMessages*>(user);
        std::lock_guard g(self->lock);
        self->messages.emplace_back(message, wParam);
        return 1;
    }
    size_t count()
    {
        std::lock_guard g(lock);
        return messages.size();
    }
    size_t count(uint32_t message)
    {
        std::lock_guard g(lock);
        size_t n = 0;
        for (auto& m : messages)
            n += m.first == message;
        return n;
    }
};

// Installs a display host that records posted messages, for a scope.
class HostGuard {
public:
    explicit HostGuard(PostedMessages& posted)
    {
        MorvikDisplayHost host{};
        host.size = sizeof host;
        host.user = reinterpret_cast<uintptr_t>(&posted);
        host.postMessage = PostedMessages::post;
        Vubo_Strova_SetDisplayHost(&host);
    }
    ~HostGuard() { Vubo_Strova_SetDisplayHost(nullptr); }
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;
};

// Closes the port at the end of a test, whatever happened.
class PortGuard {
public:
    explicit PortGuard(int32_t port) : m_port(port) {}
    ~PortGuard()
    {
        Vubo_Strova_Stop(m_port);
        Vubo_Strova_CloseStream(m_port);
    }
    int32_t port() const { return m_port; }

private:
    int32_t m_port;
};

inline std::vector<uint8_t> header(const HeaderOptions& headerOpts)
{
    return morvikstream::makeHeader(headerOpts);
}

inline int32_t open(int32_t port, const HeaderOptions& headerOpts, uint32_t bufferSize = 1 << 20)
{
    const auto h = header(headerOpts);
    return Vubo_Strova_OpenStream(port, h.data(), uint32_t(h.size()), bufferSize);
}

// Pushes a whole stream body (without its header) into a port.
inline bool push(int32_t port, const std::vector<uint8_t>& stream, size_t from = morvikstream::kHeaderBytes)
{
    return Vubo_Strova_InputData(port, stream.data() + from, int32_t(stream.size() - from)) == 1;
}

// A picture a display host was handed, as packed RGB32 rows.
struct Presented {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    MorvikRect destination{};
    static Presented copy(const MorvikRect* destination, const uint8_t* rgb32, int32_t width, int32_t height,
                          int32_t pitch)
    {
        Presented p{{}, width, height, *destination};
        for (int32_t row = 0; row < height; ++row)
            p.pixels.insert(p.pixels.end(), rgb32 + size_t(row) * size_t(pitch),
                            rgb32 + size_t(row) * size_t(pitch) + size_t(width) * 4);
        return p;
    }
};

// Groups of one picture each at 100 pictures a second, a key group every
// keyEvery groups, of the header's size.
inline StreamWriter pacedStream(const HeaderOptions& headerOpts, int groups, int keyEvery = 12)
{
    StreamWriter w(headerOpts);
    for (int i = 0; i < groups; ++i) {
        morvikstream::GroupSpec g;
        g.type = i % keyEvery == 0 ? 0x1001 : 0x1003;
        g.frameNumber = i;
        g.stamp = i;
        g.frameRate = 100;
        g.sizeWord = uint32_t(headerOpts.width) | uint32_t(headerOpts.height) << 16;
        g.frames.push_back({uint16_t(i % keyEvery == 0 ? 0x1003 : 0x1004), uint32_t(100 + i), 0, w.payload(64)});
        w.group(g);
    }
    return w;
}

} // namespace morviktest
