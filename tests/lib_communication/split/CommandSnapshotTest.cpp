// Command snapshots taken from a split folder, one table over the command
// codes, and their dispatch to the split elements.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SplitTestSupport.h"
#include "core/data/TimeStamp.h"

namespace command_snapshot_test {

namespace {

using namespace splittest;

// Fixture for the tests that write the Command key of a split and look at the snapshot it leaves
// in the thread's queue. Argument keys go in first, command() takes the snapshot, last() reads it
// back, and a later pass hands it on to the split's element.
class Snapshots : public ThreadTest {
protected:
    void SetUp() override
    {
        // Must come before the loop, which reaches into the thread's element array for indexes 0
        // to 32.
        startThread(makeQuiet);
        // Commands are kept only for a split with a State.
        for (int n = 0; n < 33; ++n)
            element(n).next().setState(1, false);
    }
    // The cast is unchecked and the result of at() is dereferenced directly, so n has to be a
    // split index from 0 to 32 and the factory given in SetUp has to make QuietElement objects.
    QuietElement& element(int n) { return static_cast<QuietElement&>(*thread.elements().at(n)); }
    // Looks a key up below the folder of split n and reports the path if it is missing. Call it
    // inside write() or under a TreeLock.
    CTreeNode* key(int n, const std::string& path)
    {
        CTreeNode* k = split(n, path);
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_NE(k, nullptr) << path;
        return k;
    }
    // Writes the code with a notifying call. The snapshot is already queued when this returns, so
    // keys that serve as arguments must be written before it.
    void command(int n, int32_t code)
    {
        write([&] { key(n, "Command")->setIntNotify(code); });
    }
    // Reads the newest entry, at index count - 1, without removing it. Call it after a command()
    // and before the next pass, which empties the queue.
    CCommandSnapshot last()
    {
        CCommandSnapshot s;
        int n = -1;
        const size_t count = thread.queuedCommands();
        EXPECT_GT(count, 0u);
        thread.queuedCommand(count - 1, s, n);
        return s;
    }
};

// Reads a 64-bit argument by the index of its first word. It takes up two 32-bit words: in
// ResultJump the time starts at word 6, the position at 8 and the frame offset sits in word 10.
int64_t wide(const CCommandSnapshot& s, int n)
{
    return s.wide(n);
}

struct SnapshotCase {
    // Becomes the last part of the gtest test name, so it has to be unique in the table and made
    // of letters and digits.
    const char* name;
    int32_t code;
    std::function<void(Snapshots&)> keys;  // writes the split's keys (tree locked)
    // Sees the snapshot after the test body has compared the flag and camera words, so a case
    // checks just what is particular to its code.
    std::function<void(const CCommandSnapshot&)> check;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter. Without it a
// case would be shown as raw bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os)
{
    *os << c.name;
}

// Public access to the keys of split 2 for the lambdas of the table. SnapshotCase is declared
// earlier and can name only Snapshots, whose key() is protected, so the lambdas cast down to this
// class.
class SnapshotTable : public Snapshots, public testing::WithParamInterface<SnapshotCase> {
public:
    CTreeNode* k(const std::string& path) { return key(2, path); }
};

// Sets the common keys, then those of the case, then the command, and checks the common words
// before the case's own. The order matters because the snapshot is taken with the command write
// and later key values would not get in.
TEST_P(SnapshotTable, LaysOutTheArgumentsOfItsCode)
{
    const SnapshotCase& c = GetParam();
    write([&] {
        key(2, "Cameras")->setInt(5);
        // Not 0, so that the reset checked at the end can be told from a key that was never set.
        key(2, "CommandFlag")->setInt(4);
        c.keys(*this);
    });
    command(2, c.code);
    const CCommandSnapshot s = last();
    // The flag and the cameras are taken for each code in the table, also for those that read no
    // further key.
    EXPECT_EQ(s.words[CCommandSnapshot::kFlag], 4);
    EXPECT_EQ(s.words[CCommandSnapshot::kCameras], 5);
    c.check(s);
    TreeLock lock(tree);
    EXPECT_EQ(split(2, "CommandFlag")->getInt(), 0) << "CommandFlag goes back to 0";
}

// Builds a check from pairs of word index and expected value. Words that are not listed are not
// compared. The list is captured by copy because the check runs long after this function has
// returned.
auto words(std::vector<std::pair<int, int32_t>> expected)
{
    return [expected](const CCommandSnapshot& s) {
        for (const auto& [word, value] : expected)
            EXPECT_EQ(s.words[static_cast<size_t>(word)], value) << "word " << word;
    };
}

// For codes whose case needs no keys beyond the two common ones.
const auto none = [](Snapshots&) {};

// Word 0 holds the code and the arguments start at word 6. Some values are reshaped on the way:
// UtcValue keeps the low eight bits, so 0x1FF arrives as 0xFF. The last case shows that a code
// without arguments of its own leaves words 6, 7, 8 and 17 at 0.
INSTANTIATE_TEST_SUITE_P(
    Codes, SnapshotTable,
    testing::Values(
        SnapshotCase{"Stop", 0, none, words({{0, 0}, {6, 0}, {7, 0}})},
        SnapshotCase{"FastPlayMultiplier", 7,
                     [](Snapshots& t) { static_cast<SnapshotTable&>(t).k("FastPlayMultiplicator")->setInt(6); },
                     words({{0, 7}, {6, 6}})},
        SnapshotCase{"GoToTimeTakesTheRawTimeAndTheSyncDelay", 12,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // Too large for 32 bits, so a time cut to one word would be noticed. The
                         // delay is added to it: 13000000000123 + 250 = 13000000000373.
                         s.k("TrackInfo/TimePosition")->setInt64(13000000000123LL);
                         s.k("View/DecomSyncID")->setInt(2);
                         s.k("View/DecomSyncDelay")->setInt(250);
                     },
                     [](const CCommandSnapshot& s) { EXPECT_EQ(wide(s, 6), 13000000000373LL); }},
        SnapshotCase{"GoToPositionTakesTheSmallerPosition", 13,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // The position lies beyond the maximum, so the smaller of 900 and 700 is
                         // expected in word 6.
                         s.k("TrackInfo/TrackPos")->setInt(900);
                         s.k("TrackInfo/TrackMaxPos")->setInt(700);
                     },
                     words({{6, 700}})},
        SnapshotCase{"ResultJump", 20,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // This time and the physical position below both exceed 32 bits and fill
                         // words 6 to 7 and 8 to 9. The frame offset follows in word 10.
                         s.k("TrackInfo/TimePosition")->setInt64(12345678901LL);
                         s.k("TrackInfo/TrackPosPhys")->setInt64(5000000000LL);
                         s.k("TrackInfo/FrameOffset")->setInt(3);
                     },
                     [](const CCommandSnapshot& s) {
                         EXPECT_EQ(wide(s, 6), 12345678901LL);
                         EXPECT_EQ(wide(s, 8), 5000000000LL);
                         EXPECT_EQ(s.words[10], 3);
                     }},
        SnapshotCase{"MonitorAndCamera", 27,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         s.k("MoxialData/Monitor")->setInt(2);
                         s.k("MoxialData/Camera")->setInt(9);
                     },
                     words({{6, 2}, {7, 9}})},
        SnapshotCase{"CopyPaths", 31,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // The two paths travel in string members of the snapshot, not in its
                         // words.
                         s.k("MoxialData/PathSource")->setText("/a");
                         s.k("MoxialData/PathTarget")->setText("/b");
                     },
                     [](const CCommandSnapshot& s) {
                         EXPECT_EQ(s.sourcePath, "/a");
                         EXPECT_EQ(s.targetPath, "/b");
                     }},
        SnapshotCase{"TrackActivate", 34,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         s.k("MoxialData/TrackID")->setInt(3);
                         // Any other nonzero number would hide less: the 7 written here has to
                         // arrive as 1, so the key is reduced to a flag.
                         s.k("MoxialData/TrackActivate")->setInt(7);
                     },
                     words({{6, 3}, {7, 1}})},
        SnapshotCase{"Relay", 40,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         s.k("MoxialData/RelaisID")->setInt(12);
                         s.k("MoxialData/RelaisSet")->setInt(0);
                     },
                     words({{6, 12}, {7, 0}})},
        SnapshotCase{"SerialData", 42,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // Port and channel flag share word 6: port 3 in the low byte and the flag
                         // one byte higher give 0x0100 + 3 = 0x0103. The bytes go into the block
                         // and their count, 5, into word 8.
                         s.k("MoxialData/SerialComPort")->setInt(3);
                         s.k("useTransChannel")->setInt(1);
                         const uint8_t bytes[5] = {1, 2, 3, 4, 5};
                         s.k("MoxialData/SerialData")->setRaw(bytes, 5);
                     },
                     [](const CCommandSnapshot& s) {
                         EXPECT_EQ(s.words[6], 0x0103);
                         EXPECT_EQ(s.words[7], 0);
                         EXPECT_EQ(s.words[8], 5);
                         EXPECT_EQ(s.block, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
                     }},
        SnapshotCase{"DirectAccessRead", 52,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // Needs 33 bits, so it fills words 6 and 7 and the read size moves to
                         // word 8.
                         s.k("DirectAccess/ReadPosition")->setInt64(0x123456789LL);
                         s.k("DirectAccess/ReadSize")->setInt(4096);
                     },
                     [](const CCommandSnapshot& s) {
                         EXPECT_EQ(wide(s, 6), 0x123456789LL);
                         EXPECT_EQ(s.words[8], 4096);
                     }},
        SnapshotCase{"AddressChangeArrivesAs51", 56, none,
                     [](const CCommandSnapshot& s) {
                         // The code written was 56. The snapshot carries 51, together with the
                         // address and the net mask.
                         EXPECT_EQ(s.code(), 51);
                         EXPECT_FALSE(s.address.empty());
                         EXPECT_EQ(s.netMask, "255.255.255.0");
                     }},
        SnapshotCase{"ResultListTakesTheFilterDataAndClearsTheTimes", 63,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         const uint8_t bytes[3] = {9, 8, 7};
                         s.k("MoxialData/FilterData")->setRaw(bytes, 3);
                         // The maximum comes before the minimum in the snapshot: 222 is read at
                         // word 8 and 111 at word 10. Word 7 holds the number of filter bytes.
                         s.k("TrackMinTime")->setInt64(111);
                         s.k("TrackMaxTime")->setInt64(222);
                     },
                     [](const CCommandSnapshot& s) {
                         EXPECT_EQ(s.filterData, (std::vector<uint8_t>{9, 8, 7}));
                         EXPECT_EQ(s.words[7], 3);
                         EXPECT_EQ(wide(s, 8), 222);
                         EXPECT_EQ(wide(s, 10), 111);
                     }},
        SnapshotCase{"SerialDeviceThroughTheChannel", 69,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // The port does not show up in the result. Word 6 has the camera in its
                         // upper half and 1 in its lower half, 6 << 16 | 1 = 0x00060001.
                         s.k("MoxialData/SerialComPort")->setInt(4);
                         s.k("MoxialData/Camera")->setInt(6);
                         s.k("MoxialData/UTCTimeOutMS")->setInt(300);
                     },
                     words({{6, 0x00060001}, {7, 300}})},
        SnapshotCase{"SerialDeviceOnAPort", 74,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // Unlike code 69, the port itself goes into the upper half of word 6 and
                         // the lower half is 0: 2 << 16 = 0x00020000.
                         s.k("MoxialData/SerialComPort")->setInt(2);
                         s.k("MoxialData/UTCTimeOutMS")->setInt(100);
                     },
                     words({{6, 0x00020000}, {7, 100}})},
        SnapshotCase{"PanTiltZoom", 70,
                     [](Snapshots& t) {
                         auto& s = static_cast<SnapshotTable&>(t);
                         // Pan and tilt are packed into word 8, the tilt with its sign turned. Pan
                         // 10 is 0x000A in the lower half and -3 is 0xFFFD in the upper half,
                         // which gives 0xFFFD000A. Zoom has word 9 to itself.
                         s.k("Velkor/Pan")->setInt(10);
                         s.k("Velkor/Tilt")->setInt(3);
                         s.k("Velkor/Zoom")->setInt(7);
                         s.k("MoxialData/SerialComPort")->setInt(1);
                     },
                     words({{8, static_cast<int32_t>(0xFFFD000A)}, {9, 7}, {6, 0x00010000}})},
        SnapshotCase{"UtcValue", 71,
                     [](Snapshots& t) { static_cast<SnapshotTable&>(t).k("MoxialData/UTCVal")->setInt(0x1FF); },
                     words({{8, 0xFF}})},
        SnapshotCase{"OtherCodesTakeOnlyTheCommonWords", 45, none,
                     words({{6, 0}, {7, 0}, {8, 0}, {17, 0}})}),
    [](const testing::TestParamInfo<SnapshotCase>& info) { return std::string(info.param.name); });

