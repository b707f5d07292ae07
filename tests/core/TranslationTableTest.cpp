/*
 * Checks the translation table in two ways. The first tests load small texts held in memory, or
 * the tables built into the program, and look at parsing, precedence of languages, errors and
 * concurrent look-ups. The later ones read the program's own C++ sources: comments are blanked,
 * calls and function definitions are found by simple text scanners, and the literals and constants
 * that reach the translation or a message box are collected and checked. These scans need
 * OXLEN_SOURCE_DIR, and they demand minimum counts so that a scanner that finds nothing cannot
 * pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/security/Security.h"
#include "core/text/TranslationTable.h"
#include "support/EnglishKeys.h"
#include "support/TestSupport.h"

namespace translation_table_test {

namespace {

// A table over texts held by the test.
class TestTable {
public:
    // The callback stands for the built-in tables: false means that there is no such language. It
    // hands out a view into m_texts and captures `this`, so the object must stay where it is, and
    // a text must not be replaced while a load reads it.
    CTranslationTable table{[this](const char* language, std::string_view& text) {
        auto it = m_texts.find(language);
        if (it == m_texts.end())
            return false;
        text = it->second;
        return true;
    }};
    void set(const std::string& language, const std::string& text) { m_texts[language] = text; }

private:
    std::map<std::string, std::string> m_texts;
};

// Builds the complete error text for the language name "Test", under which the parse cases are
// loaded. Lines are counted from 1.
std::string message(int line, const char* what)
{
    return "Translation File Error in line " + std::to_string(line) + " of File:\nTest\n" + what;
}

struct ParseCase {
    const char* what;
    std::string text;
    bool ok;
    std::vector<std::pair<std::string, std::string>> pairs; // the whole table afterwards
    std::string error;
};

// Each case gets a fresh table, so nothing is left over from the one before. The size is compared
// together with every expected pair, so a pair too many is noticed as well; after an error the
// table has to be empty, even if good lines came before the bad one.
TEST(TranslationTable, ParsesOneLanguage)
{
    const std::string longTranslation(400, 'L');
    // A line is read up to 299 characters. "A" "B" with its quotes and blank takes 7; with 292 CRs
    // the line is full at 299, so the "xyz" behind is cut off and reading goes on with the next
    // line. With 291 CRs the x is character 299 and makes the line faulty. The 400 letters of the
    // long translation lose their closing quote in the same way. The NUL case passes its length,
    // 9, because a string built from the bare literal would end at the NUL.
    const ParseCase cases[] = {
        {"tab and CR LF", "\"Abbruch\"\t\"Cancel\"\r\n", true, {{"Abbruch", "Cancel"}}, ""},
        {"blanks around", "  \t\"A\"   \"B\"\n", true, {{"A", "B"}}, ""},
        {"escapes", "\"Tab\" \"a\\tb\\\"c\\\\d\\ne\\rf\"\n\"x\\\"y\" \"z\"\n", true,
         {{"Tab", "a\tb\"c\\d\ne\rf"}, {"x\"y", "z"}}, ""},
        {"no line end at the end", "\"A\" \"B\"", true, {{"A", "B"}}, ""},
        {"empty resource", "", true, {}, ""},
        {"comment ends reading", "\"A\" \"B\"\n; note\n\"C\" \"D\"\n", true, {{"A", "B"}}, ""},
        {"empty line ends reading", "\"A\" \"B\"\n\n\"C\" \"D\"\n", true, {{"A", "B"}}, ""},
        {"blank line ends reading", "\"A\" \"B\"\n \t \n\"C\" \"D\"\n", true, {{"A", "B"}}, ""},
        {"CR line ends reading", "\"A\" \"B\"\n\r\n\"C\" \"D\"\n", true, {{"A", "B"}}, ""},
        {"first pair wins", "\"A\" \"1\"\n\"A\" \"2\"\n", true, {{"A", "1"}}, ""},
        {"empty German text is skipped", "\"\" \"nothing\"\n\"A\" \"B\"\n", true, {{"A", "B"}}, ""},
        {"empty translation is kept", "\"A\" \"\"\n", true, {{"A", ""}}, ""},
        {"sorted by bytes", "\"b\" \"2\"\n\"\xC3\xA4\" \"3\"\n\"B\" \"1\"\n", true,
         {{"B", "1"}, {"b", "2"}, {"\xC3\xA4", "3"}}, ""},
        {"third string", "\"A\" \"B\"\n\"C\" \"D\" \"E\"\n", false, {}, message(2, "Invalid char at the end of line!")},
        {"blank after the translation", "\"A\" \"B\" \n", false, {}, message(1, "Invalid char at the end of line!")},
        {"bad first character", "\"A\" \"B\"\nx\"C\" \"D\"\n", false, {},
         message(2, "Invalid char at beginning of the line!")},
        {"bad middle character", "\"A\" x \"B\"\n", false, {}, message(1, "Invalid char at the middle of the line!")},
        {"unknown escape", "\"A\" \"B\"\n\"A\" \"B\"\n\"C\\q\" \"D\"\n", false, {}, message(3, "Unknown escape char!")},
        {"unknown escape in the translation", "\"C\" \"D\\0\"\n", false, {}, message(1, "Unknown escape char!")},
        {"open translation", "\"A\" \"B\n", false, {}, message(1, "Missing '\"' in line!")},
        {"no translation", "\"A\"\n", false, {}, message(1, "Missing '\"' in line!")},
        {"escape at the line end", "\"A\" \"B\\\n", false, {}, message(1, "Missing '\"' in line!")},
        {"NUL ends the line", std::string("\"A\" \"B\0\"\n", 9), false, {}, message(1, "Missing '\"' in line!")},
        {"line cut after 299 characters", "\"A\" \"" + longTranslation + "\"\n", false, {},
         message(1, "Missing '\"' in line!")},
        {"rest beyond 299 characters is cut", "\"A\" \"B\"" + std::string(292, '\r') + "xyz\n\"C\" \"D\"\n", true,
         {{"A", "B"}, {"C", "D"}}, ""},
        {"character 299 is still read", "\"A\" \"B\"" + std::string(291, '\r') + "x\n", false, {},
         message(1, "Invalid char at the end of line!")},
    };
    for (const auto& c : cases) {
        TestTable t;
        t.set("Test", c.text);
        EXPECT_EQ(t.table.load("Test", nullptr), c.ok) << c.what;
        EXPECT_STREQ(t.table.errorText(), c.error.c_str()) << c.what;
        EXPECT_EQ(t.table.size(), c.pairs.size()) << c.what;
        for (const auto& [german, text] : c.pairs)
            EXPECT_STREQ(t.table.translate(german.c_str()), text.c_str()) << c.what;
    }
}

// Four pairs are loaded but the size is 3: "Abbruch" is in both languages, and the pair of the
// primary one stays. A text without an entry comes back as the pointer that was passed in, not as
// a copy; the source scan further down relies on this to tell a missing entry from a translation
// that equals its key.
TEST(TranslationTable, PrimaryLanguageWinsAndEnglishFillsTheGaps)
{
    TestTable t;
    t.set("French", "\"Abbruch\" \"Annuler\"\n\"Fehler\" \"Erreur\"\n");
    t.set("English", "\"Abbruch\" \"Cancel\"\n\"Hilfe\" \"Help\"\n");
    ASSERT_TRUE(t.table.load("French", "English"));
    EXPECT_STREQ(t.table.translate("Abbruch"), "Annuler");
    EXPECT_STREQ(t.table.translate("Fehler"), "Erreur");
    EXPECT_STREQ(t.table.translate("Hilfe"), "Help");
    const char* untranslated = "Unbekannt";
    EXPECT_EQ(t.table.translate(untranslated), untranslated); // the very pointer
    EXPECT_EQ(t.table.translate(nullptr), nullptr);
    EXPECT_EQ(t.table.size(), 3u);

    // A language without a table loads nothing and succeeds; the secondary
    // still applies.
    ASSERT_TRUE(t.table.load("German", "English"));
    EXPECT_STREQ(t.table.translate("Abbruch"), "Cancel");
    // Each load starts from an empty table: the English pairs of the load before are gone, not
    // merely hidden.
    ASSERT_TRUE(t.table.load("German", ""));
    EXPECT_EQ(t.table.size(), 0u);
    EXPECT_STREQ(t.table.translate("Abbruch"), "Abbruch");
}

// German is the language the program's texts are written in: chosen, it
// loads no English, so every German text shows as the code has it; any
// other language has its gaps filled from English.
TEST(TranslationTable, GermanShowsTheProgramsOwnTexts)
{
    // The second language is the one that fills gaps. The name is compared without regard to case,
    // and a language nobody knows still gets English.
    const struct {
        const char* language;
        const char* second;
    } cases[] = {{"German", ""}, {"german", ""}, {"French", "English"}, {"English", "English"}, {"Klingon", "English"}};
    for (const auto& c : cases)
        EXPECT_STREQ(CTranslationTable::secondLanguage(c.language), c.second) << c.language;

    // The list for choosing a language includes German, while builtInLanguages() further down
    // leaves it out, as it names translations.
    const std::vector<std::string> languages = CTranslationTable::languages();
    EXPECT_EQ(languages, (std::vector<std::string>{"Dutch", "English", "French", "German", "Italian", "Polish",
                                                   "Spanish"}));

    // The same table is loaded four times in a row, so a pair left over from an earlier language
    // would show up in the checks after it.
    CTranslationTable table;
    ASSERT_TRUE(table.loadChosen("English"));
    EXPECT_STREQ(table.translate("Programm"), "Program");
    ASSERT_TRUE(table.loadChosen("German"));
    EXPECT_STREQ(table.translate("Fehler"), "Fehler");
    // These keys are German already, so the pointer or an equal text comes back; a gap must not be
    // filled from English here.
    for (const char* german : {"Programm", "Aktion", "Bereit", "Fehler", "Shootspur"})
        EXPECT_STREQ(table.translate(german), german);
    ASSERT_TRUE(table.loadChosen("Spanish"));
    EXPECT_STREQ(table.translate("Fehler"), "Error");
    ASSERT_TRUE(table.loadChosen("Klingon")); // no table: English fills every text
    EXPECT_STREQ(table.translate("Programm"), "Program");
}

TEST(TranslationTable, AFaultyLanguageEmptiesTheWholeTable)
{
    TestTable t;
    t.set("Good", "\"Abbruch\" \"Cancel\"\n");
    t.set("Bad", "\"Hilfe\" \"Help\"\n\"Fehler\" Error\n");
    ASSERT_TRUE(t.table.load("Good", nullptr));
    EXPECT_EQ(t.table.size(), 1u);

    // The secondary fails: the primary's pairs go too.
    EXPECT_FALSE(t.table.load("Good", "Bad"));
    EXPECT_EQ(t.table.size(), 0u);
    EXPECT_STREQ(t.table.errorText(), "Translation File Error in line 2 of File:\nBad\nInvalid char at the middle of the line!");
    EXPECT_STREQ(t.table.translate("Abbruch"), "Abbruch");

    // The primary fails: the secondary is not read.
    EXPECT_FALSE(t.table.load("Bad", "Good"));
    EXPECT_EQ(t.table.size(), 0u);

    // A later good load must clear the old error text too.
    ASSERT_TRUE(t.table.load("Good", nullptr));
    EXPECT_STREQ(t.table.errorText(), "");
}

TEST(TranslationTable, FindsEveryPairOfALargeTable)
{
    // The fixed seed gives the same sequence of random numbers on every run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> seen;
    while (pairs.size() < 500) {
        std::string german;
        const int length = 1 + static_cast<int>(random() % 40);
        // The letters are the bytes 65 to 90, and one in five on average is raised by 100 to 165
        // to 190. No quote, backslash or control character can arise, so the keys need no escapes.
        // The high bytes are negative where char is signed, so sorting and searching must agree on
        // how they compare them.
        for (int i = 0; i < length; ++i)
            german += static_cast<char>('A' + random() % 26 + (random() % 5 == 0 ? 100 : 0)); // some bytes >= 0x80
        // A key drawn twice is skipped: the first pair wins in the table, and a second one would
        // spoil both the expected size and the expected text.
        if (seen.insert(german).second)
            pairs.emplace_back(german, "t" + std::to_string(pairs.size()));
    }
    std::string text;
    for (const auto& [german, translation] : pairs)
        text += "\"" + german + "\"\t\"" + translation + "\"\n";
    TestTable t;
    t.set("Big", text);
    ASSERT_TRUE(t.table.load("Big", nullptr)) << t.table.errorText().c_str();
    ASSERT_EQ(t.table.size(), pairs.size());
    for (const auto& [german, translation] : pairs)
        EXPECT_STREQ(t.table.translate(german.c_str()), translation.c_str());
    EXPECT_STREQ(t.table.translate("not there"), "not there");
}

// translate() returns a bare pointer into the table, and a reload can happen between that return
// and the use of the text. Three threads copy such texts while 300 loads go on; under a memory or
// thread checker a freed text would show at the copy. The German key itself is an allowed answer,
// because a reader may meet a table that has no entry.
TEST(TranslationTable, LookUpsStaySafeWhileLanguagesAreReloaded)
{
    TestTable t;
    t.set("One", "\"Abbruch\" \"Cancel\"\n\"Fehler\" \"Error\"\n");
    t.set("Two", "\"Abbruch\" \"Annuler\"\n\"Fehler\" \"Erreur\"\n");
    ASSERT_TRUE(t.table.load("One", nullptr));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                const char* a = t.table.translate("Abbruch");
                const std::string copy(a); // the text must stay readable
                if (copy != "Cancel" && copy != "Annuler" && copy != "Abbruch")
                    ++bad;
            }
        });
    // The loads alternate between the two languages as the primary one, and every third has a
    // secondary that does not exist, so that both a full and a missing second table are met during
    // the look-ups.
    for (int i = 0; i < 300; ++i)
        t.table.load(i % 2 ? "One" : "Two", i % 3 ? "Two" : "Missing");
    // The readers have to be stopped and joined before `t` and the counters go out of scope, since
    // they use them by reference.
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
}

// Every compiled-in table loads completely and holds the same German texts.
TEST(TranslationTable, BuiltInTables)
{
    const std::vector<std::string> expected = {"Dutch", "English", "French", "Italian", "Polish", "Spanish"};
    std::vector<std::string> names = CTranslationTable::builtInLanguages();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);

    std::set<std::string> referenceKeys;
    for (const auto& name : names) {
        std::string_view text;
        ASSERT_TRUE(CTranslationTable::builtInTable(name.c_str(), text));
        // A line of a built-in table is one pair, so the size must equal the number of line ends.
        // A comment or empty line would end reading early and a repeated key would be dropped;
        // both make the size too small.
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        CTranslationTable table;
        ASSERT_TRUE(table.load(name.c_str(), nullptr)) << table.errorText().c_str();
        EXPECT_EQ(table.size(), lines) << name << ": a line was not read";

        std::set<std::string> keys;
        // `pos` stands on the opening quote of a line. The key is what lies between it and the
        // next quote, with its escapes as written, which is enough to compare the tables with each
        // other. The jump to the next line end passes over the translation.
        for (size_t pos = 0; pos < text.size();) {
            const size_t end = text.find('"', pos + 1);
            keys.insert(std::string(text.substr(pos + 1, end - pos - 1)));
            pos = text.find('\n', end);
            pos = pos == std::string_view::npos ? text.size() : pos + 1;
        }
        // The first table sets the reference. The others must have exactly its keys, none missing
        // and none additional.
        if (referenceKeys.empty())
            referenceKeys = keys;
        EXPECT_EQ(keys, referenceKeys) << name;
    }
    std::string_view text;
    // The name is found in lower case as well.
    EXPECT_TRUE(CTranslationTable::builtInTable("english", text));
    // The program's own language has a table of its own, for the keys that
    // are not German text; it is no translation.
    EXPECT_TRUE(CTranslationTable::builtInTable("German", text));

    CTranslationTable table;
    ASSERT_TRUE(table.load("Spanish", "English"));
    EXPECT_STREQ(table.translate("Fehler"), "Error");
    EXPECT_STREQ(table.translate("Kein Speicher verfuegbar!"), "\xC2\xA1No hay memoria disponible!");
    lang_dummy();
}

// The German program shows German to the last text: a key written in English
// (or misspelt) gets its German text from the German table, every German key
// stays as it is, and the English program keeps its English texts.
TEST(TranslationTable, TheGermanProgramShowsGermanForEveryKeyWrittenInEnglish)
{
    const auto english = oxtest::TablePairs("English");
    // Guards against an empty result, with which the loop below would check nothing and pass.
    ASSERT_GT(english.size(), 1000u);
    CTranslationTable german;
    ASSERT_TRUE(german.loadChosen("German")) << german.errorText().c_str();
    size_t englishKeys = 0;
    for (const auto& [key, text] : english) {
        if (!oxtest::KeyWrittenInEnglish(key, text))
            continue;
        ++englishKeys;
        // Compares the texts, not the pointers: an entry that merely repeats the English key must
        // fail as well.
        EXPECT_STRNE(german.translate(key.c_str()), key.c_str()) << "\"" << key << "\" stays English in German";
    }
    EXPECT_GT(englishKeys, 60u) << "the rule finds too few English keys";
    // Samples with their exact German. One key is German but misspelt ("gesmte"); its entry in the
    // German table shows the corrected spelling. The last three have no entry and come back as
    // they are.
    const struct {
        const char* key;
        const char* german;
    } seen[] = {
        {"Fast Search", "Schnellsuche"},
        {"Time unit to step", "Zeiteinheit je Schritt"},
        {"Previous", "Zurueck"},
        {"Actual Time", "Aktuelle Zeit"},
        {"Low Delay", "Geringe Verzoegerung"},
        {"Longplay", "Langzeit"},
        {"The contact command has failed!", "Das Kontaktkommando ist fehlgeschlagen!"},
        {"Fatal error!", "Schwerer Fehler!"},
        {"Off", "Aus"},
        {"Error", "Fehler"},
        {"Application init failed!", "Der Programmstart ist fehlgeschlagen!"},
        {"Einstellungen konnten nicht gespeichert werden!\nEventuell ist die Datei ProgramData.bin oder der gesmte "
         "Oxlen Ordner schreibgeschuetzt!",
         "Einstellungen konnten nicht gespeichert werden!\nEventuell ist die Datei ProgramData.bin oder der gesamte "
         "Oxlen Ordner schreibgeschuetzt!"},
        // German keys are the German program's texts.
        {"Programm", "Programm"},
        {"Schnellsuche", "Schnellsuche"},
        {"Minute", "Minute"},
    };
    for (const auto& c : seen)
        EXPECT_STREQ(german.translate(c.key), c.german) << c.key;
    // The German table holds only keys that are not German text, and each of
    // its texts reads German.
    for (const auto& [key, text] : oxtest::TablePairs("German")) {
        // Such an entry would have no effect, because a key without an entry is shown as it is
        // anyway.
        EXPECT_NE(key, text) << "the German table repeats \"" << key << "\"";
        EXPECT_FALSE(oxtest::KeyWrittenInEnglish(text, "")) << "\"" << text << "\" is no German text";
    }
    CTranslationTable table;
    ASSERT_TRUE(table.loadChosen("English"));
    for (const char* key : {"Fast Search", "Actual Time", "Previous", "Fatal error!"})
        EXPECT_STREQ(table.translate(key), key);
    // An English key can have an entry in the English table that differs from it, here in the case
    // of one letter.
    EXPECT_STREQ(table.translate("Low Delay"), "Low delay");
}

// The code with its comments blanked out, string and character literals kept.
std::string withoutComments(const std::string& code)
{
    // Works on a copy of the same length and overwrites comments with blanks, keeping line breaks,
    // so that words on both sides of a comment do not grow together.
    std::string out = code;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\')
                    ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            for (; i < out.size() && out[i] != '\n'; ++i)
                out[i] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            // For a comment that is not closed find() gives npos, and the minimum takes the last
            // two characters as its end, so that the blanking stops at the end of the code.
            const size_t end = std::min(out.find("*/", i + 2), out.size() - 2);
            for (size_t j = i; j < end + 2; ++j)
                if (out[j] != '\n')
                    out[j] = ' ';
            i = end + 1;
        }
    }
    return out;
}

