// Building trees from tree scripts, writing them back, and the built-in script.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "core/tree/TreeScriptWriter.h"
#include "support/TestSupport.h"
#include "TreeTestSupport.h"

namespace tree_script_test {

namespace {

// Builds a script into a fresh tree; the tree owns the result.
struct Built {
    // Declared first, so it is destroyed last, after the reader and the recorder; root and the
    // pointers returned by at() are valid only while this object lives.
    CDataTree tree;
    treetest::MessageRecorder messages;
    // Kept as a member rather than using parseTreeScript(), so that a failing test can still print
    // errorMessage() after the load.
    CTreeScriptReader reader;
    // Null when the script was refused; tests check this before they follow a path.
    CTreeNode* root = nullptr;

    // The members, the recorder among them, are constructed before this body runs, so messages
    // raised during the load are already being recorded.
    explicit Built(const std::string& script)
    {
        root = reader.loadText(tree, script.data(), script.size());
        // After a failed load this passes null, which leaves the tree without a root.
        tree.setRoot(root);
    }
    // Paths start below the root, so "A/s" means child s of the top element A and the name "Root"
    // is not part of the path.
    CTreeNode* at(const char* path) { return tree.resolvePath(nullptr, path); }
};

// Writes with a writer of its own and returns a copy, because the text belongs to the local writer
// and ends with it.
std::string writeScript(const CTreeNode* start)
{
    CTreeScriptWriter w;
    EXPECT_TRUE(w.writeNode(start));
    // Equal lengths show two things at once: the text holds no embedded NUL, and length() does not
    // count the terminating one.
    EXPECT_EQ(static_cast<int>(std::strlen(w.text())), w.length());
    return std::string(w.text(), static_cast<size_t>(w.length()));
}

// Structure, kinds, names, comments and values of two subtrees, templates
// included; RAW values are not compared (scripts cannot hold them).
void expectSameTree(const CTreeNode* a, const CTreeNode* b, const std::string& path = "", bool sameName = true)
{
    // A failed ASSERT returns from this call only. The caller's loop goes on with the next
    // sibling, so one run can report several differing branches, each with its path.
    ASSERT_EQ(a->kind(), b->kind()) << path;
    // The recursive calls leave sameName at its default of true, so passing false frees only the
    // outermost pair from having equal names. That is needed to compare a template with an item
    // created from it.
    if (sameName) {
        ASSERT_EQ(a->name().str(), b->name().str()) << path;
    }
    EXPECT_EQ(a->comment().str(), b->comment().str()) << path;
    if (a->kind() != TreeKind::eRaw && a->kind() != TreeKind::eFolder) {
        // The lengths must be known to be equal before memcmp, which reads that many bytes from
        // both sides.
        ASSERT_EQ(a->valueLength(), b->valueLength()) << path;
        EXPECT_EQ(0, std::memcmp(a->value(), b->value(), static_cast<size_t>(a->valueLength()))) << path;
    }
    // Checked first because the loop uses a's count to index b. Children are paired by position,
    // so a different order fails as well.
    ASSERT_EQ(a->childCount(), b->childCount()) << path;
    for (int i = 0; i < a->childCount(); ++i)
        expectSameTree(a->childAt(i), b->childAt(i), path + "/" + a->childAt(i)->name().str());
    // Either both nodes have a template or neither has; only after this may b's template be
    // dereferenced below.
    ASSERT_EQ(a->getTemplate() != nullptr, b->getTemplate() != nullptr) << path;
    if (a->getTemplate())
        expectSameTree(a->getTemplate(), b->getTemplate(), path + "/*");
}

} // namespace

// ---- Building

TEST(TreeScriptBuild, EmptyScriptGivesBareRoot)
{
    // None of these scripts contains a tag, yet each counts as a success and not as an error: the
    // root is made even when nothing follows.
    for (const char* script : {"", " \n\t ", "/* only a comment */"}) {
        Built b(script);
        ASSERT_NE(b.root, nullptr) << script;
        EXPECT_EQ(b.root->name().str(), "Root");
        EXPECT_EQ(b.root->id(), 0);
        EXPECT_EQ(b.root->childCount(), 0);
    }
}

// One element of each kind plus a list with a template, read back through paths.
TEST(TreeScriptBuild, ElementsKindsAndValues)
{
    Built b("<FOLDER><NAME>\"A\"</NAME>\n"
            "  <STRING><NAME>\"s\"</NAME><CONTENT>\"text\"</CONTENT></STRING>\n"
            "  <INTEGER><NAME>\"i\"</NAME><CONTENT>-7</CONTENT></INTEGER>\n"
            "  <INT64><NAME>\"l\"</NAME><CONTENT>671088640123</CONTENT></INT64>\n"
            "  <DOUBLE><NAME>\"d\"</NAME><CONTENT>-0.300000</CONTENT></DOUBLE>\n"
            "  <RAW><NAME>\"r\"</NAME></RAW>\n"
            "  <FOLDER><NAME>\"L\"</NAME><TEMPLATE><NAME>\"TEMPLATE\"</NAME>"
            "    <INTEGER><NAME>\"n\"</NAME><CONTENT>3</CONTENT></INTEGER></TEMPLATE></FOLDER>\n"
            "</FOLDER>");
    ASSERT_NE(b.root, nullptr);
    // The names come back in byte order and not in script order: the script has s first, but
    // capital L sorts before the small letters.
    EXPECT_EQ(treetest::childNames(b.at("A")), (std::vector<std::string>{"L", "d", "i", "l", "r", "s"}));
    EXPECT_EQ(b.at("A/s")->kind(), TreeKind::eString);
    EXPECT_STREQ(b.at("A/s")->getText(), "text");
    // Four characters plus the terminating NUL, which is part of a string's stored value.
    EXPECT_EQ(b.at("A/s")->valueLength(), 5);
    EXPECT_EQ(b.at("A/i")->kind(), TreeKind::eInteger);
    EXPECT_EQ(b.at("A/i")->getInt(), -7);
    EXPECT_EQ(b.at("A/l")->kind(), TreeKind::eInt64);
    // The number is beyond 4294967295, so a detour through 32 bits would show here.
    EXPECT_EQ(b.at("A/l")->getInt64(), 671088640123);
    EXPECT_EQ(b.at("A/d")->kind(), TreeKind::eDouble);
    EXPECT_DOUBLE_EQ(b.at("A/d")->getDouble(), -0.3);
    EXPECT_EQ(b.at("A/r")->kind(), TreeKind::eRaw);
    // A RAW element cannot carry CONTENT, so its value starts with no bytes at all.
    EXPECT_EQ(b.at("A/r")->valueLength(), 0);
    const CTreeNode* tmpl = b.at("A/L")->getTemplate();
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->name().str(), "TEMPLATE");
    // A template points to its list as parent although the list does not count it as a child, as
    // the childCount() of 0 below shows.
    EXPECT_EQ(tmpl->parent(), b.at("A/L"));
    EXPECT_EQ(b.at("A/L")->childCount(), 0);
    ASSERT_NE(tmpl->child("n"), nullptr);
    EXPECT_EQ(tmpl->child("n")->getInt(), 3);
    // A list item copies the template.
    CTreeNode* item = b.tree.createChild(b.at("A/L"), "x");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->child("n")->getInt(), 3);
    // Every node of a fresh tree is marked changed.
    EXPECT_TRUE(b.at("A")->hasFlags(CTreeNode::kChanged));
    EXPECT_TRUE(b.at("A/i")->hasFlags(CTreeNode::kChanged));
}

