// Split status pages: the "EGFX" bytes of message and progress pages,
// transfer rates, backup times and sizes, and the direct-access folder.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/files/ResourceTable.h"
#include "core/services/ApplicationServices.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/status/SplitStatusObserver.h"
#include "platform/kernel/Mutex.h"
#include "render/codec/InfoOverlay.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"
#include "tracks/records/PictureInfo.h"
#include "support/TestSupport.h"

namespace split_status_observer_test {

namespace {

using Bytes = std::vector<uint8_t>;
using TreeLock = oxp::ScopedLock<CDataTree>;

// The page written with its own writer: little-endian words, chunks
// {tag, length, data} behind "EGFX" and the length of all of them.
struct Page {
    // Holds the chunks only; bytes() puts the header in front, so a test can go on adding chunks
    // until it compares.
    Bytes chunks;
    // Shifts out the lowest byte first, so the result is the same on any host: 10 becomes 0A 00 00
    // 00.
    void u32(Bytes& b, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The length counts the data alone, not the 8 bytes of tag and length. texts() steps through a
    // page by the same rule.
    void chunk(uint32_t tag, const Bytes& data)
    {
        u32(chunks, tag);
        u32(chunks, static_cast<uint32_t>(data.size()));
        chunks.insert(chunks.end(), data.begin(), data.end());
    }
    Bytes tens()
    {
        Bytes b;
        for (int i = 0; i < 4; ++i)
            u32(b, 10);
        return b;
    }
    // The closing zero belongs to the chunk, so "Hallo" has length 6, not 5. texts() needs it to
    // find the end of a text.
    static Bytes text(const std::string& t)
    {
        Bytes b(t.begin(), t.end());
        b.push_back(0);
        return b;
    }
    // Copies the bit pattern instead of converting the number: 0.5f gives 0x3F000000, which u32()
    // and placement() can then write like any other word.
    static uint32_t f(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    }
    // Builds 20 bytes: flags at 0, 1, 4 and 12, little-endian words at 8 and 16, zero elsewhere. A
    // word carries either float bits from f() or a signed number cast to unsigned, such as -16 as
    // 0xFFFFFFF0.
    Bytes placement(uint8_t a, uint8_t b, uint8_t c, uint32_t x, uint8_t d, uint32_t y)
    {
        Bytes r(20, 0);
        r[0] = a;
        r[1] = b;
        r[4] = c;
        for (int i = 0; i < 4; ++i) {
            r[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(x >> (8 * i));
            r[static_cast<size_t>(16 + i)] = static_cast<uint8_t>(y >> (8 * i));
        }
        r[12] = d;
        return r;
    }
    // The fill goes in as float bits at offset 8. A word 16 and the colours follow the first 16
    // bytes, so four colours make 16 + 4 + 16 = 36 bytes.
    Bytes bar(float fill, std::vector<uint32_t> colours)
    {
        Bytes r(16, 0);
        r[4] = 1;
        const uint32_t bits = f(fill);
        for (int i = 0; i < 4; ++i)
            r[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(bits >> (8 * i));
        u32(r, 16);
        for (uint32_t c : colours)
            u32(r, c);
        return r;
    }
    // The length behind "EGFX" leaves out the 8 header bytes. For the plain "Hallo" page it is 24
    // + 24 + 14 = 62, and the whole page has 70 bytes.
    Bytes bytes()
    {
        Bytes b = {'E', 'G', 'F', 'X'};
        u32(b, static_cast<uint32_t>(chunks.size()));
        b.insert(b.end(), chunks.begin(), chunks.end());
        return b;
    }
};

// Each test gets a fresh tree from the built-in script and an observer bound to split 2. The tests
// call the observer's show methods and then read the result back from the tree.
class StatusPages : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string script(ox::builtInTreeScript());
        // The text is copied into a string first because the parser takes a pointer and a length.
        // Without a parsed tree the path lookups below would have nothing to find, so setup ends
        // here on failure.
        ASSERT_TRUE(parseTreeScript(tree, script.c_str(), script.size()));
        {
            TreeLock lock(tree);
            CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
            // Adds just the children the script did not create, so that index 2, used by split(),
            // exists.
            for (int i = list->childCount(); i < 3; ++i)
                tree.createNumberedChild(list, i);
        }
        observer.bind(nullptr, 2);
        // The clock reads the member now at every call, so elapsed times are exact: a start of now
        // - 50000 is 50 seconds ago however slowly the test runs.
        observer.setClock([this] { return now; });
    }
    // Takes no lock itself. Callers hold a TreeLock for the call and for as long as they use the
    // node.
    CTreeNode* split(const char* path)
    {
        CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
        return findNodeByPath(list->item(2), path);
    }
    // Returns a copy made under the lock, so the bytes stay valid when the next page replaces the
    // node's value.
    Bytes shown()
    {
        TreeLock lock(tree);
        CTreeNode* info = split("View/ErrorInformation");
        return Bytes(info->value(), info->value() + info->valueLength());
    }
    // The texts (tags 2 and 7) of the page shown.
    std::vector<std::string> texts()
    {
        const Bytes b = shown();
        std::vector<std::string> out;
        // Starts behind the 8-byte header and steps by 8 + length. On the plain "Hallo" page it
        // visits 8, 32 and 56, takes the text at 56 and ends at 70. The tag is read from two bytes
        // and the length from three, enough for the small pages here.
        for (size_t at = 8; at + 8 <= b.size();) {
            const uint32_t tag = b[at] | b[at + 1] << 8;
            const uint32_t length = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16;
            if (tag == 2 || tag == 7)
                out.emplace_back(reinterpret_cast<const char*>(b.data() + at + 8));
            at += 8 + length;
        }
        return out;
    }
    // Lays out a record by byte offset: four 32-bit numbers from 0, two more at 16 and 20, 64-bit
    // values at 24 and 32 and a byte at 40. The fixed values agree with the sizes
    // BackupTimesAndSizes expects: 3 x 1048576 is 3.0 MB, and 2 x 1048576 more gives 5.0 MB.
    Bytes backupRecord(int32_t first, int32_t last, int32_t current, int32_t pictures, int64_t start)
    {
        Bytes r(CSplitStatusObserver::kBackupRecordSize, 0);
        auto put = [&](size_t at, uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        };
        // The cast to uint32_t comes before the widening to 64 bits, so a negative number is not
        // sign-extended; put() then writes its low four bytes.
        put(0, static_cast<uint32_t>(first), 4);
        put(4, static_cast<uint32_t>(last), 4);
        put(8, static_cast<uint32_t>(current), 4);
        put(12, static_cast<uint32_t>(pictures), 4);
        put(16, 1048576, 4);
        put(20, 3, 4);
        put(24, static_cast<uint64_t>(start), 8);
        put(32, 2 * 1048576, 8);
        r[40] = 1;
        return r;
    }

    oxtest::ScopedDataHome home;
    // Declared before the observer, which is constructed with it. Members are destroyed in reverse
    // order, so the tree also outlives the observer.
    CDataTree tree;
    CSplitStatusObserver observer{tree};
    // Milliseconds, the unit of the start times that the tests derive from it.
    int64_t now = 13000000000000LL;
};

TEST_F(StatusPages, MessagePagesEqualTheirBytes)
{
    // Placement 0 gives a page with its own background: chunk 0 comes first, the text has tag 2
    // and the picture mode is 5.
    observer.showMessage("Hallo", 0);
    Page plain;
    plain.chunk(0, plain.tens());
    plain.chunk(1, plain.tens());
    plain.chunk(2, Page::text("Hallo"));
    EXPECT_EQ(shown(), plain.bytes());
    {
        TreeLock lock(tree);
        EXPECT_EQ(split("View/PictureMode")->getInt(), 5);
        EXPECT_STREQ(split("View/ZentrixInfo")->getText(), "Hallo");
        EXPECT_EQ(split("View/ZentrixGFX")->getInt(), 1);
    }
    observer.showMessage("Mitte", 1);
    Page centred;
    centred.chunk(1, centred.tens());
    // Both 0.5 words are fractions passed as float bits, one for each direction, with all four
    // flags set. The text that follows has tag 7 instead of 2.
    centred.chunk(5, centred.placement(1, 1, 1, Page::f(0.5f), 1, Page::f(0.5f)));
    centred.chunk(7, Page::text("Mitte"));
    EXPECT_EQ(shown(), centred.bytes());
    {
        TreeLock lock(tree);
        EXPECT_EQ(split("View/PictureMode")->getInt(), 7);
    }
    // Over the picture: no background chunk, the text centred as a notice's.
    observer.showMessage("Mitte", CSplitStatusObserver::kMessageOverPicture);
    // The bytes match the page of placement 1 exactly, so centred can be compared again without
    // being rebuilt.
    EXPECT_EQ(shown(), centred.bytes());
    TreeLock lock(tree);
    EXPECT_EQ(split("View/PictureMode")->getInt(), 7);
}

// The backup's messages over the split's last picture, drawn by the split's
// picture set as the program draws them, leave the picture's own texts
// readable: none of their pixels falls on the recorder's or track's name,
// the camera, the time, the info line or the markers, in every text style,
// on full (720 x 576) and CIF (352 x 288) pictures.
TEST_F(StatusPages, AMessageOverThePictureLeavesThePictureTextsFree)
{
    ox::RegisterRenderResources();
    std::vector<ox::SplitFont> fonts;
    for (const char* name : {"ARIAL8", "ARIAL10"}) {
        const auto r = ox::findResource(ox::kResourceTypeBinData, name);
        fonts.push_back({name, r.data(), r.size(), nullptr});
    }
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{720, 576}, Size{352, 288}}) {
        // A new set for each size, so no buffer or font setting carries over from the other size.
        ox::CSplitPictureSet set;
        ASSERT_TRUE(set.init(fonts, nullptr, {}, nullptr));
        ASSERT_EQ(set.addSplitPicture(), 0);
        ox::CSplitPicture& picture = *set.getSplitPicture(0);
        picture.setSize(size.w, size.h, 32);
        picture.setSourceSize(size.w, size.h, 32);
        picture.allocBuffer(4);
        // Styles start at 1 here and in the loop below; both must cover the same range so that
        // each style drawn has its font set.
        for (int style = 1; style < ox::kInfoStyleCount; ++style)
            set.setLineFont(style, "ARIAL10");
        // Copies the buffer, because the next draw() writes into the same picture.
        auto pixels = [&] {
            return std::vector<uint8_t>(picture.pixels(),
                                        picture.pixels() + static_cast<size_t>(picture.lineLength()) * size.h);
        };
        // Each message over the same background.
        auto draw = [&](const std::string& text) {
            picture.setBackgroundValid(false);
            observer.showMessage(text, CSplitStatusObserver::kMessageOverPicture);
            const Bytes page = shown();
            set.drawMessage(0, page.data(), page.size(), true);
            return pixels();
        };
        // The empty message is the baseline: whatever differs from it was drawn by the message
        // itself.
        const std::vector<uint8_t> under = draw("");
        for (const char* text : {"Das Backup ist beendet.", "Das Backup wird nachbearbeitet.",
                                 "Das Backup wird gestartet."}) {
            const std::vector<uint8_t> over = draw(text);
            ASSERT_EQ(over.size(), under.size());
            for (int style = 1; style < ox::kInfoStyleCount; ++style) {
                SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " style " << style << ": " << text);
                CPictureInfo info;
                info.cameraNumber = 3;
                info.cameraName = "Lager";
                info.infoLine = "Bewegung Zone 4";
                info.pictureType = 5;
                info.timeMs = 1705525200000LL;
                // Called for the rectangles it leaves in placedTexts(). The pixels in over were
                // copied before, so nothing drawn here can enter the comparison.
                set.overlay()->drawStyle(size.w, size.h, info, style, nullptr, "Lager", "Dauer", false, false, 0,
                                         true);
                const std::vector<ox::InfoPlaced>& placed = set.overlay()->placedTexts();
                // With no rectangles covered would stay 0 and the test would pass without checking
                // anything.
                ASSERT_FALSE(placed.empty());
                int messagePixels = 0, covered = 0;
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w; ++x) {
                        // Rows are lineLength() bytes apart and a pixel takes 4 bytes. Using the
                        // width instead would go wrong as soon as rows are padded.
                        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(picture.lineLength()) +
                                          4 * static_cast<size_t>(x);
                        // Compares three of the four bytes of a pixel; a difference in the fourth
                        // alone does not count as drawn.
                        if (std::memcmp(&over[at], &under[at], 3) == 0)
                            continue;
                        ++messagePixels;
                        // Right and bottom are exclusive. A pixel inside two rectangles counts
                        // twice, which does no harm because the expected count is 0.
                        for (const ox::InfoPlaced& r : placed)
                            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                                ++covered;
                    }
                // Guards the next check: a message that draws nothing would cover nothing either.
                EXPECT_GT(messagePixels, 0) << "the message is not drawn";
                EXPECT_EQ(covered, 0) << "the message covers the picture's texts";
            }
        }
    }
}