// The position of the bracket that closes the one at `open`, or npos.
size_t closingBracket(const std::string& code, size_t open)
{
    // `open` must be the position of a bracket. All three kinds share one depth, which is enough
    // for code that compiles. In (a[1], ")") the depth goes 1, 2, 1, the bracket inside the
    // literal is stepped over, and the last character brings it to 0 and is returned.
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            for (++i; i < code.size() && code[i] != c; ++i)
                if (code[i] == '\\')
                    ++i;
        } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == '}' || c == ']') && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// The texts of the string literals in `code`, adjacent literals joined.
std::vector<std::string> literalsIn(const std::string& code)
{
    // `joining` is true while nothing but blanks has followed the last literal. So "Ja" " und"
    // gives the one text "Ja und", as the compiler joins it, while a comma, a name or a character
    // literal in between starts a new text.
    std::vector<std::string> texts;
    bool joining = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\'') {
            for (++i; i < code.size() && code[i] != '\''; ++i)
                if (code[i] == '\\')
                    ++i;
            joining = false;
        } else if (c == '"') {
            std::string text;
            for (++i; i < code.size() && code[i] != '"'; ++i) {
                char t = code[i];
                if (t == '\\' && i + 1 < code.size()) {
                    t = code[++i];
                    // The texts have to look as they do at run time, because they are looked up in
                    // the table. Behind a backslash n, t and r become control characters; any
                    // other character, such as a quote, stands for itself.
                    t = t == 'n' ? '\n' : t == 't' ? '\t' : t == 'r' ? '\r' : t;
                }
                text += t;
            }
            if (joining)
                texts.back() += text;
            else
                texts.push_back(text);
            joining = true;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            joining = false;
        }
    }
    return texts;
}

