// A frame store of the MPEG video decoder: its memory, its three planes and
// the record of the picture it holds.
#pragma once

#include <memory>

#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/output/FrameStorePool.h"

struct CMpegVideoDecoder::Store {
    // Kept across stream ends; handed to the pool when the decoder ends.
    CFrameStoreBlock memory;
    uint8_t* planes[3] = {};
    Record record;
    // The picture was handed out; a reference kept for the next GOP is not
    // handed out again when it becomes the forward reference.
    bool delivered = false;
    // No picture was decoded into the store since it was laid out: what is
    // read of it must first take the cleared picture (black luma, grey chroma).
    bool undefined = true;
};
