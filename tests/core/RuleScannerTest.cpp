// The rule scanner and the token rules of tree scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/RuleScanner.h"
#include "core/tree/TreeScriptReader.h"
#include "support/TestSupport.h"
#include "TreeTestSupport.h"

namespace rule_scanner_test {

namespace {

// The tree-script grammar, recording errors instead of reporting them.
class GrammarScanner : public CTreeScriptReader {
public:
    // The grammar is defined at construction, so a test can call scanText() at once. Refusing,
    // further down, has no such constructor and its test must call defineGrammar() itself.
    GrammarScanner() { defineGrammar(); }
    bool onError(int code) override
    {
        // The position is read while the scan still stands at the error. Returning false then ends
        // the scan, so scanText() fails and adds one entry at the most.
        errors.push_back({code, line(), column()});
        return false;
    }
    struct Err {
        int code, line, column;
    };
    std::vector<Err> errors;
};

// A token reduced to what the tables compare. Positions are left out here and have a test of their
// own, TokenPositions.
struct Tok {
    int tokenClass;
    std::string text;
    bool operator==(const Tok& o) const { return tokenClass == o.tokenClass && text == o.text; }
};

// GoogleTest finds this operator through the namespace of Tok and uses it to print both token
// lists when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Tok& t)
{
    return os << "{" << t.tokenClass << ", \"" << t.text << "\"}";
}

// Every token except white space.
std::vector<Tok> tokensOf(CRuleScanner& s)
{
    std::vector<Tok> out;
    // The whole list is linked by next; the list from tokens(false) is linked by nextFiltered, so
    // the argument and the link must fit together.
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        if (t->tokenClass != CTreeScriptReader::eWhiteSpace)
            out.push_back({t->tokenClass, t->text});
    return out;
}

// Short names keep each row of the table below on one line.
constexpr int kId = CTreeScriptReader::eIdentifier;
constexpr int kStr = CTreeScriptReader::eStringToken;
constexpr int kCmt = CTreeScriptReader::eCommentToken;
constexpr int kInt = CTreeScriptReader::eIntegerToken;
constexpr int kHex = CTreeScriptReader::eHexToken;
constexpr int kReal = CTreeScriptReader::eRealToken;
constexpr int kOpen = CTreeScriptReader::eOpeningTag;
constexpr int kClose = CTreeScriptReader::eClosingTag;

struct TokenCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::string input;
    std::vector<Tok> tokens;
};

// Marks around tags and strings are not part of the token text, while comments and hexadecimal
// numbers keep theirs. Inside a string two quotes stand for one: in "say ""hi""" the last three
// quotes are one pair, giving a quote, and the closing mark. A backslash has no special meaning
// there. No blank is needed between tokens, so 12abc gives 12 and abc. A minus belongs to the
// number after it, which is why 5-3 gives 5 and -3 rather than three tokens.
const TokenCase kTokenCases[] = {
    {"OpeningTag", "<FOLDER>", {{kOpen, "FOLDER"}}},
    {"ClosingTag", "</NAME>", {{kClose, "NAME"}}},
    {"EmptyTag", "<>", {{kOpen, ""}}},
    {"BlanksBelongToTag", "< FOLDER >", {{kOpen, " FOLDER "}}},
    {"TagsBackToBack", "<NAME>\"x\"</NAME>", {{kOpen, "NAME"}, {kStr, "x"}, {kClose, "NAME"}}},
    {"EmptyString", "\"\"", {{kStr, ""}}},
    {"StringWithBlanks", "\"a b\tc\"", {{kStr, "a b\tc"}}},
    {"StringOverLines", "\"a\nb\"", {{kStr, "a\nb"}}},
    {"DoubledQuote", "\"say \"\"hi\"\"\"", {{kStr, "say \"hi\""}}},
    {"OnlyAQuote", "\"\"\"\"", {{kStr, "\""}}},
    {"TwoQuotes", "\"\"\"\"\"\"", {{kStr, "\"\""}}},
    {"BackslashesKept", "\"C:\\Programme\\\"", {{kStr, "C:\\Programme\\"}}},
    {"TwoEmptyStrings", "\"\" \"\"", {{kStr, ""}, {kStr, ""}}},
    {"StringThenTag", "\"\"</CONTENT>", {{kStr, ""}, {kClose, "CONTENT"}}},
    {"TagsInsideString", "\"<FOLDER>\"", {{kStr, "<FOLDER>"}}},
    {"Identifier", "abc_1 _x Z9", {{kId, "abc_1"}, {kId, "_x"}, {kId, "Z9"}}},
    {"IntegerThenIdentifier", "12abc", {{kInt, "12"}, {kId, "abc"}}},
    {"Zero", "0", {{kInt, "0"}}},
    {"ZeroBeforeTag", "0</CONTENT>", {{kInt, "0"}, {kClose, "CONTENT"}}},
    {"NegativeInteger", "-5", {{kInt, "-5"}}},
    {"BigInteger", "4294967297", {{kInt, "4294967297"}}},
    {"MinusSplitsNumbers", "5-3", {{kInt, "5"}, {kInt, "-3"}}},
    {"NegativeReal", "-5.25", {{kReal, "-5.25"}}},
    {"RealWithZero", "0.500000", {{kReal, "0.500000"}}},
    {"RealWithoutDecimals", "7.", {{kReal, "7."}}},
    {"RealFromPoint", ".5", {{kReal, ".5"}}},
    {"RealWithSuffix", ".5f", {{kReal, ".5f"}}},
    {"Exponent", "1e5", {{kReal, "1e5"}}},
    {"UpperExponent", "1E5", {{kReal, "1E5"}}},
    {"SignedExponent", "1.5e-3 2e+7", {{kReal, "1.5e-3"}, {kReal, "2e+7"}}},
    {"PointExponent", ".5e3", {{kReal, ".5e3"}}},
    {"Hexadecimal", "0x1f", {{kHex, "0x1f"}}},
    {"UpperHexadecimal", "0X1F", {{kHex, "0X1F"}}},
    {"Comment", "/* a * b ** */", {{kCmt, "/* a * b ** */"}}},
    {"ShortComment", "/**/x", {{kCmt, "/**/"}, {kId, "x"}}},
};

class TokenTest : public ::testing::TestWithParam<TokenCase> {};

} // namespace