TEST_F(Snapshots, AGoToTimeWithoutAnEightByteTimeTakesTheCurrentTime)
{
    // setInt leaves a four-byte value in a key that is expected to hold eight bytes, so the 5 must
    // not be used as a time.
    write([&] { key(2, "TrackInfo/TimePosition")->setInt(5); });
    // Read before the command, so that the time in the snapshot is enclosed between two readings
    // of the clock and no exact value is needed.
    const int64_t before = NowMs();
    command(2, 11);
    const int64_t t = last().wide(6);
    EXPECT_GE(t, before);
    EXPECT_LE(t, NowMs());
}

TEST_F(Snapshots, FilterItemsMoveIntoTheSnapshot)
{
    // The element has to know of its search items. Without this count no text would be taken, as
    // WithoutSearchItemsNoTextIsTakenButTheItemsAreCleared shows.
    element(2).noteSearchItemCount(4);
    write([&] {
        CTreeNode* filter = key(2, "SearchFilter");
        for (int i = 0; i < 4; ++i)
            tree.createNumberedChild(filter, i);
        // Items 1 and 3 stay empty. The texts are packed without gaps, so the text of item 2 lands
        // in filterTexts[1], and words 10 to 13 keep the item index of each text: 0, 2, -1, -1.
        findNodeByPath(filter->item(0), "Item")->setText("AB-123");
        findNodeByPath(filter->item(2), "Item")->setText("Kasse 3");
        key(2, "TrackMinTime")->setInt64(1000);
        key(2, "TrackMaxTime")->setInt64(2000);
    });
    command(2, 5);
    const CCommandSnapshot s = last();
    EXPECT_EQ(s.filterTexts[0], "AB-123");
    EXPECT_EQ(s.filterTexts[1], "Kasse 3");
    EXPECT_EQ(s.words[10], 0);
    EXPECT_EQ(s.words[11], 2);
    EXPECT_EQ(s.words[12], -1);
    EXPECT_EQ(s.words[13], -1);
    // The times follow the four item indexes, the maximum at word 14 and the minimum at word 16.
    EXPECT_EQ(s.wide(14), 2000);
    EXPECT_EQ(s.wide(16), 1000);
    EXPECT_EQ(s.useDb(), 1);
    TreeLock lock(tree);
    CTreeNode* filter = split(2, "SearchFilter");
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(findNodeByPath(filter->item(i), "Item")->getText(), "") << i;
    // Taking the snapshot uses up the filter: the minimum time is back at 0 and the item texts are
    // empty, so a following command would not search again with old values.
    EXPECT_EQ(split(2, "TrackMinTime")->getInt64(), 0);
    EXPECT_EQ(split(2, "useDB")->getInt(), 1);
}

