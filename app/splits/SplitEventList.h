// The split's event list: the rows the main frame's side list shows, taken
// from the picture list that the stream decoder fills, in play order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/picture/PictureOutput.h"

namespace ox {

struct SplitEventEntry {
    int64_t time = 0; // ms, the picture list's unit
    uint8_t marked = 0;
    std::vector<std::string> texts; // one text line each
    std::vector<int32_t> tags;      // one per text
};

// The tag of the item whose nested items carry the event texts.
constexpr uint16_t kEventTextTag = 2130;
// Nested items below this tag are texts.
constexpr uint16_t kEventTextTagLimit = 10000;

// Texts and tags of a record's tagged parameter list; a text ends at its NUL
// or at its item's end.
void ReadEventTexts(const uint8_t* area, size_t sizeBytes, std::vector<std::string>& texts, std::vector<int32_t>& tags);

// The list and its bookkeeping between updates.
class CSplitEventList {
public:
    // Consumes the picture list's records up to the picture at timeMs in the
    // given direction (0 forward, 1 backward); listReset empties both lists
    // first. The caller holds the picture output's lock.
    void update(std::vector<PictureListEntry>& pictures, int64_t timeMs, uint8_t direction, bool listReset,
                int32_t maxLines);
    void clear();
    int32_t countTexts() const;
    const std::vector<SplitEventEntry>& entries() const { return m_entries; }
    int64_t selectedTime() const { return m_selectedTime; }

private:
    std::vector<SplitEventEntry> m_entries;
    uint8_t m_direction = 0;
    int64_t m_selectedTime = 0;
};

} // namespace ox
