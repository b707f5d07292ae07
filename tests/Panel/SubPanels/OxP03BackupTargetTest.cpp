// The backup target: automatic names, part names, the overwrite question
// and the writability probe over a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Panel/SubPanels/OxP03BackupTarget.h"
#include "core/TimeStamp.h"
#include "support/TestSupport.h"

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
    // A long path is cut to 249 characters before the extension.
    const std::string longPath = ox::AutoBackupPath("/" + std::string(300, 'a'), false, "", now, false);
    EXPECT_EQ(longPath.size(), 249u + 4);
}

TEST(BackupTarget, PartNames)
{
    const int64_t mb = 1048576;
    EXPECT_EQ(ox::BackupPartNames("/b/x.trk", 100 * mb, 250 * mb),
              (std::vector<std::string>{"/b/x_0001.trk", "/b/x_0002.trk", "/b/x_0003.trk"}));
    EXPECT_EQ(ox::BackupPartNames("/b.d/path", 100 * mb, 50 * mb), (std::vector<std::string>{"/b.d/path_0001"}));
    EXPECT_EQ(ox::BackupPartNames("/b/x.trk", 0, 250 * mb), (std::vector<std::string>{"/b/x.trk"}));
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