// The second script mixes cases even within one pair, as in <content> and </Content>, so the
// opening and closing tags are each tested for case on their own.
TEST(TreeScriptBuild, LowerCaseTagsBuildTheSameTree)
{
    const std::string upper = "<FOLDER><NAME>\"A\"</NAME><INTEGER><NAME>\"x\"</NAME><CONTENT>5</CONTENT>"
                              "</INTEGER><TEMPLATE><NAME>\"T\"</NAME></TEMPLATE></FOLDER>";
    const std::string lower = "<folder><name>\"A\"</name><Integer><NAME>\"x\"</NAME><content>5</Content>"
                              "</integer><template><name>\"T\"</name></template></folder>";
    Built a(upper);
    Built b(lower);
    ASSERT_NE(a.root, nullptr);
    ASSERT_NE(b.root, nullptr);
    expectSameTree(a.root, b.root);
}

namespace {

// One row of the value table. The kind is used as the tag text, while expectKind decides which of
// the two expected numbers is compared.
struct ValueCase {
    const char* name;
    const char* kind;
    const char* content;
    TreeKind expectKind;
    int64_t asInt64; // compared for INTEGER and INT64
    double asDouble; // compared for DOUBLE
};

// INTEGER keeps the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 is 2^31 and
// gives INT32_MIN. INT64 does not wrap but stops at its limit. In "2 .25" the reader sees two
// numbers and the later one replaces the first, giving 0.25; an empty DOUBLE content gives 0.
const ValueCase kValueCases[] = {
    {"IntegerLow32Bits", "INTEGER", "4294967297", TreeKind::eInteger, 1, 0},
    {"IntegerWraps", "INTEGER", "2147483648", TreeKind::eInteger, INT32_MIN, 0},
    {"IntegerNegative", "INTEGER", "-1", TreeKind::eInteger, -1, 0},
    {"Int64Max", "INT64", "9223372036854775807", TreeKind::eInt64, INT64_MAX, 0},
    {"Int64Min", "INT64", "-9223372036854775808", TreeKind::eInt64, INT64_MIN, 0},
    {"Int64Clamped", "INT64", "99999999999999999999", TreeKind::eInt64, INT64_MAX, 0},
    {"DoubleFromInteger", "DOUBLE", "2", TreeKind::eDouble, 0, 2.0},
    {"DoubleReal", "DOUBLE", "0.500000", TreeKind::eDouble, 0, 0.5},
    {"DoubleExponent", "DOUBLE", "1.5E3", TreeKind::eDouble, 0, 1500.0},
    {"DoubleIntegerThenReal", "DOUBLE", "2 .25", TreeKind::eDouble, 0, 0.25},
    {"DoubleEmpty", "DOUBLE", "", TreeKind::eDouble, 0, 0.0},
};

// Adds nothing to the base class; it only ties the test body to the row type so that the table can
// be instantiated for it.
class ValueTest : public ::testing::TestWithParam<ValueCase> {};

} // namespace