TEST_F(StatusPages, ProgressPageEqualsItsBytes)
{
    observer.showProgress("T", 0.4567);
    Page p;
    // Unlike on the message page, chunk 0 is empty here: a tag and a length of 0.
    p.chunk(0, {});
    p.chunk(1, p.tens());
    p.chunk(2, Page::text("T"));
    p.chunk(5, p.placement(1, 0, 0, 0, 0, 0));
    p.chunk(5, p.placement(1, 0, 0, 0, 0, 0));
    p.chunk(6, p.bar(0.4567f, {0x004000, 0x30F030, 0x004000, 0x30F030}));
    // -16 goes through unsigned as 0xFFFFFFF0, so its bytes are F0 FF FF FF.
    p.chunk(5, p.placement(0, 0, 0, 0, 0, static_cast<uint32_t>(-16)));
    p.chunk(6, p.bar(1.0f, {0xF03030, 0x300000, 0xF03030, 0x300000}));
    p.chunk(5, p.placement(1, 0, 1, Page::f(0.5f), 0, static_cast<uint32_t>(-16)));
    // 0.4567 is 45.67 percent and is shown rounded to one decimal, while the bar above keeps the
    // unrounded fill.
    p.chunk(2, Page::text("45.7 %"));
    EXPECT_EQ(shown(), p.bytes());
    TreeLock lock(tree);
    EXPECT_EQ(split("View/PictureMode")->getInt(), 5);
}

