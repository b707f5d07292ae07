// Helpers of the Talnor tests: a stream file of real H.264-kind pictures and
// a recorder of notifications (waits on conditions are the Morvik tests').
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "morvik/MorvikTestSupport.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik_stream/MorvikStreamWriter.h"
#include "support/TestSupport.h"
#include "talnor/Talnor.h"
#include "talnor/rtp/RtpSession.h"
#include "tools/h264kind/H264KindStream.h"

namespace talnortest {

using morviktest::waitFor;

// The RTP layer's clock in tests: it moves only when told.
class TestClock : public talnor::rtp::RtpClock {
public:
    void now(int64_t& s, int64_t& us) override
    {
        const int64_t t = nowUs.load();
        s = t / 1000000;
        us = t % 1000000;
    }
    void advanceSeconds(double s) { nowUs.fetch_add(int64_t(s * 1e6)); }
    std::atomic<int64_t> nowUs{1700000000LL * 1000000};
};

// True when a UDP socket can take the port on 127.0.0.1 (with `any`, on
// every address, as a multicast receiver binds it).
inline bool udpFree(uint16_t port, bool any = false)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The lowest port the kernel gives a socket bound without one.
inline int ephemeralLow()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 32768;
}

// An even UDP port whose pair is free; 0 when none was found. It lies below
// the ports the kernel gives out by itself, so no socket of another test that
// sends without binding can take it before the client binds it, with room
// above it for the ports the tests derive from it.
inline uint16_t freeUdpPair()
{
    constexpr int kLowest = 10000, kRoom = 1000;
    const int highest = ephemeralLow() - kRoom;
    static std::mt19937 random(std::random_device{}());
    for (int tries = 0; tries < 500 && highest > kLowest; ++tries) {
        const uint16_t p = uint16_t(std::uniform_int_distribution<int>(kLowest / 2, highest / 2 - 1)(random) * 2);
        if (udpFree(p, true) && udpFree(uint16_t(p + 1), true))
            return p;
    }
    // The kernel gives out every port: take its choice.
    for (int tries = 0; tries < 200; ++tries) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        const uint16_t p = ntohs(a.sin_port);
        if (p % 2 == 0 && p > 2200 && udpFree(p, true) && udpFree(uint16_t(p + 1), true))
            return p;
    }
    return 0;
}

// 40 ms frames (160 bytes, 320 samples at 8 kHz) of a tone coded by ffmpeg
// as IMA ADPCM; empty without ffmpeg.
inline std::vector<std::vector<uint8_t>> imaFrames(int count)
{
    if (!oxtest::haveProgram("ffmpeg"))
        return {};
    oxtest::TempDir dir;
    const std::string file = dir.file("tone.kvag");
    const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t " +
                                std::to_string(0.04 * count + 0.04) +
                                " -af asetnsamples=n=320:p=1 -c:a adpcm_ima_ssi -f kvag " + file;
    if (oxtest::runCommand(command) != 0)
        return {};
    constexpr size_t kHeaderBytes = 14;
    constexpr size_t kFrameBytes = 160;
    const auto bytes = oxtest::readFile(file);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = kHeaderBytes; at + kFrameBytes <= bytes.size() && int(frames.size()) < count; at += kFrameBytes)
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + kFrameBytes));
    return int(frames.size()) == count ? frames : std::vector<std::vector<uint8_t>>{};
}

// A Morvik stream of `groups` groups of one picture each (176 x 144 by
// default), a key group every fifth, with real H.264-kind pictures and, with
// sound, one 40 ms IMA ADPCM frame per group before the picture. Empty when
// the standard tables (or, for sound, ffmpeg) are missing.
inline std::vector<uint8_t> pictureStream(int groups, int width = 176, int height = 144, bool withSound = false)
{
    const std::string tables = (oxtest::sourceDir() / ".." / "shared" / "standards" / "h264.txt").string();
    std::vector<std::vector<uint8_t>> sound;
    if (withSound) {
        sound = imaFrames(groups);
        if (sound.empty())
            return {};
    }
    return h264kind::morvikPictureStream(groups, width, height, tables, sound);
}

// Waits until the Morvik port of a client has decoded `count` pictures.
inline bool decodedAtLeast(int32_t index, uint32_t count)
{
    morvik::CPlayPort& port = morvik::portAt(index);
    return waitFor([&] {
        auto st = port.stream();
        return st && st->picturesDecoded.load() >= count;
    });
}

// Skips a test whose test data cannot be made; under CI=true it fails.
#define TALNOR_NEED(data)                                                                    \
    do {                                                                                     \
        if ((data).empty()) {                                                                \
            const char* ci = std::getenv("CI");                                              \
            if (ci && std::string(ci) == "true")                                             \
                FAIL() << "ffmpeg or the standard tables in ../shared are missing";          \
            GTEST_SKIP() << "ffmpeg or the standard tables in ../shared are missing";        \
        }                                                                                    \
    } while (0)

// Notifications the library posted.
class Notifications {
public:
    static void post(uintptr_t context, uint64_t, uint32_t, int32_t code, int32_t index)
    {
        auto* self = reinterpret_cast<Notifications*>(context);
        std::lock_guard lock(self->m_lock);
        self->m_seen.emplace_back(code, index);
    }
    void install() { Talnor_ClientSetPoster(post, reinterpret_cast<uintptr_t>(this)); }
    std::vector<std::pair<int32_t, int32_t>> seen()
    {
        std::lock_guard lock(m_lock);
        return m_seen;
    }
    size_t count(int32_t code)
    {
        std::lock_guard lock(m_lock);
        size_t n = 0;
        for (auto& s : m_seen)
            n += s.first == code;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_seen.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int32_t, int32_t>> m_seen;
};

} // namespace talnortest