TEST_P(ValueTest, Content)
{
    const ValueCase& c = GetParam();
    // For the row IntegerNegative this gives
    // <INTEGER><NAME>"v"</NAME><CONTENT>-1</CONTENT></INTEGER>. The value is the top element, so
    // its path is just "v".
    Built b(std::string("<") + c.kind + "><NAME>\"v\"</NAME><CONTENT>" + c.content + "</CONTENT></" + c.kind + ">");
    ASSERT_NE(b.root, nullptr) << b.reader.errorMessage();
    const CTreeNode* v = b.at("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind(), c.expectKind);
    switch (c.expectKind) {
    case TreeKind::eInteger:
        EXPECT_EQ(v->valueLength(), 4);
        // The expected number is held in 64 bits for both integer kinds and is narrowed here; the
        // INTEGER rows all fit in 32 bits.
        EXPECT_EQ(v->getInt(), static_cast<int32_t>(c.asInt64));
        break;
    case TreeKind::eInt64:
        EXPECT_EQ(v->valueLength(), 8);
        EXPECT_EQ(v->getInt64(), c.asInt64);
        break;
    // Reached by the DOUBLE rows, the one other kind in the table.
    default:
        EXPECT_DOUBLE_EQ(v->getDouble(), c.asDouble);
        break;
    }
}

// The row name becomes part of the test name, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(TreeScript, ValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each block builds its own tree, so ids and roots of one rule cannot affect the next.
TEST(TreeScriptBuild, StructureRules)
{
    // A folder without NAME has the empty name.
    {
        Built b("<FOLDER></FOLDER>");
        ASSERT_NE(b.root, nullptr);
        ASSERT_EQ(b.root->childCount(), 1);
        EXPECT_EQ(b.root->childAt(0)->name().str(), "");
    }
    // A TEMPLATE that is the only open element is an ordinary child.
    {
        // There is no enclosing element for T to be the template of, so it hangs below the root as
        // a child.
        Built b("<TEMPLATE><NAME>\"T\"</NAME></TEMPLATE>");
        ASSERT_NE(b.root, nullptr);
        EXPECT_NE(b.root->child("T"), nullptr);
        EXPECT_EQ(b.root->getTemplate(), nullptr);
    }
    // Closing keywords are not matched with the opening ones.
    {
        // </TEMPLATE> closes B, which was opened as a FOLDER, and thereby makes it the template of
        // A; </STRING> then closes A. The closing keyword decides how the element is attached,
        // which is why A ends with no children.
        Built b("<FOLDER><NAME>\"A\"</NAME><FOLDER><NAME>\"B\"</NAME></TEMPLATE></STRING>");
        ASSERT_NE(b.root, nullptr);
        EXPECT_EQ(b.at("A")->childCount(), 0);
        ASSERT_NE(b.at("A")->getTemplate(), nullptr);
        EXPECT_EQ(b.at("A")->getTemplate()->name().str(), "B");
    }
    // INCLUDE, stray closing tags and loose tokens are skipped; comments kept.
    {
        // The loose 0x1F is skipped here, while the same kind of number inside CONTENT is an
        // error. Within the comment a doubled quote stands for one quote.
        Built b("<FOLDER><INCLUDE>x 12 \"s\"</INCLUDE></NAME><NAME>\"A\"</NAME><COMMENT>\"a \"\"c\"\"\"</COMMENT>"
                "abc 0x1F 1.5 </CONTENT></FOLDER>");
        ASSERT_NE(b.root, nullptr) << b.reader.errorMessage();
        EXPECT_EQ(b.at("A")->comment().str(), "a \"c\"");
    }
    // The first node of a fresh tree is the root, with id 0.
    {
        Built b("<FOLDER><NAME>\"A\"</NAME></FOLDER>");
        EXPECT_EQ(b.root->id(), 0);
        EXPECT_EQ(b.at("A")->id(), 1);
    }
}

namespace {

// A script that must be refused and the exact message it must give, position included.
struct FailCase {
    const char* name;
    std::string script;
    std::string message;
};

const FailCase kFailCases[] = {
    {"NeverClosed", "<FOLDER><NAME>\"A\"</NAME>\n<FOLDER>", "Script error: <Element not closed> Line: 1 Column 1"},
    {"MisspeltTag", "<FOLDER>\n  <NAEM>\"A\"</NAEM></FOLDER>", "Script error: <Unknown tag NAEM> Line: 1 Column 3"},
    {"BlankInTag", "< FOLDER></FOLDER>", "Script error: <Unknown tag  FOLDER> Line: 0 Column 1"},
    {"NotBeginningWithTag", "x <FOLDER></FOLDER>", "Script error: <Script must begin with a tag> Line: 0 Column 1"},
    {"NameWithoutElement", "<NAME>\"A\"</NAME>", "Script error: <Tag outside an element> Line: 0 Column 1"},
    {"NameNotAString", "<FOLDER><NAME>A</NAME></FOLDER>", "Script error: <String expected> Line: 0 Column 15"},
    {"NameNotClosed", "<FOLDER><NAME>\"A\"<NAME></FOLDER>", "Script error: <</NAME> expected> Line: 0 Column 18"},
    {"CommentNotClosed", "<FOLDER><COMMENT>\"A\"</NAME></FOLDER>",
     "Script error: <</COMMENT> expected> Line: 0 Column 21"},
    {"ContentWrongKind", "<INTEGER><CONTENT>\"5\"</CONTENT></INTEGER>",
     "Script error: <</CONTENT> expected> Line: 0 Column 19"},
    {"ContentHexadecimal", "<INTEGER><CONTENT>0x10</CONTENT></INTEGER>",
     "Script error: <</CONTENT> expected> Line: 0 Column 19"},
    {"RawWithContent", "<RAW><CONTENT>\"ab\"</CONTENT></RAW>", "Script error: <</CONTENT> expected> Line: 0 Column 15"},
    {"ContentOutsideElement", "<CONTENT>5</CONTENT>", "Script error: <Tag outside an element> Line: 0 Column 1"},
    {"ClosingWithoutElement", "<FOLDER></FOLDER></FOLDER>",
     "Script error: <Closing tag without element> Line: 0 Column 18"},
    {"ElementInsideValue", "<STRING><FOLDER></FOLDER></STRING>",
     "Script error: <Element inside a value> Line: 0 Column 9"},
    {"ScanError", "<FOLDER>\n\t<NAME>\"A\"</NAME>\n\t@", "Script error: <Invalid character> Line: 2 Column 2"},
};

// A separate fixture from ValueTest because a parameterized fixture is bound to one row type.
class BuildFailTest : public ::testing::TestWithParam<FailCase> {};

} // namespace

TEST_P(BuildFailTest, FailsWithPosition)
{
    const FailCase& c = GetParam();
    Built b(c.script);
    EXPECT_EQ(b.root, nullptr);
    // Must stop the test on a mismatch, since texts[0] is read next. The exact count also shows
    // that one bad script gives one message and not a series of follow-up errors.
    ASSERT_EQ(b.messages.count(), 1u);
    EXPECT_EQ(b.messages.texts[0], c.message);
    // The nodes made before the failure are gone.
    for (int32_t id = 0; id < b.tree.nextId(); ++id)
        EXPECT_EQ(b.tree.findById(id), nullptr) << id;
}

INSTANTIATE_TEST_SUITE_P(TreeScript, BuildFailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeScriptBuild, NestingDepthIsCapped)
{
    // Returns depth folders, each inside the one before, with all opening tags first and then as
    // many closing ones.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<FOLDER><NAME>\"f\"</NAME>";
        for (int i = 0; i < depth; ++i)
            s += "</FOLDER>";
        return s;
    };
    {
        // Exactly the limit still loads, so the root made by the reader does not use up a level.
        Built b(nested(CTreeScriptReader::kMaxDepth));
        EXPECT_NE(b.root, nullptr);
    }
    {
        // One level more is refused. The script is otherwise well formed, so depth is the one
        // thing that can fail.
        Built b(nested(CTreeScriptReader::kMaxDepth + 1));
        EXPECT_EQ(b.root, nullptr);
        ASSERT_EQ(b.messages.count(), 1u);
        // Only part of the text is compared, so this test does not depend on the position in the
        // message.
        EXPECT_NE(b.messages.texts[0].find("nested too deeply"), std::string::npos);
    }
}

