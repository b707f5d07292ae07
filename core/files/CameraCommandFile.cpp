/*
 * Turns command names into the bytes of a serial command by reading hex text from an INI file, and
 * keeps each result in memory. GetCommand looks in the cache first and goes to the file on a miss,
 * where LoadCommand cleans the text, converts it and appends one entry. SetFile picks the file and
 * the section number and has to come first, since with an empty path no value is found and nothing
 * loads. CameraCommandFilePath stands outside the class and finds the path to hand to it.
 */
#include "core/files/CameraCommandFile.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/kernel/DeviceConfig.h"
#include "platform/kernel/Paths.h"

namespace ox {

namespace {

constexpr size_t kMaxValue = 511;
constexpr size_t kMaxPrefix = 255;

// Set 0 gives the bare name; set 2 gives, for example, "CommandInfo2".
std::string sectionName(const char* base, int32_t set)
{
    return set == 0 ? std::string(base) : std::string(base) + std::to_string(set);
}

std::vector<uint8_t> bytesOf(const std::string& digits)
{
    std::vector<uint8_t> out;
    // The bound i + 1 < size() leaves out a last digit without a partner and also holds for an
    // empty string, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(CCameraCommandFile::HexPairToByte(digits[i], digits[i + 1]));
    return out;
}

bool sameLetters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The file of that name in `folder`, any case; empty when none.
std::string findInFolder(const std::filesystem::path& folder, const std::string& fileName)
{
    std::error_code ec;
    const std::filesystem::path exact = folder / fileName;
    if (std::filesystem::is_regular_file(exact, ec))
        return exact.string();
    std::filesystem::directory_iterator it(folder, ec);
    // A missing or unreadable folder counts as "not found" here instead of throwing.
    if (ec)
        return {};
    for (const auto& entry : it)
        if (entry.is_regular_file(ec) && sameLetters(entry.path().filename().string(), fileName))
            return entry.path().string();
    return {};
}

} // namespace

CCameraCommandFile::CCameraCommandFile()
{
    m_cache.reserve(kCacheStep);
}

bool CCameraCommandFile::SetFile(const std::string& path, int32_t commandSet)
{
    // Cached entries carry just the command name, so those of another file or set would be taken
    // for the new one's if they stayed. Choosing the same pair again keeps them, and later edits
    // to the file do not reach commands already cached.
    if (path != m_path || commandSet != m_set) {
        m_path = path;
        m_set = commandSet;
        m_cache.clear();
    }
    return true;
}

int CCameraCommandFile::GetCommand(const std::string& name, const uint8_t*& data)
{
    int i = FindCommand(name);
    if (i < 0) {
        // A failure is not remembered: asking again for an unusable name reads the file again.
        if (!LoadCommand(name))
            return 0;
        i = FindCommand(name);
    }
    // Each entry lies in its own heap block, so the pointer handed out survives the vector growing
    // on later loads.
    const CCameraCommand& c = *m_cache[static_cast<size_t>(i)];
    data = c.data.data();
    return static_cast<int>(c.data.size());
}

int CCameraCommandFile::FindCommand(const std::string& name) const
{
    for (size_t i = 0; i < m_cache.size(); ++i)
        if (m_cache[i]->name == name)
            return static_cast<int>(i);
    return -1;
}

bool CCameraCommandFile::LoadCommand(const std::string& name)
{
    // Counted before anything can fail, so unsuccessful attempts count too.
    ++m_fileReads;
    oxp::DeviceConfig file;
    if (!m_path.empty())
        file.loadFile(m_path);
    const std::string info = sectionName("CommandInfo", m_set);
    const std::string fixed = sectionName("StaticCommandSet", m_set);
    auto read = [&](const std::string& section, const std::string& key) {
        const std::string* v = m_path.empty() ? nullptr : file.value(section, key);
        // The cut comes before the cleaning, so blanks and comment text use up part of the 511
        // characters.
        return v ? v->substr(0, kMaxValue) : std::string();
    };
    std::string prefixText = read(info, "CommandInit");
    const int prefixDigits = CleanHexText(prefixText);
    std::vector<uint8_t> prefix;
    // A prefix with an odd number of digits is left out as a whole; the command can still load
    // without it.
    if (prefixDigits > 0 && prefixDigits % 2 == 0)
        prefix = bytesOf(prefixText);
    if (prefix.size() > kMaxPrefix)
        prefix.resize(kMaxPrefix);
    std::string command = read(fixed, name);
    // The fallback depends on the raw text being empty. A static entry that has text but no hex
    // digits does not fall back; the load fails below. A command from the info section is complete
    // in itself, so the prefix must go.
    if (command.empty()) {
        command = read(info, name);
        prefix.clear();
    }
    const int digits = CleanHexText(command);
    if (digits == 0 || digits % 2 != 0)
        return false;
    const std::vector<uint8_t> bytes = bytesOf(command);
    // With prefix "FF 01" and command "00 08" the entry holds FF 01 00 08.
    prefix.insert(prefix.end(), bytes.begin(), bytes.end());
    // Room grows in steps of kCacheStep: the eleventh command raises m_capacity from 10 to 20.
    // Emptying the cache does not lower it.
    if (m_cache.size() == m_cache.capacity()) {
        m_capacity += kCacheStep;
        m_cache.reserve(static_cast<size_t>(m_capacity));
    }
    m_cache.push_back(std::make_unique<CCameraCommand>(name, std::move(prefix)));
    return true;
}

int CCameraCommandFile::CleanHexText(std::string& text)
{
    std::string kept;
    // "Cam: 81 01 ; x" gathers C and A from the label, drops them at the ':', then keeps 8101 and
    // stops at the ';', giving 4.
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

uint8_t CCameraCommandFile::HexPairToByte(char high, char low)
{
    auto nibble = [](char c) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        // A character that is no hex digit counts as 0.
        return 0;
    };
    // 'a' and '5' give 10 << 4 | 5 = 165, which is 0xA5.
    return static_cast<uint8_t>(nibble(high) << 4 | nibble(low));
}

std::string CameraCommandFilePath(const std::string& programPath, const std::string& name)
{
    if (programPath.empty())
        return {};
    const std::string fileName = name + ".ini";
    // The data folder comes first, so a file there wins over one of the same name in the program's
    // folder.
    for (const std::filesystem::path& folder :
         {std::filesystem::path(oxp::dataFolder()) / "Cameras", std::filesystem::path(programPath) / "Cameras"})
        if (std::string found = findInFolder(folder, fileName); !found.empty())
            return found;
    // This path is not checked and may name a file that does not exist.
    return programPath + "/Cameras/" + fileName;
}

} // namespace ox
