/*
 * Feeds texts to CXmlNode::load and compares the tree, the returned position and the error fields
 * of CXmlParseInfo with what is expected. One table holds the cases that need a single load:
 * makeInfo turns a row's option bits into parse settings, exactCopy gives the text a tight buffer,
 * and dump flattens the tree so that one string comparison covers names, attributes, values and
 * order. The other tests cover what a row cannot hold, such as repeated loads, lookups, a document
 * node, limits and stopping. Returned and error positions are pointers into the text given to
 * load, so that text has to live until they are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/text/Xml.h"

namespace xml_test {

namespace {

// Compact form of a tree: name[attr=value,...]"value"(children,...).
std::string dump(const CXmlNode& n)
{
    // The name is written even when nothing else is, so "a" stands for an element without
    // attributes, value or children. The other parts appear only when they are not empty. Values
    // are copied unescaped: a value holding a quote shows it bare between the enclosing quotes.
    std::string s = n.name();
    if (n.attributes().count()) {
        s += "[";
        for (int i = 0; i < n.attributes().count(); ++i) {
            const CXmlAttribute* a = n.attributes().at(i);
            s += (i ? "," : "") + a->name + "=" + a->value;
        }
        s += "]";
    }
    if (!n.value().empty())
        s += "\"" + n.value() + "\"";
    if (n.childCount()) {
        s += "(";
        // Recurses in child order, so <a><b/>tail<c/></a> gives a"tail"(b,c): the value stands
        // before the children wherever it stood in the text.
        for (int i = 0; i < n.childCount(); ++i)
            s += (i ? "," : "") + dump(*n.child(i));
        s += ")";
    }
    return s;
}

// The text in a heap block of exactly its size, so that a read past the
// terminating NUL shows under the address sanitizer.
std::unique_ptr<char[]> exactCopy(const char* text)
{
    // The extra byte is the terminating NUL, which must be copied too because load gets no length.
    size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    return copy;
}

// Each option is its own bit, so a row can combine them with |. The first two are negative because
// trimming and decoding are on by default, which lets 0 mean the defaults.
enum Option { Defaults = 0, NoTrim = 1, NoDecode = 2, Force = 4, Backslash = 8 };

CXmlParseInfo makeInfo(int options)
{
    CXmlParseInfo info;
    // The NoTrim and NoDecode bits switch a setting off, the other two switch one on. Options 0
    // therefore trims, decodes, does not force and has no escape character; NoTrim | Force (5)
    // would keep white space and force.
    info.trimValues = !(options & NoTrim);
    info.decodeEntities = !(options & NoDecode);
    info.forceParse = (options & Force) != 0;
    info.escapeChar = (options & Backslash) ? '\\' : 0;
    return info;
}

struct Case {
    const char* text;
    int options;
    const char* tree;   // expected dump when the load succeeds
    // A negative code marks a text without any element: load returns null but sets no error, and
    // the remaining columns are not compared.
    int errorCode;      // 0: the load succeeds
    const char* errorText;
    const char* rest;   // text at the returned position (success) or at the error
};

// Positions are compared as the remaining text. "<a>text" fails at "text", where the unclosed
// content starts, while "<a b=\"1\"" fails at the end, so its rest is empty. An element keeps only
// its first run of text: "first" wins over "second", and "tail" becomes the value because nothing
// came before <b/>.
const Case kCases[] = {
    // Trees, values, quotes, entities.
    {"<root a=\"1\" b='two'><child>x &lt;b&gt; y</child><empty/></root>", Defaults,
     "root[a=1,b=two](child\"x <b> y\",empty)", 0, "", ""},
    {"<e q=\"&quot;&apos;&amp;\">&amp;&lt;&gt;&amp;lt;</e>", Defaults, "e[q=\"'&]\"&<>&lt;\"", 0, "", ""},
    {"<e q=\"&lt;\">&lt;&unknown;</e>", NoDecode, "e[q=&lt;]\"&lt;&unknown;\"", 0, "", ""},
    {"<e q=\" s \">  x  </e>", NoTrim, "e[q= s ]\"  x  \"", 0, "", ""},
    {"<e q=\" s \">  x  </e>", Defaults, "e[q=s]\"x\"", 0, "", ""},
    {"\n  <a b=1 c=two d = \"3\" e\tf=\"\"/>tail", Defaults, "a[b=1,c=two,d=3,e=,f=]", 0, "", "tail"},
    {"<a/>", Defaults, "a", 0, "", ""},
    {"<a></a>  rest", Defaults, "a", 0, "", "  rest"},
    {"<a>x</a >more", Defaults, "a\"x\"", 0, "", "more"},
    {"<a\tb=\"1\"\r\n>v</a>", Defaults, "a[b=1]\"v\"", 0, "", ""},
    {"<a><b/>tail<c/>lost</a>", Defaults, "a\"tail\"(b,c)", 0, "", ""},
    {"<a>first<b/>second</a>", Defaults, "a\"first\"(b)", 0, "", ""},
    // Comments and CDATA.
    {"<a><!-- note --><b/><![CDATA[<raw> &amp; ]]></a>", Defaults, "a(#COMMENT\" note \",b,#CDATA\"<raw> &amp; \")", 0,
     "", ""},
    {"<a><b><!--deep--></b></a>", Defaults, "a(b(#COMMENT\"deep\"))", 0, "", ""},
    {"<!-- before --><?xml version=\"1.0\"?>\n<a/>", Defaults, "a", 0, "", ""},
    {"<a><!-- unterminated </a>", Defaults, "", 1, "Element must be closed.", "<!-- unterminated </a>"},
    {"<?xml version=\"1.0\"<a/>", Defaults, "", 1, "Element must be closed.", "<?xml version=\"1.0\"<a/>"},
    // Escapes: a backslash hides "<" in text and quotes in quoted values; the
    // escape character of the options is dropped when copying.
    {"<a b=\"x\\\"y\">v\\<w</a>", Backslash, "a[b=x\"y]\"v<w\"", 0, "", ""},
    {"<a b=\"x\\\"y\">v\\<w</a>", Defaults, "a[b=x\\\"y]\"v\\<w\"", 0, "", ""},
    {"<a>x\\", Defaults, "", 2, "a must be closed with </a>", "x\\"},
    {"<a>x\\", Backslash, "", 2, "a must be closed with </a>", "x\\"},
    {"<a b=\"x\\", Defaults, "", 4, "<a> attribute has error ", "\"x\\"},
    {"<a b=x\\", Backslash, "", 1, "Element must be closed.", ""},
    {"<a\\", Backslash, "", 1, "Element must be closed.", "<a\\"},
    // Errors.
    {"<a", Defaults, "", 1, "Element must be closed.", "<a"},
    {"<a b=\"1\"", Defaults, "", 1, "Element must be closed.", ""},
    {"<a / >", Defaults, "", 1, "Element must be closed.", "/ >"},
    {"<a>text", Defaults, "", 2, "a must be closed with </a>", "text"},
    {"<a><b></b>", Defaults, "", 2, "it must be closed with </a>", ""},
    {"<a><b></b>  ", Defaults, "", 2, "it must be closed with </a>", "  "},
    {"<a>x</a", Defaults, "", 2, "it must be closed with </a>", "</a"},
    {"<a><b></c></a>", Defaults, "", 3, "'<b> ... </c>' is not wel-formed.", "</c></a>"},
    {"<a><b></c></b></a>", Force, "a(b)", 0, "", ""},
    {"<a><b>x</c>", Defaults, "", 3, "'<b> ... </c>' is not wel-formed.", "</c>"},
    // With force parse the inner element runs out first; only its error stays.
    {"<a><b>x</c>", Force, "", 2, "it must be closed with </b>", ""},
    {"<a b=\"1>", Defaults, "", 4, "<a> attribute has error ", "\"1>"},
    {"<a b='1\">", Defaults, "", 4, "<a> attribute has error ", "'1\">"},
    {"<a =\"x\">", Defaults, "", 4, "<a> attribute has error ", "=\"x\">"},
    {"<a bcd", Defaults, "", 4, "<a> attribute has error ", "bcd"},
    // Character references, decimal and hexadecimal, become the character
    // in UTF-8; one that is no character is refused with its line.
    {"<a b=\"&#65;&#x42;\">A&#65;B &#x263a;&#X1F600;</a>", Defaults,
     "a[b=AB]\"AAB \xe2\x98\xba\xf0\x9f\x98\x80\"", 0, "", ""},
    {"<a>&#9;&#10;&#1114111;&#xFFFD;</a>", NoTrim, "a\"\t\n\xf4\x8f\xbf\xbf\xef\xbf\xbd\"", 0, "", ""},
    {"<a>&#65;</a>", NoDecode, "a\"&#65;\"", 0, "", ""},
    {"<a>&amp;#65;</a>", Defaults, "a\"&#65;\"", 0, "", ""},
    {"<a>x&#;y</a>", Defaults, "", 6, "Character reference \"&#;\" is not valid (line 1)", "&#;y</a>"},
    {"<a>&#x;</a>", Defaults, "", 6, "Character reference \"&#x;\" is not valid (line 1)", "&#x;</a>"},
    {"<a>&#65</a>", Defaults, "", 6, "Character reference \"&#65\" is not valid (line 1)", "&#65</a>"},
    {"<a>&#6a;</a>", Defaults, "", 6, "Character reference \"&#6a;\" is not valid (line 1)", "&#6a;</a>"},
    {"<a>\n\n &#0;</a>", Defaults, "", 6, "Character reference \"&#0;\" is not valid (line 3)", "&#0;</a>"},
    {"<a b=\"&#xD800;\"/>", Defaults, "", 6, "Character reference \"&#xD800;\" is not valid (line 1)",
     "&#xD800;\"/>"},
    {"<a>&#x110000;</a>", Defaults, "", 6, "Character reference \"&#x110000;\" is not valid (line 1)",
     "&#x110000;</a>"},
    {"<a>&#99999999999999999999;</a>", Defaults, "", 6,
     "Character reference \"&#99999999999999\" is not valid (line 1)", "&#99999999999999999999;</a>"},
    {"<a>\n<b>&#xFFFE;</b></a>", Defaults, "", 6, "Character reference \"&#xFFFE;\" is not valid (line 2)",
     "&#xFFFE;</b></a>"},
    // No element at all: no error, nothing loaded.
    {"just text", Defaults, "", -1, "", ""},
    {"", Defaults, "", -1, "", ""},
};

} // namespace

// Every row gets its own info and root, since an error left in an info would carry over to the
// next load. The sign of errorCode picks the branch: success, error, or nothing found.
TEST(Xml, LoadsAsTabled)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text << " options " << c.options);
        auto text = exactCopy(c.text);
        CXmlParseInfo info = makeInfo(c.options);
        CXmlNode root;
        // The result points into the copy, which lives until the end of this round.
        const char* end = root.load(text.get(), &info);
        if (c.errorCode == 0) {
            // An ASSERT leaves the whole test, so a row failing here keeps the later rows from
            // running. Going on would compare a tree that was not loaded.
            ASSERT_NE(end, nullptr) << info.errorCode << " " << info.errorText;
            EXPECT_FALSE(info.error);
            EXPECT_EQ(dump(root), c.tree);
            EXPECT_STREQ(end, c.rest);
        } else if (c.errorCode < 0) {
            EXPECT_EQ(end, nullptr);
            EXPECT_FALSE(info.error);
        } else {
            EXPECT_EQ(end, nullptr);
            EXPECT_TRUE(info.error);
            EXPECT_EQ(info.errorCode, c.errorCode);
            EXPECT_EQ(info.errorText, c.errorText);
            // Checked apart from the text below, because an empty rest is a valid position at the
            // terminating NUL and differs from no position at all.
            ASSERT_NE(info.errorPosition, nullptr);
            EXPECT_STREQ(info.errorPosition, c.rest);
        }
    }
}

// One info serves two failing loads. The second text lacks its closing tag, which alone gives code
// 2, but the code and position of the first failure must survive.
TEST(Xml, FirstErrorStays)
{
    CXmlParseInfo info;
    CXmlNode root;
    const char* first = "<a><b></c></a>";
    EXPECT_EQ(root.load(first, &info), nullptr);
    EXPECT_EQ(info.errorCode, 3);
    const char* second = "<a>";
    EXPECT_EQ(root.load(second, &info), nullptr);
    EXPECT_EQ(info.errorCode, 3);
    // "<a><b>" is six characters long, so the position is that of "</c></a>" in the first text,
    // not anywhere in the second.
    EXPECT_EQ(info.errorPosition, first + 6);
}

// Loading into a used node must drop its old attributes, value and children; otherwise x=1, "old"
// or b would show up in the second dump.
TEST(Xml, ReloadStartsAfresh)
{
    CXmlNode root;
    ASSERT_NE(root.load("<a x=\"1\">old<b/></a>"), nullptr);
    ASSERT_NE(root.load("<c><d/></c>"), nullptr);
    EXPECT_EQ(dump(root), "c(d)");
    // Without parse info the defaults apply.
    ASSERT_NE(root.load("<c v=\"&lt;\"> &gt; </c>"), nullptr);
    // The spaces around &gt; are trimmed and the entity is decoded, which leaves a single ">" as
    // the value.
    EXPECT_EQ(dump(root), "c[v=<]\">\"");
    EXPECT_EQ(root.load(nullptr), nullptr);
}

// Two lookups with different rules: findDescendant goes down the tree and compares names exactly,
// while findByName and attribute look at one level and ignore case and outer white space.
TEST(Xml, LookupByName)
{
    // The y with id 1 lies deeper but earlier than the y with id 2, so the id found tells depth
    // first from breadth first. IP and ip differ only in case, so both match a lookup for either.
    const char* text = "<r><x><y id=\"1\"/></x><y id=\"2\"/><z IP=\"10.0.0.1\" ip=\"second\" UserName=\"u\"/></r>";
    CXmlNode root;
    ASSERT_NE(root.load(text), nullptr);
    // Depth first: the grand-child comes before the later child.
    CXmlNode* y = root.findDescendant("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->attribute("id")->value, "1");
    EXPECT_EQ(y->parent()->name(), "x");
    EXPECT_EQ(root.findDescendant("r"), nullptr); // the node itself is not searched
    EXPECT_EQ(root.findDescendant("Y"), nullptr); // exact names
    EXPECT_EQ(root.findDescendant(nullptr), nullptr);

    // Nodes and attributes by name: white space at both ends and case do not count.
    EXPECT_EQ(root.children().findByName(" z "), root.child(2));
    CXmlNode* z = root.child(2);
    ASSERT_NE(z, nullptr);
    // Both IP and ip match, and the first in text order wins, even though the second has the exact
    // spelling asked for.
    EXPECT_EQ(z->attribute("ip")->value, "10.0.0.1");
    EXPECT_EQ(z->attribute(" USERNAME\t")->value, "u");
    EXPECT_EQ(z->attribute("IP ")->parent, z);
    EXPECT_EQ(z->attribute("port"), nullptr);
    EXPECT_EQ(z->attribute(nullptr), nullptr);

    // An index outside 0 to 2 must give null, including a negative one.
    struct {
        int index;
        bool present;
    } indexes[] = {{-1, false}, {0, true}, {2, true}, {3, false}, {1000, false}};
    for (auto i : indexes)
        EXPECT_EQ(root.children().at(i.index) != nullptr, i.present) << i.index;
    EXPECT_EQ(root.childCount(), 3);
}

// With a document behind it, the root passes on what is not part of its own tree. The instruction
// inside <r> goes to the document as well, so the root's dump shows only c.
TEST(Xml, DocumentCollectsInstructionsAndTopLevelComments)
{
    const char* text = "<?xml version=\"1.0\" encoding='UTF-8' standalone?>\n<!-- top -->\n<r><?pi a=\"b\"?><c/></r>";
    // Declared before root, so it is destroyed after it and the root's pointers to it stay valid.
    CXmlNode document(nullptr, nullptr, CXmlNode::Document);
    CXmlNode root(&document, &document);
    ASSERT_NE(root.load(text), nullptr);
    EXPECT_EQ(dump(root), "r(c)");
    // The document has an empty name, so its dump begins with the bracket. An attribute without
    // "=" is kept with an empty value, as with standalone.
    EXPECT_EQ(dump(document), "(xml[version=1.0,encoding=UTF-8,standalone=],#COMMENT\" top \",pi[a=b])");
    EXPECT_EQ(document.child(0)->type(), CXmlNode::ProcessingInstruction);
    EXPECT_EQ(document.child(1)->type(), CXmlNode::Comment);
    EXPECT_EQ(root.child(0)->document(), &document);
}

// The outermost element has depth 0, so a depth of n needs n + 1 opening tags; that is why both
// loops run up to and including depth. Exactly kXmlMaxDepth still loads, one more is refused.
TEST(Xml, NestingDepthIsCapped)
{
    for (int depth : {kXmlMaxDepth, kXmlMaxDepth + 1, 20000}) {
        std::string text;
        for (int i = 0; i <= depth; ++i)
            text += "<e>";
        for (int i = 0; i <= depth; ++i)
            text += "</e>";
        CXmlParseInfo info;
        CXmlNode root;
        const char* end = root.load(text.c_str(), &info);
        if (depth <= kXmlMaxDepth) {
            EXPECT_NE(end, nullptr) << depth;
        } else {
            EXPECT_EQ(end, nullptr) << depth;
            EXPECT_EQ(info.errorCode, XmlErrorTooDeep);
            EXPECT_EQ(info.errorText, "<e> is nested too deeply");
        }
    }
}

// A parse's cost is bounded before anything is made: items (elements,
// comments, attributes) up to maxItems, values up to maxValueBytes, nesting
// down to maxDepth; the first one beyond gives its error with its line.
TEST(Xml, LimitsOfOneParse)
{
    struct Case {
        const char* what;
        std::string text;
        // Zero means no limit, for items and value bytes alike: the value rows leave maxItems at 0
        // and still load their elements.
        size_t maxItems;
        size_t maxValueBytes;
        int maxDepth;
        int32_t error; // XmlNoError: read
        int32_t line;
    };
    const std::string four = "<r>\n<a/>\n<b x=\"1\"/>\n</r>"; // r, a, b and x
    const Case cases[] = {
        {"items at the limit", four, 4, 0, kXmlMaxDepth, XmlNoError, 0},
        {"one item too many", four, 3, 0, kXmlMaxDepth, XmlErrorTooMany, 3},
        {"attribute too many", "<r a=\"1\" b=\"2\"/>", 1, 0, kXmlMaxDepth, XmlErrorTooMany, 1},
        {"comment too many", "<r>\n<!-- c -->\n<!-- d -->\n</r>", 2, 0, kXmlMaxDepth, XmlErrorTooMany, 3},
        {"value at the limit", "<r>abcd</r>", 0, 4, kXmlMaxDepth, XmlNoError, 0},
        {"value one too long", "<r>\nabcde</r>", 0, 4, kXmlMaxDepth, XmlErrorTooLong, 1},
        {"attribute too long", "<r>\n<a x=\"abcde\"/></r>", 0, 4, kXmlMaxDepth, XmlErrorTooLong, 2},
        {"comment too long", "<r><!--abcde--></r>", 0, 4, kXmlMaxDepth, XmlErrorTooLong, 1},
        {"depth at the limit", "<a><b><c/></b></a>", 0, 0, 2, XmlNoError, 0},
        {"one level too deep", "<a><b>\n<c><d/></c></b></a>", 0, 0, 2, XmlErrorTooDeep, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlParseInfo info;
        info.maxItems = c.maxItems;
        info.maxValueBytes = c.maxValueBytes;
        info.maxDepth = c.maxDepth;
        CXmlNode root;
        const char* end = root.load(c.text.c_str(), &info);
        // Compared before the branch, so a successful load must also leave the code at XmlNoError.
        EXPECT_EQ(info.errorCode, c.error) << info.errorText;
        if (c.error == XmlNoError) {
            EXPECT_NE(end, nullptr);
            continue;
        }
        EXPECT_EQ(end, nullptr);
        EXPECT_EQ(info.errorLine, c.line);
    }
}

// A stop asked while a large text is parsed ends the parse at the next
// check, before all its elements are made.
TEST(Xml, StopEndsTheParse)
{
    // Three intervals of elements make sure that a check of the flag falls inside the text, well
    // before its end.
    std::string text = "<r>";
    for (int i = 0; i < 3 * static_cast<int>(kXmlStopInterval); ++i)
        text += "<e/>";
    text += "</r>";
    std::atomic<bool> stop{false};
    CXmlParseInfo go;
    // The info keeps only a pointer, so the flag has to outlive the parse. This first load, with
    // the flag down, proves that the text itself is complete and readable.
    go.stop = &stop;
    CXmlNode all;
    ASSERT_NE(all.load(text.c_str(), &go), nullptr);
    EXPECT_EQ(all.childCount(), 3 * static_cast<int>(kXmlStopInterval));
    stop = true;
    CXmlParseInfo stopped;
    stopped.stop = &stop;
    CXmlNode part;
    EXPECT_EQ(part.load(text.c_str(), &stopped), nullptr);
    EXPECT_EQ(stopped.errorCode, XmlErrorStopped);
    // The flag was up before the load began, so at most one interval of items may be made before
    // it is noticed.
    EXPECT_LE(stopped.items, kXmlStopInterval);
}

TEST(Xml, CallerEntityTable)
{
    // A table entry whose length overstates its text never reads past it.
    const CXmlEntity table[] = {{'@', "&at;", 4}, {'!', "&b", 99}, {'?', "", 0}};
    CXmlParseInfo info;
    // The caller's table replaces the built-in entities instead of adding to them, so &amp; is no
    // longer decoded in this parse.
    info.entities = table;
    CXmlNode root;
    ASSERT_NE(root.load("<a>&at;&amp;&b;</a>", &info), nullptr);
    // &at; becomes @, &amp; stays as it is, and "&b" becomes ! and leaves its semicolon behind.
    // The entry with the empty text matches nothing, so no ? appears.
    EXPECT_EQ(root.value(), "@&amp;!;");
}

}  // namespace xml_test
