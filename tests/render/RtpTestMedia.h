// Test media for the RTP tests: ffmpeg-made elementary streams, sent by
// ffmpeg's RTP muxer over loopback and captured here with a parser of our
// own, plus a driver that feeds packets to an assembler as the session does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CBuffer;
class CFrameAssembler;
class CFrameRing;
class RTPSession;

namespace oxtest {
class ChildProcess;
}

namespace rtptest {

struct RtpPacket {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timeStamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};

// Parses one RTP datagram (version 2, CSRCs, extension, padding); false when
// it is malformed.
bool ParseRtpDatagram(const uint8_t* bytes, size_t size, RtpPacket* packet);

// Mpeg4B: MPEG-4 with two B pictures between the anchors.
enum class Media { Mjpeg, Mpeg2, Mpeg4, Mp2, Mpeg4B };

// The stream's file, encoded once per test run by ffmpeg (one second).
const std::string& MediaFile(Media media);
// ffmpeg's RTP packets of the stream, captured once per test run.
const std::vector<RtpPacket>& MediaPackets(Media media);

// ffmpeg's command that sends the stream in real time to RTP port `port` on loopback.
std::vector<std::string> RtpSendArgs(Media media, uint16_t port);
// Two consecutive free UDP ports on loopback, the first even, from 20000 to
// 31999 (below the ports the system hands out for port 0).
uint16_t FreePortPair();

// Sends the datagram "end" to `port` on loopback.
void SendEndDatagram(uint16_t port);

// The RTP sender peer relaying to `target` and `target` + 1 from a port pair
// it binds itself (`options`: more of its options).
class RelayPeer {
public:
    explicit RelayPeer(uint16_t target, const std::vector<std::string>& options = {});
    ~RelayPeer();
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;
    // Its RTP port, once both are bound; 0 when it did not say so in 10 s.
    uint16_t port() const { return m_port; }
    // Sends it "end" and returns what it logged once it ended.
    std::string end();

private:
    std::unique_ptr<oxtest::ChildProcess> m_child;
    uint16_t m_port = 0;
};

// Polls `done` until it holds (up to 10 s).
template <typename Condition>
bool WaitUntil(Condition done)
{
    for (int waited = 0; waited < 10000; waited += 2) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Sends the lines ("rtp HEX", "rtcp HEX", "rtp2 HEX", "rtcp2 HEX") with the
// RTP sender peer to `port`, then an RTCP and an RTP datagram from
// 127.0.0.2, and waits (up to 10 s) until `session`, which accepts only
// 127.0.0.1, has refused both and handled every packet that came before.
bool SendHexAndWait(RTPSession& session, uint16_t port, const std::string& lines);
// Waits (up to 10 s) until a consumer has taken every frame of the ring and
// finished with it (it holds the ring's lock while it works on a frame).
bool WaitUntilRingTaken(CFrameRing& ring);

// Waits (up to 10 s) until a thread of this process with the name waits for
// a lock (not in a poll or a sleep).
bool WaitUntilThreadWaitsForALock(const std::string& name);
// Waits (up to 10 s) until a thread of this process with the name sleeps in
// a poll for its sockets.
bool WaitUntilThreadPolls(const std::string& name);

// Runs a program and returns what it wrote to standard output.
std::string RunProgram(const std::vector<std::string>& args, int* exitCode = nullptr);
// ffmpeg's per-frame MD5 lines of a file (the hash column only).
std::vector<std::string> FrameMd5(const std::string& file, const std::string& inputFormat = {});

struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    int64_t timeMs = 0;
    int32_t frameNumber = 0;
};

// Feeds packets to an assembler in order as the session does (extended
// sequence numbers as frame numbers, the marker as flag 0x800, result 2 fed
// again) and collects the complete frames and the results.
struct AssembleRun {
    std::vector<Frame> frames;
    std::vector<int> results;
};
AssembleRun Assemble(CFrameAssembler& assembler, const std::vector<RtpPacket>& packets);

// Writes bytes to a file in a per-run temporary folder; returns its path.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace rtptest
