// MPEG-2 with B pictures over RTP as a network delivers it: ffmpeg sends a
// stream of numbered pictures through a relay of this test that drops and
// delays packets (seeded), into the RTP session; its frames go through the
// client's decoder stage, and every picture handed on is compared with
// ffmpeg's decode of the same file. Also the session's reorder window on its
// own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RtpTestMedia.h"
#include "codecs/DecoderHost.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/rtp/FrameAssembler.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/PayloadDecoder.h"
#include "render/rtp/RtpVideoSession.h"
#include "support/TestSupport.h"

namespace rtp_lossy_stream_test {

using namespace rtptest;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kPictures = 100;

// The streams sent: distinct numbered pictures in GOPs of 12 with two B
// pictures between the anchors (open GOPs), as ffmpeg encodes them. At 1080
// lines and 12 Mbit/s ffmpeg cuts slices across packets, and a slice that
// ends exactly at a packet's end is closed by a packet without data. The
// small stream's P and B pictures fit in one packet each.
enum class Stream { Cif, Hd, Small };

// ffmpeg's encoder threads: how it codes the pictures, and so how they are
// packed, follows its thread count, by default the cores it sees plus one.
// Fixed at a two-core machine's count, the stream is the same on every
// machine; in its packing Loss5Delay3 shows whether a gap before a picture
// is wrongly taken for a lost anchor (pictures that came whole dropped).
constexpr const char* kEncoderThreads = "3";

struct StreamShape {
    int width;
    int height;
    std::vector<std::string> quality;
};

StreamShape ShapeOf(Stream stream)
{
    if (stream == Stream::Hd)
        return {1920, 1080, {"-b:v", "12M"}};
    if (stream == Stream::Small)
        return {176, 144, {"-q:v", "20"}};
    return {352, 288, {"-q:v", "4"}};
}

oxtest::TempDir& Folder()
{
    static oxtest::TempDir dir;
    return dir;
}

const std::string& StreamFile(Stream stream)
{
    static std::map<Stream, std::string> files;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (const auto it = files.find(stream); it != files.end())
        return it->second;
    const StreamShape shape = ShapeOf(stream);
    const char* name = stream == Stream::Hd ? "numbered-hd.m2v" : stream == Stream::Small ? "numbered-small.m2v"
                                                                                          : "numbered.m2v";
    const std::string path = Folder().file(name);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(shape.width) + "x" +
                                         std::to_string(shape.height) + ":rate=25",
                                     "-frames:v", std::to_string(kPictures), "-c:v", "mpeg2video", "-g", "12", "-bf",
                                     "2", "-threads", kEncoderThreads};
    args.insert(args.end(), shape.quality.begin(), shape.quality.end());
    args.insert(args.end(), {"-f", "mpeg2video", path});
    RunProgram(args);
    return files.emplace(stream, path).first->second;
}

// A picture's luma, as a 64-bit FNV-1a hash of its rows.
uint64_t LumaHash(const uint8_t* luma, int width, int height, size_t pitch)
{
    uint64_t h = 1469598103934665603ull;
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = luma + size_t(r) * pitch;
        for (int c = 0; c < width; ++c)
            h = (h ^ row[c]) * 1099511628211ull;
    }
    return h;
}

// ffmpeg's pictures of the file (the hashes of their luma), with the inverse
// transform our decoder matches bit for bit.
const std::vector<uint64_t>& ReferencePictures(Stream stream)
{
    static std::map<Stream, std::vector<uint64_t>> all;
    static std::mutex lock;
    const std::string& file = StreamFile(stream);
    std::lock_guard<std::mutex> hold(lock);
    if (const auto it = all.find(stream); it != all.end())
        return it->second;
    const StreamShape shape = ShapeOf(stream);
    const std::string luma = Folder().file("luma.raw");
    RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-idct", "xvid", "-i", file, "-vf", "extractplanes=y",
                "-f", "rawvideo", "-pix_fmt", "gray", luma});
    std::vector<uint64_t> hashes;
    std::ifstream in(luma, std::ios::binary);
    Bytes picture(size_t(shape.width) * size_t(shape.height));
    while (in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(picture.size())))
        hashes.push_back(LumaHash(picture.data(), shape.width, shape.height, size_t(shape.width)));
    std::remove(luma.c_str());
    return all.emplace(stream, std::move(hashes)).first->second;
}

