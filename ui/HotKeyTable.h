// CHotKeyTable: the program's keyboard shortcuts: 103 commands in seven
// groups, each of which can be bound to one key with Shift, Ctrl and Alt;
// the bindings are kept in Programm/HotKeyArray as 12-byte records (u16 key,
// u16 modifiers, i32 command, i32 group, little-endian). Texts are German
// and translated on output. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ox {

// The groups of the hot-key table.
enum HotKeyGroup : int32_t {
    kHotKeyProgram = 0,
    kHotKeyAction = 1,
    kHotKeyRecorder = 2,
    kHotKeyMainPanel = 3,
    kHotKeyCamera = 4,
    kHotKeyBackup = 5,
    kHotKeySplit = 6,
};

class CHotKeyTable {
public:
    static constexpr int kEntryCount = 103;
    static constexpr int kGroupCount = 7;
    static constexpr int kRecordBytes = 12;
    // Modifier bits.
    static constexpr uint16_t kShift = 1;
    static constexpr uint16_t kCtrl = 2;
    static constexpr uint16_t kAlt = 4;

    struct Entry {
        uint16_t key = 0; // virtual key code; 0 not bound
        uint16_t modifiers = 0;
        int32_t command = 0;
        int32_t group = 0;
        const char* name = "";
        const char* keyword = "";
    };

    // Every entry unbound.
    CHotKeyTable();
    // The table of the program.
    static CHotKeyTable& instance();

    int GetGroupCount() const { return kGroupCount; }
    std::string GetGroupName(int group) const;
    int CountInGroup(int group) const;
    std::string GetNameInGroup(int n, int group) const;
    int32_t GetCommandInGroup(int n, int group) const;
    // Binds the first entry of the group with the command; false when none.
    bool SetKey(int32_t group, int32_t command, uint16_t key, uint16_t modifiers);
    bool IsKeyTaken(uint16_t modifiers, uint16_t key) const;
    static std::string GetModifierText(uint16_t modifiers);
    static std::string GetKeyText(uint16_t key);
    std::string GetHotKeyText(int32_t group, int32_t command) const;
    // Applies the records of Programm/HotKeyArray (a remainder of less than
    // a record is ignored); true.
    bool Load();
    // Writes the 103 entries as records, in table order.
    void Save() const;
    // The first entry with the key and modifiers.
    bool Find(uint16_t key, uint16_t modifiers, int32_t& group, int32_t& command) const;
    // The first entry whose keyword equals the text, ignoring case.
    bool FindByKeyword(const std::string& keyword, int32_t& group, int32_t& command) const;

    // The names the hot-key configuration page uses.
    void Store() const { Save(); }
    bool SetCombination(int32_t group, int32_t command, uint16_t key, uint16_t modifiers)
    {
        return SetKey(group, command, key, modifiers);
    }
    bool IsCombinationUsed(uint16_t modifiers, uint16_t key) const { return IsKeyTaken(modifiers, key); }
    std::string GetCombinationText(int32_t group, int32_t command) const { return GetHotKeyText(group, command); }

    const Entry& entry(int index) const { return m_entries[index]; }

private:
    Entry m_entries[kEntryCount];
};

} // namespace ox