// The items of a braced list, split at its top-level commas.
std::vector<std::string> bracedItems(const std::string& list)
{
    // Returns the items with the blanks around them, and an empty list when there is no complete
    // pair of braces. {1, f(2, 3), "a,b",} gives three items: the commas in the call and in the
    // literal split nothing, and the empty rest behind the last comma is dropped.
    std::vector<std::string> items;
    const size_t open = list.find('{');
    const size_t close = open == std::string::npos ? open : closingBracket(list, open);
    if (close == std::string::npos)
        return items;
    size_t start = open + 1;
    // The loop includes the closing brace itself, because the last item has no comma behind it and
    // is ended there.
    for (size_t i = start; i <= close; ++i) {
        const char c = list[i];
        if (c == '"' || c == '\'') {
            for (++i; i < close && list[i] != c; ++i)
                if (list[i] == '\\')
                    ++i;
        } else if ((c == '(' || c == '{' || c == '[') && i < close) {
            // Jumps to the end of the nested bracket, so that its commas are not seen.
            i = closingBracket(list, i);
            if (i == std::string::npos)
                return items;
        } else if (c == ',' || i == close) {
            const std::string item = list.substr(start, i - start);
            if (item.find_first_not_of(" \t\r\n") != std::string::npos)
                items.push_back(item);
            start = i + 1;
        }
    }
    return items;
}

