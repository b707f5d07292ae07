// The pairs of the compiled-in translation tables, and which of their keys
// are not German text: a key written in English reads English in the German
// program unless the German table gives it a German text, so it must not
// count as German.
#pragma once

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/TranslationTable.h"

namespace oxtest {

// The pairs of a compiled-in table, escapes resolved.
inline std::vector<std::pair<std::string, std::string>> TablePairs(const char* language)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view text;
    if (!CTranslationTable::builtInTable(language, text))
        return pairs;
    std::string field[2];
    int n = 0;
    bool inside = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inside) {
            if (c == '"' && n < 2) {
                inside = true;
                field[n].clear();
            } else if (c == '\n') {
                if (n == 2)
                    pairs.emplace_back(field[0], field[1]);
                n = 0;
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            field[n] += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else if (c == '"') {
            inside = false;
            ++n;
        } else {
            field[n] += c;
        }
    }
    if (n == 2)
        pairs.emplace_back(field[0], field[1]);
    return pairs;
}

// Keys that read the same in German and in English: names, units,
// abbreviations and words both languages share.
inline const std::set<std::string>& KeysAlikeInBothLanguages()
{
    static const std::set<std::string> alike = {
        "OK", "Ok", "Info:", "Info", "Version %s", "Version", "Rate", "ETT", "ETA", "IP", "Code", "System",
        "Synchronisation", "Backup", "Split", "Audio", "Name:", "Name", "Original", "- Backup", "(MPEG4)", "Shoot",
        "KB", "MB", "Export", "Import", "CHK", "LAN", "(*.*)|*.*||", "Name:\"%s\"  IP: %s", "hh:mm:ss:hs", "Minute",
        "Monitor", "Start", "Status", "Filter", "%s: %s %s", "Alt", "Findora", "Zentrix", "Live", "April", "August",
        "September", "November", "kbit/s: %d", "Filter: %d", "ISDN", "PSTN", "Information", "Asym. Split A",
        "Asym. Split B", "Asym. Split C", "Asym. Split D", "Asym. Split E", "Asym. Split F", "GOP Format",
        "IP/DNS Name", "COM Port :", "Recorder Import - ", " SHIFT + ", " ALT + ", " SHIFT + ALT + ",
    };
    return alike;
}

// Whether `key` (with `english`, its English text) is written in English:
// its English text is the key itself, or it holds a word only English has.
inline bool KeyWrittenInEnglish(const std::string& key, const std::string& english)
{
    if (KeysAlikeInBothLanguages().count(key))
        return false;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    if (lower(key) == lower(english))
        return true;
    static const std::set<std::string> englishWords = {
        "the",   "has",     "is",      "not",      "of",        "by",     "to",    "failed", "with",
        "using", "for",     "are",     "been",     "your",      "you",    "error", "unknown", "color",
        "graphics", "working", "selected", "requested", "size", "param", "closes", "release", "focus",
    };
    std::string word;
    for (size_t i = 0; i <= key.size(); ++i) {
        const unsigned char c = i < key.size() ? static_cast<unsigned char>(key[i]) : ' ';
        if (std::isalpha(c)) {
            word += static_cast<char>(std::tolower(c));
            continue;
        }
        if (englishWords.count(word))
            return true;
        word.clear();
    }
    return false;
}

} // namespace oxtest
