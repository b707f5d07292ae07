// CTreeSpace: building the tree, the space scripts, and which settings file
// is merged in which form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "SettingsFileTestSupport.h"
#include "core/TraceCapture.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

namespace tree_space_test {

using namespace settingstest;

namespace {

std::string hex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// The nodes of a subtree, its top included.
size_t nodesBelow(const CTreeNode* top)
{
    size_t count = 0;
    std::vector<const CTreeNode*> open{top};
    while (!open.empty()) {
        const CTreeNode* n = open.back();
        open.pop_back();
        ++count;
        for (int i = 0; i < n->childCount(); ++i)
            open.push_back(n->childAt(i));
    }
    return count;
}

// Recorders added to `s` until the saved folders hold more than `slices`
// slices of a save's image.
void fillSlices(Settings& s, size_t slices)
{
    s.addRecorders(1, "rec");
    const size_t perRecorder = nodesBelow(s.node("Programm/RecorderList")->childAt(s.recorders() - 1));
    s.addRecorders(static_cast<int>(slices * CTreeSpace::kImageSliceNodes / perRecorder), "more");
    ASSERT_GT(nodesBelow(s.node("Programm")) + nodesBelow(s.node("Local")), slices * CTreeSpace::kImageSliceNodes);
}

class TreeSpaceFiles : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    std::string path = dir.file("ProgramData.bin");
    std::string backup = path + "~";

    // A donor tree with distinct values, whose images become test files.
    Bytes localImage(int32_t port, const char* ip = "10.0.0.1")
    {
        Settings donor;
        EXPECT_TRUE(donor.build());
        donor.node("Local/Server/iPort")->setInt(port);
        donor.node("Local/Server/IP")->setText(ip);
        donor.node("Local/ClientInternal/InstanceID")->setText("FROM-FILE");
        return donor.folderImage("Local");
    }
    // A file as this program saves it: an image of the root with the saved
    // folders; `recorders` list items make it larger.
    Bytes savedFile(int32_t port, int recorders = 0)
    {
        oxtest::TempDir other;
        Settings donor;
        EXPECT_TRUE(donor.build());
        donor.node("Local/Server/iPort")->setInt(port);
        donor.addRecorders(recorders, "rec");
        EXPECT_TRUE(donor.space.loadFile(other.file("x.bin").c_str()));
        EXPECT_TRUE(donor.space.save());
        return oxtest::readFile(other.file("x.bin"));
    }
};

} // namespace

TEST(TreeSpace, InitBuildsTheTreeWithRemoteIdsAndKeepsTheSpaceScripts)
{
    Settings s;
    ASSERT_TRUE(s.build());
    EXPECT_TRUE(s.tree.remoteIdMode());
    EXPECT_EQ(s.tree.remoteIdHigh(), -1);
    const int64_t remote = s.node("Local/Server/iPort")->remoteId();
    EXPECT_EQ(static_cast<int32_t>(remote >> 32), -1);
    EXPECT_EQ(s.tree.findRange(static_cast<int32_t>(remote), -1), s.node("Local/Server/iPort"));

    ASSERT_NE(s.space.spaceScript(0), nullptr);
    EXPECT_NE(std::string(s.space.spaceScript(0)).find("GlobalValue"), std::string::npos);
    EXPECT_NE(std::string(s.space.spaceScript(3)).find("\"idle\""), std::string::npos);
    EXPECT_EQ(std::string(s.space.spaceScript(1)), "");
    EXPECT_EQ(s.space.spaceScript(-1), nullptr);
    EXPECT_EQ(s.space.spaceScript(4), nullptr);
    // The script's instance id is read without a file.
    EXPECT_EQ(s.space.instanceId().str(), "");

    // A space script read back builds the same space.
    CDataTree copy;
    ASSERT_TRUE(parseTreeScript(copy, s.space.spaceScript(3), std::strlen(s.space.spaceScript(3))));
    ASSERT_NE(copy.root()->findChild("State"), nullptr);
    EXPECT_STREQ(copy.root()->findChild("State")->getText(), "idle");
}

