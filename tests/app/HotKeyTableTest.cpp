// The hot-key table: groups, texts, keywords and the stored bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/HotKeyTable.h"
#include "ui/FrameCommand.h"
#include "core/services/ApplicationServices.h"
#include "core/text/TranslationTable.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "tests/app/SplitTreeSupport.h"

namespace hot_key_table_test {

using namespace ox;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// Windows virtual-key code; F1 is 0x70 and the function keys follow one another, which gives 0x74
// for F5.
constexpr uint16_t kF5 = 0x74;

// Puts bytes straight into the settings node, without going through Save, so that Load can be
// tested on input that Save would not write. The tree must have been loaded before, because the
// node is looked up and not created.
void setArray(const std::vector<uint8_t>& bytes)
{
    Lock lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), "Programm/HotKeyArray");
    ASSERT_NE(n, nullptr);
    n->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Builds one stored binding of 12 bytes: three 32-bit words, lowest byte first. The first word
// holds the key in its low half and the modifiers in its high half, then come the command and the
// group. Command 32711 is 0x7FC7 and is stored as C7 7F 00 00.
std::vector<uint8_t> record(uint16_t key, uint16_t modifiers, int32_t command, int32_t group)
{
    std::vector<uint8_t> r;
    // The shift binds tighter than the |, so the modifiers land in bits 16 to 31. Taking the bytes
    // out by shifting keeps the result the same on a machine of any byte order.
    for (uint32_t v : {uint32_t(key) | uint32_t(modifiers) << 16, uint32_t(command), uint32_t(group)})
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return r;
}

TEST(HotKeyTable, GroupsAndEntries)
{
    CHotKeyTable table;
    // Indexed by group number. The sum is 103, and comparing it with the entry count below catches
    // an entry whose group number lies outside the seven groups, which no single count would show.
    const int counts[CHotKeyTable::kGroupCount] = {10, 23, 16, 15, 17, 11, 11};
    int total = 0;
    for (int g = 0; g < table.GetGroupCount(); ++g) {
        EXPECT_EQ(table.CountInGroup(g), counts[g]) << g;
        total += table.CountInGroup(g);
    }
    EXPECT_EQ(total, CHotKeyTable::kEntryCount);
    EXPECT_EQ(table.GetGroupName(3), "Hauptpanel");
    EXPECT_EQ(table.GetNameInGroup(0, 0), "Konfiguration");
    EXPECT_EQ(table.GetCommandInGroup(0, 0), 32711);
    // The position within the group comes first and the group second: this is position 17 of group
    // 1, whose 23 entries run from 0 to 22.
    EXPECT_EQ(table.GetCommandInGroup(17, 1), 185); // "Relais 1"
    EXPECT_EQ(table.GetNameInGroup(21, 1), "Relais 5");
    // A position past the end of the group is answered with -1 for the command and an empty text
    // for the name, so callers can probe without knowing the count.
    EXPECT_EQ(table.GetCommandInGroup(99, 1), -1);
    EXPECT_EQ(table.GetNameInGroup(99, 1), "");
}

