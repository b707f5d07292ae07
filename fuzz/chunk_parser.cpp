// Fuzzes the tagged chunk message parser with every kind of target.
#include <cstdint>
#include <cstddef>

#include "core/data/ByteStream.h"
#include "core/data/ChunkMessage.h"

namespace {
// Registers five targets under four tags, parses the input once and checks the pointer handed
// back. Sink reads every byte of its chunk, so a length that is too long touches memory outside
// it.
struct Sink : CChunkCallback {
    size_t total = 0;
    void onChunk(uint32_t, int, int length, const uint8_t* data) override
    {
        for (int i = 0; i < length; ++i)
            total += data[i];
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    uint32_t fixed = 0;
    CRefString text;
    CByteBuffer buffer;
    // Stays null unless the parser sets it, which the check after parsing accepts.
    const uint8_t* ptr = nullptr;
    int ptrLength = 0;
    Sink sink;
    CChunkParser p;
    p.addFixed(ox::fourCC("CNID"), &fixed, 4);
    p.addString(ox::fourCC("PATH"), &text);
    p.addBuffer(ox::fourCC("DATA"), &buffer);
    // DATA now has two targets, a buffer and a pointer.
    p.addPointer(ox::fourCC("DATA"), &ptr, &ptrLength);
    p.addCallback(ox::fourCC("FLAG"), &sink, 1);
    p.parse(data, static_cast<int>(size));
    // Delivered pointers lie inside the message.
    if (ptr && (ptr < data || ptr + ptrLength > data + size))
        __builtin_trap();
    return 0;
}
