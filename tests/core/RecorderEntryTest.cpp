// The recorder list entry against the built-in tree script: keys, kinds,
// defaults, creation, look-up ignoring case and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"

namespace recorder_entry_test {

namespace {

// Each test gets a fresh tree filled from the built-in script. The tree lock is taken in SetUp and
// given back in TearDown, so the test bodies call the entry functions with the lock held.
class RecorderEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0);
        tree.lock();
    }
    void TearDown() override { tree.unlock(); }

    // Sets the "Name" child, which findRecorderEntry searches by. The node's own name is something
    // else: a running number such as 00000000. Returns null when no entry could be made, so
    // callers check the result before using it.
    CTreeNode* add(const char* name)
    {
        CTreeNode* entry = ox::createRecorderEntry(tree);
        if (entry)
            entry->child("Name")->setText(name);
        return entry;
    }

    CDataTree tree;
};

// eFolder and eList are both folder nodes. A list also has a template for its children and starts
// out empty.
enum class Kind { eInt, eInt64, eDouble, eString, eFolder, eList };

struct KeyCase {
    const char* path; // below the entry
    Kind kind;
    // One field serves three kinds; the test converts it to the kind's own type before comparing.
    // The whole numbers in the table are small enough for a double to hold exactly.
    double number;    // int, int64 and double defaults
    const char* text; // string defaults
};

// A slash leads into a subfolder. The UserGroups default of -1 has all 64 bits set, so a new
// recorder is visible to each group from 1 to 64.
const KeyCase kKeys[] = {
    {"Name", Kind::eString, 0, ""},
    {"IP", Kind::eString, 0, ""},
    {"UserName", Kind::eString, 0, ""},
    {"Password", Kind::eString, 0, ""},
    {"PasswordMode", Kind::eInt, 1, nullptr},
    {"isSlowNetwork", Kind::eInt, 1, nullptr},
    {"isNATNetwork", Kind::eInt, 0, nullptr},
    {"isHybrid", Kind::eInt, 0, nullptr},
    {"isZentrix", Kind::eInt, 0, nullptr},
    {"isZentrixRecordingEnabled", Kind::eInt, 0, nullptr},
    {"isAutoMirror", Kind::eInt, 0, nullptr},
    {"isAutoMirrorZentrix", Kind::eInt, 0, nullptr},
    {"AllowRedirection", Kind::eInt, 0, nullptr},
    {"isExclusiveMode", Kind::eInt, 0, nullptr},
    {"isSystemTime", Kind::eInt, 0, nullptr},
    {"isTransChannel", Kind::eInt, 0, nullptr},
    {"TransChanComPort", Kind::eInt, 0, nullptr},
    {"isTransChanBack", Kind::eInt, 0, nullptr},
    {"isCloseRelayOnConnect", Kind::eInt, 0, nullptr},
    {"RelayOnConnect", Kind::eInt, 0, nullptr},
    {"isRelais", Kind::eInt, 0, nullptr},
    {"RelaisCycleTime", Kind::eInt, 1000, nullptr},
    {"RelaisList", Kind::eList, 0, nullptr},
    {"RemoteConnection", Kind::eFolder, 0, nullptr},
    {"RemoteConnection/isActive", Kind::eInt, 0, nullptr},
    {"RemoteConnection/TelephonNumber", Kind::eString, 0, ""},
    {"RemoteConnection/UserName", Kind::eString, 0, ""},
    {"RemoteConnection/UserPassword", Kind::eString, 0, ""},
    {"RemoteConnection/DeviceList", Kind::eList, 0, nullptr},
    {"isRequested", Kind::eInt, 0, nullptr},
    {"UserGroups", Kind::eInt64, -1, nullptr},
    {"CameraList", Kind::eList, 0, nullptr},
    {"TrackList", Kind::eList, 0, nullptr},
    {"TrackLinkList", Kind::eList, 0, nullptr},
    {"SearchItemList", Kind::eList, 0, nullptr},
    {"SerialNumber", Kind::eString, 0, "0"},
    {"ProtocolVersion", Kind::eInt, 0, nullptr},
    {"iSearchFlags", Kind::eInt, 0, nullptr},
    {"isH264", Kind::eInt, 0, nullptr},
    {"isPAL", Kind::eInt, 1, nullptr},
    {"CamCodecFlags", Kind::eInt, 0, nullptr},
    {"Monitors", Kind::eInt, 2, nullptr},
    {"ReleaseFlags", Kind::eInt, 0, nullptr},
    {"DisplaySettings/Brightness", Kind::eInt, -1, nullptr},
    {"DisplaySettings/Color", Kind::eInt, -1, nullptr},
    {"DisplaySettings/Contrast", Kind::eInt, -1, nullptr},
    {"DisplaySettings/PostProcessingFlags", Kind::eInt, 0, nullptr},
    {"DisplaySettings/StrengthAdjust", Kind::eDouble, -0.3, nullptr},
    {"DisplaySettings/iDeinterlaceMode", Kind::eInt, 2, nullptr},
    {"DenoiseSettings/Level", Kind::eInt, 1, nullptr},
    {"DenoiseSettings/StrengthAdjust", Kind::eDouble, 0.0, nullptr},
    {"Zentrix/PreferZentrix", Kind::eInt, 0, nullptr},
    {"Zentrix/ConnectionMode", Kind::eInt, 0, nullptr},
    {"Zentrix/Bps", Kind::eInt, 1, nullptr},
    {"Zentrix/Fps", Kind::eInt, 30, nullptr},
    {"Zentrix/Quality", Kind::eInt, 1, nullptr},
    {"Zentrix/Brightness", Kind::eInt, 128, nullptr},
    {"Zentrix/Contrast", Kind::eInt, 108, nullptr},
    {"Zentrix/PostProcessingFlags", Kind::eInt, 7, nullptr},
    {"Zentrix/StrengthAdjust", Kind::eDouble, -0.3, nullptr},
    {"Zentrix/DisconnectTimeMS", Kind::eInt64, 0, nullptr},
    {"Zentrix/SplitPresetList", Kind::eList, 0, nullptr},
};

