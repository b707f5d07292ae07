// Printing and exporting a split's picture through the main frame: commands
// 204 and 205, the print unit (split folder 32) filled as a decoder thread
// fills it, the save and print dialogs of a recording dialog host, and pages
// printed to PDF and rendered with pdftoppm.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QTimer>
#include <QPageSize>
#include <QPrinter>

#include <cctype>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "dialogs/PrintPage.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/data/Crc.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "support/TestSupport.h"
#include "tracks/records/PictureInfo.h"
#include "tests/app/SplitTreeSupport.h"

namespace print_picture_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// The split that the fixture fills and selects, so commands 204 and 205, which carry no split
// number, act on it.
constexpr int kSplit = 2;
constexpr const char* kExportFailed = "Export war nicht moeglich\nBitte nochmal versuchen";
constexpr const char* kWriteFailed = "Die Datei konnte nicht geschrieben werden.";

struct Box {
    std::string text, title;
    MsgIcon icon;
};

// Takes the place of the message presenter for as long as it lives: the constructor registers it
// and the destructor sets the presenter back to null. Messages are stored in the order shown and
// answered with OK at once, so no test waits for a user.
class Boxes : public IMessagePresenter {
public:
    Boxes() { setMessagePresenter(this); }
    ~Boxes() override { setMessagePresenter(nullptr); }
    MsgAnswer show(const std::string& text, const std::string& title, MsgButtons, MsgIcon icon) override
    {
        boxes.push_back({text, title, icon});
        return MsgAnswer::eOk;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> t;
        for (const Box& b : boxes)
            t.push_back(b.text);
        return t;
    }
    std::vector<Box> boxes;
};

// Answers the save dialog with a chosen file and the print dialog with a PDF
// file; records what was asked.
class Dialogs : public IDialogHost {
public:
    // The path is filled in even when the answer is cancel, so a caller that looked at the path
    // and not at the answer would be caught writing a file.
    int saveFile(const std::string& ext, const std::string& filter, std::string& path) override
    {
        saves.push_back(ext + " " + filter);
        path = savePath;
        return saveAnswer;
    }
    // Whatever the caller set up is replaced by A4 and PDF output, so no printer is needed and the
    // measurements of the page tests hold on any machine. This happens before the answer counts,
    // also for a cancelled dialog.
    int printSetup(QPrinter& printer) override
    {
        ++prints;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdfPath));
        printer.setPageSize(QPageSize(QPageSize::A4));
        return printAnswer;
    }
    std::vector<std::string> saves;
    std::string savePath;
    int saveAnswer = kDialogOk;
    std::string pdfPath;
    int prints = 0;
    int printAnswer = kDialogOk;
};

// A picture record with a version-0 header of camera 1 "Tor" and the given
// data bytes.
std::vector<uint8_t> pictureRecord(size_t dataBytes)
{
    // The record is a header of 512 bytes, a data length of four bytes and the data itself, so 600
    // data bytes make 1116 in all. The fill value 0x11 remains in the data part alone.
    std::vector<uint8_t> r(516 + dataBytes, 0x11);
    std::fill(r.begin(), r.begin() + 512, 0);
    r[1] = 8;
    r[3] = 5;
    r[4] = 6;
    r[5] = 124;
    r[38] = 119;
    r[48] = 0;
    const char name[] = "Tor";
    // Three letters are copied without a terminator; the zeros laid down in the header end the
    // name.
    std::memcpy(&r[50], name, 3);
    // The length is stored low byte first: 600 is 0x258 and becomes 58 02 00 00.
    for (int i = 0; i < 4; ++i)
        r[512 + size_t(i)] = uint8_t(dataBytes >> (8 * i));
    return r;
}

// The record as a version-1 header with the given flags byte and its CRC-16.
std::vector<uint8_t> version1Record(std::vector<uint8_t> r, uint8_t flags)
{
    // The record was passed by value, so the caller's version-0 record stays as it was and can be
    // reused with other flags.
    r[499] = flags;
    r[500] = 1;
    r[501] = 0;
    // The checksum covers bytes 0 to 501, so flags and version have to be in place before it is
    // computed. It is stored right behind them, low byte first.
    const uint16_t crc = CCrc16().compute(r.data(), 502);
    r[502] = uint8_t(crc);
    r[503] = uint8_t(crc >> 8);
    return r;
}

// Fills an output as a decoder thread does: a smooth 32-bit picture.
void fillOutput(CPictureOutput& out, int w, int h, uint32_t seed = 0)
{
    // Size, buffer and pixels change within one lock, so a reader that takes the lock meets the
    // old picture or the complete new one.
    out.lock(true);
    out.setSize(w, h, 32);
    out.setSourceSize(w, h, 32);
    ASSERT_TRUE(out.allocBuffer(4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are found through lineLength, since a row may take more bytes than its pixels
            // need.
            uint8_t* p = out.pixels() + y * out.lineLength() + x * 4;
            // Slow gradients lose little in JPEG, which the 40 dB limit of the file test depends
            // on. The last pixel of a 96 x 64 picture gets 40 + 23 = 63, 60 + 21 = 81 and 200 - 19
            // = 181. The fourth byte is left alone.
            p[0] = uint8_t(40 + (x + seed) / 4);
            p[1] = uint8_t(60 + y / 3);
            p[2] = uint8_t(200 - (x + y) / 8);
        }
    out.unlock(true);
}

// One colour over the whole picture.
void fillSolid(CPictureOutput& out, int w, int h, uint32_t rgb)
{
    out.lock(true);
    out.setSize(w, h, 32);
    out.setSourceSize(w, h, 32);
    ASSERT_TRUE(out.allocBuffer(4));
    // The colour is copied as it lies in memory, so on a little-endian machine 0x3060C0 becomes
    // the bytes C0 60 30 00, blue first.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(out.pixels() + y * out.lineLength() + x * 4, &rgb, 4);
    out.unlock(true);
}

// The order of the names is whatever the directory yields, so callers expect exactly one file and
// do not rely on a sequence.
std::vector<std::string> filesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// Signal-to-noise ratio in decibels; a must be at least as long as b. Equal data would divide by
// zero and gives 99 instead. An error of 1 in each byte gives about 48 dB, and 40 dB stands for a
// mean squared error of about 6.5. The bytes of a pass through uint8_t because char may be signed.
double psnr(const std::string& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(b.size())));
}

