/*
 * Lists the resources of one type and hands out their data, and checks typed whole numbers. Both
 * enumerate forms clear the list, set the type as a text or a number and let fill turn the table's
 * names into entries. The list holds names, not data: load asks the table again on each call,
 * using the stored type and name.
 */
#include "core/files/ResourceNameList.h"

#include <charconv>
#include <cstdint>

#include "core/services/MessagePresenter.h"
#include "core/files/ResourceTable.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

constexpr int kMaxResourceId = 0xFFFF;

// "#<id>" with id below 0xFFFF as that number, else the text.
ResourceName parseName(const std::string& name)
{
    ResourceName entry;
    if (name.size() > 1 && name[0] == '#') {
        int id = 0;
        const char* end = name.data() + name.size();
        auto [p, ec] = std::from_chars(name.data() + 1, end, id);
        // The whole rest must be a number: "#12" becomes 12, while "#12a" stays a text because p
        // stops early, and "#65535" because the bound is exclusive.
        if (ec == std::errc() && p == end && id >= 0 && id < kMaxResourceId && name[1] != '+') {
            entry.id = id;
            return entry;
        }
    }
    entry.text = name;
    return entry;
}

// The table knows types as text, so a numeric type goes back to its "#<id>" form.
std::string typeKey(const ResourceName& type)
{
    return type.isId() ? resourceIdName(type.id) : type.text;
}

} // namespace

bool CResourceNameList::enumerate(std::string_view type)
{
    // Clearing also resets the id; one left from a numeric type would outrank the new text in
    // typeKey.
    clear();
    m_type.text = type;
    return fill();
}

bool CResourceNameList::enumerate(int typeId)
{
    clear();
    m_type.id = typeId;
    return fill();
}

bool CResourceNameList::fill()
{
    for (const std::string& n : resourceNames(typeKey(m_type)))
        m_names.push_back(parseName(n));
    return !m_names.empty();
}

std::span<const uint8_t> CResourceNameList::load(size_t index) const
{
    if (index >= m_names.size())
        return {};
    const ResourceName& n = m_names[index];
    return n.isId() ? findResource(typeKey(m_type), n.id) : findResource(typeKey(m_type), n.text);
}

void CResourceNameList::clear()
{
    m_type = ResourceName();
    m_names.clear();
}

bool CheckIntegerInput(std::string_view text)
{
    size_t digits = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        digits = 1;
    // An empty text or a lone sign has no digit left and fails here.
    bool valid = digits < text.size();
    for (size_t i = digits; valid && i < text.size(); ++i)
        valid = text[i] >= '0' && text[i] <= '9';
    if (valid) {
        // from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        int32_t value = 0;
        auto [p, ec] = std::from_chars(begin, text.data() + text.size(), value);
        // Too large a value shows in ec: "2147483647" passes, "2147483648" does not.
        valid = ec == std::errc() && p == text.data() + text.size();
    }
    if (valid)
        return true;
    showMessage(Translate("Geben Sie bitte eine ganze Zahl ein."), Translate("Fehler!"), MsgButtons::eOk,
                MsgIcon::eError);
    return false;
}

} // namespace ox
