// CFileVersion: the program's version (compiled in) and its numeric forms.
// CEnumNameMap: base of the tables that name enumeration values.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/text/RefString.h"

class CFileVersion {
public:
    CFileVersion() = default;
    virtual ~CFileVersion() = default;

    // Loads the version of a module. Null: the program itself, whose version
    // is compiled in. Other files carry no version here: false.
    bool load(const char* path);
    // A value of the version data ("ProductVersion", "FileVersion"...), or
    // null when there is none.
    const char* string(const char* key) const;
    const char* productVersion();
    int32_t productVersionBytes();
    int32_t productVersionNumber();

    // Numeric forms of any version text (digits, blanks skipped, any other
    // character ends a number).
    static int32_t versionBytes(const char* text);
    static int32_t versionNumber(const char* text);

    uint16_t language() const { return m_language; }
    uint16_t codePage() const { return m_codePage; }

private:
    bool m_loaded = false;
    std::map<std::string, std::string> m_values;
    uint16_t m_language = 0;
    uint16_t m_codePage = 1252;
};

// The program's version text, e.g. "4, 2, 17, 3".
const char* OxlenVersionText();

class CEnumNameMap {
public:
    virtual ~CEnumNameMap() = default;
    // The value's name, or "UNKNOWN ENUM".
    CRefString name(int32_t value);

protected:
    using Map = std::map<int32_t, CRefString>;
    // Each derived class passes its one process-wide map.
    explicit CEnumNameMap(Map& shared, std::once_flag& once) : m_map(&shared), m_once(&once) {}
    virtual void fill() = 0;
    void add(int32_t value, const char* text) { (*m_map)[value] = CRefString(text); }

private:
    Map* m_map;
    std::once_flag* m_once;
};
