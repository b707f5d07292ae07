// Fuzzes the snapshot conversions and the picture routines with arbitrary
// sizes, types, pitches and capacities over a capped buffer: twelve bytes
// choose them, the rest is the picture. Refusals are fine; reads or writes
// outside the buffers are not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morvik/output/HueSaturationAdjuster.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/output/Snapshot.h"

// Runs one snapshot conversion, BMP or JPEG, with sizes that need not match the picture. The
// picture routines follow only when the stated size fits the bytes at hand. Both parts write to
// the same output block, and results are not checked, so a fault shows as a crash or a sanitizer
// report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kSettings = 12;
    constexpr size_t kCap = 1 << 18;
    if (size < kSettings || size > kCap)
        return 0;
    auto signedWord = [&](size_t at) {
        int16_t v;
        std::memcpy(&v, data + at, 2);
        return int32_t(v);
    };
    // The remainder keeps its sign, so width runs from -399 to 399 and height from -299 to 299,
    // zero included.
    const int32_t width = signedWord(0) % 400, height = signedWord(2) % 300;
    const int32_t type = data[4] % 9;
    const int32_t sizeDelta = int8_t(data[5]);
    const int32_t capDelta = int16_t(data[6] | data[7] << 8);
    const int32_t pitchDelta = int8_t(data[8]);
    const int32_t level = int8_t(data[9]) % 10;
    static const int32_t kFeatures[4] = {0, 1, 3, 7};
    morvik::SetCPUFeature(kFeatures[data[10] % 4]);
    const std::vector<uint8_t> picture(data + kSettings, data + size);
    // The stated size only ever shrinks, and may fall below zero: 10 bytes with a delta of -128
    // give -118.
    const int32_t pictureSize = int32_t(picture.size()) + (sizeDelta < 0 ? sizeDelta : 0);
    std::vector<uint8_t> out(kCap);
    const int32_t capacity = capDelta < 0 ? int32_t(out.size()) + capDelta % 4096 : int32_t(out.size());
    int32_t length = 0, error = 0;
    const uint8_t* p = picture.data();
    if (data[11] & 1)
        morvik::SnapshotBmp(p, pictureSize, width, height, type, out.data(), capacity, &length, &error);
    else
        morvik::SnapshotJpeg(p, pictureSize, width, height, type, out.data(), capacity, &length, &error);
    // The routines over the picture's own bytes, sizes within what it holds.
    const int64_t area = int64_t(width) * height;
    const int64_t padding = int64_t(pitchDelta > 0 ? pitchDelta : 0) * height;
    // Four bytes a pixel plus the row padding must fit: 100 x 50 with a pitch delta of 4 needs
    // 20000 + 200 bytes.
    if (width > 0 && height > 0 && area * 4 + padding <= int64_t(picture.size())) {
        // The adjusting routines change their pixels in place, one after the other; the copy keeps
        // the picture intact for the scaling and deinterlacing below.
        std::vector<uint8_t> work(picture);
        const int32_t pitch = width * 4 + pitchDelta;
        const int64_t chroma = area / 4;
        morvik::ConvertYV12ToRGB32(p, p + area, p + area + chroma, out.data(), pitch, width, height);
        morvik::AdjustBrightContrast(work.data(), width, height, pitch, level * 50 - 200, level * 4);
        morvik::FilterSharpen(work.data(), width, height, level);
        morvik::HueSaturationAdjuster adjuster;
        adjuster.Adjust(work.data(), width, height, pitch, signedWord(0), signedWord(2) * 4);
        // Doubling both sides takes four times the bytes: 128 x 128 gives 262144, which just fills
        // the output block.
        if (width * 4 * height * 4 <= int32_t(kCap))
            morvik::ScaleRGB32(p, width, height, out.data(), width * 2, height * 2);
        morvik::Deinterlace(p, p + area / 2, out.data(), width, height, width, width, level & 1);
    }
    return 0;
}
