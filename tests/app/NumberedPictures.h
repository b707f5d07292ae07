// Tracks of distinct numbered pictures for the program tests, and which of
// them a screenshot shows. ffmpeg's testsrc2 draws each picture's number
// and moves its pattern from one picture to the next, so the picture on the
// screen is told by comparing it with ffmpeg's decode of the same stream.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace oxprog {

// `pictures` numbered pictures of 720x576 at 25 per second as an MPEG-2
// elementary stream in GOPs of 12 with two B pictures between anchors
// (open GOPs: the leading B pictures of a GOP refer to the GOP before).
inline ::testing::AssertionResult makeNumberedTrack(const std::string& file, int pictures)
{
    const int status = oxtest::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " + std::to_string(pictures) +
        " -c:v mpeg2video -g 12 -bf 2 -b:v 4M -f mpeg2video '" + file + "'");
    if (status != 0)
        return ::testing::AssertionFailure() << "ffmpeg ended with " << status;
    return ::testing::AssertionSuccess();
}

// The size the pictures are compared at.
inline constexpr int kCompareWidth = 180;
inline constexpr int kCompareHeight = 144;

// ffmpeg's decode of the pictures `first` ... `first + count - 1` (display
// order) of `stream`, at the compare size; empty when ffmpeg fails.
// `folder` takes the picture files.
inline std::vector<QImage> referencePictures(const std::string& stream, int first, int count,
                                             const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::string pattern = (folder / "ref%05d.png").string();
    const int status = oxtest::runCommand("ffmpeg -v error -y -i '" + stream + "' -vf 'select=between(n\\," +
                                          std::to_string(first) + "\\," + std::to_string(first + count - 1) +
                                          "),scale=" + std::to_string(kCompareWidth) + ":" +
                                          std::to_string(kCompareHeight) + "' -vsync 0 '" + pattern + "'");
    std::vector<QImage> pictures;
    if (status != 0)
        return pictures;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ref%05d.png", i);
        QImage picture(QString::fromStdString((folder / name).string()));
        if (picture.isNull())
            return {};
        pictures.push_back(picture.convertToFormat(QImage::Format_RGB32));
    }
    return pictures;
}

// The mean difference per colour sample of two pictures of the compare
// size, without their top and bottom eighths, where the split draws its
// information lines over the picture.
inline double pictureDifference(const QImage& a, const QImage& b)
{
    int64_t sum = 0;
    for (int y = kCompareHeight / 8; y < kCompareHeight - kCompareHeight / 8; ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < kCompareWidth; ++x)
            sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                   std::abs(qBlue(p[x]) - qBlue(q[x]));
    }
    return static_cast<double>(sum) / (3.0 * kCompareWidth * (kCompareHeight - 2 * (kCompareHeight / 8)));
}

// Which of `references` (pictures first, first + 1, ...) the area (x, y,
// w, h) of `shot` shows: its number, or -1 when none is clearly nearer than
// the others (the best at most 0.85 of the difference to the second best).
inline int shownPicture(const QImage& shot, int x, int y, int w, int h, const std::vector<QImage>& references,
                        int first, std::string* why = nullptr)
{
    if (shot.isNull() || references.empty())
        return -1;
    const QImage area = shot.copy(x, y, w, h)
                            .scaled(kCompareWidth, kCompareHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    double best = 1e9, second = 1e9;
    int found = -1;
    for (size_t i = 0; i < references.size(); ++i) {
        const double d = pictureDifference(area, references[i]);
        if (d < best) {
            second = best;
            best = d;
            found = first + static_cast<int>(i);
        } else if (d < second) {
            second = d;
        }
    }
    if (why)
        *why = "nearest picture " + std::to_string(found) + " (difference " + std::to_string(best) +
               ", next " + std::to_string(second) + ")";
    return references.size() == 1 || best <= second * 0.85 ? found : -1;
}

} // namespace oxprog