// A page rendered at 100 dpi (binary PPM).
struct Page {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Packs the pixel as 0xRRGGBB, the form in which the tests write their colours. Neither
    // accessor checks its range, so x and y must lie inside the page.
    uint32_t at(int x, int y) const
    {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // All three channels must be below 128. The picture colour 0x3060C0 has a blue of 192 and is
    // not dark, so a count of dark pixels finds lines and text but not the picture.
    bool dark(int x, int y) const
    {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return p[0] < 128 && p[1] < 128 && p[2] < 128;
    }
};

// Returns false when the tool fails, the header cannot be read or the pixel data has the wrong
// length, so a page that passes can be indexed over its full size.
bool renderPdf(const std::string& pdf, Page& page)
{
    const std::string out = pdf + ".ppm";
    // Without an output name pdftoppm writes the page to standard output. The 100 dpi must agree
    // with kPxPerMm, or every measured length is off.
    if (oxtest::runCommand("pdftoppm -r 100 -singlefile '" + pdf + "' > '" + out + "'") != 0)
        return false;
    const std::vector<uint8_t> file = oxtest::readFile(out);
    // "P6\n<w> <h>\n255\n"
    int maxValue = 0;
    // Filled by %n, which does not add to the result of sscanf; three numbers therefore make a
    // complete header.
    int consumed = 0;
    if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %d %d %d%n", &page.width, &page.height,
                    &maxValue, &consumed) != 3)
        return false;
    // One whitespace byte separates the header from the pixels. For a page of 827 x 1170 the
    // header text is 15 characters long, so the pixels begin at byte 16.
    page.rgb.assign(file.begin() + consumed + 1, file.end());
    return page.rgb.size() == size_t(page.width) * size_t(page.height) * 3;
}

// The bounding box of the pixels of one colour (±12 per channel).
struct Extent {
    // The start values lie outside any page, so the first matching pixel sets all four sides. If
    // no pixel matches, right stays -1, which the tests use as the sign that the colour was not
    // found.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Extent extentOf(const Page& page, uint32_t rgb)
{
    Extent e;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const uint32_t v = page.at(x, y);
            bool close = true;
            // Compares blue, green and red in turn. Against 0x3060C0 a pixel 0x3A60C0 is 10 off in
            // red and counts, while 0x3D60C0 is 13 off and does not.
            for (int s = 0; s < 24; s += 8)
                close = close && std::abs(int((v >> s) & 0xFF) - int((rgb >> s) & 0xFF)) <= 12;
            if (close) {
                e.left = std::min(e.left, x);
                e.top = std::min(e.top, y);
                e.right = std::max(e.right, x);
                e.bottom = std::max(e.bottom, y);
            }
        }
    return e;
}

// 100 pixels per inch of 25.4 mm are about 3.94 pixels per millimetre, so a picture 130 mm wide
// covers about 512 pixels.
constexpr double kPxPerMm = 100.0 / 25.4;

// "yyyy_mm_dd_hh_mm_ss_mmm.jpg": digits where the pattern has 9.
bool isStampName(const std::string& name)
{
    // Equal length is checked first, so the loop can index both strings. Digits are tested for
    // their kind and not their range: a month of 99 would pass.
    const std::string pattern = "9999_99_99_99_99_99_999.jpg";
    if (name.size() != pattern.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i])
            return false;
    return true;
}

// Connects a main frame with a split container, the print unit and the output of split 2, while
// dialogs and messages go to the recording classes above. A test starts with split 2 connected to
// the recorder Hall, showing a stored recorder picture, and with a user who holds both rights. The
// tests reach other situations by changing tree values before they send a command.
class Print : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The messages are checked in German.
        CTranslationTable::instance().load("Deutsch", nullptr);
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        {
            // The lock is held for the whole block, since the nodes are used through raw pointers
            // after they are created.
            Lock lock(CDataTree::instance());
            CDataTree& tree = CDataTree::instance();
            CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
            CTreeNode* entry = tree.createChild(list, "Hall");
            entry->findChild("Name")->setText("Hall");
            CTreeNode* items = entry->findChild("SearchItemList");
            // Gives id 7 the name Kasse, which the page test expects in front of the info text
            // with that id.
            CTreeNode* item = tree.createNumberedChild(items, 0);
            item->findChild("ID")->setInt(7);
            item->findChild("Name")->setText("Kasse");
            // A right is a child node of the list. Removing it from the list of the current user
            // is how a later test takes the right to print away.
            for (const char* l : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
                for (const char* right : {"Recht - Drucken", "Recht - In Datei exportieren"})
                    ASSERT_NE(tree.createChild(findNodeByPath(tree.root(), l), right), nullptr);
        }
        setDialogHost(&dialogs);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        frame->SetPrintPicture(&unit);
        splits.GetSplit(kSplit)->SetPicture(&splitPicture);
        splits.SelectSplit(kSplit);
        setI(SplitPath(kSplit, "State"), 1);
        setI(SplitPath(kSplit, "Mode"), 1);
        setText(SplitPath(kSplit, "Connection/Name"), "Hall");
        setRaw(SplitPath(kSplit, "View/Picture"), pictureRecord(600));
        setI(SplitPath(kSplit, "View/PictureMode"), 1);
        dialogs.pdfPath = dir.file("page.pdf");
    }
    void TearDown() override
    {
        // The frame goes while the splits and outputs it was given still exist. The dialog host is
        // unset before its object is destroyed with the fixture.
        frame.reset();
        setDialogHost(nullptr);
    }
    static void setI(const std::string& path, int64_t v) { ASSERT_TRUE(oxtest::SetTreeValue(path, v)) << path; }
    static void setText(const std::string& path, const char* text)
    {
        Lock lock(CDataTree::instance());
        CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
        // A path without a node fails the test and names the path. The assertion leaves this
        // helper only; the calling test goes on.
        ASSERT_NE(n, nullptr) << path;
        n->setText(text);
    }
    static void setRaw(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        Lock lock(CDataTree::instance());
        CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
        ASSERT_NE(n, nullptr) << path;
        n->setRaw(bytes.data(), int32_t(bytes.size()));
    }
    void autoExport(const std::string& path, int nameTemplate)
    {
        // With automatic export on, a picture goes straight into the folder under a generated name
        // and no save dialog opens. Callers pass the folder with a slash at its end.
        setI("Programm/Configuration/Export/ExportAuto", 1);
        setI("Programm/Configuration/Export/FileNameTemplate", nameTemplate);
        setText("Programm/Configuration/Export/ExportAutoPath", path.c_str());
    }
    // The decoder has put the requested picture into the print unit.
    void pictureArrives(int w = 64, int h = 48)
    {
        // Plays the decoder on the test's own thread: the unit is filled first, then the frame is
        // told directly, without waiting for a message.
        fillOutput(unit, w, h);
        frame->PrintOrExportPicture(kPrintUnitReady, 0);
    }

    oxtest::TempDir dir;
    CQtWindowPoster poster;
    Boxes boxes;
    Dialogs dialogs;
    // The pictures outlive the split windows, which let go of them last.
    CPictureOutput unit;
    CPictureOutput splitPicture;
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