// The type of the picture whose header an MPEG video payload holds (after
// its 4-byte header); 0 when it holds none.
int PictureTypeIn(const Bytes& payload)
{
    for (size_t i = 4; i + 6 <= payload.size(); ++i)
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 && payload[i + 3] == 0)
            return (payload[i + 5] >> 3) & 7;
    return 0;
}

// A UDP relay between ffmpeg and the session: RTP packets are dropped with
// `lossPercent`, or held back by 1 to 3 packets with `delayPercent`, as a
// network reorders them: for kMostHeldMs at most, however long the sender
// pauses (a busy machine can stall ffmpeg for longer than the session waits
// for a missing packet). RTCP goes through as it comes.
class LossyRelay {
public:
    // lostPicture: the picture (counted in the order sent) whose first
    // packet is dropped, or every packet with wholePictureLost; -1: none.
    LossyRelay(uint16_t target, double lossPercent, double delayPercent, unsigned seed, int lostPicture = -1,
               bool wholePictureLost = false)
        : m_target(target), m_loss(lossPercent / 100.0), m_delay(delayPercent / 100.0), m_random(seed),
          m_lostPicture(lostPicture), m_wholePictureLost(wholePictureLost)
    {
        for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
            const uint16_t port = FreePortPair();
            const int rtp = Bind(port), rtcp = Bind(static_cast<uint16_t>(port + 1));
            if (rtp >= 0 && rtcp >= 0) {
                m_fds[0] = rtp;
                m_fds[1] = rtcp;
                m_port = port;
            } else {
                if (rtp >= 0)
                    close(rtp);
                if (rtcp >= 0)
                    close(rtcp);
            }
        }
        m_out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_thread = std::thread([this] { run(); });
    }
    ~LossyRelay()
    {
        finish();
        for (int fd : {m_fds[0], m_fds[1], m_out})
            if (fd >= 0)
                close(fd);
    }
    uint16_t port() const { return m_port; }
    // Sends what it still holds back and ends.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int dropped() const { return m_dropped; }
    int delayed() const { return m_delayed; }
    // Packets the sender numbered that never reached the relay (after finish).
    int missedFromTheSender() const { return m_missed; }

    // Every RTP packet the relay got, in the order it came, and whether it
    // went on (after finish).
    struct Record {
        uint16_t sequence;
        uint32_t timeStamp;
        bool marker;
        int pictureType; // from a picture header in the packet, 0: none
        bool forwarded;
        std::chrono::steady_clock::time_point sent{}; // when it went on
    };
    const std::vector<Record>& records() const { return m_records; }

