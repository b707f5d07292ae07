// A stored track of H.264-kind GOPs for the tests: pictures of seven grey
// bars above a white square that moves on each picture, encoded once per GOP and
// written as GOP records by the header-and-data track writer. Every picture
// is a key picture: the test encoder decides predicted pictures from the
// source pictures, so their colours drift over a long GOP.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "support/TestSupport.h"
#include "tests/tracks/HdrTrackSupport.h"
#include "tools/h264kind/H264KindEncoder.h"
#include "tools/morvik_stream/MorvikStreamWriter.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/drives/WinFile.h"

namespace h264file {

// The seven grey bars' luma, left to right.
inline constexpr int kBarLuma[7] = {235, 200, 170, 140, 110, 80, 50};

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;
// One GOP: the square once across the picture.
inline constexpr int kGopPictures = 40;
inline constexpr int kSquare = 32;
inline constexpr int kSquareStep = 8;
inline constexpr int kSquareTop = 224;

// A picture of the track: the seven grey bars in the upper two thirds, below them
// black with a white square that moves right by kSquareStep per picture.
inline std::vector<uint8_t> trackPicture(int index)
{
    std::vector<uint8_t> yuv(size_t(kWidth) * kHeight * 3 / 2);
    uint8_t* y = yuv.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    const int squareLeft = (index % kGopPictures) * kSquareStep;
    auto colourAt = [&](int px, int py, int& cy, int& cu, int& cv) {
        cu = cv = 128;
        if (py < kHeight * 2 / 3) {
            cy = kBarLuma[px * 7 / kWidth];
            return;
        }
        const bool square = px >= squareLeft && px < squareLeft + kSquare && py >= kSquareTop &&
                            py < kSquareTop + kSquare;
        cy = square ? 235 : 16;
    };
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            int cy, cu, cv;
            colourAt(px, py, cy, cu, cv);
            y[py * kWidth + px] = uint8_t(cy);
            if (px % 2 == 0 && py % 2 == 0) {
                u[(py / 2) * (kWidth / 2) + px / 2] = uint8_t(cu);
                v[(py / 2) * (kWidth / 2) + px / 2] = uint8_t(cv);
            }
        }
    return yuv;
}

// Writes a finished track of `gops` GOPs of H.264-kind pictures to `path`:
// one GOP record per GOP (the stream header as its set-up block, one Morvik
// group per picture), through the header-and-data track writer. Every GOP
// has the same pictures; the group headers count on over the whole track.
inline ::testing::AssertionResult writeH264KindTrack(const std::string& path, int gops)
{
    h264kind::H264KindEncoder encoder(kWidth, kHeight, 28, 5, (oxtest::standardsDir() / "h264.txt").string());
    if (!encoder.ok())
        return ::testing::AssertionFailure() << "the encoder's tables are missing";
    std::vector<std::vector<uint8_t>> coded;
    for (int i = 0; i < kGopPictures; ++i)
        coded.push_back(encoder.encode(h264kind::kI, trackPicture(i).data(), i).frame);
    morvikstream::HeaderOptions h;
    h.version = 0x20040308;
    h.width = kWidth;
    h.height = kHeight;
    morvikstream::StreamWriter w(h);
    for (int n = 0; n < gops * kGopPictures; ++n) {
        morvikstream::GroupSpec g;
        g.type = 0x1001;
        g.frameNumber = n;
        g.stamp = n * 64 / 25;
        g.sizeWord = uint32_t(kWidth) | uint32_t(kHeight) << 16;
        if (!w.codedGroup(g, coded[size_t(n % kGopPictures)]))
            return ::testing::AssertionFailure() << "group " << n << " was not written";
    }
    const std::vector<uint8_t>& stream = w.bytes();
    const std::vector<uint8_t> setup(stream.begin(), stream.begin() + morvikstream::kHeaderBytes);
    std::vector<size_t> starts;
    for (const auto& g : w.groups())
        starts.push_back(g.offset);
    starts.push_back(stream.size());

    CWinFile file;
    CHdrTrackAccess track;
    if (!file.Open(path.c_str(), CDataSource::eModeCreate))
        return ::testing::AssertionFailure() << "cannot create " << path;
    TrackCreateParams p;
    p.blockSizeKb = 1;
    p.pictureCount = 1;
    p.formatCode = ox::fourCC("H264");
    if (!track.Create(&file, p))
        return ::testing::AssertionFailure() << "the track was not created";
    track.Close();
    file.Close();
    if (!file.Open(path.c_str(), CDataSource::eModeReadWrite) || !track.Open(&file, 0))
        return ::testing::AssertionFailure() << "the new track does not open";
    for (int gop = 0; gop < gops; ++gop) {
        std::vector<hdrtest::RecordFrame> frames;
        for (int i = 0; i < kGopPictures; ++i) {
            const size_t n = size_t(gop * kGopPictures + i);
            frames.push_back({std::vector<uint8_t>(stream.begin() + long(starts[n]), stream.begin() + long(starts[n + 1])),
                              uint16_t(1)});
        }
        hdrtest::RecordOptions o;
        o.gopNumber = uint32_t(gop);
        o.firstSequence = uint32_t(gop * kGopPictures);
        const std::vector<uint8_t> record = hdrtest::buildRecord(setup, frames, o);
        if (track.WritePicture(record.data(), int32_t(record.size()), true, nullptr, nullptr) != eTrackWriteOk)
            return ::testing::AssertionFailure() << "GOP " << gop << " was not written";
    }
    if (!track.BeginFinish())
        return ::testing::AssertionFailure() << "the track does not finish";
    for (int step = 0; step < 10000 && !track.IsFinished(); ++step)
        if (!track.FinishStep())
            return ::testing::AssertionFailure() << "a finishing step failed";
    track.Close();
    file.Close();
    return ::testing::AssertionSuccess();
}

} // namespace h264file