TEST_F(Print, AutomaticExportNames)
{
    struct Case {
        const char* name;
        int kind;
        int nameTemplate;
        int state;
        const char* prefix;
    };
    // A local medium names the source by the last part of its path.
    setText(SplitPath(kSplit, "LocalMedium"), "C:\\Sicherung\\Band7");
    // Template 1 puts the source before the time stamp: the recorder name in state 1, or Band7
    // from the end of the medium's path in state 2. Template 0 leaves the stamp alone. An export
    // through the print unit gets no source name with either template.
    const Case cases[] = {
        {"split, template 1", kExportSplit, 1, 1, "Hall"},
        {"split, template 0", kExportSplit, 0, 1, ""},
        {"local medium, template 1", kExportSplit, 1, 2, "Band7"},
        {"local medium, template 0", kExportSplit, 0, 2, ""},
        {"print unit, template 1", kPrintUnitReady, 1, 1, ""},
        {"print unit, template 0", kPrintUnitReady, 0, 1, ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case lets the test expect exactly one file.
        oxtest::TempDir out;
        autoExport(out.path().string() + "/", c.nameTemplate);
        setI(SplitPath(kSplit, "State"), c.state);
        // Exporting a split uses its own output and finishes in one call. The way through the
        // print unit takes two steps: the command leaves a pending job, and the arriving picture
        // completes it.
        if (c.kind == kExportSplit) {
            fillOutput(splitPicture, 64, 48);
            frame->PrintOrExportPicture(kExportSplit, kSplit);
        } else {
            ASSERT_TRUE(frame->OnCommand(205));
            EXPECT_EQ(frame->printJob(), kPrintJobExporting) << c.name;
            pictureArrives();
        }
        EXPECT_EQ(frame->printJob(), kPrintJobIdle) << c.name;
        const std::vector<std::string> files = filesIn(out.path());
        ASSERT_EQ(files.size(), 1u) << c.name;
        const std::string& file = files[0];
        // An empty prefix matches any name, so in those cases an unwanted source name is found by
        // the stamp check on the rest.
        ASSERT_EQ(file.rfind(c.prefix, 0), 0u) << c.name << ": " << file;
        EXPECT_TRUE(isStampName(file.substr(std::strlen(c.prefix)))) << c.name << ": " << file;
        EXPECT_EQ(oxtest::readFile((out.path() / file).string()).at(0), 0xFF) << c.name;
    }
    EXPECT_TRUE(dialogs.saves.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Print, ExportRequestCopiesThePictureIntoThePrintUnit)
{
    setText(SplitPath(kSplit, "View/TrackName"), "Spur 9");
    // For a recorder picture the request copies the record, the names and the view settings of the
    // split into folder 32 and leaves command 3 there.
    ASSERT_TRUE(frame->OnCommand(205));
    EXPECT_EQ(TreeValue(SplitPath(32, "View/PictureMode")), 1);
    EXPECT_EQ(TreeValue(SplitPath(32, "View/InfoDisplay")), 1);
    EXPECT_EQ(TreeValue(SplitPath(32, "View/DecoderCommand")), 3);
    EXPECT_EQ(oxtest::TreeText(SplitPath(32, "View/TrackName")), "Spur 9");
    EXPECT_EQ(oxtest::TreeText(SplitPath(32, "Connection/Name")), "Hall");
    {
        Lock lock(CDataTree::instance());
        EXPECT_EQ(findNodeByPath(CDataTree::instance().root(), SplitPath(32, "View/Picture").c_str())->valueLength(),
                  516 + 600);
    }
    frame->PrintOrExportPicture(kExportSplit, 31); // a split without a picture ends the job

    // A stream split's decoder is asked to copy its picture for the export.
    setI(SplitPath(kSplit, "Connection/isH264"), 1);
    // In these tests false stands for an output that holds a picture; with true a request to print
    // a stream is refused.
    splitPicture.setBackgroundValid(false);
    // Clears the 3 left by the first request, so the last check can show that a stream request
    // leaves the command in folder 32 alone.
    setI(SplitPath(32, "View/DecoderCommand"), 0);
    ASSERT_TRUE(frame->OnCommand(205));
    EXPECT_EQ(frame->printJob(), kPrintJobExporting);
    // The command goes to the split's own decoder, with 32 as the folder that is to receive the
    // copy. Exporting uses 4 here, printing uses 5.
    EXPECT_EQ(TreeValue(SplitPath(kSplit, "View/DecoderCommand")), 4);
    EXPECT_EQ(TreeValue(SplitPath(kSplit, "View/DecoderComValue")), 32);
    EXPECT_EQ(TreeValue(SplitPath(32, "View/DecoderCommand")), 0);
}

TEST_F(Print, SavedFilesDecodeInFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg missing";
    struct Case {
        const char* file;
        bool jpeg;
    };
    // The extension chooses the format without regard to upper and lower case, and one that is not
    // jpg falls back to a bitmap, so e.png holds BMP data.
    const Case cases[] = {{"a.bmp", false}, {"b.jpg", true}, {"c.JPG", true}, {"d.Jpg", true}, {"e.png", false}};
    const int w = 96, h = 64;
    for (const Case& c : cases) {
        dialogs.savePath = dir.file(c.file);
        fillOutput(splitPicture, w, h);
        frame->PrintOrExportPicture(kExportSplit, kSplit);
        const std::vector<uint8_t> bytes = oxtest::readFile(dialogs.savePath);
        ASSERT_GT(bytes.size(), 2u) << c.file;
        EXPECT_EQ(bytes[0] == 0xFF && bytes[1] == 0xD8, c.jpeg) << c.file;
        EXPECT_EQ(bytes[0] == 'B' && bytes[1] == 'M', !c.jpeg) << c.file;
        std::string raw;
        // The input format is named explicitly because the extension may not match the content, as
        // with e.png. The output bgr24 has the byte order of the picture buffer, so both can be
        // compared byte by byte.
        ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -f " + std::string(c.jpeg ? "jpeg_pipe" : "bmp_pipe") + " -i '" +
                                         dialogs.savePath + "' -f rawvideo -pix_fmt bgr24 -",
                                     &raw),
                  0)
            << c.file;
        ASSERT_EQ(raw.size(), size_t(w * h * 3)) << c.file;
        std::vector<uint8_t> expected;
        // Takes three of the four bytes of each pixel, top row first. Any padding at the end of a
        // row is skipped, as the decoded data has none.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    expected.push_back(splitPicture.pixels()[y * splitPicture.lineLength() + x * 4 + k]);
        // JPEG loses detail and is held to a limit; a bitmap must come back exactly.
        if (c.jpeg)
            EXPECT_GE(psnr(raw, expected), 40.0) << c.file;
        else
            EXPECT_EQ(std::memcmp(raw.data(), expected.data(), expected.size()), 0) << c.file;
    }
    EXPECT_EQ(dialogs.saves.size(), std::size(cases));
    EXPECT_EQ(dialogs.saves[0], "bmp Bitmap|*.bmp|JPEG|*.jpg||");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Print, JobStatesAndTheirMessages)
{
    // A second request before the picture arrived.
    ASSERT_TRUE(frame->OnCommand(204));
    EXPECT_EQ(frame->printJob(), kPrintJobPrinting);
    // While a print is pending both commands are refused, each with its own message, and the
    // message names the job that is running, not the one asked for.
    frame->OnCommand(205);
    frame->OnCommand(204);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Es ist gerade ein Druckauftrag in bearbeitung.\nBitte warten sie bis der Druckauftrag ausgefuehrt ist.");
    EXPECT_EQ(boxes.boxes[0].title, "Fehler");
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::eError);
    // The print dialog is cancelled: the job ends.
    dialogs.printAnswer = kDialogCancel;
    pictureArrives();
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);
    // A picture that comes while no job is pending does nothing.
    pictureArrives();
    // The one dialog is the cancelled one. The second picture met no job and opened none.
    EXPECT_EQ(dialogs.prints, 1);

    boxes.boxes.clear();
    ASSERT_TRUE(frame->OnCommand(205));
    frame->OnCommand(205);
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Es ist gerade ein Bild Export in bearbeitung.\nBitte warten "
                                                      "sie bis der Bild Export ausgefuehrt ist."});
    // The copy mark: the decoder could not copy the picture.
    unit.lock(true);
    // Set under the lock, as the other fields of the output are, since a decoder thread may use it
    // at the same time.
    unit.copyFailed = 1;
    unit.unlock(true);
    frame->PrintOrExportPicture(kPrintUnitReady, 0);
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);
    // The frame clears the mark when it reports it; otherwise the next picture would be reported
    // as failed too.
    EXPECT_EQ(unit.copyFailed, 0);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    // The box at index 0 is the refusal of the second export request.
    EXPECT_EQ(boxes.boxes[1].text, kExportFailed);
    EXPECT_EQ(boxes.boxes[1].title, "Fehler");

    // A failed write.
    dialogs.savePath = dir.file("missing/x.bmp");
    // The folder in the chosen path was not created, so the file cannot be opened. The job must
    // still end, or later requests would be refused as busy.
    fillOutput(splitPicture, 32, 32);
    frame->PrintOrExportPicture(kExportSplit, kSplit);
    EXPECT_EQ(boxes.boxes.back().text, kWriteFailed);
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);
    // A cancelled save dialog ends the job without a message.
    const size_t before = boxes.boxes.size();
    dialogs.saveAnswer = kDialogCancel;
    frame->PrintOrExportPicture(kExportSplit, kSplit);
    EXPECT_EQ(boxes.boxes.size(), before);
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);
}