private:
    static int Bind(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int bufferBytes = 4 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    void send(const Bytes& datagram, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_out, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Sends a packet held back, noting when.
    void sendHeld(const auto& held)
    {
        send(held.bytes, m_target);
        if (held.record >= 0)
            m_records[size_t(held.record)].sent = std::chrono::steady_clock::now();
    }
    // Held packets that have waited kMostHeldMs go, in the order they came.
    void sendOverdue()
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (now - it->since >= kMostHeld) {
                sendHeld(*it);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    // One RTP packet through the script: sent, dropped or held back; held
    // ones go once their count of later packets has passed.
    void relayRtp(const Bytes& datagram)
    {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        const double roll = chance(m_random);
        bool sent = false;
        RtpPacket parsed;
        bool lose = roll < m_loss;
        int record = -1;
        if (ParseRtpDatagram(datagram.data(), datagram.size(), &parsed)) {
            if (m_lostPicture >= 0 && m_picturesSent == m_lostPicture && (m_wholePictureLost || !m_pictureOpen))
                lose = true;
            // The sender numbers its packets in the order it sends them.
            if (!m_records.empty())
                m_missed += static_cast<uint16_t>(parsed.sequence - m_records.back().sequence - 1u);
            m_pictureOpen = !parsed.marker;
            if (parsed.marker)
                ++m_picturesSent;
            record = static_cast<int>(m_records.size());
            m_records.push_back(
                {parsed.sequence, parsed.timeStamp, parsed.marker, PictureTypeIn(parsed.payload), !lose});
        }
        if (lose) {
            ++m_dropped;
        } else if (roll < m_loss + m_delay) {
            ++m_delayed;
            m_held.push_back({datagram, static_cast<int>(std::uniform_int_distribution<int>(1, 3)(m_random)),
                              std::chrono::steady_clock::now(), record});
        } else {
            send(datagram, m_target);
            if (record >= 0)
                m_records[size_t(record)].sent = std::chrono::steady_clock::now();
            sent = true;
        }
        if (!sent)
            return;
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (--it->packetsLeft <= 0) {
                sendHeld(*it);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    void run()
    {
        Bytes buffer(65536);
        auto drain = [&](int timeoutMs) {
            pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
            if (poll(fds, 2, timeoutMs) <= 0)
                return false;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = recv(m_fds[i], buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    continue;
                const Bytes datagram(buffer.begin(), buffer.begin() + n);
                if (i == 0)
                    relayRtp(datagram);
                else
                    send(datagram, static_cast<uint16_t>(m_target + 1));
            }
            return true;
        };
        while (!m_stop) {
            drain(10);
            sendOverdue();
        }
        while (drain(0)) {
        }
        for (const auto& held : m_held)
            sendHeld(held);
        m_held.clear();
    }

    uint16_t m_target;
    double m_loss, m_delay;
    std::mt19937 m_random;
    int m_fds[2] = {-1, -1};
    int m_out = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    static constexpr std::chrono::milliseconds kMostHeld{40};
    struct Held {
        Bytes bytes;
        int packetsLeft; // later packets sent before it goes
        std::chrono::steady_clock::time_point since;
        int record; // in m_records, -1: none
    };
    std::deque<Held> m_held; // the relay thread's
    std::vector<Record> m_records; // the relay thread's until finish
    int m_lostPicture;
    bool m_wholePictureLost;
    int m_picturesSent = 0;
    int m_missed = 0; // the relay thread's until finish
    bool m_pictureOpen = false;
    std::atomic<int> m_dropped{0}, m_delayed{0};
};

// The packets that went on, less those that came too late to wait for: a
// packet counts as lost when it went on the window's wait or more after a
// later-numbered packet (a relay thread kept from running on a busy
// machine holds it that long). `late` counts those.
std::vector<LossyRelay::Record> InTime(std::vector<LossyRelay::Record> records, int* late)
{
    // A little less than the window's wait: its clock counts whole milliseconds.
    const auto wait = std::chrono::milliseconds(CReorderWindow::kMaxWaitMs - 10);
    *late = 0;
    for (LossyRelay::Record& held : records) {
        if (!held.forwarded)
            continue;
        for (const LossyRelay::Record& r : records) {
            if (r.forwarded && static_cast<int16_t>(r.sequence - held.sequence) > 0 && r.sent < held.sent &&
                held.sent - r.sent >= wait) {
                held.forwarded = false;
                ++*late;
                break;
            }
        }
    }
    return records;
}

// The pictures (display numbers) that the packets the relay passed on let a
// decoder make whole: every packet of the picture came, and so did every
// packet of the pictures it refers to (a P picture the anchor before it, a B
// picture the two anchors around it). A picture's packets end with the
// marker; ffmpeg sends them in decoding order, an I or P picture shown after
// the B pictures that follow it.
std::vector<int> DecodablePictures(const std::vector<LossyRelay::Record>& records)
{
    struct Picture {
        int type = 0;
        bool whole = true;
    };
    std::vector<Picture> pictures; // in the order sent (decoding order)
    bool open = false;
    for (const LossyRelay::Record& r : records) {
        if (!open)
            pictures.push_back({});
        open = !r.marker;
        if (pictures.back().type == 0)
            pictures.back().type = r.pictureType;
        pictures.back().whole = pictures.back().whole && r.forwarded;
    }
    std::vector<int> decodable;
    bool olderAnchor = false, lastAnchor = false;
    int shown = 0;
    int pendingAnchor = -1; // 1 decodable, 0 not, -1 none
    for (const Picture& p : pictures) {
        bool ok = p.whole;
        if (p.type == 3) {
            ok = ok && olderAnchor && lastAnchor;
            if (ok)
                decodable.push_back(shown);
            ++shown;
            continue;
        }
        if (p.type == 2)
            ok = ok && lastAnchor;
        olderAnchor = lastAnchor;
        lastAnchor = ok;
        if (pendingAnchor == 1)
            decodable.push_back(shown);
        if (pendingAnchor >= 0)
            ++shown;
        pendingAnchor = ok ? 1 : 0;
    }
    if (pendingAnchor == 1)
        decodable.push_back(shown);
    return decodable;
}

// The session and the client's decoder stage: the frames of the ring decoded
// as the client's controller does, each picture handed on kept (its luma).
class Receiver {
public:
    explicit Receiver(Stream stream = Stream::Cif) : m_shape(ShapeOf(stream))
    {
        // Room for the whole stream: a consumer kept from running on a busy
        // machine never overflows it.
        m_ring.setCapacity(2 * kPictures);
        m_session = std::make_unique<CRtpVideoSession>(&m_ring);
        for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
            RTPUDPv4TransmissionParams transmission;
            transmission.portBase = FreePortPair();
            if (m_session->Create(RTPSessionParams{}, transmission) == RTPSession::kOk)
                m_port = transmission.portBase;
        }
        m_session->ClearAcceptList();
        m_session->SetReceiveMode(RTPSession::kAcceptSome);
        m_session->AddToAcceptList({0x7F000001, 0});
        m_session->start();
        m_consumer = std::thread([this] {
            while (m_consuming) {
                m_ring.event().wait(20);
                drain();
            }
        });
    }
    ~Receiver()
    {
        m_consuming = false;
        m_consumer.join();
        m_session->Destroy();
    }
    uint16_t port() const { return m_port; }
    CRtpVideoSession& session() { return *m_session; }
    // Waits until every packet that came is handed on as far as it goes.
    bool settle()
    {
        if (!SendHexAndWait(*m_session, m_port, ""))
            return false;
        if (!WaitUntil([&] {
                m_session->BeginDataAccess();
                const size_t held = m_session->reorderHeldCount();
                m_session->EndDataAccess();
                return held == 0;
            }))
            return false;
        // On a busy machine the consumer may be far behind: it is waited for
        // as long as it takes frames.
        for (int taken = framesTaken(); !WaitUntilRingTaken(m_ring);) {
            const int now = framesTaken();
            if (now == taken)
                return false;
            taken = now;
        }
        drain();
        // The stream ended: what the stage holds back for its turn goes out.
        CFrameRingLock hold(m_ring);
        std::lock_guard<std::mutex> pictures(m_lock);
        for (int result = m_stage.flush(m_output); result == CPayloadDecoder::kDecoded;
             result = m_stage.nextPicture(m_output))
            keep(m_output);
        return true;
    }
    std::vector<uint64_t> pictures()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pictures;
    }
    int framesTaken()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        int taken = 0;
        for (const auto& [kind, count] : m_kinds)
            taken += count;
        return taken;
    }
    // Frames taken from the ring, by media kind.
    std::map<int32_t, int> kinds()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_kinds;
    }

private:
    void keep(const CBuffer& output)
    {
        const auto* format = dynamic_cast<const CVideoFormat*>(output.format);
        if (!format || !format->pitches || !output.planeY || format->width < m_shape.width ||
            format->height < m_shape.height)
            return;
        m_pictures.push_back(
            LumaHash(output.planeY, m_shape.width, m_shape.height, static_cast<size_t>(format->pitches[0])));
    }
    void drain()
    {
        CFrameRingLock hold(m_ring);
        std::lock_guard<std::mutex> pictures(m_lock);
        while (CBuffer* frame = m_ring.acquireRead()) {
            if (frame->format)
                ++m_kinds[frame->format->GetCode()];
            if (frame->format && frame->format->GetCode() == kMediaMpeg2Video) {
                int result = m_stage.decode(*frame, m_output);
                while (result == CPayloadDecoder::kDecoded) {
                    keep(m_output);
                    result = m_stage.nextPicture(m_output);
                }
            }
            m_ring.releaseRead();
        }
    }

    StreamShape m_shape;
    CFrameRing m_ring;
    std::unique_ptr<CRtpVideoSession> m_session;
    uint16_t m_port = 0;
    CDecoderHost m_host;
    CMpegDecoderAdapter m_stage{kMediaMpeg2Video, &m_host};
    CBuffer m_output;
    std::mutex m_lock; // the consumer thread and the test's
    std::vector<uint64_t> m_pictures;
    std::map<int32_t, int> m_kinds;
    std::atomic<bool> m_consuming{true};
    std::thread m_consumer;
};

