// Writing the settings file: what a save holds, restarts, the instance id,
// the backup, a save cut short by a crash, and the pending replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "SettingsFileTestSupport.h"
#include "core/files/AtomicFile.h"
#include "core/TraceCapture.h"
#include "core/tree/TreeScriptBuiltIn.h"

namespace settings_file_test {

using namespace settingstest;

namespace {

// Each test runs on its own instance and so has its own folder. The members initialise in
// declaration order, path from dir and backup from path, so keep them in this order.
class SettingsFile : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    std::string path = dir.file(ox::kSettingsFileName);
    std::string backup = path + "~";

    // A process start: the script, then the file.
    std::unique_ptr<Settings> start()
    {
        auto s = std::make_unique<Settings>();
        EXPECT_TRUE(s->build());
        // The load also names the file for later saves: saveFirstVersion calls start() before a
        // file exists, and its save() still creates one. The result is left unchecked, because
        // some tests start on a damaged file and look at lastLoadSource() instead.
        s->space.loadFile(path.c_str());
        return s;
    }
    // Saves a first version with port 1.
    void saveFirstVersion()
    {
        auto s = start();
        s->node("Local/Server/iPort")->setInt(1);
        // A failed ASSERT leaves only this helper. The calling test goes on, then without a first
        // version on disk.
        ASSERT_TRUE(s->space.save());
    }
};

// Keeps only the permission bits. If stat fails, the check is recorded and the zeroed struct gives
// 0.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Tells a move from a copy: a rename within one file system keeps the inode number, while a copied
// file gets its own.
ino_t inodeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Set in the parent before EXPECT_EXIT forks, so the child's crashAt sees the same value.
ox::AtomicFileStep g_crashStep;
void crashAt(ox::AtomicFileStep step, const char*)
{
    // _exit runs no destructors and no exit handlers, so the child stops as abruptly as in a crash
    // and leaves the temporary file and the test folder as they are.
    if (step == g_crashStep)
        _exit(0);
}

} // namespace

TEST_F(SettingsFile, SaveHoldsLocalAndProgrammAndARestartReadsThemBack)
{
    {
        auto s = start();
        s->node("Local/Server/iPort")->setInt(8000);
        s->node("Local/Server/IP")->setText("192.168.7.7");
        s->node("Programm/iVersion")->setInt(1);
        s->addRecorders(2, "site");
        // Runtime and Global are not saved folders, so both values must be lost: after the restart
        // 5 reads as 0 again and 77 as 3.
        s->node("Runtime/Volatile")->setInt(5);
        s->node("Global/Persistent/GlobalValue")->setInt(77);
        ASSERT_TRUE(s->space.save());
    }
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_FALSE(std::filesystem::exists(ox::atomicTempName(path)));

    // The file is one image of the root holding only the saved folders.
    const Bytes file = oxtest::readFile(path);
    ox::ByteReader r(file);
    // The leading length counts its own four bytes, so it equals the size of the whole file.
    EXPECT_EQ(r.u32(), file.size());
    EXPECT_EQ(r.fixedString(5), "Root");
    std::vector<std::string> folders;
    while (!r.atEnd()) {
        // A child's length also counts from its own first byte. The first child starts at 9, after
        // four bytes of length and five of name; with a length of 100 the next one would start at
        // 109. Seeking there skips the contents unread.
        const size_t at = r.position();
        const uint32_t length = r.u32();
        folders.push_back(reinterpret_cast<const char*>(r.current()));
        r.seek(at + length);
    }
    // The comparison is exact: a further folder fails it, and so does another order.
    EXPECT_EQ(folders, (std::vector<std::string>{"Programm", "Local"}));

    auto again = start();
    EXPECT_EQ(again->space.lastLoadSource(), CTreeSpace::LoadSource::Main);
    EXPECT_EQ(again->port(), 8000);
    EXPECT_EQ(again->ip(), "192.168.7.7");
    EXPECT_EQ(again->node("Programm/iVersion")->getInt(), 1);
    EXPECT_EQ(again->recorders(), 2);
    EXPECT_EQ(again->node("Runtime/Volatile")->getInt(), 0);
    EXPECT_EQ(again->node("Global/Persistent/GlobalValue")->getInt(), 3);
}

