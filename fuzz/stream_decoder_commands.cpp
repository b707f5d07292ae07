// Fuzzes the stream decoder with what the split communication puts into its
// queue: commands with their words, and GOP slots whose entries (kinds,
// times) and data come from the input. Network opens are left out (they
// start RTP clients); pictures above 720 x 576 are refused before decoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/MpegFuzzLimits.h"
#include "render/stream/MpegClock.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {

// The picture, the decoder and the queue registration share this number, so the attach frame
// refers to the split the decoder was set up for.
constexpr int kSplit = 2;
// Bounds the ticks made inside the loop; commands posted without a tick do not count, and they end
// with the input because each pass reads at least one byte.
constexpr int kMaxTurns = 64;

// Time moves when the decoder sleeps or the loop below sets it, so waits cost no real time and a
// run repeats exactly.
class FuzzClock : public ox::IMpegClock {
public:
    int64_t nowMs() override { return now; }
    void sleepMs(int64_t ms) override { now += ms > 0 ? ms : 0; }
    unsigned timerPeriodMs() override { return 5; }
    int64_t now = 1'000'000;
};

// Past the end every read gives 0, so a command cut off by the end of the input is still completed
// and posted.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    int64_t i64()
    {
        int64_t v = 0;
        // Big-endian: the last two bytes 01 02 after six zeros give 258. The shift is done
        // unsigned because shifting a negative signed value is not portable.
        for (int i = 0; i < 8; ++i)
            v = static_cast<int64_t>(static_cast<uint64_t>(v) << 8 | byte());
        return v;
    }
};

const char kFourCCs[][5] = {"MPG2", "MP2V", "H264", "MJPG", "MPG4", "XXXX"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16 || !MpegSequencesAtMost720x576(data, size))
        return 0;
    Reader r{data, data + size};
    // Clock and picture are declared before the decoder, which is given pointers to both, so they
    // are destroyed after it.
    FuzzClock clock;
    ox::CSplitPicture picture;
    picture.init(kSplit);
    ox::StreamDecoder decoder(&clock);
    if (!decoder.init(kSplit, &picture))
        return 0;
    auto queue = std::make_shared<CDecoderCommandQueue>();
    const uint32_t handle = CDecoderQueueRegistry::instance().add(kSplit, queue);
    const auto attach = BuildDecoderAttachFrame(ox::StreamDecoder::kAttach, handle);
    decoder.attachStream(attach.data(), attach.size());
    decoder.setSyncGroup(r.byte() & 1, 0);

    int turns = 0;
    while (r.more() && turns < kMaxTurns) {
        CDecoderCommand c;
        // Codes 0 to 9 are posted to the queue; 10 and 11 drive the decoder directly and skip the
        // post with continue.
        c.code = r.byte() % 12;
        // One byte serves several purposes: its low bits are options of the command, and bit 7
        // asks for a tick right after posting.
        const uint8_t a = r.byte();
        switch (c.code) {
        case 0:
            c.openMode = a & 15;
            break;
        case 1:
        case 9:
            c.index = static_cast<int8_t>(r.byte());
            break;
        case 2:
            c.forward = a & 1;
            break;
        case 3:
        case 5:
        case 7:
            c.option = a & 3;
            break;
        case 4: {
            // The remainder keeps the sign, so slots run from -39 to 39 and include numbers
            // outside the queue.
            c.slot = static_cast<int8_t>(r.byte()) % 40;
            c.append = a & 1;
            c.flush = (a >> 1) & 1;
            // A slot that is out of range or still in use is not filled, yet the command naming it
            // is posted all the same.
            if (c.slot >= 0 && c.slot < CDecoderCommandQueue::kSlotCount && !queue->inUse(c.slot)) {
                CResultEntry& e = queue->slot(c.slot).entry;
                e.Clear();
                const int count = r.byte() % 20;
                const int64_t base = (a & 4) ? r.i64() : 1000;
                for (int i = 0; i < count; ++i) {
                    GopFrameEntry f;
                    f.kind = r.byte() % 5;
                    // With bits 2 and 3 clear the times are 1000, 1040, 1080 and so on; bit 3
                    // gives each entry its own arbitrary time.
                    f.timeMs = (a & 8) ? r.i64() : base + 40 * i;
                    e.entries.push_back(f);
                }
                // Copies four characters without the terminator. The index shares bit 7 with the
                // tick request: 0x90 gives 9 % 6 = 3, "MJPG", and also ticks.
                std::memcpy(&e.description.fourCC, kFourCCs[(a >> 4) % 6], 4);
                const size_t length = std::min<size_t>(r.byte() * 64u, static_cast<size_t>(r.end - r.p));
                e.data.assign(r.p, static_cast<int>(length));
                e.videoLength = static_cast<int32_t>(length / 2);
                r.p += length;
                // Marked after filling and before the post below, so a later command cannot
                // overwrite the slot while the mark stands.
                queue->setInUse(c.slot, true);
            }
            break;
        }
        case 10:
            decoder.tick();
            // Jumps to the time the decoder next wants to run, and never backwards if that time
            // has already passed.
            clock.now = std::max(clock.now, decoder.dueMs());
            ++turns;
            continue;
        case 11:
            decoder.attachStream(attach.data(), attach.size());
            continue;
        default:
            break;
        }
        queue->post(c);
        if (a & 0x80) {
            decoder.tick();
            clock.now = std::max(clock.now, decoder.dueMs());
            ++turns;
        }
    }
    // Lets the decoder see commands posted after the last tick, while the queue is still
    // registered.
    decoder.tick();
    // The registry outlives this call, so an entry left behind would pile up with each input.
    CDecoderQueueRegistry::instance().remove(handle);
    return 0;
}