// Walks the table and checks kind and default of every key listed. Keys that the entry has beyond
// the table are not noticed.
TEST_F(RecorderEntry, NewEntryHoldsTheDefaults)
{
    CTreeNode* entry = ox::createRecorderEntry(tree);
    ASSERT_NE(entry, nullptr);
    // The list was empty, so the number is the count, 0, written with eight digits.
    EXPECT_STREQ(entry->name().c_str(), "00000000");
    for (const KeyCase& k : kKeys) {
        SCOPED_TRACE(k.path);
        const CTreeNode* v = findNodeByPath(entry, k.path);
        ASSERT_NE(v, nullptr);
        switch (k.kind) {
        case Kind::eInt:
            // The kind is checked with ASSERT, here and in the other value cases, so that a node
            // of the wrong kind ends the test before its value is read.
            ASSERT_EQ(v->kind(), TreeKind::eInteger);
            EXPECT_EQ(v->getInt(), static_cast<int32_t>(k.number));
            break;
        case Kind::eInt64:
            ASSERT_EQ(v->kind(), TreeKind::eInt64);
            EXPECT_EQ(v->getInt64(), static_cast<int64_t>(k.number));
            break;
        case Kind::eDouble:
            ASSERT_EQ(v->kind(), TreeKind::eDouble);
            EXPECT_DOUBLE_EQ(v->getDouble(), k.number);
            break;
        case Kind::eString:
            ASSERT_EQ(v->kind(), TreeKind::eString);
            EXPECT_STREQ(v->getText(), k.text);
            break;
        case Kind::eFolder:
            EXPECT_TRUE(v->isFolder());
            break;
        case Kind::eList:
            EXPECT_TRUE(v->isFolder());
            // createNumberedChild is used on these lists further down; the template is what tells
            // a list from a plain folder here.
            EXPECT_NE(v->getTemplate(), nullptr);
            EXPECT_EQ(v->childCount(), 0);
            break;
        }
    }
}

// The number starts from the count of entries and moves up while the name is taken, so node names
// stay distinct although the count falls after a removal.
TEST_F(RecorderEntry, EntriesAreNumberedFromTheCount)
{
    CTreeNode* first = ox::createRecorderEntry(tree);
    CTreeNode* second = ox::createRecorderEntry(tree);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->name().c_str(), "00000001");
    // Leaves a gap at 00000000. The search starts at the count and goes upwards, so the gap is not
    // filled again here.
    ASSERT_TRUE(ox::removeRecorderEntry(tree, first));
    // The count is 1 again, and 00000001 is taken: the next free number.
    CTreeNode* third = ox::createRecorderEntry(tree);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third->name().c_str(), "00000002");
}