// Which of ffmpeg's pictures each shown one is (-1: none, a damaged picture).
std::vector<int> Identify(Stream stream, const std::vector<uint64_t>& shown)
{
    std::map<uint64_t, int> index;
    const std::vector<uint64_t>& reference = ReferencePictures(stream);
    for (size_t i = 0; i < reference.size(); ++i)
        index.emplace(reference[i], static_cast<int>(i));
    std::vector<int> numbers;
    for (uint64_t picture : shown) {
        const auto it = index.find(picture);
        numbers.push_back(it == index.end() ? -1 : it->second);
    }
    return numbers;
}

std::string Listed(const std::vector<int>& numbers)
{
    std::string text;
    for (int n : numbers)
        text += std::to_string(n) + " ";
    return text;
}

struct Network {
    const char* name;
    double lossPercent;
    double delayPercent;
    unsigned seed;
    bool everyPicture; // no packet lost: every picture must be shown
    int leastShown;    // with losses: the GOPs they spare
    Stream stream = Stream::Cif;
    int lostPicture = -1; // the picture (in the order sent) whose first packet is dropped, -1: none
    int wholeLostType = 0; // 2 P, 3 B: the lost picture, of this type, is one packet dropped whole
};

const Network kNetworks[] = {
    {"Clean", 0, 0, 1, true, kPictures},
    {"Reordered3Percent", 0, 3, 7, true, kPictures},
    {"Reordered6Percent", 0, 6, 11, true, kPictures},
    {"Loss2Delay2", 2, 2, 3, false, 25},
    {"Loss1Delay3", 1, 3, 5, false, 25},
    // One I picture in three comes whole: the split still moves.
    {"Loss5Delay3", 5, 3, 9, false, 1},
    {"Loss3Delay3", 3, 3, 21, false, 1},
    {"Loss1Delay6", 1, 6, 33, false, 1},
    // The last picture sent, a B picture, is damaged: the P picture shown
    // after it, the stream's last, comes when the stream ends.
    {"LastBDamaged", 0, 0, 1, false, kPictures - 1, Stream::Cif, kPictures - 1},
    // ffmpeg closes some slices with a packet without data.
    {"CleanHd", 0, 0, 1, true, kPictures, Stream::Hd},
    {"Reordered3PercentHd", 0, 3, 7, true, kPictures, Stream::Hd},
    {"Loss1Delay3Hd", 1, 3, 5, false, 1, Stream::Hd},
    // A P picture of one packet lost whole, between two frames: nothing is
    // missing within a frame. It costs the pictures that refer to it, up to
    // the next GOP's B pictures (dropped, not shown damaged).
    {"WholePLost", 0, 0, 1, false, kPictures - 11, Stream::Small, 25, 2},
};

