#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Security.h"
#include "core/TranslationTable.h"
#include "support/TestSupport.h"

namespace translation_table_test {

namespace {

// A table over texts held by the test.
class TestTable {
public:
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

TEST(TranslationTable, ParsesOneLanguage)
{
    const std::string longTranslation(400, 'L');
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
    ASSERT_TRUE(t.table.load("German", ""));
    EXPECT_EQ(t.table.size(), 0u);
    EXPECT_STREQ(t.table.translate("Abbruch"), "Abbruch");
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

    ASSERT_TRUE(t.table.load("Good", nullptr));
    EXPECT_STREQ(t.table.errorText(), "");
}

TEST(TranslationTable, FindsEveryPairOfALargeTable)
{
    std::mt19937 random(12345);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> seen;
    while (pairs.size() < 500) {
        std::string german;
        const int length = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            german += static_cast<char>('A' + random() % 26 + (random() % 5 == 0 ? 100 : 0)); // some bytes >= 0x80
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
    for (int i = 0; i < 300; ++i)
        t.table.load(i % 2 ? "One" : "Two", i % 3 ? "Two" : "Missing");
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
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        CTranslationTable table;
        ASSERT_TRUE(table.load(name.c_str(), nullptr)) << table.errorText().c_str();
        EXPECT_EQ(table.size(), lines) << name << ": a line was not read";

        std::set<std::string> keys;
        for (size_t pos = 0; pos < text.size();) {
            const size_t end = text.find('"', pos + 1);
            keys.insert(std::string(text.substr(pos + 1, end - pos - 1)));
            pos = text.find('\n', end);
            pos = pos == std::string_view::npos ? text.size() : pos + 1;
        }
        if (referenceKeys.empty())
            referenceKeys = keys;
        EXPECT_EQ(keys, referenceKeys) << name;
    }
    std::string_view text;
    EXPECT_TRUE(CTranslationTable::builtInTable("english", text));
    EXPECT_FALSE(CTranslationTable::builtInTable("German", text));

    CTranslationTable table;
    ASSERT_TRUE(table.load("Spanish", "English"));
    EXPECT_STREQ(table.translate("Fehler"), "Error");
    EXPECT_STREQ(table.translate("Kein Speicher verfuegbar!"), "\xC2\xA1No hay memoria disponible!");
    lang_dummy();
}

// Every German text the code hands to the translation as a literal
// (Translate, tr8, TrText, translated) has an entry in every shipped table,
// so that no window of a translated program shows it in German.
TEST(TranslationTable, EveryTextTheCodeTranslatesHasAnEntryInEveryLanguage)
{
    namespace fs = std::filesystem;
    const char* source = std::getenv("OXLEN_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "core" / "lang")) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "OXLEN_SOURCE_DIR does not name the source tree";
        GTEST_SKIP() << "OXLEN_SOURCE_DIR does not name the source tree";
    }
    const std::regex call(R"re(\b(?:Translate|tr8|TrText|translated)\(\s*"((?:[^"\\]|\\.)*)"\s*\))re");
    std::map<std::string, std::string> texts; // text → first file that uses it
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const std::string rel = fs::relative(entry.path(), source).string();
        if (!entry.is_regular_file() || rel.rfind("build", 0) == 0 || rel.rfind("tests", 0) == 0 ||
            rel.rfind("fuzz", 0) == 0 || rel.rfind("bench", 0) == 0 || rel.rfind(".git", 0) == 0)
            continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h")
            continue;
        const std::string code = oxtest::readFileString(entry.path().string());
        for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
            std::string text;
            const std::string literal = (*it)[1].str();
            for (size_t i = 0; i < literal.size(); ++i) {
                char c = literal[i];
                if (c == '\\' && i + 1 < literal.size()) {
                    c = literal[++i];
                    c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                }
                text += c;
            }
            texts.emplace(text, rel);
        }
    }
    EXPECT_GT(texts.size(), 100u) << "the scan found too few texts";
    for (const std::string& language : CTranslationTable::builtInLanguages()) {
        CTranslationTable table;
        ASSERT_TRUE(table.load(language.c_str(), nullptr)) << language;
        for (const auto& [text, file] : texts)
            EXPECT_NE(table.translate(text.c_str()), text.c_str())
                << language << " has no entry for \"" << text << "\" (" << file << ")";
    }
}

// Every right the program knows is shown translated in every table.
TEST(TranslationTable, EveryRightInEveryTable)
{
    const std::vector<const char*> rights = CSecurity::knownRights();
    ASSERT_FALSE(rights.empty());
    for (const std::string& name : CTranslationTable::builtInLanguages()) {
        CTranslationTable table;
        ASSERT_TRUE(table.load(name.c_str(), nullptr)) << name;
        for (const char* right : rights)
            EXPECT_STRNE(table.translate(right), right) << name << ": " << right;
    }
}

} // namespace

}  // namespace translation_table_test
