// The decoder entries a port binds: the real decoders, or the stand-in
// decoders for the engine's own tests.
#pragma once

#include "morvik/decoders/DecoderEntries.h"

namespace morvik {

struct VideoEntries {
    VideoCreateFn create = nullptr;
    VideoDestroyFn destroy = nullptr;
    VideoDecodeFn decode = nullptr;
    VideoGetMemSizeFn getMemSize = nullptr; // H.264 only: the port allocates
    VideoSpecialFn special = nullptr;       // null: nothing to pass, result 1
    VideoOptionFn option1 = nullptr;
    VideoOptionFn option2 = nullptr;
    VideoOptionFn throwLevel = nullptr;
    VideoOptionFn userDataOn = nullptr;
    VideoUserDataGetFn userDataGet = nullptr;
};

struct AudioEntries {
    AudioCreateFn create = nullptr;
    AudioFreeFn free = nullptr;
    AudioDecodeFn decode = nullptr;
};

struct DecoderSet {
    VideoEntries h264;
    VideoEntries mpeg4;
    AudioEntries adpcm;
    AudioEntries g729;
    AudioEntries g7221;
    CpuFeaturesFn cpuFeatures = nullptr;
};

const DecoderSet& decoderEntries();

// Test hook: ports created afterwards bind the stand-in decoders (on) or the
// real ones (off, the default).
void useStandInDecoders(bool on);

} // namespace morvik