class RtpLossyStream : public ::testing::TestWithParam<Network> {};

} // namespace

// Every picture shown is one of ffmpeg's pictures, whole, and they come in
// display order; without loss every picture comes, the last one included.
TEST_P(RtpLossyStream, PicturesInDisplayOrderAndNoneDamaged)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to send the stream";
    const Network& net = GetParam();
    ASSERT_EQ(ReferencePictures(net.stream).size(), static_cast<size_t>(kPictures));
    std::unique_ptr<Receiver> receivers;
    std::unique_ptr<LossyRelay> relays;
    // The run is repeated when the relay itself missed packets ffmpeg sent
    // (a busy machine kept it from reading): what it passed on is unknown.
    for (int attempt = 0; attempt < 3; ++attempt) {
        relays.reset();
        receivers = std::make_unique<Receiver>(net.stream);
        ASSERT_NE(receivers->port(), 0);
        relays = std::make_unique<LossyRelay>(receivers->port(), net.lossPercent, net.delayPercent, net.seed,
                                              net.lostPicture, net.wholeLostType != 0);
        ASSERT_NE(relays->port(), 0);
        RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-readrate", "2", "-i", StreamFile(net.stream), "-c",
                    "copy", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(relays->port())});
        relays->finish();
        ASSERT_TRUE(receivers->settle());
        if (relays->missedFromTheSender() == 0)
            break;
        std::printf("%s: the relay missed %d packets of the sender; once more\n", net.name,
                    relays->missedFromTheSender());
    }
    ASSERT_EQ(relays->missedFromTheSender(), 0);
    Receiver& receiver = *receivers;
    LossyRelay& relay = *relays;
    const std::vector<int> numbers = Identify(net.stream, receiver.pictures());
    const std::string listed = Listed(numbers);
    int late = 0;
    const std::vector<int> decodable = DecodablePictures(InTime(relay.records(), &late));
    receiver.session().BeginDataAccess();
    const uint64_t givenUp = receiver.session().reorderGivenUp();
    receiver.session().EndDataAccess();
    std::printf("%s: %zu of %d pictures shown, %zu arrived whole with their references, %d packets dropped, %d "
                "delayed, %d too late, %llu given up: %s\n",
                net.name, numbers.size(), kPictures, decodable.size(), relay.dropped(), relay.delayed(), late,
                static_cast<unsigned long long>(givenUp), listed.c_str());
    // Every picture that arrived whole with its references is shown.
    std::vector<int> missing;
    std::set_difference(decodable.begin(), decodable.end(), numbers.begin(), numbers.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << "arrived whole but not shown: " << Listed(missing) << "\nshown: " << listed;
    if (net.lossPercent > 0) {
        EXPECT_GT(relay.dropped(), 0);
    }
    if (net.wholeLostType != 0) {
        // Exactly one packet, the whole picture of the type meant.
        EXPECT_EQ(relay.dropped(), 1);
        for (const LossyRelay::Record& r : relay.records())
            if (!r.forwarded) {
                EXPECT_EQ(r.pictureType, net.wholeLostType);
                EXPECT_TRUE(r.marker);
            }
    }
    if (net.delayPercent > 0) {
        EXPECT_GT(relay.delayed(), 0);
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 0) << "picture " << i << " shown damaged: " << listed;
        if (i > 0) {
            EXPECT_GT(numbers[i], numbers[i - 1]) << "out of display order at " << i << ": " << listed;
        }
    }
    if (net.everyPicture) {
        // Unless the relay came too late; then what came in time is shown.
        if (late == 0) {
            std::vector<int> all;
            for (int n = 0; n < kPictures; ++n)
                all.push_back(n);
            EXPECT_EQ(numbers, all) << listed;
        }
    } else {
        // A loss costs the rest of its GOP at most, never the rest of the stream.
        EXPECT_GE(numbers.size(), static_cast<size_t>(net.leastShown)) << listed;
    }
}