TEST(HotKeyTable, KeywordsIgnoreCase)
{
    CHotKeyTable table;
    struct Case {
        const char* keyword;
        bool found;
        int32_t group, command;
    } cases[] = {
        {"CONNECT", true, 3, 103}, {"DISCONNECT", true, 1, 32714}, {"disconnect", true, 1, 32714},
        {"relais5", true, 1, 189}, {"ResetMonitorB", true, 2, 177}, {"NOPE", false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t group = 0, command = 0;
        EXPECT_EQ(table.FindByKeyword(c.keyword, group, command), c.found) << c.keyword;
        // Group and command are output arguments and are compared only after a hit; the row for a
        // miss carries only placeholders.
        if (c.found) {
            EXPECT_EQ(group, c.group) << c.keyword;
            EXPECT_EQ(command, c.command) << c.keyword;
        }
    }
}

// The command names the code uses carry the numbers that settings files
// (stored hot keys) and other processes (posted commands, hot-key keywords)
// hold: one row per command, every group of the table.
TEST(HotKeyTable, CommandNamesKeepTheStoredNumbers)
{
    CHotKeyTable table;
    struct Case {
        const char* keyword;
        FrameCommand command;
        int32_t number;
    } cases[] = {
        {"LIVE", kCmdLive, 107},
        {"TRACKEND", kCmdTrackEnd, 106},
        {"AUDIO", kCmdAudio, 99},
        {"BUTTONSPLITFOUR", kCmdLayoutFour, 32774},
        {"BUTTONSPLITUSER", kCmdLayoutUser, 32792},
        {"CANCELCAM", kCmdLeaveCamera, 143},
        {"PD", kCmdCameraFunction4, 263},
        {"FILTER", kCmdFilter, 135},
        {"CANCEL", kCmdCancelBackup, 122},
        {"SEPARATE", kCmdBackupSeparate, 487},
        {"CONFIG", kCmdConfiguration, 32711},
        {"USERMANAGMENT", kCmdUserManagement, 32713},
        {"EXPORT", kCmdExportPicture, 205},
        {"OPENFILETRACK", kCmdLocalTrack, 32712},
        {"QUICKSEARCH", kCmdQuickSearch, 1759},
        {"RELAIS1", kCmdRelayFirst, 185},
        {"RELAIS5", kCmdRelayLast, 189},
        {"ZENTRIXCONNECTION", kCmdZentrixConnect, 219},
        {"RECORDERREQUESTPROTOCOL", kCmdRequestProtocol, 206},
        {"RECORDERDISABLERECORDING", kCmdStopAll, 209},
        {"RESETMONITORB", kCmdResetMonitorB, 177},
    };
    for (const Case& c : cases) {
        // The named constant and the table entry are both compared with the written number, not
        // with each other. If both were renumbered together they would still agree, but stored
        // settings would no longer fit.
        EXPECT_EQ(static_cast<int32_t>(c.command), c.number) << c.keyword;
        int32_t group = 0, command = 0;
        // After a miss the command would still be 0, so the test stops here instead of reporting a
        // misleading second failure.
        ASSERT_TRUE(table.FindByKeyword(c.keyword, group, command)) << c.keyword;
        EXPECT_EQ(command, c.number) << c.keyword;
    }
    // Commands outside the table that other processes post.
    EXPECT_EQ(static_cast<int32_t>(kCmdCloseApp), 0xE141);
    // The same number is declared in two places; this keeps the two from drifting apart.
    EXPECT_EQ(static_cast<int32_t>(kCmdPlaceControlPanel), IApplicationServices::kPlaceControlPanel);
}

TEST(HotKeyTable, TextsOfModifiersAndKeys)
{
    CHotKeyTable table;
    ASSERT_TRUE(table.SetKey(0, 32711, kF5, CHotKeyTable::kCtrl));
    // The modifier text brings its own leading space and the trailing " + ", so the key text is
    // simply appended to it.
    EXPECT_EQ(table.GetHotKeyText(0, 32711), " STRG + F5");
    EXPECT_EQ(table.GetHotKeyText(0, 12345), "");
    // Letters and digits use their character codes as key codes, and 0x70 to 0x7B are F1 to F12.
    // 0x69 is the 9 of the number pad and shows the same text as the ordinary digit. Key 0,
    // meaning no key, and a key without a name such as 0x2D give an empty text.
    struct Key {
        uint16_t key;
        const char* text;
    } keys[] = {{0, ""}, {'A', "A"}, {'Z', "Z"}, {0x70, "F1"}, {0x7B, "F12"}, {'0', "0"}, {0x69, "9"},
                {0x25, "NACH-LINKS"}, {0x28, "NACH-UNTEN"}, {0x2D, ""}};
    for (const Key& k : keys)
        EXPECT_EQ(CHotKeyTable::GetKeyText(k.key), k.text) << k.key;
    // 7 is all three modifier bits together, named in a fixed order whatever order they were
    // pressed in.
    EXPECT_EQ(CHotKeyTable::GetModifierText(7), " SHIFT + STRG + ALT + ");
    EXPECT_EQ(CHotKeyTable::GetModifierText(8), " ");
    EXPECT_EQ(CHotKeyTable::GetModifierText(9), "");
    EXPECT_FALSE(table.SetKey(4, 32711, kF5, 0)); // not in that group
}

TEST(HotKeyTable, StoredRecordsLoadAndSave)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    std::vector<uint8_t> bytes = record(kF5, CHotKeyTable::kCtrl, 32711, 0);
    const std::vector<uint8_t> second = record('B', CHotKeyTable::kShift, 137, 5);
    bytes.insert(bytes.end(), second.begin(), second.end());
    // The six extra bytes are half a record. Load has to leave them out and still report success.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6}); // 30 bytes: two records
    setArray(bytes);
    CHotKeyTable table;
    ASSERT_TRUE(table.Load());
    int32_t group = 0, command = 0;
    ASSERT_TRUE(table.Find(kF5, CHotKeyTable::kCtrl, group, command));
    EXPECT_EQ(command, 32711);
    ASSERT_TRUE(table.Find('B', CHotKeyTable::kShift, group, command));
    EXPECT_EQ(group, 5);
    EXPECT_FALSE(table.Find(kF5, 0, group, command));
    // Takes the modifiers first and the key second, the reverse of Find.
    EXPECT_TRUE(table.IsKeyTaken(CHotKeyTable::kShift, 'B'));

    table.Save();
    EXPECT_EQ(oxtest::TreeValue("Programm/HotKeyArray") != -999, true);
    {
        Lock lock(CDataTree::instance());
        // Save writes every entry, bound or not, so the node grows from the 30 bytes put in above
        // to the full table of 103 records.
        EXPECT_EQ(findNodeByPath(CDataTree::instance().root(), "Programm/HotKeyArray")->valueLength(),
                  CHotKeyTable::kEntryCount * CHotKeyTable::kRecordBytes);
    }
    // A fresh table filled from the saved bytes must match the first one entry by entry, including
    // those without a key. Comparing by index works because the order of entries is fixed.
    CHotKeyTable again;
    again.Load();
    for (int i = 0; i < CHotKeyTable::kEntryCount; ++i) {
        EXPECT_EQ(again.entry(i).key, table.entry(i).key) << i;
        EXPECT_EQ(again.entry(i).modifiers, table.entry(i).modifiers) << i;
    }
}