TEST(TreeScriptBuild, ParseReplacesTheRoot)
{
    // Stands before the parses so that it also records the failure at the end of the test.
    treetest::MessageRecorder messages;
    CDataTree tree;
    // 33 is the script's length without the NUL: 8 for <FOLDER>, 6 for <NAME>, 3 for the quoted A,
    // 7 for </NAME> and 9 for </FOLDER>. It must be adjusted whenever the text changes.
    ASSERT_TRUE(parseTreeScript(tree, "<FOLDER><NAME>\"A\"</NAME></FOLDER>", 33));
    ASSERT_NE(tree.rootChild("A"), nullptr);
    const char* second = "<FOLDER><NAME>\"B\"</NAME></FOLDER>";
    ASSERT_TRUE(parseTreeScript(tree, second, std::strlen(second)));
    // The second script takes the place of the first tree and is not merged into it.
    EXPECT_EQ(tree.rootChild("A"), nullptr);
    EXPECT_NE(tree.rootChild("B"), nullptr);
    // A failed script leaves the tree without a root.
    EXPECT_FALSE(parseTreeScript(tree, "<FOLDER>", 8));
    EXPECT_EQ(tree.root(), nullptr);
    // The single message comes from the unclosed folder; the two successful parses were silent.
    EXPECT_EQ(messages.count(), 1u);
}

// The file has CR LF line ends and tabs, which must count as blanks just as a plain LF does.
TEST(TreeScriptBuild, LoadFile)
{
    treetest::MessageRecorder messages;
    oxtest::TempDir dir;
    CDataTree tree;
    EXPECT_FALSE(loadTreeScriptFile(tree, dir.file("missing.txt").c_str()));
    EXPECT_EQ(tree.root(), nullptr);
    oxtest::writeFile(dir.file("s.txt"), std::string("<FOLDER>\r\n\t<NAME>\"A\"</NAME>\r\n</FOLDER>\r\n"));
    ASSERT_TRUE(loadTreeScriptFile(tree, dir.file("s.txt").c_str()));
    EXPECT_NE(tree.rootChild("A"), nullptr);
    // Zero also covers the first call: a missing file is reported through the return value alone,
    // without a message.
    EXPECT_EQ(messages.count(), 0u);
}

// ---- Writing

TEST(TreeScriptWrite, OneIntegerGivesFourLines)
{
    Built b("<INTEGER><NAME>\"x\"</NAME><CONTENT>5</CONTENT></INTEGER>");
    ASSERT_NE(b.root, nullptr);
    // The root itself is not written. Its children start at indent zero, so a script read and
    // written again does not gain a level.
    EXPECT_EQ(writeScript(b.root), "<INTEGER>\n\t<NAME>\"x\"</NAME>\n\t<CONTENT>5</CONTENT>\n</INTEGER>\n");
}