// MPEG-4 video on ffmpeg's own dynamic payload type (96, no -payload_type):
// its frames reach the ring as MPEG-4, every one of the second.
TEST(RtpDynamicPayload, Mpeg4OnFfmpegsDefaultType)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to send the stream";
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mpeg4);
    ASSERT_FALSE(packets.empty());
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    LossyRelay relay(receiver.port(), 0, 0, 1);
    ASSERT_NE(relay.port(), 0);
    RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", MediaFile(Media::Mpeg4), "-c", "copy", "-f", "rtp",
                "rtp://127.0.0.1:" + std::to_string(relay.port())});
    relay.finish();
    ASSERT_TRUE(receiver.settle());
    const std::map<int32_t, int> kinds = receiver.kinds();
    EXPECT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds.count(kMediaMpeg4Video) ? kinds.at(kMediaMpeg4Video) : 0, 25);
}

INSTANTIATE_TEST_SUITE_P(Networks, RtpLossyStream, ::testing::ValuesIn(kNetworks),
                         [](const ::testing::TestParamInfo<Network>& info) { return info.param.name; });

namespace {

RTPPacket* Packet(int n)
{
    return reinterpret_cast<RTPPacket*>(static_cast<uintptr_t>(0x1000 + n));
}
int NumberOf(RTPPacket* p)
{
    return p ? static_cast<int>(reinterpret_cast<uintptr_t>(p) - 0x1000) : -1;
}

struct Arrival {
    int number;
    int64_t atMs;
};
struct WindowCase {
    const char* name;
    std::vector<Arrival> arrivals;
    int64_t endMs;                   // when the window is asked last
    std::vector<int> handedOn;       // in this order
    std::vector<int> refused;        // handed back as late or twice
    uint64_t givenUp;
};

const WindowCase kWindowCases[] = {
    {"InOrder", {{10, 0}, {11, 0}, {12, 1}}, 1, {10, 11, 12}, {}, 0},
    {"SwappedPair", {{10, 0}, {12, 0}, {11, 1}, {13, 1}}, 1, {10, 11, 12, 13}, {}, 0},
    {"ThreePlacesLate", {{1, 0}, {3, 0}, {4, 0}, {5, 0}, {2, 5}}, 5, {1, 2, 3, 4, 5}, {}, 0},
    {"LossGivenUpByTime",
     {{1, 0}, {3, 0}, {4, 10}},
     CReorderWindow::kMaxWaitMs,
     {1, 3, 4},
     {},
     1},
    {"LossWaitsWithinTheTime", {{1, 0}, {3, 0}, {4, 10}}, CReorderWindow::kMaxWaitMs - 1, {1}, {}, 0},
    {"LateAfterGivingUp", {{1, 0}, {3, 0}, {4, 200}, {2, 500}}, 500, {1, 3, 4}, {2}, 1},
    {"Duplicate", {{1, 0}, {3, 0}, {3, 1}, {2, 2}}, 2, {1, 2, 3}, {3}, 0},
    {"RestartedNumbering", {{60000, 0}, {60002, 0}, {5, 1}, {6, 1}}, 1, {60000, 60002, 5, 6}, {}, 0},
};

class ReorderWindow : public ::testing::TestWithParam<WindowCase> {};

} // namespace

