// Fuzzes the group parser and the decode thread: arbitrary bytes after a
// valid stream header pushed through InputData, with a decode callback, the
// stand-in decoders and audio. The first byte picks the header.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "morvik/Morvik.h"
#include "morvik/port/play/PlayPort.h"

namespace {

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void onDecode(int32_t, const uint8_t* buffer, int32_t size, const MorvikFrameInfo* info, uintptr_t, int32_t)
{
    // Touch the whole delivered picture or block.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < size; i += 61)
        sink = sink ^ buffer[i];
    (void)info;
}

void onWatermark(int32_t, const MorvikWatermark* record, uintptr_t)
{
    volatile uint8_t sink = record->data ? record->data[63] : 0;
    (void)sink;
}

void onUserData(int32_t, const uint8_t* block, int32_t length, uintptr_t)
{
    volatile uint8_t sink = length > 0 ? block[length - 1] : 0;
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const int32_t port = 21;
    const uint8_t pick = data[0];
    uint8_t header[40] = {};
    put32(header, (pick & 1) ? 0x51564834 : 0x51564D34);
    static const uint32_t kVersions[] = {0x20040309, 0x20040308, 0x20020306, 0x20040307};
    const uint32_t version = kVersions[(pick >> 1) & 3];
    put32(header + 8, version);
    put16(header + 16, morvik::kSystemVideoAudio);
    put16(header + 18, morvik::kStandardPal);
    put16(header + 20, uint16_t(morvik::kBias + ((pick & 0x8) ? 2 : 1)));
    put16(header + 22, 16);
    put32(header + 24, 8000);
    if (version >= 0x20040308) {
        put16(header + 28, 176);
        put16(header + 30, 144);
    } else {
        put32(header + 28, morvik::kPictureHalf);
    }
    put32(header + 32, (pick & 0x10) ? uint32_t(morvik::kAudioG729) : 0u);
    put32(header + 36, (pick & 0x20) ? 0x4 : 0);
    Vubo_Strova_SetCheckWatermarkCallBack(port, onWatermark, 0);
    if (!Vubo_Strova_OpenStream(port, header, 40, 200000))
        __builtin_trap();
    Vubo_Strova_SetDecCallBack(port, onDecode);
    Vubo_Strova_SetGetUserDataCallBack(port, onUserData, 0);
    const bool playing = Vubo_Strova_Play(port, 0) == 1;
    // The port has consumed the input once its decode thread, with the ring
    // empty, asks for more after the put: everything before was parsed.
    morvik::CSourceBuffer& ring = morvik::portAt(port).source();
    if (Vubo_Strova_InputData(port, data + 1, int32_t(size - 1)) && playing) {
        const uint32_t seen = ring.emptyGets();
        while (Vubo_Strova_GetSourceBufferRemain(port) > 0 || ring.emptyGets() == seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Vubo_Strova_Stop(port);
    Vubo_Strova_CloseStream(port);
    return 0;
}
