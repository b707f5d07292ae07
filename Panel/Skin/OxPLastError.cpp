/*
 * Keeps a code and a parameter per record and turns them into text only on request. The texts come
 * from a table searched by code, and their translations are shared by all records. Only the
 * invalid-parameter text is formatted, in the record's own buffer.
 */
#include "Panel/Skin/OxPLastError.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/text/TranslationTable.h"

namespace ox {

namespace {

struct ErrorRow {
    int32_t code;
    const char* english;
};

constexpr ErrorRow kRows[] = {
    {0, "No error"},
    {1, "Error using image decoder"},
    {2, "Windows error. Lookup \"GetLastWindowsErrorCode()/GetLastWindowsErrorString()\" for details."},
    {3, "In your function call you have specified an not existing index of a PNGImage."},
    {4, "Png image pixelwidth is not 32 bits!"},
    {5, "Png image pixelwidth is not 32 bits!"},
    {6, "Param %d has an invalid value!"},
    {7, "The requested action is not available in the current mode of the object."},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);

// The texts, translated once on first use.
const std::string& rowText(int row)
{
    // The array is not freed, so the pointers GetErrorText hands out for fixed texts last until
    // the program ends. The texts keep the language of the first call.
    static const auto* const texts = [] {
        auto* t = new std::string[kRowCount];
        for (int i = 0; i < kRowCount; ++i)
            t[i] = Translate(kRows[i].english);
        return t;
    }();
    return texts[row];
}

// Formats the text of code 6 with exactly one integer: a translation that
// brings other conversions is not trusted as a format.
void formatParam(char* out, size_t outBytes, const std::string& format, int32_t param)
{
    // The "%d" must hold the only percent sign, otherwise the text is copied as it is. Param 2
    // gives "Param 2 has an invalid value!"; snprintf cuts what exceeds the buffer.
    const size_t at = format.find("%d");
    const bool single = at != std::string::npos && format.find('%', at + 2) == std::string::npos
                        && format.find('%') == at;
    if (!single) {
        std::snprintf(out, outBytes, "%s", format.c_str());
        return;
    }
    std::snprintf(out, outBytes, "%s%d%s", format.substr(0, at).c_str(), param, format.c_str() + at + 2);
}

} // namespace

COxPLastError::COxPLastError(int32_t code, int32_t param)
{
    SetError(code, param);
}

void COxPLastError::Clear()
{
    m_code = kNoError;
    m_param = kNoParam;
    std::memset(m_text, 0, sizeof m_text);
}

int32_t COxPLastError::SetError(int32_t code, int32_t param)
{
    // The constructor relies on this to start with a zeroed text buffer.
    Clear();
    m_code = code;
    m_param = param;
    return code;
}

void COxPLastError::CopyFrom(const COxPLastError& other)
{
    // m_text may keep an older text, which does no harm because GetErrorText formats it anew for
    // code 6.
    m_code = other.m_code;
    m_param = other.m_param;
}

int COxPLastError::FindErrorRow() const
{
    for (int i = 0; i < kRowCount; ++i)
        if (kRows[i].code == m_code)
            return i;
    return -1;
}

const char* COxPLastError::GetErrorText()
{
    const int row = FindErrorRow();
    if (row < 0)
        return "";
    if (m_code != kBadParam)
        return rowText(row).c_str();
    // The returned pointer belongs to this record: the next formatting or Clear overwrites the
    // text.
    formatParam(m_text, sizeof m_text, rowText(row), m_param);
    return m_text;
}

} // namespace ox