// A progress page keeps the largest picture of a played track in
// Backup/MaxPictureSize; live and no element leave it.
TEST_F(StatusPages, ProgressKeepsTheLargestPictureSizeOfATrack)
{
    {
        TreeLock lock(tree);
        split("Backup/MaxPictureSize")->setInt(0);
    }
    // No element is bound yet, so there is no picture size to take and the 0 stays.
    observer.showProgress("T", 0.5);
    auto size = [&] {
        TreeLock lock(tree);
        return split("Backup/MaxPictureSize")->getInt();
    };
    EXPECT_EQ(size(), 0);
    CComElement element;
    element.attach(nullptr, nullptr, 2);
    observer.bind(&element, 2);
    element.answers().add(1, 1, 5000, Bytes(5000, 1).data());
    ASSERT_TRUE(element.run());
    observer.showProgress("T", 0.5);
    EXPECT_EQ(size(), 0) << "live";
    // Mode 1 is what separates this part from the live one: the page now stores 5 for the
    // 5000-byte picture.
    element.next().setMode(1);
    ASSERT_TRUE(element.run());
    ASSERT_TRUE(element.run());
    observer.showProgress("T", 0.5);
    EXPECT_EQ(size(), 5);
    // The element is local and is destroyed before the fixture's observer, so the observer has to
    // let go of it here.
    observer.unbind();
}