// Builds the tree by hand, without the reader, so the expected text tests the writer alone; only
// the second half brings the reader in.
TEST(TreeScriptWrite, Format)
{
    CDataTree tree;
    treetest::Builder mk{tree};
    CTreeNode* root = tree.newNode(TreeKind::eFolder, "Root");
    tree.setRoot(root);
    CTreeNode* a = mk.folder(root, "A");
    a->setComment("first \"one\"");
    CTreeNode* s = tree.newNode(TreeKind::eString, "s");
    // Holds both characters that could be confused: backslashes, which are written unchanged, and
    // quotes, which are doubled.
    s->setText("C:\\Daten\\ \"x\"");
    a->addChild(s);
    CTreeNode* d = tree.newNode(TreeKind::eDouble, "d");
    d->setDouble(-0.3);
    a->addChild(d);
    CTreeNode* l = tree.newNode(TreeKind::eInt64, "l");
    l->setInt64(-671088640123);
    a->addChild(l);
    CTreeNode* r = tree.newNode(TreeKind::eRaw, "r");
    // These two bytes do not appear in the script. The RAW element is written with its name only
    // and comes back with length 0.
    r->setRaw("\x01\x02", 2);
    a->addChild(r);
    CTreeNode* list = mk.folder(a, "list");
    // Created as an ordinary folder; it is written with the TEMPLATE tag because of its place in
    // the list and not because of its kind.
    CTreeNode* tmpl = tree.newNode(TreeKind::eFolder, "TEMPLATE");
    CTreeNode* n = tree.newNode(TreeKind::eInteger, "n");
    n->setInt(-1);
    tmpl->addChild(n);
    list->setTemplate(tmpl);

    // The order is d, l, list, r, s although s was added first: siblings are written by name.
    const std::string expected = "<FOLDER>\n"
                                 "\t<NAME>\"A\"</NAME>\n"
                                 "\t<COMMENT>\"first \"\"one\"\"\"</COMMENT>\n"
                                 "\t<DOUBLE>\n"
                                 "\t\t<NAME>\"d\"</NAME>\n"
                                 "\t\t<CONTENT>-0.300000</CONTENT>\n"
                                 "\t</DOUBLE>\n"
                                 "\t<INT64>\n"
                                 "\t\t<NAME>\"l\"</NAME>\n"
                                 "\t\t<CONTENT>-671088640123</CONTENT>\n"
                                 "\t</INT64>\n"
                                 "\t<FOLDER>\n"
                                 "\t\t<NAME>\"list\"</NAME>\n"
                                 "\t\t<TEMPLATE>\n"
                                 "\t\t\t<NAME>\"TEMPLATE\"</NAME>\n"
                                 "\t\t\t<INTEGER>\n"
                                 "\t\t\t\t<NAME>\"n\"</NAME>\n"
                                 "\t\t\t\t<CONTENT>-1</CONTENT>\n"
                                 "\t\t\t</INTEGER>\n"
                                 "\t\t</TEMPLATE>\n"
                                 "\t</FOLDER>\n"
                                 "\t<RAW>\n"
                                 "\t\t<NAME>\"r\"</NAME>\n"
                                 "\t</RAW>\n"
                                 "\t<STRING>\n"
                                 "\t\t<NAME>\"s\"</NAME>\n"
                                 "\t\t<CONTENT>\"C:\\Daten\\ \"\"x\"\"\"</CONTENT>\n"
                                 "\t</STRING>\n"
                                 "</FOLDER>\n";
    EXPECT_EQ(writeScript(root), expected);

    // Read back: the same tree, quotes and backslashes included, RAW empty.
    Built back(expected);
    ASSERT_NE(back.root, nullptr) << back.reader.errorMessage();
    // Passes despite the lost RAW bytes because expectSameTree() leaves that kind's value out.
    expectSameTree(root, back.root);
    EXPECT_STREQ(back.at("A/s")->getText(), "C:\\Daten\\ \"x\"");
    EXPECT_EQ(back.at("A/r")->valueLength(), 0);
}

// Values and names take the same texts, so quoting is tested in both places.
TEST(TreeScriptWrite, QuotesSurviveInNamesAndValues)
{
    CDataTree tree;
    CTreeNode* root = tree.newNode(TreeKind::eFolder, "Root");
    tree.setRoot(root);
    // "end\" shows that a backslash does not escape the closing quote, and "<TAG>" that a tag
    // inside quotes stays text. The others are an empty text, quotes at different places and a
    // line break.
    const char* texts[] = {"", "\"", "\"\"", "a\"b", "\"x\"", "end\\", "line\nbreak", "<TAG>"};
    int i = 0;
    for (const char* t : texts) {
        // The running number makes the names distinct, so siblings do not collide: the first is
        // "0", the fourth a"b3.
        CTreeNode* s = tree.newNode(TreeKind::eString, CRefString(std::string(t) + std::to_string(i++)));
        s->setText(t);
        root->addChild(s);
    }
    const std::string script = writeScript(root);
    Built back(script);
    ASSERT_NE(back.root, nullptr) << back.reader.errorMessage();
    expectSameTree(root, back.root);
}