TEST_P(TokenTest, Tokens)
{
    const TokenCase& c = GetParam();
    // A new scanner for each case, so the error list starts empty.
    GrammarScanner s;
    const bool ok = s.scanText(c.input.data(), c.input.size());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(tokensOf(s), c.tokens);
}

// The generator names each test after its row instead of its index, so a failure points straight
// to the input.
INSTANTIATE_TEST_SUITE_P(TreeScript, TokenTest, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct ErrorCase {
    const char* name;
    std::string input;
    int code;
    // Position at which the scan stops, with the line counted from 0 and the column from 1.
    int line;
    int column;
};

// The column is that of the character that broke the rule: in 12eab the exponent lacks a digit at
// "a", the fourth character. If the text ends inside a rule, it is the last character read, so
// <FOLDER gives 7 and the unclosed comment gives 6, the length of "closed" on its second line. In
// OddQuotes the first quote opens the string and the other two form a pair, so nothing closes it.
// A comment ends at the first close, which leaves the second "*" of that case, character 9, to
// begin no rule.
const ErrorCase kErrorCases[] = {
    {"ExponentNeedsDigits", "12eab", CRuleScanner::eRuleNotFinished, 0, 4},
    {"UnclosedComment", "/* never\nclosed", CRuleScanner::eRuleNotFinished, 1, 6},
    {"InvalidCharacter", "<FOLDER> @", CRuleScanner::eInvalidCharacter, 0, 10},
    {"InvalidOnSecondLine", "<A>\n@", CRuleScanner::eInvalidCharacter, 1, 1},
    {"LoneMinus", "- ", CRuleScanner::eRuleNotFinished, 0, 2},
    {"HexWithoutDigits", "0x<", CRuleScanner::eRuleNotFinished, 0, 3},
    {"UnclosedTag", "<FOLDER", CRuleScanner::eRuleNotFinished, 0, 7},
    {"UnclosedString", "\"abc", CRuleScanner::eRuleNotFinished, 0, 4},
    {"OddQuotes", "\"\"\"", CRuleScanner::eRuleNotFinished, 0, 3},
    {"PlusSign", "+5", CRuleScanner::eInvalidCharacter, 0, 1},
    {"CommentEndsAtFirstClose", "/* a */ */", CRuleScanner::eInvalidCharacter, 0, 9},
};

class ScanErrorTest : public ::testing::TestWithParam<ErrorCase> {};

} // namespace

