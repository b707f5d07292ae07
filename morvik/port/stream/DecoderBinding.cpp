#include "morvik/port/stream/DecoderBinding.h"

#include <atomic>

#include "morvik/decoders/audio/AudioDecoders.h"
#include "morvik/decoders/standin/StandInDecoders.h"

namespace morvik {
namespace {

// The audio decoders behind the port's audio entry: out lengths in bytes.
void* adpcmCreate(int32_t)
{
    return AdpcmDec_Create();
}

void adpcmFree(void* d)
{
    AdpcmDec_Free(static_cast<AdpcmState*>(d));
}

// The length is zeroed first, so a failed decode reports no output. A negative input length must
// be refused before the cast, where -1 would become 4,294,967,295. On success the length is fixed
// at two bytes for each of kAdpcmOutputSamples, so `out` needs that room and must suit 16-bit
// writes.
int32_t adpcmDecode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t frameType)
{
    *outLength = 0;
    if (inLength < 0 || AdpcmDec_Decode(static_cast<AdpcmState*>(d), in, uint32_t(inLength), uint16_t(frameType),
                                        reinterpret_cast<int16_t*>(out)) != 1)
        return 0;
    *outLength = int32_t(kAdpcmOutputSamples * 2);
    return 1;
}

void* g729Create(int32_t)
{
    return G729Dec_Create();
}

void g729Free(void* d)
{
    G729Dec_Destroy(static_cast<G729Decoder*>(d));
}

// The decoder reports its own sample count here, so the length follows from it: 80 samples give
// 160 bytes.
int32_t g729Decode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t)
{
    *outLength = 0;
    uint32_t samples = 0;
    if (inLength < 0 || G729Dec_Decode(static_cast<G729Decoder*>(d), in, uint32_t(inLength),
                                       reinterpret_cast<int16_t*>(out), &samples) != 1)
        return 0;
    *outLength = int32_t(samples * 2);
    return 1;
}

// Passes the bit rate on; the other two real audio adapters drop it.
void* g7221Create(int32_t bitRate)
{
    return G7221Dec_Create(bitRate);
}

void g7221Free(void* d)
{
    G7221Dec_Free(static_cast<G7221Decoder*>(d));
}

int32_t g7221Decode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t)
{
    *outLength = 0;
    if (inLength < 0 ||
        G7221Dec_Decode(static_cast<G7221Decoder*>(d), in, uint32_t(inLength), reinterpret_cast<int16_t*>(out)) != 1)
        return 0;
    *outLength = int32_t(kG7221OutputSamples * 2);
    return 1;
}

// Entries not assigned here keep the null default of their struct, for example getMemSize and
// option2 of MPEG-4, so a caller has to test them before a call.
DecoderSet makeReal()
{
    DecoderSet s;
    s.h264.create = H264Dec_Create;
    s.h264.destroy = H264Dec_Destroy;
    s.h264.decode = H264Dec_Decode;
    s.h264.getMemSize = H264Dec_GetMemSize;
    s.h264.option1 = H264Dec_SetOption1;
    s.h264.option2 = H264Dec_SetOption2;
    s.h264.throwLevel = H264Dec_SetThrowLevel;
    s.h264.userDataOn = H264Dec_EnableUserData;
    s.h264.userDataGet = H264Dec_GetUserData;

    s.mpeg4.create = Mpeg4Dec_Create;
    s.mpeg4.destroy = Mpeg4Dec_Free;
    s.mpeg4.decode = Mpeg4Dec_Decode;
    s.mpeg4.special = Mpeg4Dec_SetOutput;
    s.mpeg4.option1 = Mpeg4Dec_SetOption;
    s.mpeg4.throwLevel = Mpeg4Dec_SetMode;

    s.adpcm = {adpcmCreate, adpcmFree, adpcmDecode};
    s.g729 = {g729Create, g729Free, g729Decode};
    s.g7221 = {g7221Create, g7221Free, g7221Decode};
    s.cpuFeatures = ::GetCpuFeatures;
    return s;
}

// The stand-ins' audio entries, with the same byte lengths.
void* standInAdpcmCreate(int32_t)
{
    return standin::AdpcmDec_Create();
}

// The length is set whether or not the decode succeeds, unlike in the real adapter, so the result
// has to be looked at before the length.
int32_t standInAdpcmDecode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength,
                           int32_t frameType)
{
    *outLength = 640;
    return standin::AdpcmDec_Decode(d, in, inLength, frameType, out);
}

void* standInG729Create(int32_t)
{
    return standin::G729Dec_Create();
}

void standInG729Free(void* d)
{
    standin::G729Dec_Destroy(d);
}

int32_t standInG729Decode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t)
{
    return standin::G729Dec_Decode(d, in, inLength, out, outLength);
}

int32_t standInG7221Decode(void* d, const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength, int32_t)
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

    s.adpcm = {standInAdpcmCreate, standin::AdpcmDec_Free, standInAdpcmDecode};
    s.g729 = {standInG729Create, standInG729Free, standInG729Decode};
    s.g7221 = {standin::G7221Dec_Create, standin::G7221Dec_Free, standInG7221Decode};
    s.cpuFeatures = standin::GetCpuFeatures;
    return s;
}

// Atomic, so one thread may switch while another asks for the entries.
std::atomic<bool> g_standIns{false};

} // namespace

void useStandInDecoders(bool on)
{
    g_standIns.store(on);
}

// Both tables are built at the first call, whichever is selected, and C++ makes that happen once
// even with several threads. Switching the flag only changes which reference later calls return;
// one fetched earlier still names the same table.
const DecoderSet& decoderEntries()
{
    static const DecoderSet real = makeReal();
    static const DecoderSet standIns = makeStandIns();
    return g_standIns.load() ? standIns : real;
}

} // namespace morvik
