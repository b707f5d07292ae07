// H.261 test streams; the packetiser here is written apart from the decoder.
#include "H261TestStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "codecs/h261/H261Tables.h"
#include "support/TestSupport.h"

namespace oxtest {

// Makes the stream in two ffmpeg steps, encode and then decode, so `yuv` holds ffmpeg's own
// pictures as the reference. If either command fails, the result has zero size and no data.
H261Stream makeH261Stream(const std::string& folder, int width, int height, int qscale, int frames)
{
    H261Stream s;
    const std::string base = folder + "/h261_" + std::to_string(width) + "_" + std::to_string(qscale);
    const std::string es = base + ".h261", yuv = base + ".yuv";
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                             std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
                             " -c:v h261 -qscale:v " + std::to_string(qscale) + " -f h261 -y '" + es + "'";
    if (runCachedCommand(make, {}, {es}) != 0)
        return {};
    // Passthrough keeps one output frame per decoded picture, with none repeated or dropped to
    // suit a frame rate, so yuv[i] belongs to picture i.
    if (runCachedCommand("ffmpeg -nostdin -v error -i '" + es + "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y '" + yuv + "'",
                         {es}, {yuv}) != 0)
        return {};
    s.width = width;
    s.height = height;
    s.es = readFile(es);
    const std::vector<uint8_t> all = readFile(yuv);
    const size_t frame = size_t(width) * size_t(height) * 3 / 2;
    // A 352x288 picture takes 352 * 288 * 3 / 2 = 152064 bytes. An incomplete frame at the end of
    // the file is left out.
    for (size_t off = 0; off + frame <= all.size(); off += frame)
        s.yuv.emplace_back(all.begin() + long(off), all.begin() + long(off + frame));
    return s;
}

namespace {

// Bit 0 is the top bit of byte 0. There is no range check, so callers keep `bit` below d.size() *
// 8.
int bitAt(const std::vector<uint8_t>& d, size_t bit) { return (d[bit / 8] >> (7 - bit % 8)) & 1; }

} // namespace

// Works in two passes: find the bit position of each start code, then send the bits from each one
// up to the next. Bits ahead of the first start code go into no packet, and a stream without start
// codes gives an empty list.
std::vector<std::vector<uint8_t>> packetiseAtStartCodes(const std::vector<uint8_t>& es)
{
    // Start codes: fifteen zeros and a one; the four bits after say picture (0) or GOB.
    struct Code {
        size_t bit;
        bool picture;
    };
    std::vector<Code> codes;
    const size_t total = es.size() * 8;
    size_t zeros = 0;
    for (size_t b = 0; b < total; ++b) {
        if (bitAt(es, b) == 0) {
            ++zeros;
            continue;
        }
        // More than fifteen zeros can precede the one. Only the last fifteen count as the start
        // code, so extra zeros stay at the end of the segment before. The second test keeps the
        // four-bit read below inside the data.
        if (zeros >= 15 && b + 4 < total) {
            const size_t start = b - 15;
            int gn = 0;
            for (int i = 1; i <= 4; ++i)
                gn = gn << 1 | bitAt(es, b + size_t(i));
            codes.push_back({start, gn == 0});
        }
        zeros = 0;
    }
    std::vector<std::vector<uint8_t>> packets;
    uint16_t seq = 1000;
    for (size_t i = 0; i < codes.size(); ++i) {
        const size_t a = codes[i].bit;
        const size_t b = i + 1 < codes.size() ? codes[i + 1].bit : total;
        const bool last = i + 1 == codes.size() || codes[i + 1].picture;
        // Segments need not start on byte boundaries, so neighbours may both carry the byte they
        // share. For bits 20 to 50, bytes 2 to 6 are sent with sbit 4 and ebit 6; the next segment
        // starts again at byte 6 with sbit 2.
        const size_t first = a / 8, end = (b + 7) / 8;
        const int sbit = int(a % 8), ebit = int((8 - b % 8) % 8);
        std::vector<uint8_t> payload(4);
        // The prediction fields are zero because each packet begins with a picture or GOB header,
        // which starts the decoding state afresh.
        const uint32_t h = rfc2032Header(sbit, ebit, false, 0, 0, 0, 0, 0);
        for (int k = 0; k < 4; ++k)
            payload[size_t(k)] = uint8_t(h >> (24 - 8 * k));
        payload.insert(payload.end(), es.begin() + long(first), es.begin() + long(end));
        packets.push_back(rtpPacket(payload, last, seq++));
    }
    return packets;
}

std::vector<std::vector<uint8_t>> ffmpegRtpPackets(const std::string& file, int packetSize)
{
    std::vector<std::vector<uint8_t>> packets;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return packets;
    int rcv = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in `addr` lets the system choose a free port, which getsockname then reports. Binding
    // comes before the sender starts, so early datagrams wait in the socket's queue.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return packets;
    }
    const int port = ntohs(addr.sin_port);
    std::atomic<bool> done{false};
    // The command blocks until ffmpeg has finished, hence the thread. `done` is set whatever the
    // exit status, so a failed ffmpeg also ends the receive loop.
    std::thread sender([&] {
        runCommand("ffmpeg -nostdin -v error -re -i '" + file + "' -c copy -f_strict experimental -f rtp -payload_type 31 'rtp://127.0.0.1:" +
                   std::to_string(port) + "?pkt_size=" + std::to_string(packetSize) + "' > /dev/null");
        done = true;
    });
    // Larger than the biggest UDP datagram, so recv cuts nothing off.
    std::vector<uint8_t> buf(70000);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The loop ends only when a wait brings nothing and the sender is done; datagrams still
        // queued after ffmpeg exits are therefore collected.
        const int r = ::poll(&p, 1, 300);
        if (r > 0) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            // The mask removes the marker bit. An RTCP sender report has 200 in this byte, which
            // masks to 72 and is dropped.
            if (n >= 12 && (buf[1] & 0x7F) == 31)
                packets.emplace_back(buf.begin(), buf.begin() + n);
        } else if (done) {
            break;
        }
    }
    // The thread uses this function's locals by reference, so it must end before they go out of
    // scope.
    sender.join();
    ::close(fd);
    return packets;
}

