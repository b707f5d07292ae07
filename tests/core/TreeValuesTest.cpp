// The settings accessor: every type against every kind of node, the
// fallback for an absent node, a value of another kind and a number out of
// range, and the three ways of naming a node.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/tree/TreeValues.h"

namespace tree_values_test {

namespace {

constexpr int32_t kIntFallback = -99;
constexpr int64_t kInt64Fallback = -99;
constexpr uint32_t kUintFallback = 77;
constexpr double kDoubleFallback = -1.5;
const char kTextFallback[] = "fallback";

// Root: Int 7, Zero 0, Neg -5, Mask 0xF0000001 (Integer), Small64 42,
// Big 2^40, NegBig -3, Above31 2^31, Above32 2^32 (Int64), Double 2.5,
// IntInDouble (a Double node given the Integer 6), Int64InInt (an Integer
// node given the Int64 5 * 2^32), Text "ab", Empty "",
// LongText "abcdefghij" (String), Raw (4 raw bytes: 11), Raw8 (8 raw bytes:
// 2^33), Short (Integer of 2 bytes), Folder (no value) / Sub / Leaf 9.
struct ValueTree {
    CDataTree tree;
    CTreeNode* root = nullptr;

    CTreeNode* add(CTreeNode* parent, TreeKind kind, const char* name)
    {
        CTreeNode* n = tree.newNode(kind, name);
        parent->addChild(n);
        return n;
    }

