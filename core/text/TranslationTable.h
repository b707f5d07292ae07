// CTranslationTable: maps the German texts the program shows to the texts of
// the chosen language. The tables are text resources compiled into the
// program, one per language, named by the language; each line holds the
// German text and its translation in double quotes (escapes \" \\ \n \r \t).
// A text without a translation is shown unchanged.
//
// Look-ups may run on any thread, also while a load runs: a load builds a new
// table and then switches to it, and every table stays allocated while the
// object lives, so a translation handed out stays valid.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/RefString.h"
#include "core/text/TextMarker.h"

class CTranslationTable {
public:
    // Finds the text of a language's table; false when there is none.
    using ResourceLookup = std::function<bool(const char* language, std::string_view& text)>;
    // Characters of a line that are read; the rest of a longer line is cut.
    static constexpr size_t kLineChars = 299;

    // Over the tables compiled into the program.
    CTranslationTable();
    explicit CTranslationTable(ResourceLookup lookup);
    ~CTranslationTable();
    CTranslationTable(const CTranslationTable&) = delete;
    CTranslationTable& operator=(const CTranslationTable&) = delete;

    // Loads the primary language, then, when `secondary` is given and not
    // empty, fills the gaps from it. A language without a table loads nothing
    // and succeeds. A faulty table empties the whole list, sets the error
    // text and fails.
    bool load(const char* primary, const char* secondary);
    // The translation, else `german` itself.
    const char* translate(const char* german) const;
    // Empty after a successful load, else the message of the error.
    CRefString errorText() const;
    size_t size() const;

    static CTranslationTable& instance();
    // The table compiled into the program for a language (names compared
    // without regard to case).
    static bool builtInTable(const char* language, std::string_view& text);
    // Names of the compiled-in tables of the languages the program is
    // translated to (the source language's table is not one of them).
    static std::vector<std::string> builtInLanguages();
    // The language the program's texts are written in. Its table holds only
    // the texts whose key is not German (an English key, a misspelt one).
    static constexpr const char* kSourceLanguage = "German";
    // The languages a user can choose: the source language and every
    // compiled-in table, sorted.
    static std::vector<std::string> languages();
    // The language that fills the gaps of `language`'s table: none for the
    // source language, whose other texts are the program's own, else
    // "English".
    static const char* secondLanguage(const char* language);
    // Loads `language` with its second language (the start-up and the
    // change of language load this way).
    bool loadChosen(const char* language) { return load(language, secondLanguage(language)); }

private:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    bool loadLanguage(const char* language, Pairs& pairs, std::string& error) const;

    ResourceLookup m_lookup;
    mutable std::mutex m_mutex; // guards m_tables and m_error; held through a load
    std::vector<std::unique_ptr<const Pairs>> m_tables;
    std::string m_error;
    std::atomic<const Pairs*> m_current{nullptr}; // the newest of m_tables
};

// CTranslationTable::instance().translate(german).
const char* Translate(const char* german);


// Binds the language tables at start-up; they are part of the program, so it
// does nothing.
extern "C" void lang_dummy();