std::vector<uint8_t> rtpPacket(const std::vector<uint8_t>& payload, bool marker, uint16_t sequence, int payloadType)
{
    // Version 2 header with a zero timestamp in each packet, so only the marker shows where a
    // picture ends. `payloadType` must stay below 128 or it would run into the marker bit.
    std::vector<uint8_t> p = {0x80, uint8_t((marker ? 0x80 : 0) | payloadType), uint8_t(sequence >> 8),
                              uint8_t(sequence), 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Writes the low `bits` bits of `value`, highest first, opening a new zero byte at each byte
// boundary. On an empty writer, put(5, 3) leaves the byte 0xA0.
void BitWriter::put(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (m_bits % 8 == 0)
            m_data.push_back(0);
        if ((value >> i) & 1)
            m_data.back() |= uint8_t(0x80 >> (m_bits % 8));
        ++m_bits;
    }
}

void BitWriter::put(const char* bits)
{
    // Each character becomes one bit, so the string can't hold separators: a space would be
    // written as a 0 bit.
    for (const char* c = bits; *c; ++c)
        put(uint32_t(*c - '0'), 1);
}

std::vector<uint8_t> BitWriter::bytes(int* ebit) const
{
    // After 13 bits this is 3; after a whole number of bytes it is 0.
    if (ebit)
        *ebit = (8 - m_bits % 8) % 8;
    return m_data;
}

// Each field is masked to its width, so a negative vector is stored in five-bit two's complement:
// -3 becomes 29. Bit 24, the flag that motion vectors may be used, is set in every header.
uint32_t rfc2032Header(int sbit, int ebit, bool intra, int gobn, int mbap, int quant, int hmvd, int vmvd)
{
    return uint32_t(sbit & 7) << 29 | uint32_t(ebit & 7) << 26 | (intra ? 1u << 25 : 0) | 1u << 24 |
           uint32_t(gobn & 15) << 20 | uint32_t(mbap & 31) << 15 | uint32_t(quant & 31) << 10 |
           uint32_t(hmvd & 31) << 5 | uint32_t(vmvd & 31);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t count)
{
    double se = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Equal pictures would divide by zero, so they get a fixed 99 dB, as does a count of 0. A
    // difference of 1 in every sample gives about 48.1 dB.
    if (se == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / se);
}

} // namespace oxtest

namespace oxtest {
namespace {

// Reads bits from a vector it does not own. Past the end, peek supplies zeros, so a table lookup
// may look ahead beyond the last byte.
struct BitCursor {
    const std::vector<uint8_t>& d;
    size_t pos = 0;
    unsigned peek(int n) const
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t b = pos + size_t(i);
            v = v << 1 | (b / 8 < d.size() ? unsigned(bitAt(d, b)) : 0u);
        }
        return v;
    }
    unsigned read(int n)
    {
        const unsigned v = peek(n);
        pos += size_t(n);
        return v;
    }
    int vlc(const int16_t* table, int bits)
    {
        // The lookup peeks at the longest code's width, but only the length of the code found is
        // consumed.
        const int16_t e = table[peek(bits)];
        pos += size_t(h261::VlcLength(e));
        return h261::VlcSymbol(e);
    }
};

} // namespace

