/*
 * Fills one table of decoder entry points from the standin functions and hands it out by
 * reference. Functions whose signatures already fit the table go in directly. The others pass
 * through small adapters that drop an unused argument, reorder arguments or supply the output
 * length.
 */
#include "morvik/port/DecoderBinding.h"

#include "morvik/decoders/standin/StandInDecoders.h"

namespace morvik {
namespace {

void* adpcmCreate(int32_t)
{
    return standin::AdpcmDec_Create();
}

// The decoder reports no length, so the adapter sets 640 before the call, whatever the decoder
// then returns. The frame type comes last here but goes ahead of the output buffer in the
// decoder's own argument order.
int32_t adpcmDecode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t frameType)
{
    *outLength = 640;
    return standin::AdpcmDec_Decode(d, in, inLength, frameType, out);
}

void* g729Create(int32_t)
{
    return standin::G729Dec_Create();
}

void g729Free(void* d)
{
    standin::G729Dec_Destroy(d);
}

int32_t g729Decode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t)
{
    return standin::G729Dec_Decode(d, in, inLength, out, outLength);
}

// The length is fixed here too, at 1280, so callers must judge success by the return value.
int32_t g7221Decode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t)
{
    *outLength = 1280;
    return standin::G7221Dec_Decode(d, in, inLength, out);
}

DecoderSet makeStandIns()
{
    DecoderSet s;
    s.h264.create = standin::H264Dec_Create;
    s.h264.destroy = standin::H264Dec_Destroy;
    s.h264.decode = standin::H264Dec_Decode;
    s.h264.getMemSize = standin::H264Dec_GetMemSize;
    s.h264.option1 = standin::H264Dec_SetOption1;
    s.h264.option2 = standin::H264Dec_SetOption2;
    s.h264.throwLevel = standin::H264Dec_SetThrowLevel;
    s.h264.userDataOn = standin::H264Dec_EnableUserData;
    s.h264.userDataGet = standin::H264Dec_GetUserData;

    s.mpeg4.create = standin::Mpeg4Dec_Create;
    s.mpeg4.destroy = standin::Mpeg4Dec_Free;
    s.mpeg4.decode = standin::Mpeg4Dec_Decode;
    s.mpeg4.special = standin::Mpeg4Dec_SetOutput;
    s.mpeg4.option1 = standin::Mpeg4Dec_SetOption;
    s.mpeg4.throwLevel = standin::Mpeg4Dec_SetMode;

    s.adpcm = {adpcmCreate, standin::AdpcmDec_Free, adpcmDecode};
    s.g729 = {g729Create, g729Free, g729Decode};
    s.g7221 = {standin::G7221Dec_Create, standin::G7221Dec_Free, g7221Decode};
    s.cpuFeatures = standin::GetCpuFeatures;
    return s;
}

} // namespace

const DecoderSet& decoderEntries()
{
    // Built on the first call, and C++ makes that initialisation thread-safe. The table is const
    // afterwards, so threads can read it without a lock.
    static const DecoderSet set = makeStandIns();
    return set;
}

} // namespace morvik
