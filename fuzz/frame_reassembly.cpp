// Fuzzes the reassembly of received frames, plain and encrypted.
//
// Byte 0: bit 0 encrypted frames, bit 1 compose mode. Byte 1 seeds the sizes
// of the pieces the bytes arrive in. Byte 2 and 3: a wire offset, byte 4 a
// value XORed into the wire byte there (0: none).
// Raw mode: the rest is wire bytes as they come from the socket.
// Compose mode: the rest is records {u8 command, u8 length, bytes} that the
// send queue turns into frames; the wire, unless corrupted, must read back as
// exactly those records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib_communication/net/FrameChannel.h"

namespace {

const uint8_t kKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45,
                          0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5,
                          0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 65536)
        return 0;
    const bool encrypted = (data[0] & 1) != 0;
    const bool compose = (data[0] & 2) != 0;
    unsigned piece = data[1];
    const size_t flipAt = static_cast<size_t>(data[2]) | (static_cast<size_t>(data[3]) << 8);
    const uint8_t flip = data[4];
    data += 5;
    size -= 5;

    std::vector<uint8_t> wire;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> records;
    if (compose) {
        CFrameSendQueue queue;
        if (encrypted)
            check(queue.setKey(kKey));
        size_t at = 0;
        while (at + 2 <= size) {
            const int32_t command = data[at];
            const size_t length = data[at + 1];
            at += 2;
            if (length > size - at)
                break;
            records.emplace_back(command, std::vector<uint8_t>(data + at, data + at + length));
            check(queue.add(command, data + at, static_cast<int32_t>(length)));
            at += length;
        }
        while (queue.hasData()) {
            int length = 0;
            const uint8_t* p = queue.pending(length);
            check(length > 0);
            wire.insert(wire.end(), p, p + length);
            queue.sent(length);
        }
    } else {
        wire.assign(data, data + size);
    }
    const bool corrupted = flip != 0 && !wire.empty();
    if (corrupted)
        wire[flipAt % wire.size()] ^= flip;

    CFrameReceiveBuffer receiver;
    if (encrypted)
        check(receiver.setKey(kKey));
    size_t at = 0;
    size_t taken = 0;
    bool failed = false;
    while (!failed) {
        while (receiver.isComplete()) {
            const int32_t length = receiver.payloadLength();
            check(length >= 0 && length <= ox::kMaxFramePayloadBytes);
            check(receiver.frameLength() <= receiver.bufferedLength());
            const uint8_t* payload = receiver.payload();
            unsigned sum = 0;
            for (int32_t i = 0; i < length; ++i)
                sum += payload[i];
            (void)sum;
            if (compose && !corrupted) {
                check(taken < records.size());
                check(records[taken].first == receiver.command());
                check(records[taken].second == std::vector<uint8_t>(payload, payload + length));
            }
            ++taken;
            if (receiver.next() != CFrameReceiveBuffer::eOk)
                failed = true;
        }
        if (failed || at >= wire.size())
            break;
        piece = piece * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(wire.size() - at, 1 + (piece >> 16) % 97);
        if (receiver.feed(wire.data() + at, static_cast<int>(n)) != CFrameReceiveBuffer::eOk)
            failed = true;
        at += n;
    }
    if (compose && !corrupted) {
        check(!failed);
        check(taken == records.size());
        check(receiver.bufferedLength() == 0);
    }
    return 0;
}
