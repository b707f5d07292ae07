// Picture events of a split: the Zentrix picture path of servers from
// version 6 on, information records that are not shown, the largest
// picture size of a track in the Backup folder, and the echo of the
// executed command when the thread was woken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SplitTestSupport.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/element/ComElement.h"
#include "platform/kernel/Mutex.h"
#include "core/data/ByteStream.h"
#include "core/text/TranslationTable.h"
#include "protocol/RecorderCodes.h"
#include "tracks/PictureInfoRecords.h"
#include "tracks/records/PictureInfo.h"

namespace split_picture_events_test {

namespace {

using namespace splittest;
using TreeLock = oxp::ScopedLock<CDataTree>;
using Bytes = std::vector<uint8_t>;

const Bytes kMarker = {9, 9, 9};

class PictureEvents : public ThreadTest {
protected:
    void SetUp() override
    {
        startThread(makeQuiet);
        reset();
    }
    CComElement& element() { return *thread.elements().at(2); }
    // View/Picture holds the marker, View/PictureMode 0.
    void reset()
    {
        write([&] {
            split(2, "View/Picture")->setRaw(kMarker.data(), static_cast<int32_t>(kMarker.size()));
            split(2, "View/PictureMode")->setInt(0);
        });
    }
    void picture(int32_t code, const Bytes& bytes, bool zentrix = false)
    {
        element().answers().add(1, code, static_cast<int32_t>(bytes.size()), bytes.data());
        thread.dispatchEvents(2, false, zentrix);
    }
    Bytes shown()
    {
        TreeLock lock(tree);
        CTreeNode* node = split(2, "View/Picture");
        Bytes bytes(static_cast<size_t>(node->valueLength()));
        if (!bytes.empty())
            node->getRaw(bytes.data());
        return bytes;
    }
    int32_t value(const char* path)
    {
        TreeLock lock(tree);
        return split(2, path)->getInt();
    }
};

TEST_F(PictureEvents, ZentrixSplitsHandTheirPicturesToTheSessionPath)
{
    struct Case {
        int32_t code;
        bool stored;
        int32_t mode;
    };
    const Bytes record = {1, 2, 3, 4, 5, 6};
    for (const Case& c : {Case{1, true, 11}, Case{3, true, 11}, Case{4, true, 11}, Case{9, true, 1},
                          Case{2, false, 1}, Case{6, false, 1}}) {
        SCOPED_TRACE(c.code);
        reset();
        picture(c.code, record, true);
        EXPECT_EQ(shown(), c.stored ? record : kMarker);
        EXPECT_EQ(value("View/PictureMode"), c.mode);
    }
}

TEST_F(PictureEvents, InformationRecordsAreNotShown)
{
    recwrite::FixedHeader header;
    const Bytes head = recwrite::writeFixedHeader(header);
    struct Case {
        const char* name;
        Bytes record;
        bool shown;
    };
    const Case cases[] = {
        {"header without data", recwrite::withData(head, {}), false},
        {"header alone", head, false},
        {"header with data", recwrite::withData(head, {7, 7, 7, 7}), true},
        {"SNAKE frame", recwrite::writeSnake(1, 0), true},
        {"bytes of no record", Bytes(600, 0x41), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        picture(1, c.record);
        EXPECT_EQ(shown(), c.shown ? c.record : kMarker);
        EXPECT_EQ(value("View/PictureMode"), c.shown ? 1 : 0);
    }
}

// A picture of the MPEG family (a GOP the recorder sends, as for a backup's
// copy), which the split's stream decoder shows and its frame queue never
// does.
Bytes mpegPicture()
{
    std::vector<uint8_t> chunks;
    recwrite::addChunkU32(chunks, "DTYP", ox::fourCC("MPG2"));
    Bytes frame = recwrite::writeInfoBlock(chunks);
    frame.resize(CPictureInfo::kHeaderSize + 64, 0x41);
    return frame;
}

// The events of one pass in the order the split's handler posted them:
// pages and messages are handled before the pictures, but a picture that
// came before a page or message goes under it and leaves the page's picture
// mode (the decompression thread reads the mode when it comes to it: the
// picture's mode in the page's place would drop the page and leave the page
// of before on the split, as the backup's last progress page stayed after
// the finished message). A picture after the page takes the mode as before.
TEST_F(PictureEvents, APictureBeforeAPageOfTheSamePassGoesUnderIt)
{
    const Bytes mpeg = mpegPicture();
    const Bytes record(64, 0);
    enum Item { kPicture, kFinalRecord, kFinished, kOtherPicture, kStarted };
    const struct {
        const char* what;
        std::vector<Item> items;
        int32_t mode;
        const char* page; // the page the split is left with (nullptr: none written)
    } cases[] = {
        {"the backup's end: its last progress page, GOPs, the finished message", {kFinalRecord, kPicture, kFinished},
         moxial::ePictureModeGraphicsAnnounce, "Das Backup ist beendet."},
        {"GOPs, then the finished message", {kPicture, kPicture, kFinished}, moxial::ePictureModeGraphicsAnnounce,
         "Das Backup ist beendet."},
        {"a picture the split shows, then the finished message", {kOtherPicture, kFinished},
         moxial::ePictureModeGraphicsAnnounce, "Das Backup ist beendet."},
        {"the last progress page, then GOPs", {kPicture, kFinalRecord}, moxial::ePictureModeErrorInformation,
         "Das Backup wird nachbearbeitet."},
        {"the finished message, then a GOP", {kFinished, kPicture}, moxial::ePictureModeFrame, "Das Backup ist beendet."},
        {"a picture, then an event that writes no page", {kPicture, kStarted}, moxial::ePictureModeFrame, nullptr},
    };
    recwrite::FixedHeader header;
    const Bytes shownPicture = recwrite::withData(recwrite::writeFixedHeader(header), {7, 7, 7, 7});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write([&] { split(2, "View/ErrorInformation")->setRaw(nullptr, 0); });
        const Bytes* last = nullptr;
        for (Item item : c.items) {
            switch (item) {
            case kPicture:
                element().answers().add(1, 1, static_cast<int32_t>(mpeg.size()), mpeg.data());
                last = &mpeg;
                break;
            case kOtherPicture:
                element().answers().add(1, 1, static_cast<int32_t>(shownPicture.size()), shownPicture.data());
                last = &shownPicture;
                break;
            case kFinalRecord:
                element().answers().add(moxial::eValueBackup, moxial::eBackupFinalRecord,
                                        static_cast<int32_t>(record.size()), record.data());
                break;
            case kFinished:
                element().answers().add(moxial::eValueBackup, moxial::eBackupFinished, 0, nullptr);
                break;
            case kStarted:
                element().answers().add(moxial::eValueBackup, moxial::eBackupStarted, 0, nullptr);
                break;
            }
        }
        thread.dispatchEvents(2, false, false);
        // The picture is kept for the split in any order: the message goes over it.
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(shown(), *last);
        EXPECT_EQ(value("View/PictureMode"), c.mode);
        TreeLock lock(tree);
        CTreeNode* page = split(2, "View/ErrorInformation");
        const std::string text(reinterpret_cast<const char*>(page->value()),
                               page->value() ? static_cast<size_t>(page->valueLength()) : 0);
        if (c.page)
            EXPECT_NE(text.find(Translate(c.page)), std::string::npos) << "the split's page is not the last one";
        else
            EXPECT_TRUE(text.empty());
    }
}

TEST_F(PictureEvents, TrackPlaybackKeepsTheLargestPictureSizeInTheBackupFolder)
{
    write([&] { split(2, "Backup/MaxPictureSize")->setInt(0); });
    // Live pictures report no size.
    element().next().setMode(0);
    ASSERT_TRUE(element().CComElement::run());
    ASSERT_EQ(element().current().mode(), 0);
    element().answers().add(1, 1, 3000, Bytes(3000, 1).data());
    ASSERT_TRUE(element().CComElement::run());
    thread.dispatchEvents(2);
    EXPECT_EQ(value("Backup/MaxPictureSize"), 0);
    // In track playback the largest picture, in KB rounded up.
    element().next().setMode(1);
    ASSERT_TRUE(element().CComElement::run());
    element().answers().add(1, 1, 3000, Bytes(3000, 1).data());
    element().answers().add(1, 1, 1025, Bytes(1025, 1).data());
    ASSERT_TRUE(element().CComElement::run());
    thread.dispatchEvents(2);
    EXPECT_EQ(value("Backup/MaxPictureSize"), 3);
    EXPECT_EQ(element().maxPictureSizeKb(), 3);
}

TEST_F(PictureEvents, AWokenPassEchoesTheExecutedCommand)
{
    write([&] { split(2, "CommandEcho")->setInt(5); });
    thread.dispatchEvents(2, false, false);
    EXPECT_EQ(value("CommandEcho"), 5) << "nothing to echo";
    thread.dispatchEvents(2, true, false);
    EXPECT_EQ(value("CommandEcho"), 0) << "the last command, none";
    // Old Zentrix servers echo their keys themselves.
    write([&] {
        split(2, "CommandEcho")->setInt(5);
        split(2, "State")->setInt(3);
        split(2, "Zentrix/Version")->setInt(5);
    });
    thread.dispatchEvents(2, true, false);
    EXPECT_EQ(value("CommandEcho"), 5);
}

}  // namespace

namespace {

// A Zentrix split whose server version is not known (negative) gets nothing
// written, and its events do not pile up.
TEST_F(PictureEvents, EventsOfAnUnknownServerVersionAreDropped)
{
    write([&] {
        split(2, "State")->setInt(3);
        split(2, "Zentrix/Version")->setInt(-1);
    });
    element().answers().add(1, 1, 4, Bytes{1, 2, 3, 4}.data());
    element().answers().add(13, 0, 0, nullptr);
    thread.pass();
    EXPECT_EQ(element().answers().count(), 0);
    EXPECT_EQ(shown(), kMarker);
    EXPECT_NE(value("Command"), 62);
}

}  // namespace

namespace {

TEST_F(PictureEvents, ATrackOpenedOnALocalMediumMightHoldSensorPictures)
{
    struct Case {
        int32_t state;
        int32_t mightBeSensor;
    };
    for (const Case c : {Case{1, 0}, Case{2, 1}}) {
        SCOPED_TRACE(c.state);
        write([&] { split(2, "Connection/mightBeSensor")->setInt(0); });
        element().current().setState(c.state, false);
        element().answers().add(3, 7, 0, nullptr);
        thread.dispatchEvents(2);
        EXPECT_EQ(value("Connection/mightBeSensor"), c.mightBeSensor);
    }
}

}  // namespace

}  // namespace split_picture_events_test
