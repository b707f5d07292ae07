/*
 * Turns a named entry of a camera command file into the bytes to send. SetFile only stores the
 * path and set number; GetCommand loads the file on each call, reads the prefix and the command as
 * text, and passes both through CleanHexText and then HexBytes. A file that fails to load or
 * unusable command text shows up as an empty result.
 */
#include "core/CameraCommandReader.h"

#include <cctype>

#include "platform/kernel/DeviceConfig.h"

namespace ox {

namespace {

constexpr size_t kMaxValue = 511;
constexpr size_t kMaxPrefix = 255;

std::string sectionName(const char* base, int32_t set)
{
    return set == 0 ? std::string(base) : std::string(base) + std::to_string(set);
}

} // namespace

bool CCameraCommandReader::SetFile(const std::string& path, int32_t commandSet)
{
    m_path = path;
    m_set = commandSet;
    return true;
}

int CCameraCommandReader::CleanHexText(std::string& text)
{
    std::string kept;
    // Text before a ':' or '=' may contain hex letters, hence the clearing: "Add: 90 1f ; x"
    // collects ADD, drops it at the colon and ends as 901F.
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        if (c == ';' || c == '/' || c == '\\')
            break;
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F'))
            kept += u;
        else if (u == ':' || u == '=')
            kept.clear();
    }
    text = kept;
    return static_cast<int>(kept.size());
}

std::vector<uint8_t> CCameraCommandReader::HexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    if (text.empty() || text.size() % 2 != 0)
        return out;
    // Relies on the upper case that CleanHexText produces; 'a' would give 42.
    auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); };
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

std::vector<uint8_t> CCameraCommandReader::GetCommand(const std::string& name) const
{
    oxp::DeviceConfig file;
    if (m_path.empty() || !file.loadFile(m_path))
        return {};
    const std::string info = sectionName("CommandInfo", m_set);
    const std::string fixed = sectionName("StaticCommandSet", m_set);
    auto read = [&](const std::string& section, const std::string& key) {
        const std::string* v = file.value(section, key);
        std::string text = v ? v->substr(0, kMaxValue) : std::string();
        return text;
    };
    std::string prefixText = read(info, "CommandInit");
    CleanHexText(prefixText);
    std::vector<uint8_t> prefix = HexBytes(prefixText);
    if (prefix.size() > kMaxPrefix)
        prefix.resize(kMaxPrefix);
    std::string command = read(fixed, name);
    // An entry that is absent or empty falls back to the info section, without the prefix. One
    // whose text cleans to nothing does not fall back and yields no command.
    if (command.empty()) {
        command = read(info, name);
        prefix.clear();
    }
    CleanHexText(command);
    const std::vector<uint8_t> bytes = HexBytes(command);
    if (bytes.empty())
        return {};
    prefix.insert(prefix.end(), bytes.begin(), bytes.end());
    return prefix;
}

} // namespace ox