// The source files the program is built from, with their comments blanked.
std::map<std::string, std::string> programSources(const std::filesystem::path& source)
{
    namespace fs = std::filesystem;
    // The key is the path relative to the source folder; the look-up of a header beside its source
    // builds on that form.
    std::map<std::string, std::string> files;
    // The top folders that hold no program code are not entered: build
    // folders change while the tests run (a build beside them writes and
    // removes files), and a walk into one could meet a file that is gone.
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& entry = *it;
        const std::string rel = fs::relative(entry.path(), source).string();
        // rfind with position 0 tests whether the path begins with the word, so a folder such as
        // "build-debug" is left out too.
        const bool skipped = rel.rfind("build", 0) == 0 || rel.rfind("tests", 0) == 0 || rel.rfind("fuzz", 0) == 0 ||
                             rel.rfind("bench", 0) == 0 || rel.rfind(".", 0) == 0;
        // Without this the walk would still go down into the folder, and only the files met there
        // would be passed over.
        if (skipped && it.depth() == 0 && entry.is_directory())
            it.disable_recursion_pending();
        if (skipped || !entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        if (ext == ".cpp" || ext == ".h")
            files.emplace(rel, withoutComments(oxtest::readFileString(entry.path().string())));
    }
    return files;
}

const std::regex kWord("[A-Za-z_]\\w*");

// Follows a named constant handed to the translation to the texts it holds.
class ConstantTexts {
public:
    // Keeps a reference to the map and hands out pointers into it, so `files` must live longer
    // than this object and stay unchanged.
    explicit ConstantTexts(const std::map<std::string, std::string>& files) : m_files(files) {}

    // The constant a loop variable or a reference stands for at the end of `code`.
    static std::string aliasOf(const std::string& code, const std::string& name)
    {
        // Two forms are known: a range loop, for (const auto& c : kCases), whose constant is in
        // the first group, and a reference to an element, auto& e = kTable[i], whose constant is
        // in the second.
        const std::regex loop("for\\s*\\([^;:()]*[\\s&*]" + name + "\\s*:\\s*([A-Za-z_]\\w*)\\s*\\)|auto\\s*&\\s*" +
                              name + "\\s*=\\s*([A-Za-z_]\\w*)\\s*\\[");
        // `code` ends at the call in question, so the last match is the declaration closest before
        // it. This counts when a function uses the same loop variable for several tables.
        std::string last;
        for (auto it = std::sregex_iterator(code.begin(), code.end(), loop); it != std::sregex_iterator(); ++it)
            last = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        return last;
    }

    // The texts a reference `name` (an array, a table's `member`) in `file`
    // can hand over; empty when `name` is no constant of the program.
    const std::vector<std::string>& follow(const std::string& file, const std::string& name,
                                           const std::string& member) const
    {
        // The file is part of the key, because two files can each have a constant of the same
        // name. The result can be handed out by reference, since later insertions into a std::map
        // do not move its elements.
        const std::string key = file + "|" + name + "|" + member;
        auto cached = m_followed.find(key);
        if (cached == m_followed.end())
            cached = m_followed.emplace(key, textsOf(file, name, member)).first;
        return cached->second;
    }

private:
    std::vector<std::string> textsOf(const std::string& file, const std::string& name, const std::string& member) const
    {
        std::string type;
        const std::string init = initializer(file, name, type);
        if (init.empty())
            return {};
        // Without a member the reference is to a plain text or an array of texts, and every
        // literal of the initializer can be the one handed over.
        if (member.empty())
            return literalsIn(init);
        // With a member only its column counts. For struct Row { int id; const char* text; } and
        // {{1, "Ja"}, {2, "Nein"}} the index of `text` is 1, and the result is "Ja" and "Nein".
        // The index is -1 when the structure is not found; then only rows that name the member
        // with a dot give a text.
        const int index = memberIndex(file, type, member);
        std::vector<std::string> texts;
        for (const std::string& row : bracedItems(init)) {
            const std::vector<std::string> fields = bracedItems(row);
            std::string field;
            // A member written as .text = "..." is found by its name first, as its place in the
            // row need not be its place in the structure.
            for (const std::string& f : fields)
                if (std::regex_search(f, std::regex("^\\s*\\." + member + "\\s*=")))
                    field = f;
            if (field.empty() && index >= 0 && index < static_cast<int>(fields.size()))
                field = fields[static_cast<size_t>(index)];
            for (const std::string& text : literalsIn(field))
                texts.push_back(text);
        }
        return texts;
    }