TEST_F(Print, RequestsThatAreRefusedSilently)
{
    struct Case {
        const char* name;
        int state, isMpeg, isMpeg4, pictureMode, operationMode;
        bool backgroundValid;
        int job; // after command 204
    };
    // A recorder picture prints whatever the background flag says, while a stream needs false.
    // Picture mode 5 and the picture processing mode refuse it. The rows in state 3 mark the
    // stream through the Zentrix node, the others through the connection node.
    const Case cases[] = {
        {"recorder picture", 1, 0, 0, 1, 0, true, kPrintJobPrinting},
        {"error information", 1, 0, 0, 5, 0, true, kPrintJobIdle},
        {"picture processing", 1, 0, 0, 1, kModePictureProcessing, true, kPrintJobIdle},
        {"stream without a picture", 1, 1, 0, 1, 0, true, kPrintJobIdle},
        {"stream with a picture", 1, 1, 0, 1, 0, false, kPrintJobPrinting},
        {"Zentrix MPEG-4 without a picture", 3, 0, 1, 1, 0, true, kPrintJobIdle},
        {"Zentrix MPEG-4 with a picture", 3, 0, 1, 1, 0, false, kPrintJobPrinting},
    };
    for (const Case& c : cases) {
        // The split's output holds no picture: printing it ends the job.
        frame->PrintOrExportPicture(kPrintSplit, kSplit);
        ASSERT_EQ(frame->printJob(), kPrintJobIdle) << c.name;
        setI(SplitPath(kSplit, "State"), c.state);
        setI(SplitPath(kSplit, "Connection/isMPEG"), c.isMpeg);
        setI(SplitPath(kSplit, "Zentrix/isMpeg4"), c.isMpeg4);
        setI(SplitPath(kSplit, "View/PictureMode"), c.pictureMode);
        // Reset in each round, so a 5 found afterwards comes from this request and not from an
        // earlier row.
        setI(SplitPath(kSplit, "View/DecoderCommand"), 0);
        splits.GetSplit(kSplit)->operationMode = c.operationMode;
        splitPicture.setBackgroundValid(c.backgroundValid);
        ASSERT_TRUE(frame->OnCommand(204));
        EXPECT_EQ(frame->printJob(), c.job) << c.name;
        const bool stream = c.isMpeg || c.isMpeg4;
        // A refused stream sends no command worth checking. The job is used as a truth value here,
        // which relies on the idle state being zero.
        if (stream && c.job) {
            EXPECT_EQ(TreeValue(SplitPath(kSplit, "View/DecoderCommand")), 5) << c.name;
            EXPECT_EQ(TreeValue(SplitPath(kSplit, "View/DecoderComValue")), 32) << c.name;
        }
    }
    splits.GetSplit(kSplit)->operationMode = 0;
    EXPECT_TRUE(boxes.boxes.empty());

    // Without the right, 204 does nothing; 205 needs none.
    frame->PrintOrExportPicture(kPrintSplit, kSplit);
    // The split prints that ended the jobs found no picture and stopped before the print dialog.
    EXPECT_EQ(dialogs.prints, 0);
    {
        Lock lock(CDataTree::instance());
        CTreeNode* rights = findNodeByPath(CDataTree::instance().root(), "Runtime/CurrentUser/RightsList");
        rights->removeChildByName("Recht - Drucken");
    }
    // The last row left the split in state 3. It goes back to a plain recorder picture, so the
    // missing right is the one reason left for a refusal.
    setI(SplitPath(kSplit, "State"), 1);
    setI(SplitPath(kSplit, "Connection/isMPEG"), 0);
    // The command counts as handled even when no job starts, so the return value does not tell
    // whether something will be printed.
    ASSERT_TRUE(frame->OnCommand(204));
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);
    ASSERT_TRUE(frame->OnCommand(205));
    EXPECT_EQ(frame->printJob(), kPrintJobExporting);
}

