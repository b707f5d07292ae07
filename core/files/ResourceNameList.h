// The names of all resources of one type in the program's resource table,
// and the data of each. A name registered as "#<id>" comes back as the number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

// A resource name or type: a number below 0xFFFF or a text.
struct ResourceName {
    int id = -1; // -1 when the name is a text
    std::string text;

    bool isId() const { return id >= 0; }
    bool operator==(const ResourceName&) const = default;
};

class CResourceNameList {
public:
    CResourceNameList() = default;
    virtual ~CResourceNameList() = default;

    // Forgets the previous list, keeps the type and lists its resources.
    // False when the type has none (the list is then empty).
    bool enumerate(std::string_view type);
    bool enumerate(int typeId);

    size_t count() const { return m_names.size(); }
    // The entry at index (below count()).
    const ResourceName& name(size_t index) const { return m_names.at(index); }
    // The data of the entry at index, or an empty span when it is gone or
    // the index is out of range.
    std::span<const uint8_t> load(size_t index) const;
    void clear();

    const ResourceName& type() const { return m_type; }

private:
    bool fill();

    ResourceName m_type;
    std::vector<ResourceName> m_names;
};

// Whether a number field's text is a whole number that fits in 32 bits (an
// optional sign, then digits). Otherwise shows "Geben Sie bitte eine ganze
// Zahl ein." with the error icon and returns false after the box is closed.
bool CheckIntegerInput(std::string_view text);

} // namespace ox
