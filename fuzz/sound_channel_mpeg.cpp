// Fuzzes the sound channel's MPEG mode on the in-memory sink: the input is
// written in pieces whose sizes come from the data itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/SoundDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 18)
        return 0;
    setenv("OXLEN_SOUND_DEVICE", "memory", 1);
    static CSoundDevice* device = [] {
        auto* d = new CSoundDevice;
        d->Init(nullptr);
        return d;
    }();
    CSoundChannel* channel = device->CreateChannel();
    if (!channel)
        return 0;
    channel->SetMpegMode(50 + data[0] % 200);
    size_t at = 1;
    const size_t piece = 1 + data[1] * 40;
    while (at < size) {
        const size_t n = size - at < piece ? size - at : piece;
        const int32_t result = channel->Write(data + at, static_cast<int32_t>(n));
        if (result != static_cast<int32_t>(n) && result != -1)
            __builtin_trap();
        at += n;
        channel->GetPlayedMs();
        channel->GetFreeMs();
    }
    device->ReleaseChannel(channel);
    return 0;
}