TEST_P(ReorderWindow, HandsOnInSequenceWithinItsBounds)
{
    const WindowCase& c = GetParam();
    CReorderWindow window;
    std::vector<int> handedOn, refused;
    for (const Arrival& a : c.arrivals) {
        if (!window.add(Packet(a.number), a.number, a.atMs))
            refused.push_back(a.number);
        while (RTPPacket* p = window.next(a.atMs))
            handedOn.push_back(NumberOf(p));
    }
    while (RTPPacket* p = window.next(c.endMs))
        handedOn.push_back(NumberOf(p));
    EXPECT_EQ(handedOn, c.handedOn);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(window.givenUp(), c.givenUp);
    for (RTPPacket* p : window.takeAll())
        EXPECT_NE(NumberOf(p), -1);
}

// More packets behind a gap than the window holds: the gap is given up at
// once, without waiting for the time.
TEST(ReorderWindowBounds, GapGivenUpWhenTheWindowIsFull)
{
    CReorderWindow window;
    ASSERT_TRUE(window.add(Packet(0), 0, 0));
    EXPECT_EQ(NumberOf(window.next(0)), 0);
    for (int n = 2; n < 2 + static_cast<int>(CReorderWindow::kMaxHeldPackets); ++n) {
        ASSERT_TRUE(window.add(Packet(n), n, 0));
        EXPECT_EQ(window.next(0), nullptr) << n;
    }
    EXPECT_EQ(window.waitMs(0), CReorderWindow::kMaxWaitMs);
    const int last = 2 + static_cast<int>(CReorderWindow::kMaxHeldPackets);
    ASSERT_TRUE(window.add(Packet(last), last, 0));
    std::vector<int> handedOn;
    while (RTPPacket* p = window.next(0))
        handedOn.push_back(NumberOf(p));
    ASSERT_EQ(handedOn.size(), CReorderWindow::kMaxHeldPackets + 1);
    EXPECT_EQ(handedOn.front(), 2);
    EXPECT_EQ(handedOn.back(), last);
    EXPECT_EQ(window.givenUp(), 1u);
    EXPECT_EQ(window.waitMs(0), -1);
}