// Five texts for six search items: the snapshot has room for four, and
// every item is emptied.
TEST_F(Snapshots, AFifthFilterTextIsDroppedAndEveryItemEmptied)
{
    element(2).noteSearchItemCount(6);
    write([&] {
        CTreeNode* filter = key(2, "SearchFilter");
        for (int i = 0; i < 6; ++i)
            tree.createNumberedChild(filter, i);
        // Item 2 is left empty, so the four places go to items 0, 1, 3 and 4, and T5 is the text
        // that finds no room.
        for (int i : {0, 1, 3, 4, 5})
            findNodeByPath(filter->item(i), "Item")->setText(("T" + std::to_string(i)).c_str());
    });
    command(2, 1);
    const CCommandSnapshot s = last();
    const std::vector<std::string> texts(s.filterTexts.begin(), s.filterTexts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"T0", "T1", "T3", "T4"}));
    // The end iterator is exclusive, so this compares words 10 to 13, the four item indexes.
    EXPECT_EQ((std::vector<int32_t>(s.words.begin() + 10, s.words.begin() + 14)), (std::vector<int32_t>{0, 1, 3, 4}));
    TreeLock lock(tree);
    CTreeNode* filter = split(2, "SearchFilter");
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(findNodeByPath(filter->item(i), "Item")->getText(), "") << i;
}