// SetKey accepts a key that another entry already has, so Find must choose. It goes by table
// order, not by the order of binding or the group number: group 2 is bound first here, yet the
// entry at index 0 wins over the one at index 88.
TEST(HotKeyTable, TwoEntriesOnOneKeyFindTheFirst)
{
    CHotKeyTable table;
    ASSERT_TRUE(table.SetKey(2, 196, 'R', CHotKeyTable::kAlt)); // table index 88
    ASSERT_TRUE(table.SetKey(3, 107, 'R', CHotKeyTable::kAlt)); // table index 0
    int32_t group = 0, command = 0;
    ASSERT_TRUE(table.Find('R', CHotKeyTable::kAlt, group, command));
    EXPECT_EQ(group, 3);
    EXPECT_EQ(command, 107);
}

} // namespace

// Every table of the program shows entry names, group names and modifier
// texts in its language: each German text has a row in every table.
TEST(HotKeyTable, EveryTextHasATranslation)
{
    const CHotKeyTable table;
    std::vector<std::string> texts;
    for (int i = 0; i < CHotKeyTable::kEntryCount; ++i)
        texts.emplace_back(table.entry(i).name);
    // These texts are not entry names, so they are listed by hand. The three modifiers have seven
    // combinations, and each is translated as one whole string, so each needs its own row.
    for (const char* german : {"Programm", "Aktion", "Rekorder", "Hauptpanel", "Kamerasteuerung", "Backup", "Split",
                               " SHIFT + ", " STRG + ", " SHIFT + STRG + ", " ALT + ", " SHIFT + ALT + ",
                               " STRG + ALT + ", " SHIFT + STRG + ALT + ", "NACH-LINKS", "NACH-RECHTS",
                               "NACH-OBEN", "NACH-UNTEN"})
        texts.emplace_back(german);
    for (const std::string& language : CTranslationTable::builtInLanguages()) {
        CTranslationTable lang;
        ASSERT_TRUE(lang.load(language.c_str(), nullptr)) << language;
        // This compares pointers, not letters: a text without a row comes back as the very pointer
        // passed in. A translation spelled like the German word therefore still counts as present.
        for (const std::string& german : texts)
            EXPECT_NE(lang.translate(german.c_str()), german.c_str()) << language << ": \"" << german << "\"";
    }
    // The loop only shows that rows exist; these two samples check the words themselves.
    CTranslationTable english;
    ASSERT_TRUE(english.load("English", nullptr));
    EXPECT_STREQ(english.translate("Schneller Ruecklauf"), "Fast rewind");
    EXPECT_STREQ(english.translate("Voreinstellung Loeschen"), "Delete preset");
}

}  // namespace hot_key_table_test