// Held packets dropped (the first sender report drops what is pending): the
// numbering goes on after them, so a packet that comes early afterwards still
// waits for the one before it, and one of those dropped is refused.
TEST(ReorderWindowBounds, DroppingTheHeldPacketsKeepsThePlace)
{
    CReorderWindow window;
    ASSERT_TRUE(window.add(Packet(1), 1, 0));
    EXPECT_EQ(NumberOf(window.next(0)), 1);
    EXPECT_TRUE(window.takeHeld().empty());
    ASSERT_TRUE(window.add(Packet(3), 3, 1));
    EXPECT_EQ(window.next(1), nullptr);
    ASSERT_TRUE(window.add(Packet(2), 2, 2));
    EXPECT_EQ(NumberOf(window.next(2)), 2);
    EXPECT_EQ(NumberOf(window.next(2)), 3);

    ASSERT_TRUE(window.add(Packet(6), 6, 3));
    ASSERT_TRUE(window.add(Packet(5), 5, 3));
    EXPECT_EQ(window.next(3), nullptr);
    const std::vector<RTPPacket*> dropped = window.takeHeld();
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(NumberOf(dropped[0]), 5);
    EXPECT_EQ(NumberOf(dropped[1]), 6);
    EXPECT_FALSE(window.add(Packet(4), 4, 4));
    EXPECT_FALSE(window.add(Packet(6), 6, 4));
    ASSERT_TRUE(window.add(Packet(8), 8, 4));
    EXPECT_EQ(window.next(4), nullptr);
    ASSERT_TRUE(window.add(Packet(7), 7, 5));
    EXPECT_EQ(NumberOf(window.next(5)), 7);
    EXPECT_EQ(NumberOf(window.next(5)), 8);
    EXPECT_EQ(window.givenUp(), 0u);
}

// In order only: what is in sequence goes on, a gap is kept past the wait
// (only a full window gives it up).
TEST(ReorderWindowBounds, InOrderOnlyGivesNothingUpForItsWait)
{
    CReorderWindow window;
    ASSERT_TRUE(window.add(Packet(0), 0, 0));
    EXPECT_EQ(NumberOf(window.next(CReorderWindow::kInOrderOnly)), 0);
    ASSERT_TRUE(window.add(Packet(2), 2, 0));
    EXPECT_EQ(window.next(CReorderWindow::kInOrderOnly), nullptr);
    EXPECT_EQ(window.waitMs(CReorderWindow::kMaxWaitMs * 10), 0) << "the wait has passed";
    ASSERT_TRUE(window.add(Packet(1), 1, CReorderWindow::kMaxWaitMs * 10));
    EXPECT_EQ(NumberOf(window.next(CReorderWindow::kInOrderOnly)), 1);
    EXPECT_EQ(NumberOf(window.next(CReorderWindow::kInOrderOnly)), 2);
    const int first = 4;
    for (int n = first; n <= first + static_cast<int>(CReorderWindow::kMaxHeldPackets); ++n)
        ASSERT_TRUE(window.add(Packet(n), n, 0));
    EXPECT_EQ(NumberOf(window.next(CReorderWindow::kInOrderOnly)), first) << "a full window gives its gap up";
    EXPECT_EQ(window.givenUp(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReorderWindow, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

} // namespace rtp_lossy_stream_test