// The transparent channel commands are taken with the write and carried
// out by the communication thread at its next pass, never on the writer's
// thread.
TEST_F(Snapshots, TransparentChannelCommandsRunOnTheCommunicationThread)
{
    for (int32_t code : {84, 83}) {
        SCOPED_TRACE(code);
        write([&] { key(2, "MoxialData/SerialComPort")->setInt(3); });
        // Counted before the write, so the check is for exactly one more entry whatever the queue
        // held.
        const size_t queued = thread.queuedCommands();
        command(2, code);
        ASSERT_EQ(thread.queuedCommands(), queued + 1);
        const CCommandSnapshot s = last();
        EXPECT_EQ(s.code(), code);
        EXPECT_EQ(s.words[6], 3);
        EXPECT_FALSE(element(2).communicator().isBusy()) << "nothing sent at the write";
        thread.pass();
        EXPECT_TRUE(element(2).communicator().isBusy()) << "sent by the pass";
        // Ends the transfer, so that the next code of the loop again starts with a communicator
        // that is not busy.
        element(2).communicator().disconnect();
        EXPECT_TRUE(element(2).commands().empty()) << "not a command of the element";
    }
}

TEST_F(Snapshots, WithoutSearchItemsNoTextIsTakenButTheItemsAreCleared)
{
    // No noteSearchItemCount call here: the text X is not copied and word 10 stays -1, but the
    // item is emptied all the same.
    write([&] {
        CTreeNode* filter = key(2, "SearchFilter");
        tree.createNumberedChild(filter, 0);
        findNodeByPath(filter->item(0), "Item")->setText("X");
    });
    command(2, 1);
    const CCommandSnapshot s = last();
    EXPECT_TRUE(s.filterTexts[0].empty());
    EXPECT_EQ(s.words[10], -1);
    TreeLock lock(tree);
    EXPECT_STREQ(findNodeByPath(split(2, "SearchFilter")->item(0), "Item")->getText(), "");
}