TEST(TreeScriptWrite, DoublesWithSixDecimalsInAnyLocale)
{
    // Where a locale with a decimal comma is installed, the script must still
    // use points.
    struct NumericLocale {
        // Runs before the constructor body, so it still sees the old locale. It must be a copy,
        // since a later setlocale call may overwrite the string it returned.
        std::string previous = std::setlocale(LC_NUMERIC, nullptr);
        NumericLocale()
        {
            // Systems spell this locale differently. A name that is not installed gives null and
            // changes nothing, so without any of them the test runs in the locale already set.
            for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
                if (std::setlocale(LC_NUMERIC, name))
                    break;
        }
        // Restores the locale for the tests that follow, also when an ASSERT leaves this test
        // early.
        ~NumericLocale() { std::setlocale(LC_NUMERIC, previous.c_str()); }
    } german;
    CDataTree tree;
    CTreeNode* root = tree.newNode(TreeKind::eFolder, "Root");
    tree.setRoot(root);
    // 0.1234564 loses its last digit at six decimals, -1e-9 rounds to zero but keeps its sign, and
    // NaN and infinity have no number form in a script and are written as 0.000000.
    const double values[] = {0.0, 1.0, -0.3, 0.1234564, 1e300, -1e-9, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    // Matches values[] by index. The null entry is for 1e300, whose long row of digits is checked
    // by reading it back instead.
    const char* printed[] = {"0.000000", "1.000000", "-0.300000", "0.123456", nullptr, "-0.000000", "0.000000",
                             "0.000000"};
    for (int i = 0; i < 8; ++i) {
        // Names the nodes a to h by index, so c is -0.3, e is 1e300 and g is NaN in the checks
        // below.
        CTreeNode* d = tree.newNode(TreeKind::eDouble, CRefString(std::string(1, static_cast<char>('a' + i))));
        d->setDouble(values[i]);
        root->addChild(d);
    }
    const std::string script = writeScript(root);
    for (int i = 0; i < 8; ++i) {
        if (printed[i]) {
            EXPECT_NE(script.find(std::string("<CONTENT>") + printed[i] + "</CONTENT>"), std::string::npos) << i;
        }
    }
    Built back(script);
    ASSERT_NE(back.root, nullptr) << back.reader.errorMessage();
    // Single values are compared and not the whole tree, because rounding to six decimals has
    // changed some of them. The text, however, must be stable from the first writing on: 0.123456
    // prints as 0.123456 again.
    EXPECT_DOUBLE_EQ(back.at("c")->getDouble(), -0.3);
    EXPECT_DOUBLE_EQ(back.at("e")->getDouble(), 1e300);
    EXPECT_EQ(back.at("g")->getDouble(), 0.0);
    // Writing what was read gives the same text.
    EXPECT_EQ(writeScript(back.root), script);
}

TEST(TreeScriptWrite, NothingToWrite)
{
    // A null start is a success with nothing written, and text() must still be a valid empty
    // string. That is why the buffer holds one byte while length() is 0.
    CTreeScriptWriter w;
    EXPECT_TRUE(w.writeNode(nullptr));
    EXPECT_STREQ(w.text(), "");
    EXPECT_EQ(w.length(), 0);
    EXPECT_EQ(w.buffer().length(), 1); // the final NUL
}

// ---- The built-in script

namespace {

// Totals over a whole tree. Each node falls into exactly one of folders, templates and values, so
// these add up to nodes.
struct Census {
    int folders = 0;
    int templates = 0;
    // Filled on first use; asking for a kind that never occurred gives 0.
    std::map<TreeKind, int> values;
    int nodes = 0;
    int unnamedTemplates = 0;
    int otherTemplateNames = 0;
};

// The caller says whether n is a template, because a template can be an ordinary folder node by
// kind and is recognized by how it was reached.
void countNodes(const CTreeNode* n, bool isTemplate, Census& c)
{
    ++c.nodes;
    if (isTemplate) {
        ++c.templates;
        if (n->name().isEmpty())
            ++c.unnamedTemplates;
        else if (n->name() != "TEMPLATE")
            ++c.otherTemplateNames;
    } else if (n->isFolder()) {
        ++c.folders;
    } else {
        ++c.values[n->kind()];
    }
    // Children of a template are counted like any others, so the totals include what lists would
    // copy into their items.
    for (int i = 0; i < n->childCount(); ++i)
        countNodes(n->childAt(i), false, c);
    if (n->getTemplate())
        countNodes(n->getTemplate(), true, c);
}

// The built-in script is loaded anew for each test, so a test may add items without disturbing the
// others.
class BuiltInScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        made = ox::loadBuiltInTreeScript(tree);
        // A fatal failure here keeps the test body from running on an empty tree.
        ASSERT_GT(made, 0);
    }
    CTreeNode* at(const char* path) { return tree.resolvePath(nullptr, path); }
    // The template's child `name` of the list at path.
    CTreeNode* inTemplate(const char* path, const char* name)
    {
        CTreeNode* list = at(path);
        // Gives null when the path, the template or the name is missing, so a caller needs just
        // one check.
        return list && list->getTemplate() ? list->getTemplate()->child(name) : nullptr;
    }

    // Constructed before SetUp() runs, so messages from the load itself are counted.
    treetest::MessageRecorder messages;
    CDataTree tree;
    int made = 0;
};

} // namespace