TEST_P(ScanErrorTest, StopsAtFirstError)
{
    const ErrorCase& c = GetParam();
    GrammarScanner s;
    EXPECT_FALSE(s.scanText(c.input.data(), c.input.size()));
    // Must be an ASSERT, because the lines below read errors[0].
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].code, c.code);
    EXPECT_EQ(s.errors[0].line, c.line);
    EXPECT_EQ(s.errors[0].column, c.column);
}

INSTANTIATE_TEST_SUITE_P(TreeScript, ScanErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RuleScanner, TokenPositions)
{
    GrammarScanner s;
    // The second line holds a tab in column 1, "b" with its quotes in columns 2 to 4, a blank in 5
    // and the number from 6 on. A tab counts as one column.
    const std::string text = "<A>\n\t\"b\" 12\r\n</A>";
    ASSERT_TRUE(s.scanText(text.data(), text.size()));
    struct Pos {
        int tokenClass, line, column;
    };
    std::vector<Pos> got;
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        if (t->tokenClass != CTreeScriptReader::eWhiteSpace)
            got.push_back({t->tokenClass, t->line, t->column});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].line, 0);
    EXPECT_EQ(got[0].column, 1);
    EXPECT_EQ(got[1].line, 1);
    // The position is that of the opening quote, although the quote is not in the token text.
    EXPECT_EQ(got[1].column, 2);
    EXPECT_EQ(got[2].line, 1);
    EXPECT_EQ(got[2].column, 6);
    // The carriage return and line feed together advance the line by one only.
    EXPECT_EQ(got[3].line, 2);
    EXPECT_EQ(got[3].column, 1);
}

TEST(RuleScanner, FilteredListSkipsClasses)
{
    GrammarScanner s;
    const std::string text = "<A> /* c */ x \"s\"";
    ASSERT_TRUE(s.scanText(text.data(), text.size()));
    const int skip[] = {CTreeScriptReader::eWhiteSpace, CTreeScriptReader::eCommentToken};
    // The second argument is the number of classes in the array.
    s.selectTokens(skip, 2);
    std::vector<std::string> texts;
    for (CScanToken* t = s.tokens(false); t; t = t->nextFiltered)
        texts.push_back(t->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "x", "s"}));
    // The whole list is untouched.
    int all = 0;
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        ++all;
    // The seven are the tag, the comment, the identifier, the string and the three blanks between
    // them.
    EXPECT_EQ(all, 7);
}

TEST(RuleScanner, ReaderReportsScanErrorsWithPosition)
{
    treetest::MessageRecorder messages;
    CDataTree tree;
    CTreeScriptReader reader;
    // The tag before the bad character is valid, yet the load as a whole fails and returns null.
    EXPECT_EQ(reader.loadText(tree, "<FOLDER>\n  @"), nullptr);
    ASSERT_EQ(messages.count(), 1u);
    // The two blanks put the bad character in column 3. The message shows the line as counted from
    // 0, so the second line reads as 1.
    EXPECT_EQ(messages.texts[0], "Script error: <Invalid character> Line: 1 Column 3");
    EXPECT_EQ(reader.errorMessage(), messages.texts[0]);
    // Nothing was built, so no node was made.
    EXPECT_EQ(tree.nextId(), 0);
}

TEST(RuleScanner, UnknownErrorCodeHasItsOwnText)
{
    struct Refusing : CTreeScriptReader {
        // A result other than 0 refuses the token and is handled as an error code. 42 is none of
        // the codes that have a text, which leads to the general message.
        int onToken(CScanToken&) override { return 42; }
    };
    treetest::MessageRecorder messages;
    Refusing r;
    r.defineGrammar();
    EXPECT_FALSE(r.scanText("x", 1));
    ASSERT_EQ(messages.count(), 1u);
    EXPECT_EQ(messages.texts[0], "Unknown Script Error! Line: 0 Column 1");
    // The refused token does not enter the list.
    EXPECT_EQ(r.tokenCount(), 0u);
}

// ---- The generic scanner with grammars of its own