    // The initializer of the constant `name`, seen from `file`, and its type.
    std::string initializer(const std::string& file, const std::string& name, std::string& type) const
    {
        // Accepts the name, any array bounds and a single equals sign; the look-ahead keeps out a
        // comparison with ==.
        const std::regex definition("^" + name + "\\s*(?:\\[[^\\]]*\\]\\s*)*=(?!=)\\s*");
        for (const std::string* code : codesSeenFrom(file)) {
            for (size_t at = code->find(name); at != std::string::npos; at = code->find(name, at + 1)) {
                std::smatch it;
                // A short piece is enough for the name, its bounds and the equals sign, and spares
                // the regular expression the whole rest of the code at every place where the name
                // occurs.
                const std::string from = code->substr(at, 200);
                // The character before must not belong to a name, or a search for kText would also
                // stop inside MykText.
                if ((at > 0 && (std::isalnum(static_cast<unsigned char>((*code)[at - 1])) || (*code)[at - 1] == '_')) ||
                    !std::regex_search(from, it, definition))
                    continue;
                // The declaration runs from the last semicolon or brace up to the name. If there
                // is none, npos + 1 wraps round to 0, so the length is still right.
                const size_t statement = code->find_last_of(";{}", at);
                const std::string declaration =
                    code->substr(statement == std::string::npos ? 0 : statement + 1, at - (statement + 1));
                // An assignment to a variable of that name is passed over; only something declared
                // constant has a text that is fixed in the source.
                if (!std::regex_search(declaration, std::regex("\\bconst(expr)?\\b")))
                    continue;
                // The last word that is no qualifier is taken as the type: static constexpr Row
                // kRows[] gives Row. The type is handed out only together with a found
                // initializer.
                std::string last;
                for (auto w = std::sregex_iterator(declaration.begin(), declaration.end(), kWord);
                     w != std::sregex_iterator(); ++w)
                    if (w->str() != "const" && w->str() != "constexpr" && w->str() != "static")
                        last = w->str();
                type = last;
                const size_t begin = at + static_cast<size_t>(it.length());
                // A braced list ends at its own closing brace, since its literals may contain
                // semicolons; anything else ends at the next semicolon.
                const size_t end = (*code)[begin] == '{' ? closingBracket(*code, begin) + 1 : code->find(';', begin);
                return code->substr(begin, end - begin);
            }
        }
        return {};
    }

    // The file itself first, then its header, then every other file.
    std::vector<const std::string*> codesSeenFrom(const std::string& file) const
    {
        // The order decides, because the callers take the first hit: a constant in the file itself
        // goes before one of the same name elsewhere. For a header both names are equal and its
        // code is listed twice, which does no more than repeat the search.
        std::vector<const std::string*> codes;
        const std::string header = file.substr(0, file.rfind('.')) + ".h";
        for (const std::string& f : {file, header})
            if (auto it = m_files.find(f); it != m_files.end())
                codes.push_back(&it->second);
        for (const auto& [name, code] : m_files)
            if (name != file && name != header)
                codes.push_back(&code);
        return codes;
    }

    // The position of `member` among the members of `type`, or -1.
    int memberIndex(const std::string& file, const std::string& type, const std::string& member) const
    {
        const std::regex head("^struct\\s+" + type + "\\s*\\{");
        for (const std::string* code : codesSeenFrom(file)) {
            std::smatch m;
            size_t at = code->find("struct " + type);
            // Must stay outside the loop: the match in `m` refers to this string, and its length
            // is still needed below.
            std::string from;
            // Goes on past forward declarations and longer names, such as struct RowSet for Row,
            // until the name is followed by an opening brace.
            while (at != std::string::npos && !std::regex_search(from = code->substr(at, 100), m, head))
                at = code->find("struct " + type, at + 1);
            if (at == std::string::npos)
                continue;
            // The match ends with the opening brace, so the brace is its last character.
            const size_t open = at + static_cast<size_t>(m.length() - 1);
            const std::string body = code->substr(open + 1, closingBracket(*code, open) - open - 1);
            int index = 0;
            size_t start = 0;
            for (size_t i = 0; i < body.size(); ++i) {
                // Brackets are skipped whole, so that semicolons inside a nested body or an
                // initializer do not end a declaration.
                if (body[i] == '{' || body[i] == '(' || body[i] == '[') {
                    i = closingBracket(body, i);
                    if (i == std::string::npos)
                        return -1;
                    continue;
                }
                if (body[i] != ';')
                    continue;
                std::string declaration = body.substr(start, i - start);
                start = i + 1;
                declaration = declaration.substr(0, declaration.find('='));
                // The commas of template arguments part no members.
                static const std::regex templateArguments("<[^<>]*>");
                // Each round removes the innermost angle brackets, until a round changes nothing.
                // std::map<int, std::vector<int>> m needs two: first <int> goes, then what is left
                // around it.
                for (std::string plain;
                     (plain = std::regex_replace(declaration, templateArguments, " ")) != declaration;)
                    declaration = plain;
                // Functions, static members and type names take no place in a braced initializer,
                // so they must not be counted.
                if (declaration.find('(') != std::string::npos ||
                    std::regex_search(declaration, std::regex("\\b(static|using|typedef)\\b")))
                    continue;
                std::stringstream names(declaration);
                // One declaration can hold several members: in int a, b[2] the name is the last
                // word of each part once the bounds are cut off, and each part moves the index on
                // by one.
                for (std::string part; std::getline(names, part, ',');) {
                    part = part.substr(0, part.find('['));
                    std::string last;
                    for (auto w = std::sregex_iterator(part.begin(), part.end(), kWord);
                         w != std::sregex_iterator(); ++w)
                        last = w->str();
                    if (last == member)
                        return index;
                    ++index;
                }
            }
        }
        return -1;
    }

    // Held by reference; see the constructor for how long it must live.
    const std::map<std::string, std::string>& m_files;
    // Mutable, so that the const follow() can remember its results. The scan asks for the same
    // constants again in each of its rounds.
    mutable std::map<std::string, std::vector<std::string>> m_followed;
};