TEST_F(BuiltInScript, CountsByKind)
{
    Census c;
    countNodes(tree.root(), false, c);
    // countNodes() starts at the root and counts it as a folder, hence the one taken off.
    EXPECT_EQ(c.folders - 1, 155); // without the root
    EXPECT_EQ(c.templates, 45);
    // The five value counts, 498, 122, 44, 37 and 9, add up to the 710 used below; a change to the
    // built-in script must update both.
    EXPECT_EQ(c.values[TreeKind::eInteger], 498);
    EXPECT_EQ(c.values[TreeKind::eString], 122);
    EXPECT_EQ(c.values[TreeKind::eInt64], 44);
    EXPECT_EQ(c.values[TreeKind::eDouble], 37);
    EXPECT_EQ(c.values[TreeKind::eRaw], 9);
    EXPECT_EQ(c.otherTemplateNames, 0);
    // Templates may have no name, but not all of them do; the line above rules out names other
    // than TEMPLATE.
    EXPECT_LT(c.unnamedTemplates, 45);
    // Every node was made by the load, and traced as such.
    EXPECT_EQ(c.nodes, 1 + 155 + 45 + 710);
    // The load's own count includes the root: 1 + 155 + 45 + 710 = 911.
    EXPECT_EQ(made, c.nodes);
    EXPECT_EQ(messages.count(), 0u);
}

// Compares complete lists, so an extra folder fails as well as a missing one.
TEST_F(BuiltInScript, TopFolders)
{
    EXPECT_EQ(treetest::childNames(tree.root()),
              (std::vector<std::string>{"Global", "Instance", "Local", "Programm", "Runtime", "VOVOri"}));
    EXPECT_EQ(treetest::childNames(at("Global")), (std::vector<std::string>{"Persistent", "Runtime"}));
    EXPECT_EQ(treetest::childNames(at("Instance/Runtime")), (std::vector<std::string>{"ConnectionList", "Protocoll"}));
    EXPECT_EQ(treetest::childNames(at("Local")), (std::vector<std::string>{"ClientInternal", "Server"}));
}

namespace {

// Only the field that fits kind is read; the others hold null or 0 as fillers.
struct DefaultCase {
    const char* path;     // a value, or "<list>|<name>" for a template's value
    TreeKind kind;
    const char* text;     // STRING
    int64_t integer;      // INTEGER, INT64
    double real;          // DOUBLE
};

// A selection and not the full set. UserGroups is INT64 in the recorder list but INTEGER in the
// user list, so the kind is checked along with the value.
const DefaultCase kDefaults[] = {
    {"Programm/Configuration/Backup/BackupPartSize", TreeKind::eInt64, nullptr, 671088640, 0},
    {"Programm/Mixer/MasterVolume", TreeKind::eDouble, nullptr, 0, 0.5},
    {"Programm/Mixer/RecordingVolume", TreeKind::eDouble, nullptr, 0, 0.75},
    {"Programm/Configuration/AutoLogin/Password", TreeKind::eString, "tewur", 0, 0},
    {"Programm/Configuration/AutoLogin/IsActive", TreeKind::eInteger, nullptr, 1, 0},
    {"Programm/Configuration/Misc/Skin", TreeKind::eString, "Metall", 0, 0},
    {"Programm/Configuration/Misc/Language", TreeKind::eString, "", 0, 0},
    {"Programm/Configuration/Misc/WaveletLiveFramerate", TreeKind::eInteger, nullptr, 3, 0},
    {"Programm/Configuration/Windowing/CMainFrame/cx", TreeKind::eInteger, nullptr, 1024, 0},
    {"Programm/Configuration/Windowing/CMainFrame/cy", TreeKind::eInteger, nullptr, 768, 0},
    {"Programm/iVersion", TreeKind::eInteger, nullptr, 0, 0},
    {"Instance/Runtime/Protocoll/Typ", TreeKind::eString, "INF", 0, 0},
    {"Runtime/CurrentUser/Name", TreeKind::eString, "Administrator", 0, 0},
    {"Runtime/CurrentUser/UserGroups", TreeKind::eInteger, nullptr, -1, 0},
    {"Runtime/General/WaveletBoard/Split", TreeKind::eInteger, nullptr, -1, 0},
    {"Programm/RecorderList|SerialNumber", TreeKind::eString, "0", 0, 0},
    {"Programm/RecorderList|UserGroups", TreeKind::eInt64, nullptr, -1, 0},
    {"Programm/RecorderList|RelaisCycleTime", TreeKind::eInteger, nullptr, 1000, 0},
    {"Programm/Security/UserList|UserGroups", TreeKind::eInteger, nullptr, -1, 0},
    {"Programm/Security/UserList|Password", TreeKind::eString, "", 0, 0},
    {"Runtime/SplitList|FastPlayFact", TreeKind::eDouble, nullptr, 0, 1.0},
    {"Runtime/SplitList|Mode", TreeKind::eInteger, nullptr, 1, 0},
    {"Runtime/SplitList|TrackMaxTime", TreeKind::eInt64, nullptr, 0, 0},
    {"Programm/Configuration/Misc/DataView/Definitions|FontRessource", TreeKind::eString, "Arial10", 0, 0},
    {"VOVOri/AutoBackup|Online", TreeKind::eInteger, nullptr, 0, 0},
};

} // namespace