TEST(CharClassTable, ClassesAndCase)
{
    CCharClassTable t;
    // Classes are numbered from 0 in the order they are made, and rule elements refer to them by
    // that number.
    const int lower = t.newClass();
    const int digits = t.newClass();
    const int both = t.newClass();
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(both, 2);
    t.addRange(lower, 'a', 'z');
    t.addRange(digits, '9', '0'); // reversed: nothing
    t.addChars(digits, "0123456789");
    // The combined class is filled from the two others after they have received their characters.
    t.addClass(both, lower);
    t.addClass(both, digits);
    EXPECT_TRUE(t.isMember('q', lower, false));
    EXPECT_FALSE(t.isMember('Q', lower, false));
    // The last argument makes the test ignore letter case: only a to z were added, yet Q is found.
    EXPECT_TRUE(t.isMember('Q', lower, true));
    EXPECT_TRUE(t.isMember('5', both, false));
    // The slash comes directly before 0 in ASCII, so this checks the lower edge of the digits.
    EXPECT_FALSE(t.isMember('/', both, true));
    EXPECT_FALSE(t.isMember(0xFF, both, true));
    t.clear();
    EXPECT_FALSE(t.isMember('q', lower, false));
    // Clearing drops the classes as well as their characters, so numbering begins at 0 again.
    EXPECT_EQ(t.newClass(), 0);
}

namespace {

// A scanner without any grammar: each test must define its contexts, classes and rules before it
// scans.
class Recording : public CRuleScanner {
public:
    // The answer given to every error: false ends the scan, true lets it continue.
    bool goOn = false;
    std::vector<int> errors;
    bool onError(int code) override
    {
        errors.push_back(code);
        return goOn;
    }
};

} // namespace

TEST(RuleScanner, SharedBeginningFirstRuleDecides)
{
    Recording s;
    s.defineContexts(1);
    // An element is either a class number or, with -1, a literal text. The first flag tells
    // whether it must match or must not match, the second whether its characters are kept in the
    // token text. The last two numbers are the least and greatest repeats.
    const CRuleElement ab[] = {{-1, "ab", true, true, 1, 1}};
    const CRuleElement ac[] = {{-1, "ac", true, true, 1, 1}};
    s.addRule(1, ab, 1, false, 0);
    s.addRule(2, ab, 1, false, 0);
    s.addRule(3, ac, 1, false, 0);
    ASSERT_TRUE(s.scanText("abacab", 6));
    std::vector<Tok> got;
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        got.push_back({t->tokenClass, t->text});
    // After "a" all three rules are still possible; the next character decides. "ab" completes
    // rules 1 and 2 alike, and the one added first wins, so class 2 does not appear.
    EXPECT_EQ(got, (std::vector<Tok>{{1, "ab"}, {3, "ac"}, {1, "ab"}}));
}

TEST(RuleScanner, GreedyRepetitionNeverGivesBack)
{
    // "a" any number, then "a" once: the repeating element takes every "a",
    // so the rule can never finish.
    Recording s;
    s.defineContexts(1);
    const int a = s.classes().newClass();
    s.classes().addChars(a, "a");
    // A maximum of 0 means no limit. On "aaa" the first element takes all three characters and the
    // second finds the end of the text.
    const CRuleElement rule[] = {{a, nullptr, true, true, 1, 0}, {-1, "a", true, true, 1, 1}};
    s.addRule(1, rule, 2, false, 0);
    EXPECT_FALSE(s.scanText("aaa", 3));
    EXPECT_EQ(s.errors, (std::vector<int>{CRuleScanner::eRuleNotFinished}));
}

TEST(RuleScanner, MaximumLimitsRepeats)
{
    Recording s;
    s.defineContexts(1);
    const int d = s.classes().newClass();
    s.classes().addRange(d, '0', '9');
    const CRuleElement rule[] = {{d, nullptr, true, true, 1, 2}};
    s.addRule(5, rule, 1, false, 0);
    ASSERT_TRUE(s.scanText("12345", 5));
    std::vector<std::string> texts;
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        texts.push_back(t->text);
    // At two digits the rule is complete and a new token begins. The last token has one digit,
    // which is enough for the minimum of 1.
    EXPECT_EQ(texts, (std::vector<std::string>{"12", "34", "5"}));
}

