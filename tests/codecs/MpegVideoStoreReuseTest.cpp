// Frame stores of the MPEG video decoder kept across stream ends and handed
// from an ended decoder to the next: no fresh pages fault in for the next
// stream, and what the next stream shows is what a fresh decoder shows.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/DecoderHost.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"

namespace mpeg_video_store_reuse_test {

using oxtest::CraftedPicture;
using oxtest::CraftedSequence;
using oxtest::MpegBitWriter;

namespace {

// A closed GOP of pictures (coding type, temporal reference) in coded order,
// every macroblock intra, and the end code. The last picture (every picture
// with `cutEvery`) leaves the rows below `lastCodedHeight` (when set)
// without slices.
struct Coded {
    int type;
    int temporalReference;
};
std::vector<uint8_t> codedStream(int width, int height, const std::vector<Coded>& pictures, int lumaOffset,
                                 int lastCodedHeight = 0, bool cutEvery = false)
{
    CraftedSequence s;
    s.width = width;
    s.height = height;
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    for (size_t k = 0; k < pictures.size(); ++k) {
        w.align();
        CraftedPicture p;
        p.type = pictures[k].type;
        p.temporalReference = pictures[k].temporalReference;
        oxtest::writePictureHeader(w, s, p);
        CraftedSequence coded = s;
        if (lastCodedHeight && (cutEvery || k + 1 == pictures.size()))
            coded.height = lastCodedHeight;
        oxtest::writeFlatSlices(w, coded, p, lumaOffset);
    }
    w.startCode(0xB7);
    return w.bytes();
}

// A closed GOP of intra pictures and the end code. `codedHeight`, when
// larger than the sequence's, leaves the rows below the coded ones without
// slices, so they show what the store held.
std::vector<uint8_t> intraStream(int width, int height, int pictures, int lumaOffset, int codedHeight = 0)
{
    std::vector<Coded> intra;
    for (int k = 0; k < pictures; ++k)
        intra.push_back({1, k});
    return codedStream(width, height, intra, lumaOffset, codedHeight, true);
}

// Decodes every picture as the host does; the pictures' planes, joined.
std::vector<uint8_t> decodeStream(CMpegVideoDecoder& decoder, const std::vector<uint8_t>& data, int count,
                                  bool keep)
{
    std::vector<uint8_t> out;
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    decoder.AttachStream(&buffer, true);
    decoder.SetPictureCount(count);
    decoder.SetPosition(-1);
    decoder.Seek(0, false);
    for (int i = 0; i < count; ++i) {
        try {
            if (decoder.DecodeUpTo(i, nullptr, false, false, false, true) != i)
                break;
        } catch (const Except&) {
            break;
        }
        if (!keep)
            continue;
        int width = 0, height = 0;
        decoder.GetPictureSize(&width, &height);
        uint8_t* const* planes = decoder.GetPlanes();
        const int* pitches = decoder.GetPlanePitches();
        for (int c = 0; c < 3; ++c) {
            const int rows = c ? height / 2 : height;
            for (int y = 0; y < rows; ++y)
                out.insert(out.end(), planes[c] + size_t(y) * pitches[c],
                           planes[c] + size_t(y) * pitches[c] + (c ? width / 2 : width));
        }
    }
    // A read past the last picture ends the stream, as the host's next GOP does.
    try {
        decoder.DecodeUpTo(count, nullptr, false, false, false, true);
    } catch (const Except&) {
    }
    return out;
}

// A GOP fed through a long-lived host as the program feeds live GOPs; the
// host's last picture's planes when `keep` is set.
std::vector<uint8_t> hostDecode(CDecoderHost& host, const std::vector<uint8_t>& gop, int count, bool keep = true)
{
    constexpr int kMpegVideo = 0;
    host.DecodeVideo(gop.data(), int(gop.size()), kMpegVideo, count);
    for (int i = 0; i < count; ++i)
        host.DecodeUpTo(i, false, false, false, i == 0);
    std::vector<uint8_t> out;
    auto* decoder = dynamic_cast<CMpegVideoDecoder*>(host.video());
    if (!decoder || !decoder->GetPlanes()[0]) {
        ADD_FAILURE() << "no picture";
        return out;
    }
    if (!keep)
        return {uint8_t(1)};
    int width = 0, height = 0;
    decoder->GetPictureSize(&width, &height);
    uint8_t* const* planes = decoder->GetPlanes();
    const int* pitches = decoder->GetPlanePitches();
    for (int c = 0; c < 3; ++c) {
        const int rows = c ? height / 2 : height;
        for (int y = 0; y < rows; ++y)
            out.insert(out.end(), planes[c] + size_t(y) * pitches[c],
                       planes[c] + size_t(y) * pitches[c] + (c ? width / 2 : width));
    }
    return out;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct ReuseCase {
    const char* name;
    int width, height;
    bool nextDecoder; // the second stream goes to a new decoder, the first one ended; else to a host's next GOP
};

const ReuseCase kReuseCases[] = {
    {"NextGopSd", 720, 576, false},
    {"NextDecoderSd", 720, 576, true},
    {"NextGopHd", 1920, 1080, false},
    {"NextDecoderHd", 1920, 1080, true},
};

class MpegVideoStoreReuse : public testing::TestWithParam<ReuseCase> {};

// The sanitizers' allocators hold freed memory back and shadow every page,
// so a count of page faults says nothing about the heap there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

TEST_P(MpegVideoStoreReuse, NextStreamFaultsInNoStorePages)
{
    if (kSanitizedHeap)
        GTEST_SKIP() << "page faults are not the heap's under a sanitizer";
    const ReuseCase& c = GetParam();
    // I, P and B pictures: each stream writes all three stores (a store
    // nothing was decoded into is not touched, so it has no pages yet).
    const std::vector<Coded> ipb = {{1, 0}, {2, 2}, {3, 1}};
    const std::vector<uint8_t> first = codedStream(c.width, c.height, ipb, 16);
    const std::vector<uint8_t> second = codedStream(c.width, c.height, ipb, 20);
    long faults = 0;
    if (c.nextDecoder) {
        auto decoder = std::make_unique<CMpegVideoDecoder>();
        decodeStream(*decoder, first, 3, false);
        decoder = std::make_unique<CMpegVideoDecoder>();
        const long before = minorFaults();
        decodeStream(*decoder, second, 3, false);
        faults = minorFaults() - before;
    } else {
        CDecoderHost host;
        hostDecode(host, first, 3, false);
        const long before = minorFaults();
        hostDecode(host, second, 3, false);
        faults = minorFaults() - before;
    }
    // Three stores of a 4:2:0 picture; a fresh set faults in every page. A
    // new decoder's frame output still makes its own luma-sized buffer (a
    // ninth of the stores), so the bound is a third of the stores.
    const long storePages = long(3 * size_t(c.width) * ((c.height + 15) / 16 * 16) * 3 / 2 / 4096);
    EXPECT_LT(faults, storePages / 3) << "of " << storePages << " store pages";
}

INSTANTIATE_TEST_SUITE_P(Cases, MpegVideoStoreReuse, testing::ValuesIn(kReuseCases),
                         [](const testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

// Rows without slices show the cleared store (black luma, grey chroma) even
// when the store came from an ended decoder.
TEST(MpegVideoStoreReuse, UncodedRowsShowClearedStoreAfterReuse)
{
    const std::vector<uint8_t> bright = intraStream(64, 64, 2, 31);
    const std::vector<uint8_t> partial = intraStream(64, 64, 1, 16, 32);

    CMpegVideoDecoder fresh;
    const std::vector<uint8_t> expected = decodeStream(fresh, partial, 1, true);
    ASSERT_EQ(expected.size(), size_t(64 * 64 * 3 / 2));
    ASSERT_EQ(expected[size_t(63 * 64)], 0); // luma below the coded rows
    ASSERT_EQ(expected.back(), 128);          // chroma below them

    auto ended = std::make_unique<CMpegVideoDecoder>();
    decodeStream(*ended, bright, 2, false);
    ended.reset();
    CMpegVideoDecoder next;
    EXPECT_EQ(decodeStream(next, partial, 1, true), expected);
}

// The same for a P picture: its store is cleared where its slices miss,
// though the store held a whole picture of the ended decoder.
TEST(MpegVideoStoreReuse, UncodedRowsOfAPPictureShowClearedStoreAfterReuse)
{
    const std::vector<uint8_t> bright = codedStream(64, 64, {{1, 0}, {2, 2}, {3, 1}}, 31); // a picture in every store
    const std::vector<uint8_t> partial = codedStream(64, 64, {{1, 0}, {2, 1}}, 16, 32);
    constexpr size_t kPictureBytes = 64 * 64 * 3 / 2;

    CMpegVideoDecoder fresh;
    const std::vector<uint8_t> expected = decodeStream(fresh, partial, 2, true);
    ASSERT_EQ(expected.size(), 2 * kPictureBytes);
    ASSERT_EQ(expected[kPictureBytes + 31 * 64], 128 + 16); // luma of the coded rows
    ASSERT_EQ(expected[kPictureBytes + 63 * 64], 0);        // luma below them
    ASSERT_EQ(expected.back(), 128);                        // chroma below them

    auto ended = std::make_unique<CMpegVideoDecoder>();
    ASSERT_EQ(decodeStream(*ended, bright, 3, true).size(), 3 * kPictureBytes);
    ended.reset();
    CMpegVideoDecoder next;
    EXPECT_EQ(decodeStream(next, partial, 2, true), expected);
}

} // namespace

}  // namespace mpeg_video_store_reuse_test