// A function defined in a source file: its name, parameters and body.
struct FunctionDef {
    std::string name;
    std::vector<std::string> parameters;
    // The positions of the opening and closing brace of the body. A call lies within the function
    // when its parenthesis is strictly between the two.
    size_t begin = 0, end = 0;
};

// Every name followed by an opening parenthesis in `code`, with the
// parenthesis' position.
std::vector<std::pair<std::string, size_t>> namedBracketsIn(const std::string& code)
{
    // Goes back from each parenthesis over blanks and then over the characters of a name.
    // Text->show (x) gives "show", and A::f( gives "f", so functions are told apart by their last
    // name alone. Words such as if and while are reported as well; the pairs come in the order of
    // their positions.
    std::vector<std::pair<std::string, size_t>> found;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            for (++i; i < code.size() && code[i] != c; ++i)
                if (code[i] == '\\')
                    ++i;
        } else if (c == '(') {
            size_t end = i;
            while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])))
                --end;
            size_t begin = end;
            while (begin > 0 && (std::isalnum(static_cast<unsigned char>(code[begin - 1])) || code[begin - 1] == '_'))
                --begin;
            if (begin < end && !std::isdigit(static_cast<unsigned char>(code[begin])))
                found.emplace_back(code.substr(begin, end - begin), i);
        }
    }
    return found;
}

// The functions `code` defines (lambdas left out).
std::vector<FunctionDef> functionsIn(const std::string& code, const std::vector<std::pair<std::string, size_t>>& heads)
{
    // What may stand between the parameter list and the body: const, noexcept, override and the
    // initializers of a constructor. A call is followed by something else and does not match.
    static const std::regex tail(R"re(^\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?::[^;{]*)?\{)re");
    // One parameter: a type, a blank, * or &, and a name, which is captured, then perhaps array
    // bounds and a default value.
    static const std::regex parameter(R"re(^\s*(?:const\s+)?[\w:<>]+(?:\s*[&*]+\s*|\s+)(?:const\s+)?([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=.*)?$)re");
    static const std::set<std::string> keywords = {"if", "for", "while", "switch", "catch", "return", "sizeof"};
    std::vector<FunctionDef> defs;
    for (const auto& [name, open] : heads) {
        if (keywords.count(name))
            continue;
        const size_t close = closingBracket(code, open);
        if (close == std::string::npos)
            continue;
        std::smatch m;
        const size_t next = code.find_first_not_of(" \t\r\n", close + 1);
        // A quick look at the first character behind the list, before the slower expression runs:
        // a brace, a colon, or the first letter of const, noexcept or override.
        if (next == std::string::npos || !std::strchr("{cno:", code[next]))
            continue;
        const std::string after = code.substr(close + 1, std::min<size_t>(300, code.size() - close - 1));
        if (!std::regex_search(after, m, tail))
            continue;
        // The text searched starts one behind `close` and the match ends with the brace, so close
        // plus the length of the match is the brace itself.
        FunctionDef def{name, {}, close + static_cast<size_t>(m.length()), 0};
        def.end = closingBracket(code, def.begin);
        // Wrapped in braces so that bracedItems() can split it; an empty list gives no items and
        // leaves a function without parameters.
        const std::string list = "{" + code.substr(open + 1, close - open - 1) + "}";
        // A single item that does not read as a named parameter drops the whole candidate, because
        // the positions in `parameters` must agree with those of the arguments in a call.
        bool declaration = true;
        for (const std::string& item : bracedItems(list)) {
            std::smatch p;
            if (std::regex_match(item, p, parameter))
                def.parameters.push_back(p[1].str());
            else
                declaration = false;
        }
        if (declaration && def.end != std::string::npos)
            defs.push_back(def);
    }
    return defs;
}

// The literals of an argument list outside nested calls and brackets.
std::vector<std::string> topLevelLiterals(const std::string& argument)
{
    // In ok ? "Ja" : name("Nein") the result is "Ja" alone. A literal inside a nested call belongs
    // to that call, which is looked at on its own if it translates.
    std::string outer = argument;
    for (size_t i = 0; i < outer.size(); ++i) {
        const char c = outer[i];
        if (c == '"' || c == '\'') {
            for (++i; i < outer.size() && outer[i] != c; ++i)
                if (outer[i] == '\\')
                    ++i;
        } else if (c == '(' || c == '[' || c == '{') {
            const size_t close = closingBracket(outer, i);
            if (close == std::string::npos)
                break;
            std::fill(outer.begin() + static_cast<long>(i), outer.begin() + static_cast<long>(close) + 1, ' ');
            i = close;
        }
    }
    return literalsIn(outer);
}

// Texts the code hands to the translation that never reach a window, each
// with the reason; the scan checks that each is still found.
const std::map<std::string, std::string> kNotShown = {
    {" ", "the blank before a hot key without modifiers: nothing to translate"},
};