TEST_F(SettingsFile, TheBuiltInTreeSurvivesARestart)
{
    Bytes firstImage;
    {
        Settings s;
        const std::string script(ox::builtInTreeScript());
        // With true the second argument is the script text itself, with false the path of a script
        // file. init() also loads the settings file, which may be missing, as it is here.
        ASSERT_TRUE(s.space.init(true, script.c_str(), path.c_str()));
        CTreeNode* list = s.node("Programm/RecorderList");
        ASSERT_NE(list, nullptr);
        CTreeNode* item = s.tree.createChild(list, "Lager Nord");
        ASSERT_NE(item, nullptr);
        s.node("Programm/Configuration/AutoLogin/Name")->setText("Pfoertner");
        // This writes the file without a call of save(), so the new item and the name have to be
        // set before it.
        s.space.setInstanceId("BUILT-IN-1");
        ASSERT_TRUE(std::filesystem::exists(path));
        ASSERT_TRUE(s.tree.writeImage(firstImage, s.node("Programm")));
    }
    Settings s;
    const std::string script(ox::builtInTreeScript());
    ASSERT_TRUE(s.space.init(true, script.c_str(), path.c_str()));
    EXPECT_EQ(s.space.instanceId().str(), "BUILT-IN-1");
    EXPECT_NE(s.node("Programm/RecorderList")->findChild("Lager Nord"), nullptr);
    EXPECT_STREQ(s.node("Programm/Configuration/AutoLogin/Name")->getText(), "Pfoertner");
    Bytes secondImage;
    ASSERT_TRUE(s.tree.writeImage(secondImage, s.node("Programm")));
    // Comparing the images byte by byte also covers the nodes of Programm that have no check of
    // their own.
    EXPECT_EQ(firstImage, secondImage);
}

TEST_F(SettingsFile, InstanceIdIsStoredAndSavedWithAllSavedFolders)
{
    {
        auto s = start();
        s->node("Programm/iVersion")->setInt(4);
        s->space.setInstanceId("SRV-42");
        EXPECT_EQ(s->space.instanceId().str(), "SRV-42");
        EXPECT_STREQ(s->node("Local/ClientInternal/InstanceID")->getText(), "SRV-42");
    }
    auto again = start();
    EXPECT_EQ(again->space.instanceId().str(), "SRV-42");
    EXPECT_EQ(again->node("Programm/iVersion")->getInt(), 4);
}

TEST_F(SettingsFile, WithoutAFileNameOnlyTheTreeAndTheIdChange)
{
    Settings s;
    ASSERT_TRUE(s.build());
    s.space.setInstanceId("ONLY-HERE");
    // With no file name there is nothing to write, and that counts as success.
    EXPECT_TRUE(s.space.save());
    EXPECT_EQ(s.space.instanceId().str(), "ONLY-HERE");
    EXPECT_STREQ(s.node("Local/ClientInternal/InstanceID")->getText(), "ONLY-HERE");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SettingsFile, ClearSavesThenDeletesTheTree)
{
    auto s = start();
    s->node("Local/Server/iPort")->setInt(333);
    s->space.setInstanceId("GONE");
    // The file holds 333 from the save in setInstanceId; 444 is only in the tree until clear()
    // saves it.
    s->node("Local/Server/iPort")->setInt(444);
    s->space.clear();
    EXPECT_EQ(s->tree.root(), nullptr);
    EXPECT_EQ(s->space.instanceId().str(), "");
    s->space.clear(); // nothing left to save or delete
    // Reading 444 also shows that the second clear() did not write an empty tree over the file.
    EXPECT_EQ(start()->port(), 444);
}

TEST_F(SettingsFile, ThePreviousFileBecomesTheBackup)
{
    saveFirstVersion();
    EXPECT_FALSE(std::filesystem::exists(backup));
    const Bytes first = oxtest::readFile(path);
    {
        auto s = start();
        s->node("Local/Server/iPort")->setInt(2);
        ASSERT_TRUE(s->space.save());
    }
    EXPECT_EQ(oxtest::readFile(backup), first);
    EXPECT_EQ(start()->port(), 2);

    // A cut-short main file: the backup is read.
    const Bytes second = oxtest::readFile(path);
    // Without its last three bytes the file is shorter than the length at its start says, so it is
    // no longer a complete image.
    oxtest::writeFile(path, Bytes(second.begin(), second.begin() + static_cast<long>(second.size() - 3)));
    // The capture has to exist before start(), since the reason is traced during the load.
    TraceCapture trace;
    auto s = start();
    EXPECT_EQ(s->space.lastLoadSource(), CTreeSpace::LoadSource::Backup);
    EXPECT_EQ(s->port(), 1);
    EXPECT_NE(trace.text().find("kein vollstaendiges Baumabbild"), std::string::npos) << trace.text();

    // Saving over the damaged main file keeps the good backup.
    s->node("Local/Server/iPort")->setInt(3);
    ASSERT_TRUE(s->space.save());
    EXPECT_EQ(oxtest::readFile(backup), first);
    EXPECT_EQ(start()->port(), 3);
}