// Creating an entry does not look for an equal name, so both stay in the list. The look-up ignores
// case and stops at the first match in list order, so "kasse" finds the entry spelt "Kasse".
TEST_F(RecorderEntry, NamesDifferingInCaseBothExistAndLookUpFindsTheFirst)
{
    CTreeNode* upper = add("Kasse");
    CTreeNode* lower = add("kasse");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(ox::recorderList(tree)->childCount(), 2);
    EXPECT_EQ(ox::findRecorderEntry(tree, "kasse"), upper);
    EXPECT_EQ(ox::findRecorderEntry(tree, "KASSE"), upper);
    // The whole name has to match, not just its beginning; a null name finds nothing.
    EXPECT_EQ(ox::findRecorderEntry(tree, "Kass"), nullptr);
    EXPECT_EQ(ox::findRecorderEntry(tree, nullptr), nullptr);
}

TEST_F(RecorderEntry, RemovalTakesTheWholeSubtree)
{
    CTreeNode* entry = add("Lager");
    CTreeNode* other = add("Tor");
    ASSERT_NE(entry, nullptr);
    // Ids are kept instead of pointers, because the nodes are gone after the removal and their
    // pointers must not be used. An id can still be looked up and then gives null.
    std::vector<int32_t> ids;
    for (const char* list : {"CameraList", "TrackList", "TrackLinkList", "RelaisList", "RemoteConnection/DeviceList"}) {
        // Each of the five lists gets one item, and the id of the item's first child is noted as
        // well. With the entry itself that makes 5 * 2 + 1 = 11 ids, from several depths of the
        // subtree.
        CTreeNode* item = tree.createNumberedChild(findNodeByPath(entry, list), 0);
        ASSERT_NE(item, nullptr) << list;
        ids.push_back(item->id());
        ids.push_back(item->childAt(0)->id());
    }
    ids.push_back(entry->id());
    ASSERT_TRUE(ox::removeRecorderEntry(tree, entry));
    for (int32_t id : ids)
        EXPECT_EQ(tree.findById(id), nullptr) << id;
    EXPECT_EQ(ox::findRecorderEntry(tree, "Lager"), nullptr);
    // The neighbour keeps its very node, so removing one entry does not rebuild the list.
    EXPECT_EQ(ox::findRecorderEntry(tree, "Tor"), other);
    // Only entries of the list are removed.
    EXPECT_FALSE(ox::removeRecorderEntry(tree, other->child("CameraList")));
    EXPECT_FALSE(ox::removeRecorderEntry(tree, nullptr));
}

struct PasswordModeCase {
    int32_t mode;
    const char* password;
    int32_t stored;
};

// Mode 1 needs a password, and an empty text and a null pointer both count as none. The other
// modes pass through unchanged even without one, so 2 with "" stays 2.
TEST(RecorderEntryRules, PasswordModeOneWithoutPasswordIsStoredAsZero)
{
    const PasswordModeCase cases[] = {
        {1, "", 0},      {1, nullptr, 0}, {1, "geheim", 1}, {2, "", 2},
        {5, "", 5},      {4, "", 4},      {3, "", 3},       {0, "", 0},
    };
    for (const PasswordModeCase& c : cases)
        EXPECT_EQ(ox::storedPasswordMode(c.mode, c.password), c.stored) << c.mode;
}

struct GroupCase {
    int64_t groups;
    int32_t group;
    bool visible;
};

// Group n looks at bit n - 1, so group 3 needs bit 2 and groups run from 1 to 64. Group -1 stands
// outside this and sees a recorder even when no bit is set. Other numbers, such as 0, 65 and -2,
// see nothing even when all bits are set.
TEST(RecorderEntryRules, GroupSeesRecorderOnlyThroughItsOwnBit)
{
    // 64 bits wide, because the table shifts it by up to 63; a plain int 1 could not be shifted
    // that far.
    const int64_t bit = 1;
    // The rows around 32 guard the step from 32 to 64 bits. If the test bit were a 32-bit 1
    // shifted by 31 and then widened with its sign, it would cover bits 31 to 63, and group 32
    // would wrongly see recorders that have just bit 32 or bit 63 set.
    const GroupCase cases[] = {
        {bit << 2, 3, true},          {bit << 1, 3, false},       {bit << 3, 3, false},
        {0, -1, true},                {-1, 1, true},              {bit << 31, 32, true},
        {bit << 32, 32, false},       {bit << 63, 32, false},     {bit << 32, 33, true},
        {bit << 63, 64, true},        {-1, 0, false},             {-1, 65, false},
        {-1, -2, false},              {bit, 1, true},             {bit << 62, 64, false},
    };
    for (const GroupCase& c : cases)
        EXPECT_EQ(ox::recorderVisibleToGroup(c.groups, c.group), c.visible) << c.groups << " group " << c.group;
}

} // namespace

}  // namespace recorder_entry_test