// Every German text the code hands to the translation (Translate, tr8,
// TrText, translated, and every function that hands one of its parameters
// on to them), as a literal or through a named constant (a constant text,
// an array of texts, a member of a constant table, also by a loop variable
// or a reference into one), and every text marked with OX_TR where it is
// declared, has an entry in every shipped table, so that no window of a
// translated program shows it in German.
TEST(TranslationTable, EveryTextTheCodeTranslatesHasAnEntryInEveryLanguage)
{
    namespace fs = std::filesystem;
    const char* source = std::getenv("OXLEN_SOURCE_DIR");
    // The folder core/lang is the sign that the variable names the right tree. Without it the test
    // is skipped on a developer's machine but fails where CI is set, so that it cannot drop out
    // there unnoticed.
    if (source == nullptr || !fs::exists(fs::path(source) / "core" / "lang")) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "OXLEN_SOURCE_DIR does not name the source tree";
        GTEST_SKIP() << "OXLEN_SOURCE_DIR does not name the source tree";
    }
    const std::map<std::string, std::string> files = programSources(source);
    const ConstantTexts constants(files);
    // Calls and functions are found once for each file, as the loop below goes through all files
    // several times.
    std::map<std::string, std::vector<std::pair<std::string, size_t>>> calls;
    std::map<std::string, std::vector<FunctionDef>> functions;
    for (const auto& [file, code] : files) {
        calls[file] = namedBracketsIn(code);
        functions[file] = functionsIn(code, calls[file]);
    }
    const std::set<std::string> base = {"Translate", "tr8", "TrText", "translated"};
    // A name, any indexes and perhaps one member, as in kRows[i].text; the second group holds the
    // member.
    static const std::regex reference(R"re([A-Za-z_]\w*((?:\s*\[[^\]]*\])*)(?:\s*\.\s*([A-Za-z_]\w*))?)re");
    // Matches a parameter such as const char* text, by which a declaration is told from a call.
    static const std::regex declared(R"re(^\s*(?:const\s+)?[\w:<>]+(?:\s*[&*]+\s*|\s+)[A-Za-z_]\w*\s*(?:=[^,]*)?(?:,|$))re");

    // The argument must be nothing but the reference, perhaps with .c_str(). A parameter that is
    // first combined with other text does not make its function a translating one.
    static const std::regex handedOn(R"re(\s*[A-Za-z_]\w*(?:\s*\[[^\]]*\])*(?:\s*\.\s*[A-Za-z_]\w*)?(?:\.c_str\(\))?\s*)re");
    static const std::regex namedConstant("k[A-Z]\\w*");
    std::map<std::string, std::set<size_t>> translating; // function → the parameters it translates
    for (const std::string& name : base)
        translating[name] = {0};
    std::map<std::string, std::string> texts; // text → first file that uses it, and how
    // Repeats until a round learns no new function name, which must happen because the sources
    // hold a finite number of them. With void label(const char* t) { Translate(t); } the first
    // round records label with position 0, and the next also follows a constant in label(kTitle).
    // The texts are cleared each time, so the last round leaves the result for the full set of
    // functions.
    for (size_t known = 0; known != translating.size();) {
        known = translating.size();
        texts.clear();
        for (const auto& [file, code] : files) {
            for (const auto& [function, open] : calls[file]) {
                if (!translating.count(function))
                    continue;
                const size_t close = closingBracket(code, open);
                ASSERT_NE(close, std::string::npos) << file;
                const std::string argument = code.substr(open + 1, close - open - 1);
                if (std::regex_search(argument, declared))
                    continue; // a declaration or definition of the function
                const std::vector<std::string> items = bracedItems("{" + argument + "}");
                // A copy, because a function that calls itself adds to this very set further down.
                const std::set<size_t> positions = translating[function];
                for (const size_t position : positions) {
                    // The call leaves out this argument, as it can when there is a default.
                    if (position >= items.size())
                        continue;
                    const std::string& handed = items[position];
                    // Literals are taken from calls of the four base functions. In calls of
                    // functions that merely hand a parameter on, named constants are followed, and
                    // literals count where they are marked with OX_TR.
                    if (base.count(function))
                        for (const std::string& text : topLevelLiterals(handed))
                            texts.emplace(text, file);
                // The innermost function around the call: of those that contain it, the one that
                // begins last.
                const FunctionDef* within = nullptr;
                for (const FunctionDef& f : functions[file])
                    if (f.begin < open && open < f.end && (!within || f.begin > within->begin))
                        within = &f;
                for (auto r = std::sregex_iterator(handed.begin(), handed.end(), reference);
                     r != std::sregex_iterator(); ++r) {
                    const size_t at = static_cast<size_t>(r->position());
                    const size_t after = at + static_cast<size_t>(r->length());
                    // Leaves out what is no variable of its own: a member behind a dot or arrow, a
                    // name behind a colon, the first word of a literal, and the name of a called
                    // function.
                    if ((at > 0 && std::strchr(".>:\"", handed[at - 1])) ||
                        (after < handed.size() && handed[after] == '('))
                        continue;
                    const std::string name = r->str().substr(0, r->str().find_first_of(" [.\t\n"));
                    const std::string member = (*r)[2].str();
                    // A function that hands its parameter (an element, a
                    // member of it) on to the translation translates too.
                    const auto parameter = within ? std::find(within->parameters.begin(), within->parameters.end(), name)
                                                  : std::vector<std::string>::const_iterator();
                    if (within && parameter != within->parameters.end() && std::regex_match(handed, handedOn))
                        translating[within->name].insert(
                            static_cast<size_t>(parameter - within->parameters.begin()));
                    // A name that does not look like a constant may be a loop variable or
                    // reference into one; the code from the start of the function up to the call
                    // is searched for its declaration.
                    std::string constant = name;
                    if (!std::regex_match(constant, namedConstant) && within)
                        constant = ConstantTexts::aliasOf(code.substr(within->begin, open - within->begin), name);
                    if (!std::regex_match(constant, namedConstant))
                        continue;
                    for (const std::string& text : constants.follow(file, constant, member))
                        texts.emplace(text, file + " through " + constant);
                }
                }
            }
        }
    }
    // Texts marked with OX_TR where they are declared: in tables, arrays and
    // structures, and texts handed on through variables.
    size_t marked = 0;
    // The marks need no following: each literal in the brackets counts, whatever happens to it
    // later. emplace keeps an entry found earlier, while `marked` counts repeated texts too.
    for (const auto& [file, code] : files)
        for (const auto& [function, open] : calls[file]) {
            if (function != "OX_TR")
                continue;
            const size_t close = closingBracket(code, open);
            ASSERT_NE(close, std::string::npos) << file;
            for (const std::string& text : literalsIn(code.substr(open + 1, close - open - 1))) {
                texts.emplace(text, file + ", marked");
                ++marked;
            }
        }
    EXPECT_GT(marked, 50u) << "the scan found too few marked texts";
    // Texts a user meets that are declared away from their translation; the
    // scan must see each.
    for (const char* text : {"Shootspur", "Zentrix-Spur", "Dieses Bild exportieren", "Unschaerfe-Filter",
                             "LAN-Verbindung", "Benutzerdefinierte Verbindung", "Relais %1:",
                             "Kein gueltiger Rechnername.", "Erst alle Splits trennen und in den Normalbetrieb schalten",
                             "weitere Ergebnisse", "Die Spur ist bereits voll."})
        EXPECT_TRUE(texts.count(text)) << "the scan does not see \"" << text << "\"";
    EXPECT_GT(texts.size(), 100u) << "the scan found too few texts";
    // An exception whose text is gone from the code fails here, so the list cannot grow stale.
    for (const auto& [text, reason] : kNotShown)
        EXPECT_TRUE(texts.count(text)) << "\"" << text << "\" is no longer translated; drop it from the exceptions";
    for (const std::string& language : CTranslationTable::builtInLanguages()) {
        CTranslationTable table;
        // Loaded without a second language, as English would otherwise fill the gaps this test
        // looks for.
        ASSERT_TRUE(table.load(language.c_str(), nullptr)) << language;
        for (const auto& [text, file] : texts)
            if (!text.empty() && !kNotShown.count(text)) {
                // Compares pointers on purpose: without an entry the look-up returns its own
                // argument, while an entry whose text happens to equal the key gives another
                // address and is accepted.
                EXPECT_NE(table.translate(text.c_str()), text.c_str())
                    << language << " has no entry for \"" << text << "\" (" << file << ")";
            }
    }
}