// Lists done before total; the call in TransferRates passes total first.
struct RateCase {
    int32_t done, total;
    int64_t elapsedMs;
    const char* rate;
    const char* percent;
};

TEST_F(StatusPages, TransferRates)
{
    // The rates follow whole-number steps: 5000 / 3 is 1666 bytes per ms, and 1666 x 1000 / 1024
    // is 1626, where exact division would give 1627. Likewise 2048 bytes in 1000 ms give 2 per ms
    // and then 1 KB/s. Zero elapsed time and a zero total must give 0 instead of a division.
    for (const RateCase& c : {RateCase{5000, 10000, 3, "Rate:\t1626 KB/s\n", "50.0 %"},
                              RateCase{5000, 10000, 0, "Rate:\t0 KB/s\n", "50.0 %"},
                              RateCase{2048, 0, 1000, "Rate:\t1 KB/s\n", "0.0 %"}}) {
        observer.showTransfer(0, {c.total, c.done, now - c.elapsedMs});
        const auto t = texts();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_NE(t[0].find(c.rate), std::string::npos) << t[0];
        // Position 0 means that the text starts with these lines, not just that it contains them.
        EXPECT_EQ(t[0].find("Datenuebertragung\n(Datei empfangen)\n"), 0u) << t[0];
        EXPECT_EQ(t[1], c.percent);
    }
}