TEST(TreeSpace, InitFailsOnABadScriptOrAMissingSpace)
{
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"broken script", "<FOLDER><NAME>\"Global\"</NAME>"},
        {"no Instance/Runtime",
         "<FOLDER><NAME>\"Global\"</NAME><FOLDER><NAME>\"Persistent\"</NAME></FOLDER>"
         "<FOLDER><NAME>\"Runtime\"</NAME></FOLDER></FOLDER>"
         "<FOLDER><NAME>\"Instance\"</NAME><FOLDER><NAME>\"Persistent\"</NAME></FOLDER></FOLDER>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        EXPECT_FALSE(s.space.init(true, c.script, nullptr));
    }
}

TEST(TreeSpace, InitReadsAScriptFileAndLoadsTheSettingsFile)
{
    oxtest::TempDir dir;
    oxtest::writeFile(dir.file("tree.txt"), std::string(kScript));
    Settings donor;
    ASSERT_TRUE(donor.build());
    donor.node("Local/Server/iPort")->setInt(4711);
    oxtest::writeFile(dir.file("ProgramData.bin"), donor.folderImage("Local"));

    Settings s;
    ASSERT_TRUE(s.space.init(false, dir.file("tree.txt").c_str(), dir.file("ProgramData.bin").c_str()));
    EXPECT_EQ(s.port(), 4711);
    EXPECT_EQ(s.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
    EXPECT_FALSE(Settings().space.init(false, dir.file("missing.txt").c_str(), nullptr));
}

TEST_F(TreeSpaceFiles, PlainAndEncryptedFilesMerge)
{
    const Bytes key = testKey(7);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"plain image of Local", localImage(8080)},
        {"encrypted image of Local", encryptedFile(localImage(8080), key)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        oxtest::writeFile(path, c.file);
        Settings s;
        ASSERT_TRUE(s.build());
        s.space.setFileKey(key.data());
        ASSERT_TRUE(s.space.loadFile(path.c_str()));
        EXPECT_EQ(s.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
        EXPECT_EQ(s.port(), 8080);
        EXPECT_EQ(s.ip(), "10.0.0.1");
        EXPECT_EQ(s.space.instanceId().str(), "FROM-FILE");
        // Values merged from a file are marked changed.
        EXPECT_TRUE(s.node("Local/Server/iPort")->hasFlags(CTreeNode::kChanged));
    }
}

// The encrypted form as another tool writes it: the openssl program.
TEST_F(TreeSpaceFiles, FileEncryptedByTheOpensslToolMerges)
{
    if (!oxtest::haveProgram("openssl"))
        OXTEST_MISSING() << "openssl not installed";
    const Bytes key = testKey(9);
    const Bytes image = localImage(5151);
    oxtest::writeFile(dir.file("image"), image);
    const std::string command = "openssl enc -aes-256-cbc -nosalt -K " + hex(key) + " -iv " +
                                std::string(32, '0') + " -in " + dir.file("image") + " -out " + dir.file("cipher");
    ASSERT_EQ(oxtest::runCommand(command), 0);
    Bytes file;
    ox::ByteWriter w(file);
    w.bytes("CryptBin0000", 12);
    w.u8(0);
    w.u32(CCrc32().compute(image.data(), image.size()));
    const Bytes cipher = oxtest::readFile(dir.file("cipher"));
    w.bytes(cipher.data(), cipher.size());
    oxtest::writeFile(path, file);

    Settings s;
    ASSERT_TRUE(s.build());
    s.space.setFileKey(key.data());
    s.space.loadFile(path.c_str());
    EXPECT_EQ(s.port(), 5151);
}

TEST_F(TreeSpaceFiles, DamagedEncryptedFilesMergeNothingAndSayWhy)
{
    const Bytes key = testKey(3);
    Bytes badCrc = encryptedFile(localImage(1), key);
    badCrc[13] ^= 1;
    Bytes cut = encryptedFile(localImage(1), key);
    cut.resize(cut.size() - 5);
    Bytes cutImage = localImage(1);
    cutImage.resize(30);
    const struct {
        const char* name;
        Bytes file;
        Bytes loadKey;
        const char* why;
    } cases[] = {
        {"wrong key", encryptedFile(localImage(1), key), testKey(4), "falscher Schluessel oder beschaedigt"},
        {"CRC-32 mismatch", badCrc, key, "CRC-32 stimmt nicht"},
        {"not whole blocks", cut, key, "verschluesselter Teil abgeschnitten"},
        {"mark only", Bytes{'C', 'r', 'y', 'p', 't', 'B', 'i', 'n', '0', '0', '0', '0', 0, 1, 2, 3, 4}, key,
         "verschluesselter Teil abgeschnitten"},
        {"12 bytes", Bytes(12, 'A'), key, "zu kurz (12 Bytes)"},
        {"plain image cut short", cutImage, key,
         "kein vollstaendiges Baumabbild"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        oxtest::writeFile(path, c.file);
        Settings s;
        ASSERT_TRUE(s.build());
        s.node("Local/ClientInternal/InstanceID")->setText("IN-TREE");
        s.space.setFileKey(c.loadKey.data());
        s.space.loadFile(path.c_str());
        EXPECT_EQ(s.space.lastLoadSource(), CTreeSpace::LoadSource::None);
        EXPECT_EQ(s.port(), 0);
        // The instance id is still read from the tree.
        EXPECT_EQ(s.space.instanceId().str(), "IN-TREE");
        EXPECT_NE(trace.text().find(c.why), std::string::npos) << trace.text();
    }
}

// A reason is traced as the code writes it and shown in the language loaded
// when the user reads it.
TEST_F(TreeSpaceFiles, AReasonIsShownInTheLanguageLoaded)
{
    oxtest::writeFile(path, Bytes(12, 'A'));
    Settings s;
    ASSERT_TRUE(s.build());
    s.space.loadFile(path.c_str());
    ASSERT_EQ(s.space.fileProblems().size(), 1u);
    const CTreeSpace::FileReason& why = s.space.fileProblems()[0].why;
    EXPECT_EQ(why.traced(), "zu kurz (12 Bytes)");
    const struct {
        const char* language;
        const char* shown;
    } cases[] = {{"English", "too short (12 bytes)"}, {"German", "zu kurz (12 Bytes)"}, {"French", "trop court (12 octets)"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(CTranslationTable::instance().loadChosen(c.language));
        EXPECT_EQ(why.shown(), c.shown) << c.language;
    }
    CTranslationTable::instance().loadChosen(CTranslationTable::kSourceLanguage);
}

// The main file is used when it is sound, whatever the sizes; otherwise the
// backup when that is sound.
TEST_F(TreeSpaceFiles, MainFileOrBackupIsChosenBySoundness)
{
    const Bytes small = savedFile(1);           // well under 7000 bytes
    const Bytes large = savedFile(2, 200);      // well over 10000 bytes
    ASSERT_LT(small.size(), 7000u);
    ASSERT_GT(large.size(), 10000u);
    Bytes cut = savedFile(1, 100);
    cut.resize(cut.size() / 2);
    const Bytes missing;
    const Bytes key = testKey(5);
    const struct {
        const char* name;
        const Bytes* main;
        Bytes backupFile;
        CTreeSpace::LoadSource source;
        int32_t port;
    } cases[] = {
        {"small sound main beats a large backup", &small, large, CTreeSpace::LoadSource::Main, 1},
        {"cut-short main falls back", &cut, savedFile(2), CTreeSpace::LoadSource::Backup, 2},
        {"missing main falls back", &missing, large, CTreeSpace::LoadSource::Backup, 2},
        {"main with a wrong key falls back", nullptr, savedFile(2), CTreeSpace::LoadSource::Backup, 2},
        {"both damaged", &cut, Bytes(20, 0xFF), CTreeSpace::LoadSource::None, 0},
        {"no files at all", &missing, {}, CTreeSpace::LoadSource::None, 0},
    };
    const Bytes wrongKey = encryptedFile(localImage(1), testKey(6));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove(backup);
        const Bytes& main = c.main != nullptr ? *c.main : wrongKey;
        if (!main.empty())
            oxtest::writeFile(path, main);
        if (!c.backupFile.empty())
            oxtest::writeFile(backup, c.backupFile);
        Settings s;
        ASSERT_TRUE(s.build());
        s.space.setFileKey(key.data());
        s.space.loadFile(path.c_str());
        EXPECT_EQ(s.space.lastLoadSource(), c.source);
        EXPECT_EQ(s.port(), c.port);
        // Loading never writes.
        EXPECT_EQ(std::filesystem::exists(path), !main.empty());
    }
}

// A save writes the file only when it would differ from the file this
// space last wrote: an unchanged tree leaves the file alone (the program's
// end saves more than once), a changed tree, and a file someone else
// replaced or removed, are written. A change outside the saved folders
// makes no image at all.
TEST_F(TreeSpaceFiles, ASaveOfAnUnchangedTreeLeavesTheFileAndAChangedOneIsWrittenOnce)
{
    const auto inode = [this] {
        struct stat info{};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    const struct {
        const char* what;
        std::function<void(Settings&)> between;
        bool written;
        bool imageMade = true;
    } cases[] = {
        {"nothing changed", [](Settings&) {}, false, false},
        {"a value changed", [](Settings& s) { s.node("Local/Server/iPort")->setInt(4711); }, true},
        {"an item added", [](Settings& s) { s.addRecorders(1, "neu"); }, true},
        {"an item renamed", [](Settings& s) { s.node("Programm/RecorderList")->childAt(3)->setName(CRefString("zz")); }, true},
        {"an item removed", [](Settings& s) { s.node("Programm/RecorderList")->removeChildAt(7); }, true},
        {"a value changed and set back", [](Settings& s) {
             s.node("Local/Server/iPort")->setInt(s.port() + 1);
             s.node("Local/Server/iPort")->setInt(s.port() - 1);
         }, false},
        {"the file replaced", [this](Settings&) { oxtest::writeFile(path + ".x", Bytes(40, 1)); std::filesystem::rename(path + ".x", path); }, true},
        {"the file removed", [this](Settings&) { std::filesystem::remove(path); }, true},
        {"a value set to what it holds", [](Settings& s) { s.node("Local/Server/iPort")->setInt(s.port()); }, false, false},
        {"a value outside the saved folders", [](Settings& s) { s.node("Runtime/Volatile")->setInt(5); }, false, false},
        {"a saved folder renamed", [](Settings& s) { s.node("Local")->setName(CRefString("Lokal")); }, true},
        {"the root renamed", [](Settings& s) { s.tree.root()->setName(CRefString("Wurzel")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        Settings s;
        ASSERT_TRUE(s.build());
        s.addRecorders(50, "rec");
        s.space.loadFile(path.c_str());
        ASSERT_TRUE(s.space.save());
        const ino_t first = inode();
        ASSERT_NE(first, ino_t{0});
        c.between(s);
        const ino_t before = inode();
        const uint64_t images = s.space.imagesMade();
        ASSERT_TRUE(s.space.save());
        EXPECT_EQ(inode() != before, c.written);
        EXPECT_EQ(s.space.imagesMade() - images, c.imageMade ? 1u : 0u);
        // Written once: the next save finds the tree and the file as written.
        const ino_t written = inode();
        ASSERT_TRUE(s.space.save());
        EXPECT_EQ(inode(), written);
        Bytes image;
        ASSERT_TRUE(s.space.buildImage(image));
        EXPECT_EQ(oxtest::readFile(path), image);
    }
}

// A save makes the image of a large tree in slices of kImageSliceNodes
// nodes with the tree lock free between them (another thread takes it
// there), so that the windows never wait for a whole image. A change of the
// saved folders or another save between two slices starts the image again
// (or ends the save when that one wrote the tree as it is); one that changes
// at every pause is made in one go after kImageRestarts.
// The file always holds the tree as it was at the image's end.
TEST_F(TreeSpaceFiles, ASaveMakesItsImageInSlicesWithTheTreeFreeBetweenThem)
{
    const struct {
        const char* what;
        int changeAtPause; // the pause (from 1) whose hook changes the port; 0: none, -1: every pause
        bool saveAtPause;  // the changing pause saves too
        size_t slicesAtLeast; // pauses at least
    } cases[] = {
        {"unchanged", 0, false, 4},
        {"a saved value changed at the second pause", 2, false, 6},
        // That save writes the tree as it is: no second image.
        {"a save under the tree lock at the first pause", 1, true, 1},
        {"a change at every pause", -1, false, CTreeSpace::kImageRestarts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        Settings s;
        ASSERT_TRUE(s.build());
        ASSERT_NO_FATAL_FAILURE(fillSlices(s, 4));
        s.space.loadFile(path.c_str());
        ASSERT_TRUE(s.space.save());
        s.node("Local/Server/iPort")->setInt(4999);
        int pauses = 0;
        bool inHook = false;
        s.space.setBetweenSlices([&] {
            if (inHook)
                return;
            ++pauses;
            EXPECT_FALSE(s.tree.heldByCurrentThread());
            bool taken = false;
            std::thread other([&s, &taken] {
                taken = s.tree.tryLock();
                if (taken)
                    s.tree.unlock();
            });
            other.join();
            EXPECT_TRUE(taken);
            if (c.changeAtPause == pauses || c.changeAtPause < 0) {
                oxp::ScopedLock<CDataTree> lock(s.tree);
                s.node("Local/Server/iPort")->setInt(5000 + pauses);
            }
            if (c.saveAtPause && c.changeAtPause == pauses) {
                // Under the tree lock: a save that cannot wait makes its own.
                oxp::ScopedLock<CDataTree> lock(s.tree);
                inHook = true;
                EXPECT_TRUE(s.space.save());
                inHook = false;
            }
        });
        ASSERT_TRUE(s.space.save());
        s.space.setBetweenSlices(nullptr);
        EXPECT_GE(static_cast<size_t>(pauses), c.slicesAtLeast);
        if (c.changeAtPause < 0) {
            EXPECT_EQ(pauses, CTreeSpace::kImageRestarts);
        }
        Bytes image;
        ASSERT_TRUE(s.space.buildImage(image));
        EXPECT_EQ(oxtest::readFile(path), image);
        Settings loaded;
        ASSERT_TRUE(loaded.build());
        ASSERT_TRUE(loaded.space.loadFile(path.c_str()));
        EXPECT_EQ(loaded.port(), s.port());
        EXPECT_EQ(loaded.recorders(), s.recorders());
    }
}

// A save of another thread (the program's end) that comes while a save is
// between the slices of its image waits for it and makes no image of its
// own when the tree stayed as that one saved it.
TEST_F(TreeSpaceFiles, ASaveWaitsForTheSlicedImageOfAnotherSave)
{
    Settings s;
    ASSERT_TRUE(s.build());
    ASSERT_NO_FATAL_FAILURE(fillSlices(s, 3));
    s.space.loadFile(path.c_str());
    ASSERT_TRUE(s.space.save());
    s.node("Local/Server/iPort")->setInt(4999);
    std::thread other;
    bool otherSaved = false;
    int pauses = 0;
    s.space.setBetweenSlices([&] {
        if (++pauses != 1)
            return;
        other = std::thread([&s, &otherSaved] { otherSaved = s.space.save(); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (s.space.savesWaiting() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        EXPECT_EQ(s.space.savesWaiting(), 1);
    });
    const uint64_t images = s.space.imagesMade();
    ASSERT_TRUE(s.space.save());
    ASSERT_TRUE(other.joinable());
    other.join();
    s.space.setBetweenSlices(nullptr);
    EXPECT_TRUE(otherSaved);
    EXPECT_GE(pauses, 2);
    EXPECT_EQ(s.space.imagesMade() - images, 1u);
    Bytes image;
    ASSERT_TRUE(s.space.buildImage(image));
    EXPECT_EQ(oxtest::readFile(path), image);
}

TEST_F(TreeSpaceFiles, ListItemsComeFromTheTemplateAndUnknownFoldersAreLeftAlone)
{
    // An image of the root that also holds a folder this client does not save.
    Settings donor;
    ASSERT_TRUE(donor.build());
    donor.addRecorders(3, "r");
    donor.node("Runtime/Volatile")->setInt(99);
    Bytes root;
    ASSERT_TRUE(donor.tree.writeImage(root, donor.tree.root()));
    oxtest::writeFile(path, root);

    Settings s;
    ASSERT_TRUE(s.build());
    s.space.loadFile(path.c_str());
    EXPECT_EQ(s.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
    EXPECT_EQ(s.recorders(), 3);
    EXPECT_STREQ(s.node("Programm/RecorderList")->childAt(0)->findChild("Password")->getText(), "secret");
    EXPECT_EQ(s.node("Runtime/Volatile")->getInt(), 0);
}

}  // namespace tree_space_test