TEST(RuleScanner, ErrorHandlerMayLetScanGoOn)
{
    Recording s;
    s.goOn = true;
    s.defineContexts(1);
    const int letters = s.classes().newClass();
    s.classes().addRange(letters, 'a', 'z');
    const CRuleElement word[] = {{letters, nullptr, true, true, 1, 0}};
    s.addRule(1, word, 1, false, 0);
    const CRuleElement bang[] = {{-1, "!!", true, true, 1, 1}};
    s.addRule(2, bang, 1, false, 0);
    // "@" is invalid and skipped; "!x" leaves "!" unfinished and dropped.
    ASSERT_TRUE(s.scanText("ab@cd!x", 7));
    // Both errors were reported, in the order met, and scanText() still returned true because the
    // handler let it go on.
    EXPECT_EQ(s.errors, (std::vector<int>{CRuleScanner::eInvalidCharacter, CRuleScanner::eRuleNotFinished}));
    std::vector<std::string> texts;
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        texts.push_back(t->text);
    // The "x" that broke the "!!" rule is not lost: it is scanned again as the beginning of a new
    // token.
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "cd", "x"}));
}

TEST(RuleScanner, ContextsTranslateOnlyInsideTheirRules)
{
    // Context 1 reads "\n" as a line feed and "\\" as a backslash; the rule
    // in context -1 reads its characters untranslated.
    Recording s;
    // Two contexts are numbered 0 and 1, so the sequence for context 2 below is refused, as is an
    // empty one.
    s.defineContexts(2);
    ASSERT_TRUE(s.addSequence(1, "\\n", '\n'));
    ASSERT_TRUE(s.addSequence(1, "\\\\", '\\'));
    EXPECT_FALSE(s.addSequence(2, "x", 'y'));
    EXPECT_FALSE(s.addSequence(1, "", 'y'));
    // An opening quote that is dropped, then any number of characters other than a quote, then a
    // closing quote that is dropped too.
    const CRuleElement quoted[] = {{-1, "'", true, false, 1, 1}, {-1, "'", false, true, 0, 0}, {-1, "'", true, false, 1, 1}};
    s.addRule(1, quoted, 3, false, 1);
    const CRuleElement raw[] = {{-1, "[", true, false, 1, 1}, {-1, "]", false, true, 0, 0}, {-1, "]", true, false, 1, 1}};
    s.addRule(2, raw, 3, false, -1);
    // As scanned, the first part ends in two backslashes and a quote. The pair is read as one
    // backslash, so the quote still closes the rule.
    const std::string text = "'a\\nb\\\\'[a\\nb]";
    ASSERT_TRUE(s.scanText(text.data(), text.size()));
    std::vector<std::string> texts;
    for (CScanToken* t = s.tokens(true); t; t = t->next)
        texts.push_back(t->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a\nb\\", "a\\nb"}));
}

TEST(RuleScanner, ScanFile)
{
    oxtest::TempDir dir;
    GrammarScanner s;
    // A file that cannot be opened makes the call fail without going through onError().
    EXPECT_FALSE(s.scanFile(dir.file("missing.txt").c_str()));
    EXPECT_TRUE(s.errors.empty());
    oxtest::writeFile(dir.file("a.txt"), std::string("<FOLDER>\n\t<NAME>\"x\"</NAME>\n</FOLDER>\n"));
    ASSERT_TRUE(s.scanFile(dir.file("a.txt").c_str()));
    const int skip[] = {CTreeScriptReader::eWhiteSpace};
    s.selectTokens(skip, 1);
    int n = 0;
    for (CScanToken* t = s.tokens(false); t; t = t->nextFiltered)
        ++n;
    // Two opening tags, one string and two closing tags.
    EXPECT_EQ(n, 5);
    // A NUL byte is an ordinary character: it begins no rule.
    oxtest::writeFile(dir.file("b.txt"), std::string("<A>\0", 4));
    // The explicit length of 4 puts the NUL into the file; without it the string would end before
    // that byte.
    EXPECT_FALSE(s.scanFile(dir.file("b.txt").c_str()));
    // The list is not emptied between scans, so a count of one also shows that the two earlier
    // calls added nothing.
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].code, CRuleScanner::eInvalidCharacter);
}

}  // namespace rule_scanner_test
