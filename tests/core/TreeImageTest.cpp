/*
 * Exercises the binary image of a data tree: writing it, reading it back, refusing broken input,
 * depth limits, snapshot and restore, and saving to a file. An image is one top record whose body
 * is either value bytes or further records, so folders nest by nesting records. The helpers build
 * such records by hand, which lets the read tests feed input that does not depend on the writer,
 * while image() runs the writer and cross-checks its size. Most read tests start from a SampleTree
 * whose Runtime/Value is 5, so a 5 afterwards means that the image did not reach that node.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TreeTestSupport.h"
#include "core/data/ByteStream.h"
#include "support/TestSupport.h"

namespace tree_image_test {

using namespace treetest;

namespace {

// Appends one record: length, name, NUL, body.
void record(std::vector<uint8_t>& out, const std::string& name, const std::vector<uint8_t>& body)
{
    ox::ByteWriter w(out);
    // The length counts its own four bytes and the NUL as well as name and body. "Value" with a
    // four-byte integer gives 4 + 5 + 1 + 4 = 14.
    w.u32(static_cast<uint32_t>(4 + name.size() + 1 + body.size()));
    // size() + 1 takes in the terminator that c_str() guarantees, so the NUL needs no separate
    // write.
    w.bytes(name.c_str(), name.size() + 1);
    w.bytes(body.data(), body.size());
}

// Returns the record by itself so that calls can be nested: an inner rec() becomes the body of the
// outer one. Without a body the result is a bare head, as for an empty folder.
std::vector<uint8_t> rec(const std::string& name, const std::vector<uint8_t>& body = {})
{
    std::vector<uint8_t> out;
    record(out, name, body);
    return out;
}

// Sibling records stand back to back with no separator or count, so joining their bytes is enough
// to form a folder's body.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes the node and also checks that imageSize() predicts exactly the number of bytes written.
// The checks are EXPECT, so a failure is reported and the bytes are still returned to the caller.
// A null node stands for the tree's root.
std::vector<uint8_t> image(CDataTree& tree, const CTreeNode* node)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(tree.writeImage(out, node));
    EXPECT_EQ(static_cast<int32_t>(out.size()), tree.imageSize(node));
    return out;
}

// Every value of a subtree as "path=bytes" lines.
std::vector<std::string> dump(CDataTree& tree, CTreeNode* start)
{
    std::vector<std::string> lines;
    tree.walkWith(start, true, [&](CTreeNode* n) {
        std::string path;
        // Climbing stops before start, so start itself gets an empty path and the other paths are
        // relative to it.
        for (const CTreeNode* p = n; p && p != start; p = p->parent())
            path = "/" + p->name().str() + path;
        // The string is built from pointer and length because values hold NUL bytes: the integer 5
        // is 05 00 00 00. A node without a value gets a valid pointer to an empty literal instead
        // of null.
        std::string bytes(reinterpret_cast<const char*>(n->value() ? n->value() : (const uint8_t*)""),
                          static_cast<size_t>(n->valueLength()));
        lines.push_back(path + "=" + bytes);
        return true;
    });
    return lines;
}

} // namespace

// Pins the exact byte layout. Folder A has a 6-byte head, y takes 9 bytes and x takes 10, and the
// folder's length of 25 covers its children too.
TEST(TreeImage, TwentyFiveByteExample)
{
    CDataTree tree;
    Builder b{tree};
    CTreeNode* a = b.folder(nullptr, "A");
    b.integer(a, "x", 5);
    b.text(a, "y", "hi");
    static const uint8_t expect[] = {
        25, 0, 0, 0, 'A', 0,                     // folder A
        9, 0, 0, 0, 'y', 0, 'h', 'i', 0,         // y = "hi" (the last child first)
        10, 0, 0, 0, 'x', 0, 5, 0, 0, 0,         // x = 5
    };
    static_assert(sizeof expect == 25);
    EXPECT_EQ(tree.imageSize(a), 25);
    EXPECT_EQ(image(tree, a), std::vector<uint8_t>(expect, expect + sizeof expect));
    // One byte less than needed: the buffer variant must report -1 instead of a shortened image.
    uint8_t small[24];
    EXPECT_EQ(tree.writeImage(small, sizeof small, a), -1);
    delete a;
}

TEST(TreeImage, EmptyFolderAndValueStartNode)
{
    CDataTree tree;
    CTreeNode* f = tree.newNode(TreeKind::eFolder, "F");
    EXPECT_EQ(image(tree, f), (std::vector<uint8_t>{6, 0, 0, 0, 'F', 0}));
    // A value node as start is written as a folder: name only.
    CTreeNode* v = tree.newNode(TreeKind::eInteger, "v");
    v->setInt(1);
    // A normal record for v would be 10 bytes; as the start node it loses its four value bytes and
    // only the 6-byte head remains.
    EXPECT_EQ(image(tree, v), (std::vector<uint8_t>{6, 0, 0, 0, 'v', 0}));
    EXPECT_EQ(tree.imageSize(nullptr), 0); // no root
    std::vector<uint8_t> out;
    EXPECT_FALSE(tree.writeImage(out, nullptr));
    // Neither node was given a parent or made the root, so the test has to delete them itself.
    delete f;
    delete v;
}

TEST(TreeImage, RoundTripChangesNothingAndCreatesNothing)
{
    SampleTree s;
    CTreeNode* u = s.tree.createChild(s.userList, "admin");
    u->child("Password")->setText("pw");
    s.tree.createChild(u->child("GroupList"), "g");
    s.tree.createNumberedChild(s.splitList, 0);
    const std::vector<uint8_t> img = image(s.tree, s.root);
    const auto before = dump(s.tree, s.root);
    // Comparing dumps would not show a node that was made and dropped again; an unchanged nextId
    // is the check against that.
    const int32_t nextId = s.tree.nextId();
    EXPECT_TRUE(s.tree.readImage(img.data(), img.size(), s.root, true, nullptr));
    EXPECT_EQ(dump(s.tree, s.root), before);
    EXPECT_EQ(s.tree.nextId(), nextId);
    // The dump compares paths and values, this compares the encoded bytes as well.
    EXPECT_EQ(image(s.tree, s.root), img);
}

TEST(TreeImage, MissingListItemsAreMadeFromTheTemplate)
{
    SampleTree source;
    CTreeNode* u = source.tree.createChild(source.userList, "bob");
    u->child("Password")->setText("pw");
    u->child("UserGroups")->setInt(3);
    source.tree.createChild(u->child("GroupList"), "viewers");
    source.value->setInt(99);
    const std::vector<uint8_t> img = image(source.tree, source.root);

    SampleTree target;
    RecordingObserver watcher;
    // Attached before the read, so that the additions made by the read are seen.
    target.tree.attachObserver(target.userList, &watcher, true, nullptr, "w");
    EXPECT_TRUE(target.tree.readImage(img.data(), img.size(), target.root, true, nullptr));
    CTreeNode* bob = target.userList->child("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->child("Password")->getText(), "pw");
    EXPECT_EQ(bob->child("UserGroups")->getInt(), 3);
    EXPECT_NE(bob->child("GroupList")->child("viewers"), nullptr);
    EXPECT_EQ(target.value->getInt(), 99);
    // The children that came with bob, such as Password and GroupList, are not reported one by
    // one.
    EXPECT_EQ(watcher.added.size(), 2u); // bob, then his group
    EXPECT_TRUE(target.value->hasFlags(CTreeNode::kChanged));
    // watcher is declared after target and so is destroyed first; the tree must let go of it
    // before that.
    target.tree.removeInterface(&watcher);
}

TEST(TreeImage, NamesAFixedFolderLacksAreSkipped)
{
    SampleTree s;
    // Runtime { Unknown { Value = 7 } , Value = 8 }
    std::vector<uint8_t> seven{7, 0, 0, 0}, eight{8, 0, 0, 0};
    // Unknown comes first on purpose. The reader has to step over its whole 26 bytes (4 + 7 + 1 +
    // 14) to find the second Value, and the 7 inside must not land in Runtime/Value.
    const auto img = rec("Runtime", cat({rec("Unknown", rec("Value", seven)), rec("Value", eight)}));
    EXPECT_TRUE(s.tree.readImage(img.data(), img.size(), s.runtime, true, nullptr));
    EXPECT_EQ(s.value->getInt(), 8);
    EXPECT_EQ(s.runtime->child("Unknown"), nullptr);
}

TEST(TreeImage, TopRecordGoesToTargetCandidateOrRoot)
{
    std::vector<uint8_t> nine{9, 0, 0, 0};
    struct Case {
        const char* top;
        bool topFlag;
        bool useTarget;
        bool useCandidates;
        int32_t expectValue; // of Runtime/Value afterwards
    } cases[] = {
        {"Runtime", true, false, true, 9},   // the file loader: candidate of the same name
        {"Elsewhere", true, false, true, 5}, // no candidate: merged into the root, Value not there
        {"Runtime", false, true, false, 9},  // target's child of that name
        {"Runtime", false, false, false, 9}, // no target: the root's child
        {"Runtime", true, true, false, 5},   // top flag: the target itself (the root)
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so that a 9 from one case cannot hide a miss in the next.
        SampleTree s;
        const auto img = rec(c.top, rec("Value", nine));
        std::vector<CTreeNode*> candidates{s.programm, s.runtime};
        EXPECT_TRUE(s.tree.readImage(img.data(), img.size(), c.useTarget ? s.root : nullptr, c.topFlag,
                                     c.useCandidates ? &candidates : nullptr))
            << c.top;
        EXPECT_EQ(s.value->getInt(), c.expectValue) << c.top;
    }
    // Without the top flag a candidate that has a child of that name serves.
    SampleTree s;
    const auto img = rec("SplitList", rec("7", rec("Command", nine)));
    // The leading null entry must be passed over, and the search must go on to the later
    // candidates. Item "7" does not come from the test's own setup calls, so the read has to
    // create it in the list.
    std::vector<CTreeNode*> candidates{nullptr, s.programm, s.runtime};
    EXPECT_TRUE(s.tree.readImage(img.data(), img.size(), s.programm, false, &candidates));
    ASSERT_NE(s.splitList->child("7"), nullptr);
    EXPECT_EQ(s.splitList->child("7")->child("Command")->getInt(), 9);
}

TEST(TreeImage, BytesAfterTheTopRecordAreIgnored)
{
    SampleTree s;
    auto img = rec("Runtime", rec("Value", {3, 0, 0, 0}));
    // Read as a record, these bytes would claim a length of 0xFFFFFFFF. The read still succeeds
    // because the top record's own length, 26, marks the end.
    img.insert(img.end(), {0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
    EXPECT_TRUE(s.tree.readImage(img.data(), img.size(), s.runtime, true, nullptr));
    EXPECT_EQ(s.value->getInt(), 3);
}

TEST(TreeImage, CorruptImagesAreRefusedWhereTheyBreak)
{
    const std::vector<uint8_t> four{4, 0, 0, 0};
    // Layout of the 62 bytes: Runtime head at 0 to 11, Value record at 12 to 25, SplitList record
    // at 26 to 61. Each damaged variant breaks at or before Value, which is why Value keeps its 5.
    auto good = rec("Runtime", cat({rec("Value", four), rec("SplitList", rec("0", rec("Command", four)))}));
    // Overwrites the four length bytes at the given offset, lowest byte first. img is taken by
    // value, so good stays intact for the other cases.
    auto withLength = [](std::vector<uint8_t> img, size_t at, uint32_t length) {
        img[at] = static_cast<uint8_t>(length);
        img[at + 1] = static_cast<uint8_t>(length >> 8);
        img[at + 2] = static_cast<uint8_t>(length >> 16);
        img[at + 3] = static_cast<uint8_t>(length >> 24);
        return img;
    };
    // 4 length bytes + 7 letters + 1 NUL = 12, the offset of the Value record's length.
    const size_t valueAt = 12; // after "Runtime" head
    // The damaged lengths probe both sides of the limits. A top length of 4 leaves no room for a
    // name; Value claiming 62 overruns the 50 bytes left in its parent; a top length of 18 leaves
    // only 6 bytes for a Value record of 14. In "name without NUL" the length of 9 fits exactly,
    // but no terminator follows the name.
    struct Case {
        const char* what;
        std::vector<uint8_t> img;
        bool ok;
        int32_t value; // Runtime/Value afterwards
    } cases[] = {
        {"good", good, true, 4},
        {"empty", {}, false, 5},
        {"three bytes", {1, 2, 3}, false, 5},
        {"top longer than data", std::vector<uint8_t>(good.begin(), good.end() - 1), false, 5},
        {"top length below head", withLength(good, 0, 4), false, 5},
        {"top length huge", withLength(good, 0, 0xFFFFFFF0u), false, 5},
        {"child longer than parent", withLength(good, valueAt, static_cast<uint32_t>(good.size())), false, 5},
        {"child length zero", withLength(good, valueAt, 0), false, 5},
        {"name without NUL", rec("Runtime", {9, 0, 0, 0, 'V', 'a', 'l', 'u', 'e'}), false, 5},
        {"child cut inside parent", withLength(good, 0, static_cast<uint32_t>(valueAt + 6)), false, 5},
    };
    for (const Case& c : cases) {
        SampleTree s;
        TraceLines trace(s.tree);
        EXPECT_EQ(s.tree.readImage(c.img.data(), c.img.size(), s.runtime, true, nullptr), c.ok) << c.what;
        EXPECT_EQ(s.value->getInt(), c.value) << c.what;
        if (!c.ok) {
            // A refusal leaves exactly one matching trace line, even when the break is inside a
            // nested record.
            EXPECT_EQ(trace.count("Tree image"), 1) << c.what;
        }
    }
}

// Writing accepts up to 30 levels and reading up to 40, the top folder counting as level 1. The
// reading limit is the wider one, so depth alone never stops a written image from being read.
TEST(TreeImage, DepthLimits)
{
    // A chain of folders, each named "d", below the root.
    auto chain = [](CDataTree& tree, int levels) {
        CTreeNode* top = tree.newNode(TreeKind::eFolder, "d");
        tree.setRoot(top);
        CTreeNode* n = top;
        // Starts at 1 because the root is already the first level.
        for (int i = 1; i < levels; ++i) {
            CTreeNode* c = tree.newNode(TreeKind::eFolder, "d");
            n->addChild(c);
            n = c;
        }
        return n;
    };
    // Builds from the innermost folder outwards, each pass wrapping the previous image in a 6-byte
    // head; 30 levels give 180 bytes.
    auto nested = [](int levels) {
        std::vector<uint8_t> img;
        for (int i = 0; i < levels; ++i)
            img = rec("d", img);
        return img;
    };
    struct Case {
        int levels;
        bool writable;
    } writes[] = {{1, true}, {29, true}, {30, true}, {31, false}, {45, false}};
    for (const Case& c : writes) {
        CDataTree tree;
        chain(tree, c.levels);
        // A tree that is too deep has no positive size, in step with writeImage() returning false.
        EXPECT_EQ(tree.imageSize(nullptr) > 0, c.writable) << c.levels;
        std::vector<uint8_t> out;
        EXPECT_EQ(tree.writeImage(out, nullptr), c.writable) << c.levels;
        if (c.writable) {
            EXPECT_EQ(out, nested(c.levels));
        }
    }
    struct ReadCase {
        int levels;
        bool ok;
    } reads[] = {{39, true}, {40, true}, {41, false}, {200, false}};
    for (const ReadCase& c : reads) {
        CDataTree tree;
        TraceLines trace(tree);
        // 300 levels are deeper than any image in the table, so each record finds its folder and a
        // failure can only come from the depth limit, not from a missing name.
        chain(tree, 300);
        const auto img = nested(c.levels);
        EXPECT_EQ(tree.readImage(img.data(), img.size(), tree.root(), true, nullptr), c.ok) << c.levels;
        EXPECT_EQ(trace.count("deeper"), c.ok ? 0 : 1) << c.levels;
    }
}

TEST(TreeImage, SnapshotAndRestore)
{
    SampleTree s;
    CTreeNode* kept = s.tree.createChild(s.userList, "kept");
    kept->child("Password")->setText("old");
    s.tree.snapshot(s.programm);
    ASSERT_TRUE(s.tree.hasSnapshot());
    // The user edits: a new user, a changed password, a changed name.
    s.tree.createChild(s.userList, "added");
    kept->child("Password")->setText("new");
    s.programm->child("Name")->setText("changed");
    // Restoring uses up the snapshot. The list ends with just the items in the image, so "added"
    // disappears, while fixed nodes such as Name get their old value back.
    s.tree.restore(s.programm);
    EXPECT_FALSE(s.tree.hasSnapshot());
    EXPECT_EQ(childNames(s.userList), (std::vector<std::string>{"kept"}));
    // Looked up again by name instead of through kept, because restore empties the list and that
    // pointer may no longer be valid.
    EXPECT_STREQ(s.userList->child("kept")->child("Password")->getText(), "old");
    EXPECT_STREQ(s.programm->child("Name")->getText(), "ox");
    // Without a snapshot, restore only empties the lists.
    s.tree.restore(s.programm);
    EXPECT_EQ(s.userList->childCount(), 0);
    // Name is a fixed node and not a list item, so a restore with no image to read leaves it
    // alone.
    EXPECT_STREQ(s.programm->child("Name")->getText(), "ox");
    // Restore of null discards the kept image.
    s.tree.snapshot(s.programm);
    s.tree.snapshot(nullptr);
    EXPECT_TRUE(s.tree.hasSnapshot());
    s.tree.restore(nullptr);
    EXPECT_FALSE(s.tree.hasSnapshot());
}

TEST(TreeImage, SaveFileWritesTheImageSafely)
{
    oxtest::TempDir dir;
    SampleTree s;
    s.tree.createChild(s.userList, "u")->child("Password")->setText("secret");
    const std::string path = dir.file("ProgramData.bin");
    ASSERT_EQ(s.tree.saveFile(path.c_str(), s.programm), 0);
    const auto bytes = oxtest::readFile(path);
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), s.tree.imageSize(s.programm));
    EXPECT_EQ(bytes, image(s.tree, s.programm));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Readable and writable by the owner only, which matters because the image holds the password
    // text in plain form.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file may be left beside the target after a successful save.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // The whole tree when no node is given.
    ASSERT_EQ(s.tree.saveFile(path.c_str(), nullptr), 0);
    EXPECT_EQ(static_cast<int32_t>(oxtest::readFile(path).size()), s.tree.imageSize(s.root));
    // A folder that does not exist: -1.
    EXPECT_EQ(s.tree.saveFile(dir.file("no/such/file").c_str(), s.programm), -1);
    EXPECT_EQ(s.tree.saveFile(nullptr, s.programm), -1);
    // A file read back merges into a fresh tree.
    SampleTree fresh;
    const auto saved = oxtest::readFile(path);
    // With the top flag set and no target, the top record is matched to a candidate by name, so
    // the fresh root is offered as the only one.
    std::vector<CTreeNode*> candidates{fresh.root};
    EXPECT_TRUE(fresh.tree.readImage(saved.data(), saved.size(), nullptr, true, &candidates));
    EXPECT_STREQ(fresh.userList->child("u")->child("Password")->getText(), "secret");
}

}  // namespace tree_image_test
