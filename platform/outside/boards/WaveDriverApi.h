// The picture driver plug-in "ZidoDaraVodo.so" of the wavelet board thread's
// driver mode: a shared library with three C entry points. It takes an open
// block, then messages with a picture header, then a close. Headers carry
// native pointers; nothing travels in a 32-bit address word.
#pragma once

#include <cstdint>

extern "C" {

// The open block: size 36, type "vcap" in memory order, version 1, the
// caller's flags; the driver writes its error into `error`.
struct ZdvOpenBlock {
    uint32_t size;
    uint32_t type;
    uint32_t compressor;
    uint32_t version;
    uint32_t flags;
    uint32_t error;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t deviceNode;
};

// A picture header: the shared buffer, its capacity, the bytes used (0 asks
// the driver to show its own background) and the caller's data.
struct ZdvHeader {
    uint8_t* data;
    uint32_t bufferLength;
    uint32_t bytesUsed;
    uint32_t timeCaptured;
    uint32_t flags;
    uint64_t user;
    uint64_t reserved[2];
};

typedef void* (*ZdvOpenFn)(ZdvOpenBlock* open);
typedef long (*ZdvMessageFn)(void* driver, uint32_t message, ZdvHeader* header, uint32_t headerSize);
typedef void (*ZdvCloseFn)(void* driver);

} // extern "C"

namespace oxp::plx {

inline constexpr char kZdvOpenName[] = "ZdvOpen";
inline constexpr char kZdvMessageName[] = "ZdvMessage";
inline constexpr char kZdvCloseName[] = "ZdvClose";
inline constexpr uint32_t kZdvTypeCapture = 'v' | 'c' << 8 | 'a' << 16 | uint32_t('p') << 24;
// Messages: prepare and add the header at open, hand over a picture.
inline constexpr uint32_t kZdvPrepareHeader = 0x4131;
inline constexpr uint32_t kZdvAddBuffer = 0x412C;
inline constexpr uint32_t kZdvPicture = 0x40C8;

} // namespace oxp::plx