TEST_F(StatusPages, StartTimesFarAwayDoNotOverflow)
{
    // now minus the smallest int64_t does not fit into 64 bits, so a plain subtraction would
    // overflow. The page must still carry its details and its percentage.
    observer.showTransfer(1, {100, 50, std::numeric_limits<int64_t>::min()});
    EXPECT_EQ(texts().size(), 2u);
    observer.showBackup(1, CSplitStatusObserver::kBackupRecordSize,
                        backupRecord(0, 400, 100, 50, std::numeric_limits<int64_t>::min()).data());
    EXPECT_EQ(texts().size(), 2u);
    observer.showBackup(1, CSplitStatusObserver::kBackupRecordSize,
                        backupRecord(0, 400, 100, 50, std::numeric_limits<int64_t>::max()).data());
    // A start far in the future makes the elapsed time negative, which gives no estimate, as with
    // a backup that has just begun.
    EXPECT_NE(texts()[0].find("ETT:\t0:00:00\n"), std::string::npos);
}

TEST_F(StatusPages, BackupTimesAndSizes)
{
    observer.showBackup(1, CSplitStatusObserver::kBackupRecordSize,
                        backupRecord(0, 400, 100, 50, now - 50000).data());
    auto t = texts();
    ASSERT_EQ(t.size(), 2u);
    // 100 of 400 is a quarter done after 50 s, so the total is 200 s, or 0:03:20, and 150 s
    // remain, or 0:02:30. The 5.0 MB so far give 20.0 MB in the same way.
    EXPECT_NE(t[0].find("ETT:\t0:03:20\n"), std::string::npos) << t[0];
    EXPECT_NE(t[0].find("ETA:\t0:02:30\n"), std::string::npos) << t[0];
    EXPECT_NE(t[0].find("Groesse:\t5.0 MB\t( 3.0 MB)\n"), std::string::npos) << t[0];
    EXPECT_NE(t[0].find("Exp. Size:\t20.0 MB\n"), std::string::npos) << t[0];
    EXPECT_EQ(t[1], "25.0 %");
    // Under 100 ms nothing is estimated.
    observer.showBackup(1, CSplitStatusObserver::kBackupRecordSize,
                        backupRecord(0, 400, 100, 50, now - 99).data());
    t = texts();
    EXPECT_NE(t[0].find("ETT:\t0:00:00\nETA:\t0:00:00\n"), std::string::npos) << t[0];
    EXPECT_NE(t[0].find("Rate:\t0.000 MB/s"), std::string::npos) << t[0];
    // Equal ends: no division, nothing done.
    observer.showBackup(2, CSplitStatusObserver::kBackupRecordSize,
                        backupRecord(7, 7, 7, 0, now - 5000).data());
    t = texts();
    EXPECT_EQ(t.back(), "0.0 %");
    // A short record while post-processing is a message.
    observer.showBackup(2, 3, Bytes(3, 0).data());
    t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "Das Backup wird nachbearbeitet.");
}

struct RecordingServices : IApplicationServices {
    int updates = 0;
    void UpdateInfoBlock() override { ++updates; }
};

