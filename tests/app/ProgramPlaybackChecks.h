// Checks shared by the program tests that play a recorder's track of
// numbered pictures and back it up, and by the first-shift walk: which
// picture a split shows and names, the backup panel's dialogs, and what
// ffmpeg decodes from a backup.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/NumberedPictures.h"
#include "tests/app/ProgramFixture.h"
#include "tests/app/ProgramTrackFiles.h"

namespace oxprog {

// The picture number the split's last "stands on" line after `mark` in the
// program's output names, counted from `firstNumber` (-1: none).
inline int labelledPicture(const std::string& out, size_t mark, int firstNumber, int split = 0)
{
    const std::string line = "MPEG: split " + std::to_string(split) + " stands on picture ";
    const size_t at = out.rfind(line);
    if (at == std::string::npos || at < mark)
        return -1;
    return std::atoi(out.c_str() + at + line.size()) - firstNumber;
}

// Which of `references` (pictures first, first + 1, ...) the area `split`
// of the screen shows, once it is `expected` (20 s at the most); the
// screenshot goes to `file`.
inline int shownOnScreen(const std::string& display, const std::string& file, const Rect& split,
                         const std::vector<QImage>& references, int first, int expected, std::string* why)
{
    int seen = -1;
    screenUntil(display, file, [&](const QImage& s) {
        seen = shownPicture(s, split.x, split.y, split.w, split.h, references, first, why);
        return seen == expected;
    });
    return seen;
}

// White in the middle band of the split `r`, where the split writes a
// message over its picture (the numbered pictures hold no white).
inline int whiteInTheMiddle(const QImage& shot, const Rect& r)
{
    int white = 0;
    for (int y = r.y + r.h * 2 / 5; y < r.y + r.h * 3 / 5; ++y)
        for (int x = r.x + r.w / 4; x < r.x + r.w * 3 / 4; ++x) {
            const QRgb c = shot.pixel(x, y);
            white += qRed(c) > 225 && qGreen(c) > 225 && qBlue(c) > 225 ? 1 : 0;
        }
    return white;
}

// Steps of split 0 of the program `app` on the display `x`/`display` over a
// track whose pictures the recorder counts from `firstNumber`.
struct SplitSteps {
    const Child& app;
    std::string x, display;
    Rect split;
    int firstNumber;

