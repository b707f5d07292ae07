/*
 * Parses language tables, lines of two quoted strings with the German text and its translation,
 * and answers lookups by binary search. load merges up to two tables into one sorted list of pairs
 * and publishes it through the atomic m_current. translate and size read that pointer without the
 * mutex, which guards load and the error text. Finished lists stay in m_tables, because translate
 * hands out pointers into them.
 */
#include "core/text/TranslationTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/lang/LangResources.h"

namespace {

// Keeps the pairs in strcmp order, the order translate searches by, and ignores a text that is
// already there. If the primary table gives "Datei" as "Fichier" and the secondary as "File", the
// second call finds the key and "Fichier" stays.
void addPair(std::vector<std::pair<std::string, std::string>>& pairs, std::string german, std::string text)
{
    if (german.empty())
        return;
    auto it = std::lower_bound(pairs.begin(), pairs.end(), german, [](const auto& pair, const std::string& key) {
        return std::strcmp(pair.first.c_str(), key.c_str()) < 0;
    });
    if (it != pairs.end() && it->first == german)
        return;
    pairs.insert(it, {std::move(german), std::move(text)});
}

std::string errorMessage(int lineNumber, const char* language, const char* what)
{
    char text[512];
    std::snprintf(text, sizeof text, "Translation File Error in line %d of File:\n%s\n%s", lineNumber, language, what);
    return text;
}

// Relies on isEscapable having passed c; the letters in both functions must be changed together.
char unescaped(char c)
{
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c; // '"' and '\\'
    }
}

bool isEscapable(char c)
{
    return c == '"' || c == '\\' || c == 'n' || c == 'r' || c == 't';
}

} // namespace

CTranslationTable::CTranslationTable() : m_lookup(&CTranslationTable::builtInTable) {}

CTranslationTable::CTranslationTable(ResourceLookup lookup) : m_lookup(std::move(lookup)) {}

CTranslationTable::~CTranslationTable() = default;

CTranslationTable& CTranslationTable::instance()
{
    static CTranslationTable table;
    return table;
}

bool CTranslationTable::builtInTable(const char* language, std::string_view& text)
{
    if (!language)
        return false;
    for (size_t i = 0; i < kLangResourceCount; ++i) {
        if (strcasecmp(kLangResources[i].name, language) == 0) {
            text = std::string_view(kLangResources[i].text, kLangResources[i].size);
            return true;
        }
    }
    return false;
}

std::vector<std::string> CTranslationTable::builtInLanguages()
{
    std::vector<std::string> names;
    // The source language is left out because languages() adds it itself and would otherwise list
    // it twice.
    for (size_t i = 0; i < kLangResourceCount; ++i)
        if (strcasecmp(kLangResources[i].name, kSourceLanguage) != 0)
            names.emplace_back(kLangResources[i].name);
    return names;
}

std::vector<std::string> CTranslationTable::languages()
{
    std::vector<std::string> names = builtInLanguages();
    names.emplace_back(kSourceLanguage);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

// The empty result makes load skip the second table; other languages, and null, get English to
// fill their gaps.
const char* CTranslationTable::secondLanguage(const char* language)
{
    return language && strcasecmp(language, kSourceLanguage) == 0 ? "" : "English";
}

bool CTranslationTable::load(const char* primary, const char* secondary)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Pairs pairs;
    std::string error;
    // A failure in either table leaves pairs empty, so nothing half-read is published: m_current
    // becomes null and translate returns the German texts.
    bool ok = loadLanguage(primary, pairs, error);
    if (ok && secondary && *secondary)
        ok = loadLanguage(secondary, pairs, error);

    const Pairs* table = nullptr;
    if (!pairs.empty()) {
        m_tables.push_back(std::make_unique<const Pairs>(std::move(pairs)));
        table = m_tables.back().get();
    }
    // The store comes after the list is complete, and its release order pairs with the acquire
    // loads in the readers. Former lists are not freed, since another thread may still be
    // searching one or holding a text from it.
    m_current.store(table, std::memory_order_release);
    m_error = std::move(error);
    return ok;
}