TEST_F(Snapshots, DispatchKeepsTheLast14OfASplit)
{
    // Far above the positions used below, so a limit like the one of code 13 cannot change them.
    write([&] { key(2, "TrackInfo/TrackMaxPos")->setInt(100000); });
    for (int pos : {10, 20}) {
        write([&] { key(2, "TrackInfo/TrackPos")->setInt(pos); });
        command(2, 14);
    }
    // Lies between the commands of split 2. It has to survive, since an older 14 is replaced only
    // by a later one of the same split.
    command(3, 14);
    write([&] { key(2, "TrackInfo/TrackPos")->setInt(30); });
    command(2, 14);
    thread.pass();
    // Three commands were written for split 2, with positions 10, 20 and 30. One is left, with the
    // 30.
    ASSERT_EQ(element(2).commands().size(), 1u);
    EXPECT_EQ(element(2).commands()[0].words[6], 30);
    EXPECT_EQ(element(3).commands().size(), 1u);
}

TEST_F(Snapshots, DispatchOfSpecialCodes)
{
    // Starts from a known 0, so the 1 read after the pass must come from code 62. That code writes
    // the decoder key and leaves the element's command list empty.
    write([&] { key(2, "View/DecoderCommand")->setInt(0); });
    command(2, 62);
    thread.pass();
    EXPECT_TRUE(element(2).commands().empty());
    {
        TreeLock lock(tree);
        EXPECT_EQ(split(2, "View/DecoderCommand")->getInt(), 1);
        // Back to 0, so that a write caused by the next command would show. The block releases the
        // lock before that command.
        split(2, "View/DecoderCommand")->setInt(0);
    }
    // Picture steps leave the decoder alone.
    command(2, 5);
    thread.pass();
    {
        TreeLock lock(tree);
        EXPECT_EQ(split(2, "View/DecoderCommand")->getInt(), 0);
    }
    // Code 32 has two effects: the Command key returns to 0 and the element still receives the
    // command. back() is used because the earlier code 5 may be in the list as well.
    command(2, 32);
    thread.pass();
    TreeLock lock(tree);
    EXPECT_EQ(split(2, "Command")->getInt(), 0);
    ASSERT_FALSE(element(2).commands().empty());
    EXPECT_EQ(element(2).commands().back().code(), 32);
}

TEST_F(Snapshots, ACommandDuringAnUndeliveredChangeWaitsOnePass)
{
    // Leaves a change that the thread has not yet taken in. dispatchCommands on its own then holds
    // the command back, while a full pass takes in the change first and dispatches afterwards.
    write([&] { key(2, "Delay")->setIntNotify(9); });
    command(2, 5);
    thread.dispatchCommands();
    EXPECT_TRUE(element(2).commands().empty());
    thread.pass();
    EXPECT_EQ(element(2).commands().size(), 1u);
}

}  // namespace

}  // namespace command_snapshot_test
