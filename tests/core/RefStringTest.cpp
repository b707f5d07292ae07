/*
 * Checks a reference-counted string whose copies share one block until one of them is written.
 * Each test builds its own strings and reads back the text, often with refCount() or blockSize(),
 * because sharing and growth don't show in the text alone. A null or default string holds no block
 * yet reads as empty text, while a string made from "" does hold one. Several cases hand a string
 * a pointer into its own block, which may be replaced or overwritten during the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/RefString.h"

namespace ref_string_test {

TEST(RefString, NullAndEmptyText)
{
    CRefString fromNull(static_cast<const char*>(nullptr));
    CRefString fromEmpty("");
    EXPECT_EQ(fromNull.length(), 0);
    EXPECT_EQ(fromEmpty.length(), 0);
    EXPECT_STREQ(fromNull.c_str(), "");
    EXPECT_STREQ(fromEmpty.c_str(), "");
    EXPECT_FALSE(fromNull.isAllocated());
    EXPECT_EQ(fromEmpty.blockSize(), 64);
}

TEST(RefString, BlockSizeRule)
{
    // Blocks come in multiples of 64 bytes, and n may take up to 55 bytes of the first: 54
    // characters give n = 55 and fit in 64, while 55 characters give n = 56 and need 128. Each
    // further 64 characters add one step, so 118 still fit in 128 and 119 need 192.
    struct Case {
        int chars;  // text length; the NUL makes n = chars + 1
        int block;
    } cases[] = {{0, 64}, {54, 64}, {55, 128}, {118, 128}, {119, 192}};
    for (auto c : cases) {
        CRefString s(std::string(static_cast<size_t>(c.chars), 'x'));
        EXPECT_EQ(s.blockSize(), c.block) << c.chars;
    }
}

TEST(RefString, CopiesShareUntilWritten)
{
    using Op = void (*)(CRefString&);
    // Each operation changes "abc", so b has to leave the shared block before it writes: a keeps
    // its text and its count falls from 2 to 1. The final inequality proves that the write did
    // reach b.
    Op ops[] = {
        [](CRefString& s) { s.append("!"); },
        [](CRefString& s) { s.trimLeft('a'); },
        [](CRefString& s) { s.trimRight('c'); },
        [](CRefString& s) { s.resize(1); },
        [](CRefString& s) { s.setAt(0, 'z'); },
        [](CRefString& s) { s.appendChar('q'); },
    };
    for (Op op : ops) {
        CRefString a("abc");
        CRefString b(a);
        EXPECT_EQ(a.refCount(), 2);
        op(b);
        EXPECT_STREQ(a.c_str(), "abc");
        EXPECT_EQ(a.refCount(), 1);
        EXPECT_NE(b, a);
    }
}

TEST(RefString, Trims)
{
    struct Case {
        const char* text;
        bool left;
        const char* result;
    } cases[] = {
        {"xx", false, ""}, {"x", false, ""}, {"axx", false, "a"}, {"xxa", true, "a"}, {"xxx", true, ""}, {"axa", true, "axa"},
    };
    for (auto c : cases) {
        CRefString s(c.text);
        if (c.left)
            s.trimLeft('x');
        else
            s.trimRight('x');
        EXPECT_STREQ(s.c_str(), c.result) << c.text;
    }
}

TEST(RefString, Substrings)
{
    CRefString s("abcdef");
    EXPECT_STREQ(s.left(-3).c_str(), "");
    EXPECT_STREQ(s.left(2).c_str(), "ab");
    EXPECT_EQ(s.left(10).refCount(), 2);  // a shared copy
    EXPECT_STREQ(s.right(2).c_str(), "ef");
    EXPECT_STREQ(s.mid(2, 100).c_str(), "cdef");
    EXPECT_STREQ(s.mid(7, 1).c_str(), "");
    EXPECT_STREQ(s.mid(-1, 1).c_str(), "");
    // mid() on a string without a block returns one without a block too, whereas left() returns an
    // allocated empty string.
    EXPECT_FALSE(CRefString().mid(0, 1).isAllocated());
    EXPECT_TRUE(CRefString().left(1).isAllocated());
    EXPECT_EQ(s.find("cd"), 2);
    EXPECT_EQ(s.findFrom(3, "cd"), -1);
    EXPECT_EQ(CRefString().find("a"), -1);
    EXPECT_EQ(CRefString("a/b/c").reverseFind('/'), 3);
    EXPECT_EQ(s.reverseFind('z'), -1);
}

TEST(RefString, FormatCutsAt4095)
{
    CRefString s;
    std::string big(5000, 'y');
    s.format("%s", big.c_str());
    EXPECT_EQ(s.length(), 4095);
    EXPECT_EQ(std::string(s.c_str()), big.substr(0, 4095));
    s.format("%d-%s", 42, "x");
    EXPECT_STREQ(s.c_str(), "42-x");
}

TEST(RefString, Resize)
{
    CRefString s("abcdef");
    s.resize(3);
    EXPECT_STREQ(s.c_str(), "abc");
    CRefString t("abc");
    t.resize(10);
    EXPECT_STREQ(t.c_str(), "abc");
    EXPECT_GE(t.blockSize() - CRefString::kHeaderBytes, 11);
    const char* text = t.c_str();
    // Starts at the NUL behind "abc" and runs to the end of the block, so growing must leave zeros
    // in all the room it adds.
    for (int i = 3; i < t.blockSize() - CRefString::kHeaderBytes; ++i)
        EXPECT_EQ(text[i], 0) << i;
}

TEST(RefString, Comparison)
{
    CRefString abc("abc");
    EXPECT_EQ(abc.compareNoCase("ABC"), 0);
    EXPECT_GT(abc.compare("ABC"), 0);
    EXPECT_LT(abc.compare("abd"), 0);
    // Null and "" both equal a default string. When just one side has text the exact values 1 and
    // -1 are checked, not merely the sign.
    EXPECT_EQ(CRefString().compare(nullptr), 0);
    EXPECT_EQ(CRefString().compare(""), 0);
    EXPECT_EQ(CRefString().compare("a"), 1);
    EXPECT_EQ(abc.compare(nullptr), -1);
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(abc != CRefString("abd"));
    EXPECT_TRUE(CRefString() == CRefString(""));
}

TEST(RefString, AppendAndConcatenate)
{
    CRefString s;
    for (int i = 0; i < 200; ++i)
        s += 'a';
    EXPECT_EQ(s.length(), 200);
    CRefString a("ab");
    CRefString empty;
    empty += a;
    EXPECT_EQ(empty.refCount(), 2);  // shares the other's block
    CRefString c = a + "cd";
    EXPECT_STREQ(c.c_str(), "abcd");
    EXPECT_STREQ(a.c_str(), "ab");
    EXPECT_STREQ((a + CRefString("x")).c_str(), "abx");
    // Appending a string's own text to itself.
    CRefString self("xyz");
    self.append(self.c_str());
    EXPECT_STREQ(self.c_str(), "xyzxyz");
    // ... also when the block must grow (and so moves) on the way.
    const std::string longText(40, 'L');
    CRefString grown(longText);
    // 40 characters plus the 39 from the second one on make 79, too many for a 64-byte block, so
    // the source must stay readable until it has been copied.
    grown.append(grown.c_str() + 1);
    EXPECT_EQ(grown.str(), longText + longText.substr(1));
    CRefString sharer(grown);
    sharer.append(grown.c_str());
    EXPECT_EQ(sharer.length(), 2 * grown.length());
    EXPECT_EQ(grown.refCount(), 1);
    // Assigning from inside its own block.
    CRefString own("hello world");
    // The second argument 0 doesn't give an empty text: everything up to the NUL is taken.
    own.assign(own.c_str() + 6, 0);
    EXPECT_STREQ(own.c_str(), "world");
}

TEST(RefString, CopyOfOwnsItsBlock)
{
    CRefString a("shared");
    CRefString b = CRefString::copyOf(a);
    // The copy constructor would give a count of 2 here.
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(b.refCount(), 1);
    EXPECT_EQ(a, b);
}

}  // namespace ref_string_test