// Parses down to the coefficients without rebuilding pixels, because a macroblock's end is known
// only once its codes are read. The state kept along the way fills the payload header at each cut.
// The stream must open with a picture start code at bit 0, which creates the first cut.
std::vector<std::vector<uint8_t>> packetiseMidGob(const std::vector<uint8_t>& es, size_t maxBytes)
{
    const h261::Tables& t = h261::GetTables();
    struct Cut {
        size_t bit;
        uint32_t header; // without SBIT and EBIT
        bool pictureEnd;
    };
    std::vector<Cut> cuts;
    BitCursor c{es};
    const size_t total = es.size() * 8;
    int gn = 0, mba = -1, quant = 0, flags = 0, mvH = 0, mvV = 0;
    size_t packetStart = 0;
    while (c.pos + 16 < total) {
        const size_t at = c.pos;
        const int inc = c.vlc(t.mba, h261::kMbaBits);
        if (inc == h261::kMbaStartCode) {
            const int g = int(c.read(4));
            if (g == 0) {
                if (at != 0) {
                    cuts.back().pictureEnd = true;
                    cuts.push_back({at, 0, false});
                    packetStart = at;
                } else {
                    cuts.push_back({0, 0, false});
                }
                c.read(5);
                c.read(6);
                while (c.read(1))
                    c.read(8);
                continue;
            }
            // A GOB header makes no cut, so a packet can run across several GOBs. It does reset
            // the address and the vector.
            gn = g;
            mba = -1;
            mvH = mvV = 0;
            quant = int(c.read(5));
            while (c.read(1))
                c.read(8);
            continue;
        }
        if (inc == h261::kMbaStuffing)
            continue;
        if (inc < 0) {
            // Fill bits before the next start code.
            c.pos = at;
            // Moves on bit by bit until fifteen zeros and a one lie ahead, leaving the start code
            // for the next round to read.
            while (c.pos + 16 < total && c.peek(16) != 1)
                ++c.pos;
            continue;
        }
        // A cut before this macroblock when the packet is long enough.
        if (mba >= 0 && (at - packetStart) / 8 >= maxBytes) {
            const uint32_t h = 1u << 24 | uint32_t(gn) << 20 | uint32_t(mba) << 15 | uint32_t(quant) << 10 |
                               uint32_t((flags & h261::kMvd ? mvH : 0) & 31) << 5 |
                               uint32_t((flags & h261::kMvd ? mvV : 0) & 31);
            cuts.push_back({at, h, false});
            packetStart = at;
        }
        mba += inc;
        const int previous = flags;
        flags = c.vlc(t.mtype, h261::kMtypeBits);
        if (flags & h261::kMquant)
            quant = int(c.read(5));
        if (flags & h261::kMvd) {
            int h = c.vlc(t.mvd, h261::kMvdBits);
            int v = c.vlc(t.mvd, h261::kMvdBits);
            // Differences to the previous vector within a macroblock row.
            if ((previous & h261::kMvd) && inc == 1 && mba != 0 && mba != 11 && mba != 22) {
                h += mvH;
                v += mvV;
            }
            // Wraps the sum into -16 to 15: 17 becomes -15.
            mvH = ((h & 31) ^ 16) - 16;
            mvV = ((v & 31) ^ 16) - 16;
        }
        int cbp = 63;
        if (flags & h261::kCbp)
            cbp = c.vlc(t.cbp, h261::kCbpBits);
        for (int b = 0; b < 6; ++b) {
            if (!(flags & h261::kTcoeff) || !(cbp & (0x20 >> b)))
                continue;
            // Without a coded block pattern the block starts with an eight-bit DC value. Otherwise
            // a leading 1 is the short two-bit form of the first coefficient, since a block can't
            // begin with its end code.
            if (!(flags & h261::kCbp))
                c.read(8);
            else if (c.peek(1))
                c.read(2);
            for (;;) {
                const int sym = c.vlc(t.tcoeff, h261::kTcoeffBits);
                if (sym == h261::kTcoeffEob || sym == h261::kSymIllegal)
                    break;
                // An escape is followed by a six-bit run and an eight-bit level.
                if (sym == h261::kTcoeffEscape)
                    c.read(14);
            }
        }
    }
    std::vector<std::vector<uint8_t>> packets;
    if (!cuts.empty())
        cuts.back().pictureEnd = true;
    uint16_t seq = 2000;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const size_t a = cuts[i].bit;
        const size_t b = i + 1 < cuts.size() ? cuts[i + 1].bit : total;
        const size_t firstByte = a / 8, end = (b + 7) / 8;
        // SBIT and EBIT are added only here, because a packet's end is known once the next cut is.
        const uint32_t h = cuts[i].header | uint32_t(a % 8) << 29 | uint32_t((8 - b % 8) % 8) << 26;
        std::vector<uint8_t> payload(4);
        for (int k = 0; k < 4; ++k)
            payload[size_t(k)] = uint8_t(h >> (24 - 8 * k));
        payload.insert(payload.end(), es.begin() + long(firstByte), es.begin() + long(end));
        packets.push_back(rtpPacket(payload, cuts[i].pictureEnd, seq++));
    }
    return packets;
}

} // namespace oxtest