TEST_F(Print, PageLayoutOnPdf)
{
    if (!oxtest::haveProgram("pdftoppm"))
        OXTEST_MISSING() << "pdftoppm missing";
    struct Case {
        const char* name;
        int infoTexts;
    };
    // A stream split: the print takes the picture information of the print
    // unit's output, as the decoder wrote it.
    setI(SplitPath(kSplit, "Connection/isMPEG"), 1);
    splitPicture.setBackgroundValid(false);
    const std::vector<uint8_t> record = pictureRecord(600);
    for (const Case& c : {Case{"no info texts", 0}, Case{"two info texts", 2}}) {
        ASSERT_TRUE(frame->OnCommand(204));
        ASSERT_EQ(frame->printJob(), kPrintJobPrinting);
        // 200 x 150 has the 4:3 shape of the picture area, so it fills the full width of 130 mm
        // and is 97.5 mm high.
        fillSolid(unit, 200, 150, 0x3060C0);
        unit.lock(true);
        ASSERT_EQ(unit.pictureInfo.parse(record.data(), record.size()), kPictureParsed);
        // Set after the parse, so the parse cannot overwrite it. The page has to show it behind
        // Seriennummer.
        unit.pictureInfo.deviceName = "SN4711";
        if (c.infoTexts) {
            unit.pictureInfo.infoTexts = {{7, "Bon 12"}, {8, "Ware"}};
            // Changes the mark on the page from Original to the word for a modified picture.
            unit.pictureInfo.setModified(true);
        }
        unit.unlock(true);
        // Without this a print that wrote nothing would be hidden by the page of the round before.
        std::filesystem::remove(dialogs.pdfPath);
        frame->PrintOrExportPicture(kPrintUnitReady, 0);
        EXPECT_EQ(frame->printJob(), kPrintJobIdle);
        Page page;
        ASSERT_TRUE(renderPdf(dialogs.pdfPath, page)) << c.name;
        const Extent e = extentOf(page, 0x3060C0);
        ASSERT_GE(e.right, 0) << c.name;
        // Both sides of the extent are included, hence the added 1.
        const double wMm = (e.right - e.left + 1) / kPxPerMm;
        const double hMm = (e.bottom - e.top + 1) / kPxPerMm;
        EXPECT_NEAR(wMm, 130.0, 1.0) << c.name;
        EXPECT_NEAR(hMm, 97.5, 1.0) << c.name;
        EXPECT_NEAR((e.left + e.right + 1) / 2.0 / kPxPerMm, page.width / 2.0 / kPxPerMm, 1.0) << c.name;
        // The layout is a square of 130 mm in the middle of the page with the picture at its top,
        // so the page's middle lies 65 mm below the picture's upper edge.
        const double boxTopMm = e.top / kPxPerMm;
        EXPECT_NEAR(boxTopMm + 65.0, page.height / 2.0 / kPxPerMm, 1.0) << c.name;
        // The table below the picture: rows 1 and 2, then the info box of
        // one line plus one per info text.
        const double lineMm = 130.0 / 48.0;
        // The lower quarter of the square, 32.5 mm, holds 12 lines of about 2.7 mm. The scan
        // follows a column just inside the picture's left side, where the frame of the table runs,
        // and keeps the last dark row. Three lines give about 8.1 mm, and two info texts raise
        // this to five lines and 13.5 mm.
        int lowest = -1;
        for (int y = e.bottom + 1; y < page.height; ++y)
            if (page.dark(e.left + 1, y))
                lowest = y;
        EXPECT_NEAR((lowest - e.bottom) / kPxPerMm, (3 + c.infoTexts) * lineMm, 0.8) << c.name;
        // Nothing but the table lies below the picture.
        for (int y = lowest + 2; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                ASSERT_FALSE(page.dark(x, y)) << c.name << " " << x << "," << y;
        std::string text;
        ASSERT_EQ(oxtest::runCommand("pdftotext -raw '" + dialogs.pdfPath + "' -", &text), 0);
        for (const char* s : {"Name:", "Hall", "Seriennummer:", "SN4711", "Kamera:", "Tor", "Datum:", "Uhrzeit:",
                              "Info:", c.infoTexts ? "Modi" : "Original"}) // "fi" may come as a ligature
            EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s << "\n" << text;
        // The text with id 7 is printed with the item name from the recorder's list, so Kasse and
        // Bon 12 appear together.
        EXPECT_EQ(text.find("Kasse Bon 12") != std::string::npos, c.infoTexts != 0) << c.name << "\n" << text;
        if (!c.infoTexts) {
            // The info box holds "Info:" alone; the mark is drawn after it.
            const size_t info = text.find("Info:");
            const size_t mark = text.find("Original");
            ASSERT_LT(info, mark) << text;
            // Skips the five characters of the label; what remains up to the mark may be blanks
            // and line ends, but no text.
            const std::string between = text.substr(info + 5, mark - info - 5);
            EXPECT_EQ(between.find_first_not_of(" \n\f"), std::string::npos) << "[" << between << "]";
        }
        std::string info;
        ASSERT_EQ(oxtest::runCommand("pdfinfo '" + dialogs.pdfPath + "'", &info), 0);
        EXPECT_NE(info.find("Oxlen Druckauftrag"), std::string::npos) << info;
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// The labels, the document name and the messages are translated.
TEST_F(Print, PageAndMessagesInTheChosenLanguage)
{
    if (!oxtest::haveProgram("pdftoppm"))
        OXTEST_MISSING() << "pdftoppm missing";
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    setI(SplitPath(kSplit, "Connection/isMPEG"), 1);
    splitPicture.setBackgroundValid(false);
    const std::vector<uint8_t> record = pictureRecord(600);
    ASSERT_TRUE(frame->OnCommand(204));
    fillSolid(unit, 200, 150, 0x3060C0);
    unit.lock(true);
    ASSERT_EQ(unit.pictureInfo.parse(record.data(), record.size()), kPictureParsed);
    unit.pictureInfo.setModified(true);
    unit.unlock(true);
    frame->PrintOrExportPicture(kPrintUnitReady, 0);
    std::string text;
    // The results are collected first and judged after the German table is loaded again. The table
    // is a singleton, and a fatal check at this point would leave it in English.
    const bool rendered = oxtest::runCommand("pdftotext -raw '" + dialogs.pdfPath + "' -", &text) == 0;
    std::string info;
    oxtest::runCommand("pdfinfo '" + dialogs.pdfPath + "'", &info);
    // A recorder picture whose stored record is too short refuses the print.
    setI(SplitPath(kSplit, "Connection/isMPEG"), 0);
    setRaw(SplitPath(kSplit, "View/Picture"), std::vector<uint8_t>(512, 0));
    ASSERT_TRUE(frame->OnCommand(204));
    frame->PrintOrExportPicture(kPrintUnitReady, 0);
    const std::vector<Box> shown = boxes.boxes;
    CTranslationTable::instance().load("Deutsch", nullptr);

    ASSERT_TRUE(rendered);
    for (const char* s : {"Name:", "Serial number:", "Camera:", "Date:", "Time:", "Info:", "Modi"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    // Finding the English labels is not enough: a page that mixed both languages would pass
    // without this loop.
    for (const char* s : {"Seriennummer:", "Kamera:", "Datum:", "Uhrzeit:"})
        EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_NE(info.find("Oxlen print job"), std::string::npos) << info;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "No valid picture to print!");
    EXPECT_EQ(shown[0].title, "Error");
}

TEST_F(Print, StoredRecordOfHeaderSizeRefusesToPrint)
{
    struct Case {
        size_t bytes;
        bool prints;
    };
    // The limit is more than a header: 513 bytes print, 512 and 0 do not. The data behind the
    // header is not needed for the pixels, which come from the print unit.
    for (const Case c : {Case{512, false}, Case{513, true}, Case{0, false}}) {
        boxes.boxes.clear();
        dialogs.prints = 0;
        ASSERT_TRUE(frame->OnCommand(204));
        std::vector<uint8_t> record = pictureRecord(600);
        record.resize(c.bytes);
        // Written after the command, because the command copies the split's full record into this
        // node and would undo the shortened one.
        setRaw(SplitPath(32, "View/Picture"), record);
        fillOutput(unit, 32, 32);
        frame->PrintOrExportPicture(kPrintUnitReady, 0);
        EXPECT_EQ(frame->printJob(), kPrintJobIdle);
        EXPECT_EQ(dialogs.prints, c.prints ? 1 : 0) << c.bytes;
        if (!c.prints) {
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.bytes;
            EXPECT_EQ(boxes.boxes[0].text, "Kein gueltiges Bild zum drucken!");
        }
    }
}

// Bit 2 of a version-1 header's flags asks for a page without the table, for
// one print: the picture's own information is cleared by it.
TEST_F(Print, PictureCanAskForAPageWithoutTheTable)
{
    if (!oxtest::haveProgram("pdftoppm"))
        OXTEST_MISSING() << "pdftoppm missing";
    constexpr uint32_t kColour = 0x3060C0;
    const std::vector<uint8_t> plain = pictureRecord(600);
    struct Case {
        const char* name;
        int kind;
        bool stream;
        uint8_t flags;
        bool table;
    };
    // Bit 2 has the value 4. 0xFF contains it and 0xFB is the same byte without it, so the pair
    // shows that the other bits have no influence on the table.
    const Case cases[] = {
        {"recorder picture, flags 4", kPrintUnitReady, false, 4, false},
        {"recorder picture, flags 1", kPrintUnitReady, false, 1, true},
        {"stream picture, flags 4", kPrintUnitReady, true, 4, false},
        {"split picture, flags 0xFF", kPrintSplit, false, 0xFF, false},
        {"split picture, flags 0xFB", kPrintSplit, false, 0xFB, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> record = version1Record(plain, c.flags);
        // The record goes both into the tree and, below, into the output. A recorder picture is
        // printed with the information of the record, a stream or split picture with that of its
        // output.
        setRaw(SplitPath(kSplit, "View/Picture"), record);
        setI(SplitPath(kSplit, "Connection/isMPEG"), c.stream ? 1 : 0);
        splitPicture.setBackgroundValid(false);
        // A split print reads the split's own output; the other rows print from the unit.
        CPictureOutput& source = c.kind == kPrintSplit ? splitPicture : unit;
        fillSolid(source, 200, 150, kColour);
        source.lock(true);
        ASSERT_EQ(source.pictureInfo.parse(record.data(), record.size()), kPictureParsed) << c.name;
        ASSERT_EQ(source.pictureInfo.suppressPrintTable, !c.table) << c.name;
        source.unlock(true);
        // Printed twice: the second page of the same picture has its table.
        for (const bool again : {false, true}) {
            std::filesystem::remove(dialogs.pdfPath);
            // Only the print unit needs a pending job. A split print runs at once.
            if (c.kind == kPrintUnitReady) {
                ASSERT_TRUE(frame->OnCommand(204));
            }
            frame->PrintOrExportPicture(c.kind, kSplit);
            ASSERT_EQ(frame->printJob(), kPrintJobIdle) << c.name;
            // The wish is used up by the print, so it cannot suppress the table of a later one.
            EXPECT_FALSE(source.pictureInfo.suppressPrintTable) << c.name;
            // A recorder picture is read again from the print unit's record,
            // which asks again.
            const bool table = c.table || (again && (c.stream || c.kind == kPrintSplit));
            Page page;
            ASSERT_TRUE(renderPdf(dialogs.pdfPath, page)) << c.name;
            const Extent e = extentOf(page, kColour);
            ASSERT_GE(e.right, 0) << c.name;
            EXPECT_NEAR((e.bottom - e.top + 1) / kPxPerMm, 97.5, 1.0) << c.name;
            int dark = 0;
            // Starts two rows below the picture, so a blended edge row is not counted as part of a
            // table.
            for (int y = e.bottom + 2; y < page.height; ++y)
                for (int x = 0; x < page.width; ++x)
                    dark += page.dark(x, y) ? 1 : 0;
            // With flags 4 a stream picture gets no table on the first page and one on the second;
            // the recorder picture gets none on either.
            EXPECT_EQ(dark > 0, table) << c.name << (again ? ", again" : "");
            std::string text;
            ASSERT_EQ(oxtest::runCommand("pdftotext -raw '" + dialogs.pdfPath + "' -", &text), 0);
            for (const char* label : {"Name:", "Kamera:", "Info:"})
                EXPECT_EQ(text.find(label) != std::string::npos, table)
                    << c.name << (again ? ", again: " : ": ") << label << "\n" << text;
        }
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Print, ZentrixPicturesGoTheDirectPath)
{
    // In state 3 without MPEG-4 no decoder takes part: the commands work on the split's RGB buffer
    // at once, and no job remains pending.
    setI(SplitPath(kSplit, "State"), 3);
    setI(SplitPath(kSplit, "Zentrix/isMpeg4"), 0);
    // Without a picture.
    ASSERT_TRUE(frame->OnCommand(205));
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Kein gueltiges Bild zum drucken gefunden."});
    // A CIF picture: top half one colour, bottom half another.
    splitPicture.lock(true);
    splitPicture.allocRgbBuffer(352, 288);
    auto* rgb = reinterpret_cast<uint32_t*>(splitPicture.getRgbBuffer());
    // The first 144 of 288 rows get the first colour. The buffer begins with the top row, so a
    // picture turned upside down would swap the two.
    for (int i = 0; i < 352 * 288; ++i)
        rgb[i] = i < 352 * 144 ? 0xC03020 : 0x20A040;
    splitPicture.unlock(true);

    dialogs.savePath = dir.file("cif.bmp");
    ASSERT_TRUE(frame->OnCommand(205));
    // This path offers the bitmap format alone.
    EXPECT_EQ(dialogs.saves.back(), "bmp Bitmap|*.bmp||");
    const std::vector<uint8_t> bmp = oxtest::readFile(dialogs.savePath);
    // The two headers of a bitmap take 54 bytes, so anything longer has pixel data.
    ASSERT_GT(bmp.size(), 54u);
    // Width and height stand at bytes 18 and 22, low byte first. 352 is 0x160 and is stored as 60
    // 01, so two bytes are enough for both.
    EXPECT_EQ(bmp[18] | bmp[19] << 8, 352);
    EXPECT_EQ(bmp[22] | bmp[23] << 8, 288);
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);

    if (!oxtest::haveProgram("pdftoppm"))
        OXTEST_MISSING() << "pdftoppm missing";
    ASSERT_TRUE(frame->OnCommand(204));
    Page page;
    ASSERT_TRUE(renderPdf(dialogs.pdfPath, page));
    const Extent top = extentOf(page, 0xC03020);
    const Extent bottom = extentOf(page, 0x20A040);
    ASSERT_GE(top.right, 0);
    ASSERT_GE(bottom.right, 0);
    EXPECT_LT(top.bottom, bottom.top); // upright
    // The height is that of the 4:3 area, not the 106.4 mm that 352 x 288 would take at a width of
    // 130 mm.
    EXPECT_NEAR((bottom.bottom - top.top + 1) / kPxPerMm, 97.5, 1.0);
    // No table.
    for (int y = bottom.bottom + 2; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            ASSERT_FALSE(page.dark(x, y)) << x << "," << y;
    // The single box is the one from the start, when there was no picture.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST(PrintPageLayout, GeometryOfTheBoxAndTheTable)
{
    // An A4 page at 600 dpi: 4960 x 7016 units.
    const PrintPageLayout l = LayoutPrintPage(4960, 7016, 210.0, 297.0, 2);
    // Each direction has its own scale: 130 * 4960 / 210 is 3070.48 and 130 * 7016 / 297 is
    // 3070.98, which round to 3070 and 3071.
    const int32_t kx = 3070; // 130 mm across
    const int32_t k = 3071;  // 130 mm down
    // With integer division the box runs from 945 to 4015 across and from 1972 to 5043 down.
    EXPECT_EQ(l.box, (PrintBox{(4960 - kx) / 2, (7016 - k) / 2, (4960 - kx) / 2 + kx, (7016 - k) / 2 + k}));
    EXPECT_EQ(l.picture.top, l.box.top);
    // 3071 * 3 / 4 is 2303. The remaining 768 units make 12 lines of 64, and nine tenths of a
    // line, 57.6, round to a font height of 58.
    EXPECT_EQ(l.picture.height(), k * 3 / 4);
    EXPECT_EQ(l.lineHeight, (k - k * 3 / 4) / 12);
    EXPECT_EQ(l.fontHeight, int32_t(std::lround(0.9 * l.lineHeight)));
    const int32_t w = l.picture.width();
    EXPECT_EQ(l.name.right - l.name.left, w / 4);
    EXPECT_EQ(l.serial.left, l.name.right);
    EXPECT_EQ(l.camera.left, l.picture.left + w / 2);
    EXPECT_EQ(l.date.top, l.name.bottom);
    EXPECT_EQ(l.info.top, l.date.bottom);
    // One line plus one for each of the two info texts passed in: 3 * 64 = 192.
    EXPECT_EQ(l.info.height(), 3 * l.lineHeight);
    EXPECT_EQ(l.info.right, l.picture.left + w * 5 / 6);
    EXPECT_EQ(l.mark.height(), l.lineHeight);
    EXPECT_EQ(l.mark.right, l.picture.right);
    // A page without size gives nothing.
    EXPECT_EQ(LayoutPrintPage(0, 100, 210, 297, 0).lineHeight, 0);
}

// The decoder thread writes the print unit's output under its lock; the
// export of kind 0 waits for it and takes the whole new picture.
TEST_F(Print, PrintUnitIsLockedWhileItsPictureIsWritten)
{
    oxtest::TempDir out;
    autoExport(out.path().string() + "/", 0);
    // The old picture is black and the new one white, so an export that came too early shows in
    // the grey values.
    fillSolid(unit, 64, 48, 0x000000);
    ASSERT_TRUE(frame->OnCommand(205));
    std::atomic<bool> holding{false};
    std::thread decoder([&] {
        unit.lock(true);
        holding = true;
        // Holds the lock for a while before the first pixel changes. An export that did not wait
        // for it would read the black picture in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t white = 0xFFFFFF;
                std::memcpy(unit.pixels() + y * unit.lineLength() + x * 4, &white, 4);
            }
        unit.unlock(true);
    });
    // Waits until the other thread owns the lock; otherwise the export could lock first and
    // rightly take the old picture.
    while (!holding)
        std::this_thread::yield();
    frame->PrintOrExportPicture(kPrintUnitReady, 0);
    decoder.join();
    const std::vector<std::string> files = filesIn(out.path());
    ASSERT_EQ(files.size(), 1u);
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg missing";
    std::string raw;
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -i '" + (out.path() / files[0]).string() +
                                     "' -f rawvideo -pix_fmt gray -",
                                 &raw),
              0);
    ASSERT_EQ(raw.size(), 64u * 48u);
    // JPEG may miss pure white by a little, hence 250. One black or half-written row would fall
    // far below it.
    for (char c : raw)
        ASSERT_GE(uint8_t(c), 250);
}

TEST(PrintDialogs, SaveDialogAddsTheDefaultExtension)
{
    oxtest::TempDir dir;
    struct Case {
        const char* typed;
        bool accept;
        int result;
        const char* path;
    };
    const Case cases[] = {
        {"shot", true, kDialogOk, "shot.bmp"},
        {"shot.jpg", true, kDialogOk, "shot.jpg"},
        {"shot", false, kDialogCancel, ""},
    };
    for (const Case& c : cases) {
        QStringList filters;
        // The dialog blocks its caller, so the test acts from a timer that fires inside the
        // dialog's own event loop, when it is the active modal window.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            filters = dialog->nameFilters();
            dialog->selectFile(QString::fromStdString(dir.file(c.typed)));
            // accept is protected in QFileDialog and is therefore called by name through the
            // meta-object system; reject can be called directly.
            if (c.accept)
                QMetaObject::invokeMethod(dialog, "accept");
            else
                dialog->reject();
        });
        std::string path;
        EXPECT_EQ(RunSaveFileDialog(nullptr, "bmp", "Bitmap|*.bmp|JPEG|*.jpg||", path), c.result) << c.typed;
        // A name without an extension gets the default one, shot.jpg keeps its own, and after a
        // cancel the path stays empty.
        EXPECT_EQ(path, c.accept ? dir.file(c.path) : "") << c.typed;
        EXPECT_EQ(filters, (QStringList{"Bitmap (*.bmp)", "JPEG (*.jpg)"}));
    }
}

TEST(PrintDialogs, PrintDialogAnswers)
{
    const bool noPrinter = QPrinterInfo::availablePrinterNames().isEmpty();
    for (const bool accept : {true, false}) {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // Printing to a file is offered only where no printer is.
            EXPECT_EQ(dialog->testOption(QAbstractPrintDialog::PrintToFile), noPrinter);
            EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintPageRange));
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        // A new printer for each round, so settings made by the accepted dialog do not reach the
        // cancelled one.
        QPrinter printer;
        EXPECT_EQ(RunPrintDialog(nullptr, printer), accept ? kDialogOk : kDialogCancel);
    }
}

