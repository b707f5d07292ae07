// Fuzzes the GOP decoder with random GOP records: the FourCC, the picture
// kinds, the single-picture flag and the video length come from the first
// bytes, the GOP data is the rest. Pictures above 720 x 576 are refused by
// the harness before they are fed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/GopDecoder.h"
#include "fuzz/MpegFuzzLimits.h"

namespace {

const char kFourCCs[][5] = {"MPG2", "MJPG", "MP2V", "MP4V", "DCFM", "H264", "MPG4", "MPP4", "MPR4", "XXXX"};

bool smallPictures(const uint8_t* data, size_t size)
{
    if (!MpegSequencesAtMost720x576(data, size))
        return false;
    // Any JPEG in the data: its frame header too.
    for (size_t i = 0; i + 9 <= size; ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xF0) == 0xC0 && data[i + 1] != 0xC4 && data[i + 1] != 0xC8 &&
            data[i + 1] != 0xCC) {
            const int height = data[i + 5] << 8 | data[i + 6];
            const int width = data[i + 7] << 8 | data[i + 8];
            if (int64_t(width) * height > 720 * 576)
                return false;
        }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8 || size > 1 << 18)
        return 0;
    const int fourCC = data[0] % 10;
    const uint8_t flags = data[1];
    const int count = data[2] % 33;
    if (size < size_t(7 + count))
        return 0;
    std::vector<int32_t> kinds;
    for (int i = 0; i < count; ++i)
        kinds.push_back(data[3 + i] % 5);
    int32_t videoLength = 0;
    std::memcpy(&videoLength, data + 3 + count, 4);
    std::vector<uint8_t> bytes(data + 7 + count, data + size);
    if (!smallPictures(bytes.data(), bytes.size()))
        return 0;

    GopInput gop;
    gop.data = bytes.empty() ? nullptr : bytes.data();
    gop.length = int32_t(bytes.size());
    gop.kinds = kinds.data();
    gop.count = count;
    std::memcpy(gop.fourCC, kFourCCs[fourCC], 4);
    gop.videoLength = (flags & 1) ? videoLength : int32_t(bytes.size() / 2);
    gop.singlePicture = (flags >> 1) & 1;
    const uint8_t header[4] = {0, 0, 1, 0x67};
    gop.h264Header = header;
    gop.h264HeaderLength = 4;

    CGopDecoder decoder;
    for (int round = 0; round < 2; ++round) {
        decoder.selectDecoder(&gop, true);
        decoder.selectDecoder(&gop, false);
        for (int i = 0; i < count + 1; ++i) {
            decoder.DecodeTo(i, (flags >> 2) & 1, (flags >> 3) & 1);
            const int entry = decoder.FindPictureEntry();
            if (entry >= count)
                __builtin_trap();
        }
        if (flags & 16)
            decoder.DecodeTo(0, false, false);
        const uint8_t* audio = nullptr;
        int32_t length = 0;
        for (int i = 0; i < 4 && decoder.ReadAudio(&audio, &length); ++i)
            if (length > CGopDecoder::kAudioBufferBytes)
                __builtin_trap();
        decoder.ReadSecondAudio(&audio, &length);
    }
    decoder.Reset();
    return 0;
}