    ValueTree()
    {
        root = tree.newNode(TreeKind::eFolder, "Root");
        tree.setRoot(root);
        add(root, TreeKind::eInteger, "Int")->setInt(7);
        add(root, TreeKind::eInteger, "Zero")->setInt(0);
        add(root, TreeKind::eInteger, "Neg")->setInt(-5);
        add(root, TreeKind::eInteger, "Mask")->setInt(static_cast<int32_t>(0xF0000001u));
        add(root, TreeKind::eInt64, "Small64")->setInt64(42);
        add(root, TreeKind::eInt64, "Big")->setInt64(int64_t{1} << 40);
        add(root, TreeKind::eInt64, "NegBig")->setInt64(-3);
        add(root, TreeKind::eInt64, "Above31")->setInt64(int64_t{1} << 31);
        add(root, TreeKind::eInt64, "Above32")->setInt64(int64_t{1} << 32);
        add(root, TreeKind::eDouble, "Double")->setDouble(2.5);
        add(root, TreeKind::eDouble, "IntInDouble")->setInt(6);
        add(root, TreeKind::eInteger, "Int64InInt")->setInt64(int64_t{5} << 32);
        add(root, TreeKind::eString, "Text")->setText("ab");
        add(root, TreeKind::eString, "LongText")->setText("abcdefghij");
        add(root, TreeKind::eRaw, "Raw8")->setInt64(int64_t{1} << 33);
        add(root, TreeKind::eString, "Empty")->setText("");
        add(root, TreeKind::eRaw, "Raw")->setInt(11);
        const uint8_t two[2] = {1, 2};
        add(root, TreeKind::eInteger, "Short")->setRaw(two, sizeof two);
        CTreeNode* sub = add(add(root, TreeKind::eFolder, "Folder"), TreeKind::eFolder, "Sub");
        add(sub, TreeKind::eInteger, "Leaf")->setInt(9);
    }
};

// What each type reads at a path; nullopt: the fallback. A text of a number
// is its bytes, not checked here (kBytes).
struct Case {
    const char* path;
    std::optional<int32_t> i32;
    std::optional<int64_t> i64;
    std::optional<uint32_t> u32;
    std::optional<bool> flag;
    std::optional<double> real;
    std::optional<std::string> text;
};


void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.path;
}

const auto no = std::nullopt;
const char kBytes[] = "(bytes)";

const Case kCases[] = {
    {"Absent", no, no, no, no, no, no},
    {"Int", 7, 7, 7u, true, 7.0, kBytes},
    {"Zero", 0, 0, 0u, false, 0.0, ""},
    {"Neg", -5, -5, 0xFFFFFFFBu, true, -5.0, kBytes},
    {"Mask", static_cast<int32_t>(0xF0000001u), static_cast<int32_t>(0xF0000001u), 0xF0000001u, true,
     static_cast<double>(static_cast<int32_t>(0xF0000001u)), kBytes},
    {"Small64", 42, 42, 42u, true, 42.0, kBytes},
    {"Big", no, int64_t{1} << 40, no, true, 1099511627776.0, kBytes},
    {"NegBig", -3, -3, no, true, -3.0, kBytes},
    {"Above31", no, int64_t{1} << 31, 0x80000000u, true, 2147483648.0, kBytes},
    {"Above32", no, int64_t{1} << 32, no, true, 4294967296.0, kBytes},
    {"Double", no, no, no, no, 2.5, kBytes},
    {"IntInDouble", 6, 6, 6u, true, 6.0, kBytes},
    {"Int64InInt", no, int64_t{5} << 32, no, true, 21474836480.0, kBytes},
    {"Text", no, no, no, no, no, "ab"},
    {"Empty", no, no, no, no, no, ""},
    {"LongText", 0x64636261, 0x64636261, 0x64636261u, true, 1684234849.0, "abcdefghij"},
    {"Raw", 11, 11, 11u, true, 11.0, "\x0b"},
    {"Raw8", no, int64_t{1} << 33, no, true, std::bit_cast<double>(int64_t{1} << 33), kBytes},
    {"Short", no, no, no, no, no, kBytes},
    {"Folder", no, no, no, no, no, no},
    {"Folder/Sub/Leaf", 9, 9, 9u, true, 9.0, "\t"},
    {"Folder/Sub/Leaf/", no, no, no, no, no, no},
    {"Folder//Sub/Leaf", no, no, no, no, no, no},
    {"Folder/Absent/Leaf", no, no, no, no, no, no},
};

class TreeValuesTest : public ::testing::TestWithParam<Case> {
protected:
    ValueTree t;
};

TEST_P(TreeValuesTest, EachTypeReadsTheValueOrTheFallback)
{
    const Case& c = GetParam();
    const CTreeNode* root = t.root;
    EXPECT_EQ(ox::intAt(root, c.path, kIntFallback), c.i32.value_or(kIntFallback));
    EXPECT_EQ(ox::int64At(root, c.path, kInt64Fallback), c.i64.value_or(kInt64Fallback));
    EXPECT_EQ(ox::uintAt(root, c.path, kUintFallback), c.u32.value_or(kUintFallback));
    EXPECT_EQ(ox::boolAt(root, c.path, false), c.flag.value_or(false));
    EXPECT_EQ(ox::boolAt(root, c.path, true), c.flag.value_or(true));
    EXPECT_EQ(ox::doubleAt(root, c.path, kDoubleFallback), c.real.value_or(kDoubleFallback));
    if (c.text != kBytes) {
        EXPECT_EQ(ox::textAt(root, c.path, kTextFallback), c.text.value_or(kTextFallback));
    }
    // The template names the same, and the node itself reads alike.
    EXPECT_EQ(ox::valueAt<int32_t>(root, std::string(c.path), kIntFallback), c.i32.value_or(kIntFallback));
    EXPECT_EQ(ox::valueOf<double>(ox::nodeAt(root, c.path), kDoubleFallback), c.real.value_or(kDoubleFallback));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TreeValuesTest, ::testing::ValuesIn(kCases));

TEST(TreeValues, DefaultFallbacksAreZeroFalseAndEmpty)
{
    ValueTree t;
    EXPECT_EQ(ox::intAt(t.root, "Absent"), 0);
    EXPECT_EQ(ox::int64At(t.root, "Absent"), 0);
    EXPECT_EQ(ox::uintAt(t.root, "Absent"), 0u);
    EXPECT_FALSE(ox::boolAt(t.root, "Absent"));
    EXPECT_EQ(ox::doubleAt(t.root, "Absent"), 0.0);
    EXPECT_EQ(ox::textAt(t.root, "Absent"), "");
    EXPECT_EQ(ox::intOf(nullptr), 0);
    EXPECT_EQ(ox::textOf(nullptr), "");
}

TEST(TreeValues, ChildNamesAndSlashPathsFindTheSameNode)
{
    ValueTree t;
    EXPECT_EQ(ox::intAt(t.root, {"Folder", "Sub", "Leaf"}, kIntFallback), 9);
    EXPECT_EQ(ox::intAt(t.root, {"Folder", "Absent", "Leaf"}, kIntFallback), kIntFallback);
    EXPECT_EQ(ox::textAt(t.root, {"Text"}), "ab");
    // A child name holding a slash is one name, not a path.
    EXPECT_EQ(ox::intAt(t.root, {"Folder/Sub"}, kIntFallback), kIntFallback);
    const CTreeNode* sub = ox::nodeAt(t.root, "Folder/Sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(ox::intAt(sub, "Leaf", kIntFallback), 9);
    // The empty path is the node itself.
    EXPECT_EQ(ox::intAt(ox::nodeAt(t.root, "Int"), "", kIntFallback), 7);
    EXPECT_EQ(ox::intAt(ox::nodeAt(t.root, "Int"), {}, kIntFallback), 7);
}

TEST(TreeValues, NoStartNodeReadsTheFallback)
{
    const CTreeNode* none = nullptr;
    EXPECT_EQ(ox::intAt(none, "Int", kIntFallback), kIntFallback);
    EXPECT_EQ(ox::intAt(none, {"Int"}, kIntFallback), kIntFallback);
    EXPECT_EQ(ox::textAt(none, "Text", kTextFallback), kTextFallback);
    EXPECT_EQ(ox::doubleAt(none, "Double", kDoubleFallback), kDoubleFallback);
}

TEST(TreeValues, AValueWrittenAfterwardsIsRead)
{
    ValueTree t;
    CTreeNode* n = ox::nodeAt(t.root, "Short");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(ox::intOf(n, kIntFallback), kIntFallback);
    n->setInt(3);
    EXPECT_EQ(ox::intOf(n, kIntFallback), 3);
}

} // namespace

}  // namespace tree_values_test