// Where no printer exists the print dialog prints to a PDF file in the data
// folder, and the page lands there.
TEST(PrintDialogs, WithoutAPrinterThePagePrintsToAPdfFile)
{
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has a printer";
    // Points the data folder to a temporary place, so the PDF does not land among the user's own
    // files.
    oxtest::ScopedDataHome data;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->accept();
    });
    QPrinter printer(QPrinter::HighResolution);
    ASSERT_EQ(RunPrintDialog(nullptr, printer), kDialogOk);
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    const std::string pdf = (data.path() / "Oxlen.pdf").string();
    EXPECT_EQ(printer.outputFileName().toStdString(), pdf);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(PrintPicturePage(printer, picture, nullptr));
    // A PDF file begins with these five characters, so a page was written and not just an empty
    // file created.
    EXPECT_EQ(oxtest::readFileString(pdf).substr(0, 5), "%PDF-");
}

// A page printed to a PDF file on a disk that fills up: false, and no cut
// file under the chosen name or a temporary one. Printed whole, the file is
// the user's alone and opens in pdfinfo.
TEST(PrintDialogs, APageToAFullDiskLeavesNoCutPdf)
{
    oxtest::TempDir dir;
    const std::string pdf = dir.file("page.pdf");
    QImage picture(640, 480, QImage::Format_RGB32);
    // A busy pattern that compresses badly, so the PDF grows well beyond the limit set below.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y * 13) & 0xFF, (x * x + y) & 0xFF, (x ^ y) & 0xFF));
    // Each run builds its own printer, so the second print takes nothing over from the failed one.
    auto print = [&] {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return PrintPicturePage(printer, picture, nullptr);
    };
    // The size limit stands for the full disk. The result is 1 for a print that claims success, so
    // 0 means that the failure was reported.
    EXPECT_EQ(oxtest::runWithFileSizeLimit(16 * 1024, [&] { return print() ? 1 : 0; }), 0);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_FALSE(std::filesystem::exists(pdf + ".tmp"));
    ASSERT_TRUE(print());
    // Shows that the whole file is larger than the limit, so the first print really did run into
    // it.
    EXPECT_GT(std::filesystem::file_size(pdf), 16u * 1024);
    EXPECT_EQ(std::filesystem::status(pdf).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (oxtest::haveProgram("pdfinfo")) {
        std::string out;
        EXPECT_EQ(oxtest::runCommand("pdfinfo '" + pdf + "' 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("Pages:"), std::string::npos) << out;
    }
}

// The decoder thread fills the print unit and tells its sink; the frame's
// message does the rest on the GUI thread.
TEST_F(Print, PrintUnitPictureReachesTheFrameThroughItsMessage)
{
    oxtest::TempDir out;
    autoExport(out.path().string() + "/", 1);
    ASSERT_TRUE(frame->OnCommand(205));
    std::thread decoder([&] {
        fillOutput(unit, 40, 30);
        // The sink is read under the lock but called after the unlock, so the notification does
        // not run while this thread holds the output.
        unit.lock(true);
        IPictureSink* sink = unit.eventSink();
        unit.unlock(true);
        ASSERT_NE(sink, nullptr);
        sink->newPicture();
    });
    decoder.join();
    // The thread has ended, but its message is handled only when events are processed here. The
    // loop stops as soon as the job is idle and gives up after 100 rounds of 5 ms, about half a
    // second.
    for (int i = 0; i < 100 && frame->printJob() != kPrintJobIdle; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(frame->printJob(), kPrintJobIdle);
    EXPECT_EQ(filesIn(out.path()).size(), 1u);
}

}  // namespace print_picture_test
