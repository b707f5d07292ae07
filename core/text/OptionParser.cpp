/*
 * Splits a command line into key/value pairs with a small state machine and answers lookups from
 * the stored list. Parsing works on a local list and takes the exclusive lock only to append it;
 * lookups share the lock. Repeated parsing adds to the list, and since lookups take the first
 * match, earlier entries win.
 */
#include "core/text/OptionParser.h"

#include <strings.h>

void COptionParser::parse(const char* text)
{
    enum State { eBetween, eKey, eValue, eQuoted } state = eBetween;
    std::string key, value;
    std::vector<std::pair<std::string, std::string>> parsed;
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        switch (state) {
        case eBetween:
            // A pending option is stored when the next one starts. Text outside an option is
            // ignored.
            if (c == '/') {
                if (!key.empty()) {
                    parsed.emplace_back(key, value);
                    key.clear();
                    value.clear();
                }
                state = eKey;
            }
            break;
        case eKey:
            // Only a colon or a blank ends a key, so "/a/b" is one key "a/b".
            if (c == ':')
                state = eValue;
            else if (c == ' ' || c == '\t')
                state = eBetween;
            else
                key += c;
            break;
        case eValue:
            // Quotes let a value hold blanks and are not stored; slashes are ordinary characters
            // within a value.
            if (c == '"')
                state = eQuoted;
            else if (c == ' ' || c == '\t')
                state = eBetween;
            else
                value += c;
            break;
        case eQuoted:
            if (c == '"')
                state = eBetween;
            else
                value += c;
            break;
        }
    }
    // The last option has no successor to store it. This runs on every call, so an empty text adds
    // a pair of empty strings.
    parsed.emplace_back(key, value);
    std::unique_lock lock(m_lock);
    m_options.insert(m_options.end(), parsed.begin(), parsed.end());
}

bool COptionParser::hasOption(const char* key) const
{
    std::shared_lock lock(m_lock);
    for (const auto& o : m_options)
        if (::strcasecmp(o.first.c_str(), key ? key : "") == 0)
            return true;
    return false;
}

CRefString COptionParser::value(const char* key) const
{
    std::shared_lock lock(m_lock);
    for (const auto& o : m_options)
        if (::strcasecmp(o.first.c_str(), key ? key : "") == 0)
            return CRefString(o.second);
    return CRefString("");
}

COptionParser& COptionParser::instance()
{
    static COptionParser parser;
    return parser;
}

std::string COptionParser::joinArguments(int argc, const char* const* argv)
{
    std::string line;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i > 1)
            line += ' ';
        if (arg.find_first_of(" \t") == std::string::npos) {
            line += arg;
            continue;
        }
        // Quote the value part (after the first ':') or the whole argument,
        // unless the argument already carries quotes.
        if (arg.find('"') != std::string::npos) {
            line += arg;
            continue;
        }
        auto colon = arg.find(':');
        // Quoting just the value keeps the key readable for parse(): /name:my file becomes
        // /name:"my file".
        if (arg.size() > 0 && arg[0] == '/' && colon != std::string::npos)
            line += arg.substr(0, colon + 1) + '"' + arg.substr(colon + 1) + '"';
        else
            line += '"' + arg + '"';
    }
    return line;
}