bool CTranslationTable::loadLanguage(const char* language, Pairs& pairs, std::string& error) const
{
    error.clear();
    std::string_view data;
    if (!language || !m_lookup || !m_lookup(language, data))
        return true; // no table: nothing to load

    enum State { eLineStart, eFirst, eFirstEscape, eBetween, eSecond, eSecondEscape, eLineEnd, eError };
    size_t pos = 0;
    int lineNumber = 0;
    while (pos < data.size()) {
        ++lineNumber;
        size_t end = data.find('\n', pos);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(pos, end - pos);
        pos = end + 1;
        // A NUL ends the line's text; a line longer than kLineChars is cut.
        line = line.substr(0, std::min(line.find('\0'), kLineChars));

        // Trace for the line "Ja" "Yes" with a trailing \r: the first quote leads to eFirst, the
        // next to eBetween, where blanks are passed over, then eSecond and eLineEnd, which accepts
        // the \r of a CRLF line end. A backslash moves to an escape state for one character, so an
        // escaped quote does not close its string.
        State state = eLineStart;
        std::string german, text;
        for (char c : line) {
            bool ignoreRest = false;
            switch (state) {
            case eLineStart:
                if (c == '\r' || c == ';') {
                    ignoreRest = true;
                } else if (c == '"') {
                    state = eFirst;
                } else if (c != ' ' && c != '\t') {
                    error = errorMessage(lineNumber, language, "Invalid char at beginning of the line!");
                    state = eError;
                }
                break;
            case eFirst:
            case eSecond: {
                std::string& collected = state == eFirst ? german : text;
                if (c == '"')
                    state = state == eFirst ? eBetween : eLineEnd;
                else if (c == '\\')
                    state = state == eFirst ? eFirstEscape : eSecondEscape;
                else
                    collected += c;
                break;
            }
            case eFirstEscape:
            case eSecondEscape:
                if (isEscapable(c)) {
                    (state == eFirstEscape ? german : text) += unescaped(c);
                    state = state == eFirstEscape ? eFirst : eSecond;
                } else {
                    error = errorMessage(lineNumber, language, "Unknown escape char!");
                    state = eError;
                }
                break;
            case eBetween:
                if (c == '"') {
                    state = eSecond;
                } else if (c != ' ' && c != '\t') {
                    error = errorMessage(lineNumber, language, "Invalid char at the middle of the line!");
                    state = eError;
                }
                break;
            case eLineEnd:
                if (c != '\r' && c != '\n') {
                    error = errorMessage(lineNumber, language, "Invalid char at the end of line!");
                    state = eError;
                }
                break;
            case eError:
                break;
            }
            if (ignoreRest || state == eError)
                break;
        }

        if (state == eLineEnd) {
            addPair(pairs, std::move(german), std::move(text));
            continue;
        }
        if (state == eLineStart)
            return true; // a line without a pair ends the table
        // Reached for a bad character and for a line that stops early, also one cut at kLineChars
        // inside its quotes. Clearing drops everything collected so far, the primary table's pairs
        // included if the secondary fails.
        pairs.clear();
        if (error.empty())
            error = errorMessage(lineNumber, language, "Missing '\"' in line!");
        return false;
    }
    return true;
}

const char* CTranslationTable::translate(const char* german) const
{
    if (!german)
        return german;
    const Pairs* table = m_current.load(std::memory_order_acquire);
    if (!table || table->empty())
        return german;
    auto it = std::lower_bound(table->begin(), table->end(), german, [](const auto& pair, const char* key) {
        return std::strcmp(pair.first.c_str(), key) < 0;
    });
    if (it != table->end() && std::strcmp(it->first.c_str(), german) == 0)
        return it->second.c_str();
    // A miss returns the caller's own pointer, which lives only as long as the caller's text.
    return german;
}

CRefString CTranslationTable::errorText() const
{
    // Another thread may be replacing m_error in load. The result is a new string, so no reference
    // count is shared between threads.
    std::lock_guard<std::mutex> lock(m_mutex);
    return CRefString(m_error);
}

size_t CTranslationTable::size() const
{
    const Pairs* table = m_current.load(std::memory_order_acquire);
    return table ? table->size() : 0;
}

// Uses the shared instance, so texts come back in German until load has given it a table.
const char* Translate(const char* german)
{
    return CTranslationTable::instance().translate(german);
}

extern "C" void lang_dummy() {}
