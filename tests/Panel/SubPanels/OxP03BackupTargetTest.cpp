// The backup target: automatic names, part names, the overwrite question
// and the writability probe over a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Panel/SubPanels/OxP03BackupTarget.h"
#include "core/data/TimeStamp.h"
#include "support/TestSupport.h"

namespace ox_p03_backup_target_test {

namespace {

TEST(BackupTarget, AutomaticNameFromTheSourceAndTheClock)
{
    CTimeStamp now;
    ASSERT_TRUE(now.setDate(6, 5, 2024, 7, 8, 9, 10, false));
    const struct {
        const char* autoPath;
        bool withSource;
        const char* source;
        bool mpeg;
        const char* want;
    } cases[] = {
        {"/auto", true, "/media/Tracks/cam3.trk", false, "/auto/cam3.trk2024_05_06_07_08_09_010.trk"},
        {"/auto/", true, "Rec\\Haus", true, "/auto/Haus2024_05_06_07_08_09_010.avi"},
        {"/auto", false, "/media/Tracks/cam3.trk", false, "/auto/2024_05_06_07_08_09_010.trk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ox::AutoBackupPath(c.autoPath, c.withSource, c.source, now, c.mpeg), c.want) << c.source;
    // A folder too long for the limit still gets the time whole.
    const std::string longPath = ox::AutoBackupPath("/" + std::string(300, 'a'), false, "", now, false);
    EXPECT_EQ(longPath, "/" + std::string(300, 'a') + "/2024_05_06_07_08_09_010.trk");
}

// Recorder names and folder lengths: the name keeps the time whole, stays
// in the chosen folder, keeps the safe part of the recorder's name (path
// parts cut, ':' and the other characters FAT refuses replaced), and cuts it
// at a character, never inside one.
TEST(BackupTarget, AutomaticNameKeepsTheTimeAndTheSafePartOfTheName)
{
    CTimeStamp now;
    ASSERT_TRUE(now.setDate(6, 5, 2024, 7, 8, 9, 10, false));
    const std::string time = "2024_05_06_07_08_09_010";
    const struct {
        const char* source;
        size_t folderLength;
        const char* wantName; // before the time; null: checked by its rules only
    } cases[] = {
        {"\xC3\xA4rger ../../ESCAPE:x", 10, "\xC3\xA4rger .._ESCAPE_x"},
        {"../../evil", 10, "evil"},
        {"a<b>c|d?e*f\"g", 10, "a_b_c_d_e_f_g"},
        {"..", 10, ""},
        {"Rec\\..\\Haus", 10, "Haus"},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 215, nullptr},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 216, nullptr},
        {"Kamera", 240, nullptr},
    };
    for (const auto& c : cases) {
        const std::string folder = "/" + std::string(c.folderLength - 1, 'f');
        const std::string path = ox::AutoBackupPath(folder, true, c.source, now, false);
        SCOPED_TRACE(std::string(c.source) + " in a folder of " + std::to_string(c.folderLength));
        ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        ASSERT_GE(path.size(), folder.size() + 1 + time.size() + 4);
        EXPECT_EQ(path.substr(path.size() - time.size() - 4), time + ".trk") << path;
        const std::string name = path.substr(folder.size() + 1, path.size() - folder.size() - 1 - time.size() - 4);
        EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
        if (folder.size() + 1 + time.size() <= 249) {
            EXPECT_LE(path.size(), 249u + 4);
        }
        if (c.wantName) {
            EXPECT_EQ(name, c.wantName);
        }
        // Whole UTF-8 characters only: every 0xC3 lead byte has its 0xA4.
        for (size_t i = 0; i < name.size(); ++i) {
            if (static_cast<unsigned char>(name[i]) == 0xC3) {
                EXPECT_TRUE(i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0xA4) << name;
            }
        }
    }
    // Two backups a second apart get two names, however long the folder.
    CTimeStamp later = now;
    ASSERT_TRUE(later.setDate(6, 5, 2024, 7, 8, 10, 10, false));
    const std::string longFolder = "/" + std::string(240, 'f');
    EXPECT_NE(ox::AutoBackupPath(longFolder, true, "Kamera", now, false),
              ox::AutoBackupPath(longFolder, true, "Kamera", later, false));
}

// Which part names are looked at and listed: every part up to the first
// missing one, never more than the parts the backup can write.
TEST(BackupTarget, PartNames)
{
    const int64_t mb = 1048576;
    const struct {
        const char* name;
        const char* path;
        int64_t partSize, needed;
        std::vector<std::string> present;
        std::vector<std::string> listed;
        size_t asked; // names looked at
    } cases[] = {
        {"ThreePartsAllThere", "/b/x.trk", 100 * mb, 250 * mb, {"/b/x_0001.trk", "/b/x_0002.trk", "/b/x_0003.trk",
         "/b/x_0004.trk"}, {"/b/x_0001.trk", "/b/x_0002.trk", "/b/x_0003.trk"}, 3},
        {"NoExtension", "/b.d/path", 100 * mb, 50 * mb, {"/b.d/path_0001"}, {"/b.d/path_0001"}, 1},
        {"OneFile", "/b/x.trk", 0, 250 * mb, {"/b/x.trk"}, {"/b/x.trk"}, 1},
        {"OneFileMissing", "/b/x.trk", 0, 250 * mb, {}, {}, 1},
        {"StopsAtTheFirstGap", "/b/x.trk", 100 * mb, 250 * mb, {"/b/x_0001.trk", "/b/x_0003.trk"}, {"/b/x_0001.trk"},
         2},
        // A tiny part size over a huge need: only the first name is looked at.
        {"TinyPartsAskOnce", "/b/x.trk", 1, int64_t(1) << 40, {}, {}, 1},
        {"NegativePartSize", "/b/x.trk", -5, 250 * mb, {"/b/x_0001.trk"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t asked = 0;
        const auto listed = ox::BackupPartNames(c.path, c.partSize, c.needed, [&](const std::string& name) {
            ++asked;
            return std::find(c.present.begin(), c.present.end(), name) != c.present.end();
        });
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(asked, c.asked);
    }
    EXPECT_TRUE(ox::BackupPartSizeAllowed(0));
    EXPECT_TRUE(ox::BackupPartSizeAllowed(mb));
    EXPECT_FALSE(ox::BackupPartSizeAllowed(1));
    EXPECT_FALSE(ox::BackupPartSizeAllowed(mb - 1));
    EXPECT_FALSE(ox::BackupPartSizeAllowed(-1));
}

TEST(BackupTarget, OverwriteQuestionListsAtMostNineNames)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i)
        names.push_back("p" + std::to_string(i));
    const std::string text = ox::OverwriteQuestion(names);
    EXPECT_NE(text.find("p9 ...\n(12 Dateien)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("p10"), std::string::npos);
    EXPECT_EQ(ox::OverwriteQuestion({"a", "b"}),
              "Die angegebenen Zieldateien existieren bereits:\na\nb\nSollen die Dateien ueberschrieben werden?");
    EXPECT_EQ(ox::OverwriteQuestion({"a"}),
              "Die angegebene Zieldatei existiert bereits:\na\nSoll die Datei ueberschrieben werden?");
}

TEST(BackupTarget, TheProbeLeavesAUsersFileAlone)
{
    oxtest::TempDir dir;
    const std::string target = (dir.path() / "backup.trk").string();
    std::ofstream(target + "~") << "keep me";
    EXPECT_TRUE(ox::BackupTargetWritable(target));
    std::ifstream in(target + "~");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
    // Nothing else is left in the folder.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(ox::BackupTargetWritable((dir.path() / "missing" / "b.trk").string()));
    EXPECT_FALSE(ox::BackupTargetWritable(""));
}

} // namespace

}  // namespace ox_p03_backup_target_test