// `code` with the arguments blanked of every call that translates its text
// (also the helpers that hand their label to the translation) and of every
// call that only uses a literal (a settings path, a comparison), so that
// only the literals are left that become the shown text.
std::string shownLiterals(const std::string& code)
{
    static const std::set<std::string> translating = {"Translate", "tr8", "TrText", "translated", "OX_TR", "line"};
    static const std::set<std::string> carrying = {"snprintf", "sprintf", "string", "QString", "QStringLiteral",
                                                   "fromUtf8", "fromLatin1", "fromStdString", "format", "append", "arg"};
    // The blanks keep the length, so positions found in `code` fit `out` as well. Calls that build
    // a text keep their arguments, and any other call loses them: QString("Fehler: ") +
    // tr8("Datei") leaves "Fehler: ". A translating call inside a building one is blanked on its
    // own.
    std::string out = code;
    for (const auto& [function, open] : namedBracketsIn(code)) {
        if (carrying.count(function) && !translating.count(function))
            continue;
        const size_t close = closingBracket(code, open);
        if (close != std::string::npos)
            std::fill(out.begin() + static_cast<long>(open), out.begin() + static_cast<long>(close) + 1, ' ');
    }
    return out;
}

// A literal a box may show as it is: no word in it (blanks, punctuation,
// format marks), or the name of a part before its message ("MainPanel: ").
bool showableAsItIs(const std::string& text)
{
    // "%1: %d" passes, as it consists of format marks and punctuation; "%d Bilder" fails at the B.
    static const std::regex noWord(R"re(^(?:%[-+ #0-9.]*[a-zA-Z]|%[0-9]|[^A-Za-z])*$)re");
    static const std::regex partName(R"re(^[A-Za-z]\w*: $)re");
    return std::regex_match(text, noWord) || std::regex_match(text, partName);
}

// Every message box (showMessage, the start-up's tell) shows its text and
// title translated: no literal reaches it past the translation, neither
// written into the call nor put together beforehand in the variable the
// call shows (a message built at run time, a format filled in).
TEST(TranslationTable, EveryTextABoxShowsGoesThroughTheTranslation)
{
    namespace fs = std::filesystem;
    const char* source = std::getenv("OXLEN_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "core" / "lang")) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "OXLEN_SOURCE_DIR does not name the source tree";
        GTEST_SKIP() << "OXLEN_SOURCE_DIR does not name the source tree";
    }
    // The argument is a variable and nothing else; just then the statements before the call are
    // searched.
    static const std::regex variable(R"re(^\s*([A-Za-z_]\w*)\s*$)re");
    static const std::regex declared(R"re(^\s*(?:const\s+)?[\w:<>]+(?:\s*[&*]+\s*|\s+)[A-Za-z_]\w*\s*(?:=[^,]*)?(?:,|$))re");
    // Counted for the two checks at the end, which show that the scan still finds calls and
    // variables.
    size_t boxes = 0, followed = 0;
    for (const auto& [file, code] : programSources(source)) {
        const auto calls = namedBracketsIn(code);
        const std::vector<FunctionDef> functions = functionsIn(code, calls);
        for (const auto& [function, open] : calls) {
            if (function != "showMessage" && function != "tell")
                continue;
            const size_t close = closingBracket(code, open);
            ASSERT_NE(close, std::string::npos) << file;
            const std::string argument = code.substr(open + 1, close - open - 1);
            if (std::regex_search(argument, declared))
                continue; // the declaration or definition
            ++boxes;
            const std::vector<std::string> items = bracedItems("{" + argument + "}");
            const FunctionDef* within = nullptr;
            for (const FunctionDef& f : functions)
                if (f.begin < open && open < f.end && (!within || f.begin > within->begin))
                    within = &f;
            // The first two arguments are looked at, the text and the title; further ones are left
            // alone.
            for (size_t i = 0; i < std::min<size_t>(items.size(), 2); ++i) {
                for (const std::string& text : literalsIn(shownLiterals(items[i])))
                    EXPECT_TRUE(showableAsItIs(text)) << file << ": \"" << text << "\" reaches a box untranslated";
                std::smatch m;
                if (!within || !std::regex_match(items[i], m, variable))
                    continue;
                // Every statement before the call that sets the variable,
                // back to one that hands the whole of it to the translation.
                const std::string name = m[1].str();
                // Ways to fill the variable: =, +=, .append(, a braced or bracketed initial value,
                // or its place as first argument of a call, as in snprintf(name, ...).
                const std::regex sets("\\b" + name + "\\s*(?:\\+?=(?!=)|\\.append\\s*\\(|\\{|\\()|\\(\\s*" + name + "\\s*,");
                // Matches name = Translate(name ...): from there on the variable holds a
                // translated text, whatever was put together in it before.
                const std::regex retranslated("\\b" + name + "\\s*=\\s*(?:Translate|tr8|TrText|translated)\\s*\\(\\s*" +
                                              name + "\\b");
                const std::string body = code.substr(within->begin, open - within->begin);
                std::vector<std::string> statements;
                size_t start = 0;
                // Splits the body at semicolons and braces. The step at k == size() closes the
                // last piece, which ends right before the bracket of the box call.
                for (size_t k = 0; k <= body.size(); ++k)
                    if (k == body.size() || body[k] == ';' || body[k] == '{' || body[k] == '}') {
                        statements.push_back(body.substr(start, k - start));
                        start = k + 1;
                    }
                // Goes backwards from the call. In snprintf(msg, n, "Fehler %d", e); msg =
                // Translate(msg); showMessage(msg) it stops at the second statement, so the German
                // format in the first is accepted.
                for (auto statement = statements.rbegin(); statement != statements.rend(); ++statement) {
                    if (std::regex_search(*statement, retranslated))
                        break;
                    if (!std::regex_search(*statement, sets))
                        continue;
                    ++followed;
                    for (const std::string& text : literalsIn(shownLiterals(*statement)))
                        EXPECT_TRUE(showableAsItIs(text))
                            << file << ": \"" << text << "\" reaches a box untranslated through " << name;
                }
            }
        }
    }
    EXPECT_GT(boxes, 50u) << "the scan found too few boxes";
    EXPECT_GT(followed, 2u) << "the scan followed too few messages built beforehand";
}

// Every right the program knows is shown translated in every table.
TEST(TranslationTable, EveryRightInEveryTable)
{
    const std::vector<const char*> rights = CSecurity::knownRights();
    // With an empty list the loops below would check nothing and pass.
    ASSERT_FALSE(rights.empty());
    for (const std::string& name : CTranslationTable::builtInLanguages()) {
        CTranslationTable table;
        ASSERT_TRUE(table.load(name.c_str(), nullptr)) << name;
        // Here the texts are compared, not the pointers: a right whose translation merely repeats
        // its key fails, which is stricter than the scan of the sources.
        for (const char* right : rights)
            EXPECT_STRNE(table.translate(right), right) << name << ": " << right;
    }
}

} // namespace

}  // namespace translation_table_test