TEST_F(SettingsFile, ACrashDuringASaveLeavesThePreviousSettingsReadable)
{
    // In the fast style the child is a plain fork that runs the statement at once, with the tree,
    // path and g_crashStep prepared here. The threadsafe style would run the test again from its
    // beginning.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (ox::AtomicFileStep step : {ox::AtomicFileStep::TempWritten, ox::AtomicFileStep::BackupKept}) {
        SCOPED_TRACE(static_cast<int>(step));
        // The second round must not find the main file or backup of the first.
        std::filesystem::remove(path);
        std::filesystem::remove(backup);
        saveFirstVersion();
        {
            // A second save dies where the hook says, in a child process.
            auto s = start();
            s->node("Local/Server/iPort")->setInt(2);
            g_crashStep = step;
            // Exit code 0 means the hook was reached. A save that runs to its end without meeting
            // the step exits with 1 and fails the test. The hook is set only in the child, so
            // saves in the parent run normally.
            EXPECT_EXIT(
                {
                    ox::setAtomicFileHook(crashAt);
                    s->space.save();
                    _exit(1);
                },
                ::testing::ExitedWithCode(0), "");
        }
        ASSERT_TRUE(std::filesystem::exists(ox::atomicTempName(path)));
        TraceCapture trace;
        auto s = start();
        // Main is expected for both steps: even once the backup is kept, the old main file must
        // still be in its place.
        EXPECT_EQ(s->space.lastLoadSource(), CTreeSpace::LoadSource::Main);
        EXPECT_EQ(s->port(), 1);
        EXPECT_FALSE(std::filesystem::exists(ox::atomicTempName(path)));
        EXPECT_NE(trace.text().find("interrupted save"), std::string::npos);
    }
}

TEST_F(SettingsFile, AFailedSaveLeavesThePreviousFile)
{
    saveFirstVersion();
    const Bytes first = oxtest::readFile(path);
    // The temporary file's name is taken by a folder: the write fails.
    std::filesystem::create_directory(ox::atomicTempName(path));
    TraceCapture trace;
    {
        Settings s;
        ASSERT_TRUE(s.build());
        s.space.loadFile(path.c_str());
        s.node("Local/Server/iPort")->setInt(9);
        // A folder in the way stops the write even for root, whom missing permissions would not
        // stop.
        EXPECT_FALSE(s.space.save());
    }
    EXPECT_EQ(oxtest::readFile(path), first);
    EXPECT_NE(trace.text().find("not written"), std::string::npos);
}

TEST(SettingsFilePaths, BothFilesLieInTheDataFolder)
{
    oxtest::ScopedDataHome home;
    // The names are spelled out, so changing either one fails here. Under another name, settings
    // already stored would not be found.
    EXPECT_EQ(ox::settingsFilePath(), (home.path() / "ProgramData.bin").string());
    EXPECT_EQ(ox::pendingSettingsFilePath(), (home.path() / "ProgramData.new").string());
}

TEST_F(SettingsFile, APendingFileReplacesTheSettingsByRename)
{
    saveFirstVersion();
    const Bytes first = oxtest::readFile(path);
    const std::string pending = dir.file(ox::kPendingSettingsFileName);

    // Nothing pending: nothing changes.
    std::string error;
    // A missing pending file counts as success, so a caller need not look for one first.
    EXPECT_TRUE(CTreeSpace::adoptPendingFile(path, pending, &error));
    EXPECT_EQ(oxtest::readFile(path), first);

    // A file prepared elsewhere (here: another tree's save).
    {
        Settings other;
        ASSERT_TRUE(other.build());
        other.space.loadFile(pending.c_str());
        other.node("Local/Server/iPort")->setInt(7);
        ASSERT_TRUE(other.space.save());
    }
    // Taken before the call, because the pending name is gone afterwards.
    const ino_t pendingInode = inodeOf(pending);
    ASSERT_TRUE(CTreeSpace::adoptPendingFile(path, pending, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_EQ(inodeOf(path), pendingInode); // moved, not copied
    // The replaced file becomes the backup, just as in a save.
    EXPECT_EQ(oxtest::readFile(backup), first);
    EXPECT_EQ(start()->port(), 7);

    // A pending file that cannot take the place (the target is a folder)
    // stays where it is and reports why.
    oxtest::TempDir other;
    const std::string folder = other.file("ProgramData.bin");
    // A file cannot be renamed onto a folder, which makes the last step fail.
    std::filesystem::create_directory(folder);
    oxtest::writeFile(other.file("ProgramData.new"), first);
    EXPECT_FALSE(CTreeSpace::adoptPendingFile(folder, other.file("ProgramData.new"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::exists(other.file("ProgramData.new")));
}

}  // namespace settings_file_test