    int click(const char* button) const
    {
        Rect r{};
        return lastControl(app.output(), button, r) ? clickAt(x, r) : -1;
    }
    std::string tail() const
    {
        const std::string out = app.output();
        return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
    }
    // Clicks `button`, waits until split 0 stands on a picture again, and
    // checks that its label and its content (one of `references`, pictures
    // first, first + 1, ...) are picture `expected`; the screenshot to `file`.
    void stepTo(const char* button, int expected, const std::string& file, const std::vector<QImage>& references,
                int first) const
    {
        SCOPED_TRACE(std::string(button) + " to picture " + std::to_string(expected));
        const size_t mark = app.output().size();
        ASSERT_EQ(click(button), 0);
        ASSERT_TRUE(app.waitForOutput("MPEG: split 0 stands on picture ", 20000, mark)) << tail();
        // The screen follows the decoder's line: once it shows the picture,
        // the last line of the burst of repaints is written.
        std::string why;
        EXPECT_EQ(shownOnScreen(display, file, split, references, first, expected, &why), expected) << why;
        EXPECT_EQ(labelledPicture(app.output(), mark, firstNumber), expected) << tail();
    }
};

// The MD5 of each picture ffmpeg decodes from an elementary stream; what
// ffmpeg reports as errors goes to `errors` when given.
inline std::vector<std::string> pictureSums(const std::string& file, std::string* errors = nullptr)
{
    std::string out;
    std::vector<std::string> sums;
    const std::string said = file + ".errors";
    if (oxtest::runCommand("ffmpeg -v error -i '" + file + "' -f framemd5 - 2>'" + said + "'", &out) != 0)
        return sums;
    if (errors)
        *errors = oxtest::readFileString(said);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

// The number of pictures ffprobe counts in a stream.
inline int probedPictures(const std::string& file)
{
    std::string out;
    if (oxtest::runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" + file + "'",
                           &out) != 0)
        return -1;
    return std::atoi(out.c_str());
}

// The backup `written` (its GOPs copied to `copy`) holds the pictures of
// the track's stream `stream` (`count` of them) one after the other, its
// pictures `from` to `to` among them (whole GOPs around them), and ffmpeg
// decodes the whole copy without an error. `name` tells the backup.
inline void expectBackupPictures(const std::string& stream, int count, const std::string& written,
                                 const std::string& copy, int from, int to, const std::string& name)
{
    const std::vector<uint8_t> bytes = trackStream(written);
    ASSERT_FALSE(bytes.empty()) << name << ": " << written << " holds no GOP";
    oxtest::writeFile(copy, bytes);
    const std::vector<std::string> track = pictureSums(stream);
    std::string errors;
    const std::vector<std::string> copied = pictureSums(copy, &errors);
    EXPECT_EQ(errors, "") << name << ": ffmpeg decodes the copy with errors";
    ASSERT_EQ(track.size(), static_cast<size_t>(count));
    ASSERT_FALSE(copied.empty()) << name;
    EXPECT_EQ(probedPictures(copy), static_cast<int>(copied.size())) << name;
    const auto first = std::find(track.begin(), track.end(), copied.front());
    ASSERT_NE(first, track.end()) << name << ": the first picture is not the track's";
    const int start = static_cast<int>(first - track.begin());
    const int end = start + static_cast<int>(copied.size()) - 1;
    EXPECT_LE(start, from) << name;
    EXPECT_GE(end, to) << name << ": " << copied.size() << " pictures from " << start;
    EXPECT_LT(end - to, 12) << name << ": more than the GOP holding the last picture";
    for (size_t i = 0; i < copied.size() && start + i < track.size(); ++i)
        ASSERT_EQ(copied[i], track[static_cast<size_t>(start) + i]) << name << ": picture " << start + i;
}

// The backup sub-panel's dialogs on the display `x` ("DISPLAY=... ") of
// the program `app`.
struct BackupDialogs {
    const Child& app;
    std::string x;

    // Clicks `control` until the dialog titled `title` shows (a click that
    // only gives the main window back its focus opens nothing); empty when
    // it does not show.
    std::string open(const char* control, const char* title) const
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Rect r{};
            if (!lastControl(app.output(), control, r) || clickAt(x, r) != 0)
                return {};
            const std::string window = waitForWindow(x, "--name '^" + std::string(title) + "$'", 5);
            if (!window.empty())
                return window;
        }
        return {};
    }
    bool closed(const char* title) const
    {
        return waitWindowsGone(x, "--onlyvisible --name '^" + std::string(title) + "$'");
    }
    // DIR: the target `path`, typed into the file dialog.
    void chooseTarget(const std::string& path) const
    {
        const std::string window = open("Button TargetFolder", "Choose target");
        ASSERT_FALSE(window.empty()) << app.output();
        ASSERT_EQ(focusWindow(x, window), 0);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool key --delay 40 ctrl+a type --delay 20 '" + path + "'"), 0);
        // While the file name's completion list is open, Return only takes
        // the completion and a second Return accepts, as for a hand; the
        // second goes only after the whole wait, so it never reaches the
        // main window behind a dialog that was merely slow to close.
        bool done = false;
        for (int press = 0; press < 2 && !done; ++press) {
            ASSERT_EQ(oxtest::runCommand(x + "xdotool key Return"), 0);
            done = closed("Choose target");
        }
        ASSERT_TRUE(done) << path;
    }
    // T1 or T2: the time of day `time` (hh:mm:ss) on the track's day.
    void setTime(const char* button, const char* title, const std::string& time) const
    {
        const std::string window = open(button, title);
        ASSERT_FALSE(window.empty()) << app.output();
        ASSERT_EQ(focusWindow(x, window), 0);
        // Tab walks the date picker's three fields, then on to the time picker.
        ASSERT_EQ(oxtest::runCommand(x + "xdotool key --delay 80 Tab Tab Tab ctrl+a type --delay 80 " + time), 0);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool key Return"), 0);
        ASSERT_TRUE(closed(title)) << title << " refused " << time;
    }
};

} // namespace oxprog