TEST_F(BuiltInScript, Defaults)
{
    for (const DefaultCase& c : kDefaults) {
        // Adds the path to failure messages, as the checks in the loop do not name the row
        // themselves.
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        const CTreeNode* v = nullptr;
        // "Programm/RecorderList|SerialNumber" splits into the list's path and the name
        // SerialNumber in its template. List items do not exist yet, so a plain path could not
        // reach the value.
        const size_t bar = path.find('|');
        if (bar == std::string::npos)
            v = at(path.c_str());
        else
            v = inTemplate(path.substr(0, bar).c_str(), path.substr(bar + 1).c_str());
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->kind(), c.kind);
        switch (c.kind) {
        case TreeKind::eString:
            EXPECT_STREQ(v->getText(), c.text);
            // The stored length includes the NUL: "Arial10" takes 8 bytes and an empty text 1.
            EXPECT_EQ(v->valueLength(), static_cast<int>(std::strlen(c.text)) + 1);
            break;
        case TreeKind::eInteger:
            EXPECT_EQ(v->getInt(), c.integer);
            break;
        case TreeKind::eInt64:
            EXPECT_EQ(v->getInt64(), c.integer);
            break;
        case TreeKind::eDouble:
            EXPECT_DOUBLE_EQ(v->getDouble(), c.real);
            break;
        default:
            break;
        }
    }
}

TEST_F(BuiltInScript, RawValuesStartEmpty)
{
    int raws = 0;
    // Held in a std::function and captured by reference so that the lambda can call itself by
    // name.
    std::function<void(const CTreeNode*)> visit = [&](const CTreeNode* n) {
        if (n->kind() == TreeKind::eRaw) {
            ++raws;
            EXPECT_EQ(n->valueLength(), 0) << n->name().str();
        }
        for (int i = 0; i < n->childCount(); ++i)
            visit(n->childAt(i));
        // Templates are not among the children, so without this step RAW values that lists hold in
        // their templates would be missed.
        if (n->getTemplate())
            visit(n->getTemplate());
    };
    visit(tree.root());
    EXPECT_EQ(raws, 9);
    // DirectAccess lies in the template of SplitList and has Buffer below it, so this also covers
    // a RAW value nested inside a template.
    const CTreeNode* buffer = inTemplate("Runtime/SplitList", "DirectAccess");
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer->child("Buffer"), nullptr);
    EXPECT_EQ(buffer->child("Buffer")->kind(), TreeKind::eRaw);
}

TEST_F(BuiltInScript, RecorderItemHoldsTheTemplate)
{
    CTreeNode* recorders = at("Programm/RecorderList");
    ASSERT_NE(recorders, nullptr);
    // The template alone does not make an item; a list starts empty until createChild() is called.
    EXPECT_EQ(recorders->childCount(), 0);
    CTreeNode* item = tree.createChild(recorders, "Kasse");
    ASSERT_NE(item, nullptr);
    // The names of the outermost pair are left out because the item is called Kasse; everything
    // below must match, names included.
    expectSameTree(recorders->getTemplate(), item, "item", false);
    for (const char* list : {"CameraList", "TrackList", "RelaisList"}) {
        ASSERT_NE(item->child(list), nullptr) << list;
        EXPECT_EQ(item->child(list)->childCount(), 0);
        // Inner lists must bring their own templates along, otherwise nothing could be created
        // from them in the new item.
        EXPECT_NE(item->child(list)->getTemplate(), nullptr) << list;
    }
    EXPECT_EQ(item->child("Monitors")->getInt(), 2);
}

// Stricter than loading: a script indented with blanks, or with 0.5 in place of 0.500000, would
// build the same tree but fail here.
TEST_F(BuiltInScript, WriterReproducesTheScript)
{
    // The script is in the writer's own form, so writing the built tree gives
    // it back character for character.
    EXPECT_EQ(writeScript(tree.root()), std::string(ox::builtInTreeScript()));
}

// Compares trees where the test above compares text, so it also covers what the reader makes of
// the writer's output.
TEST_F(BuiltInScript, RoundTrip)
{
    const std::string script = writeScript(tree.root());
    Built back(script);
    ASSERT_NE(back.root, nullptr) << back.reader.errorMessage();
    expectSameTree(tree.root(), back.root);
}

TEST(BuiltInResource, TextStopsAtFirstUnprintableByte)
{
    using ox::scriptResourceText;
    EXPECT_EQ(scriptResourceText("ab\r\n\tc d~"), "ab\r\n\tc d~");
    // The length is given because a view made from the bare literal would already end at the NUL
    // and the function would never see it.
    EXPECT_EQ(scriptResourceText(std::string_view("ab\0cd", 5)), "ab");
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and c
    // and d are such digits.
    EXPECT_EQ(scriptResourceText("ab\x7F" "cd"), "ab");
    EXPECT_EQ(scriptResourceText("ab\x80" "cd"), "ab");
    // 0x1F is the value just below the blank; of the control characters, the tests above let tab,
    // CR and LF through.
    EXPECT_EQ(scriptResourceText("\x1F"), "");
    EXPECT_EQ(scriptResourceText(""), "");
    // The compiled-in script is printable ASCII throughout and ends in a NUL.
    const std::string_view resource = ox::treeScriptResource();
    EXPECT_GT(resource.size(), 70000u);
    // Equal sizes mean that nothing was cut off, so no byte of the resource ended the text early.
    EXPECT_EQ(ox::builtInTreeScript().size(), resource.size());
    // Reads one byte past the view on purpose; this holds only while the resource is stored with a
    // terminating NUL.
    EXPECT_EQ(resource.data()[resource.size()], '\0');
    EXPECT_EQ(resource.find("<COMMENT>"), std::string_view::npos);
    // The reader skips INCLUDE, so such an element would be missing when the tree is written back
    // and the text comparison would fail.
    EXPECT_EQ(resource.find("<INCLUDE>"), std::string_view::npos);
}

}  // namespace tree_script_test
