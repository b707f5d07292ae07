// The Zentrix stream decoder: MPEG-4 Part 2 (rectangular, simple profile) and
// H.263 pictures into 4:2:0 planes with their per-macroblock quantisers. A
// handle, decoder objects and picture objects; the decoder takes its kind from
// the first start code it is given.
#pragma once

#include <cstdint>

struct ZxHandle;
struct ZxDecoderState;
struct ZxPictureState;

struct ZxDecoder;
// The decoder object's own operations.
struct ZxDecoderOps {
    void (*reset)(ZxDecoder* decoder); // forgets the pictures held, keeps the decoder open
};

struct ZxDecoder {
    const ZxDecoderOps* ops = nullptr;
    int32_t width = 0;         // written by the caller before ZxOpenDecoder
    int32_t height = 0;
    int32_t skip = 0;          // nonzero: pictures are decoded but not given out
    int32_t holdBack = 0;      // pictures the decoder still holds back
    int32_t skipped = 0;       // the last decode consumed a picture without output
    ZxDecoderState* state = nullptr;
};

struct ZxPicture {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t yPitch = 0;
    int32_t uPitch = 0;
    int32_t vPitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    float averageQuantiser = 0.0f;
    const uint8_t* quantisers = nullptr; // one per macroblock, rows of quantiserStride bytes
    int32_t quantiserStride = 0;
    ZxPictureState* state = nullptr;
};

// Start-up calls; they have no effect beyond what their names say.
void ZxInitialise();
void ZxRegisterCodecs();
// The handle of the decoders (kind 13 only); null on failure.
ZxHandle* ZxCreateHandle(int kind);
void ZxFreeHandle(ZxHandle* handle);
ZxDecoder* ZxCreateDecoder();
ZxPicture* ZxCreatePicture();
// Opens at the written size; negative on failure.
int ZxOpenDecoder(ZxDecoder* decoder, ZxHandle* handle);
// Decodes one frame (null data with length 0 drains). Bytes consumed, or
// negative on an error; *ready is set when `picture` holds a new picture.
int ZxDecode(ZxDecoder* decoder, ZxPicture* picture, int32_t* ready, const uint8_t* data, int length);
void ZxCloseDecoder(ZxDecoder* decoder);
void ZxFreeDecoder(ZxDecoder* decoder);
void ZxFreePicture(ZxPicture* picture);
// The processor features the decoder uses (libavutil's flags).
uint32_t ZxCpuFlags();