TEST_F(StatusPages, SpansOfBrokenRecordsStayInRange)
{
    // Takes milliseconds: 200000 ms are 200 s, or 3 minutes 20.
    EXPECT_EQ(CSplitStatusObserver::formatSpan(200000), "0:03:20");
    EXPECT_EQ(CSplitStatusObserver::formatSpan(-5), "0:00:00");
    // 1.1e22 is beyond the range of int64_t, and converting such a double to an integer is
    // undefined, so the limit must apply before the conversion. NaN below needs the same care,
    // since every ordering comparison with it is false.
    EXPECT_EQ(CSplitStatusObserver::formatSpan(1.1e22), "99999:00:00");
    EXPECT_EQ(CSplitStatusObserver::formatSpan(std::numeric_limits<double>::quiet_NaN()), "0:00:00");
}

TEST_F(StatusPages, BackupStateInTheFolder)
{
    RecordingServices services;
    SetApplicationServices(&services);
    observer.showBackup(0, 0, nullptr);
    {
        TreeLock lock(tree);
        EXPECT_EQ(split("Backup/DoBackup")->getInt(), 2);
    }
    observer.showBackup(3, 0, nullptr);
    EXPECT_EQ(texts(), std::vector<std::string>{"Das Backup ist beendet."});
    {
        // The end of the backup shows over the split's last picture.
        TreeLock lock(tree);
        EXPECT_EQ(split("View/PictureMode")->getInt(), 7);
    }
    observer.showBackup(4, 0, nullptr);
    // A picture export that ended with failed pictures says how many.
    const struct {
        int32_t failed, asked;
        const char* text;
    } counts[] = {{2, 52, "2 von 52 Bildern konnten nicht geschrieben werden."},
                  {0, 0, "Es wurde kein Bild geschrieben."}};
    for (const auto& c : counts) {
        // Two 32-bit numbers, failed first and then asked. They are passed in the host's byte
        // order.
        const int32_t data[2] = {c.failed, c.asked};
        observer.showBackup(4, sizeof data, reinterpret_cast<const uint8_t*>(data));
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
    }
    // services is local, so it is taken out before it ends. The checks above are EXPECTs, so this
    // line is reached even when one of them fails.
    SetApplicationServices(nullptr);
    // Five showBackup calls lead to four updates, so a change in which states call UpdateInfoBlock
    // shows up here.
    EXPECT_EQ(services.updates, 4);
    TreeLock lock(tree);
    EXPECT_EQ(split("Backup/DoBackup")->getInt(), 0);
}

TEST_F(StatusPages, DirectAccessFolder)
{
    Bytes total(8, 0);
    total[1] = 1;  // 256
    observer.showDirectAccess(0, 8, total.data());
    Bytes data;
    // Appends a four-letter tag, a little-endian length and the data without padding, so the 3
    // bytes of DATA are followed directly by DALN.
    auto chunk = [&](const char* tag, const Bytes& d) {
        data.insert(data.end(), tag, tag + 4);
        const uint32_t n = static_cast<uint32_t>(d.size());
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(n >> (8 * i)));
        data.insert(data.end(), d.begin(), d.end());
    };
    chunk("DATA", {1, 2, 3});
    chunk("DALN", {0, 2, 0, 0, 0, 0, 0, 0});
    observer.showDirectAccess(1, static_cast<int32_t>(data.size()), data.data());
    {
        TreeLock lock(tree);
        EXPECT_EQ(split("DirectAccess/State")->getInt(), 1);
        // The bytes 0, 2 of DALN are 2 x 256 = 512, which takes the place of the 256 announced by
        // the first call.
        EXPECT_EQ(split("DirectAccess/TotalSize")->getInt64(), 512);
        EXPECT_EQ(split("DirectAccess/Buffer")->valueLength(), 3);
    }
    // A chunk longer than the data: no bytes.
    Bytes broken = {'D', 'A', 'T', 'A', 50, 0, 0, 0, 1};
    observer.showDirectAccess(1, static_cast<int32_t>(broken.size()), broken.data());
    observer.showDirectAccess(3, 0, nullptr);
    TreeLock lock(tree);
    EXPECT_EQ(split("DirectAccess/State")->getInt(), 2);
    EXPECT_EQ(split("DirectAccess/Buffer")->valueLength(), 0);
}

}  // namespace

}  // namespace split_status_observer_test
