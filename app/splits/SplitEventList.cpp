/*
 * Turns picture records into a list of event entries, newest first, that follows playback in both
 * directions. update() takes the records that the playback time has reached off the picture list,
 * has ReadEventTexts() pull the texts out of each one's parameter area, trims the list to a number
 * of text lines and then sets the marks. Direction and selected time carry over from one update to
 * the next, so the result depends on the order of the calls.
 */
#include "app/splits/SplitEventList.h"

#include <algorithm>
#include <cstring>

#include "protocol/ParamList.h"

namespace ox {

void ReadEventTexts(const uint8_t* area, size_t sizeBytes, std::vector<std::string>& texts, std::vector<int32_t>& tags)
{
    CParamList outer;
    if (!area || !outer.attach(area, sizeBytes))
        return;
    do {
        // In a do-while loop, continue jumps to the condition, so a skipped item still advances
        // through next().
        if (outer.getTag() != kEventTextTag || outer.getItemLength() == 0)
            continue;
        CParamList inner;
        if (!inner.attach(outer.getItemData(), outer.getItemLength()))
            continue;
        do {
            const uint16_t tag = inner.getTag();
            if (tag >= kEventTextTagLimit)
                continue;
            const uint8_t* data = inner.getItemData();
            const size_t length = inner.getItemLength();
            // The search stops at the item's end: the bytes "ab", NUL, "cd" give length 2, while
            // five letters without a NUL give 5.
            const void* nul = data ? std::memchr(data, 0, length) : nullptr;
            const size_t textLength = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length;
            texts.emplace_back(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const uint8_t*>("")),
                               textLength);
            tags.push_back(tag);
        } while (inner.next());
    } while (outer.next());
}

void CSplitEventList::clear()
{
    m_entries.clear();
}

int32_t CSplitEventList::countTexts() const
{
    int32_t n = 0;
    for (const SplitEventEntry& e : m_entries)
        n += static_cast<int32_t>(e.texts.size());
    return n;
}

void CSplitEventList::update(std::vector<PictureListEntry>& pictures, int64_t timeMs, uint8_t direction,
                             bool listReset, int32_t maxLines)
{
    if (listReset) {
        pictures.clear();
        m_entries.clear();
    }
    const bool backward = direction != 0;
    // A change of direction drops the records on the far side of the picture.
    if (!pictures.empty() && direction != m_direction) {
        // A record at exactly timeMs survives in both directions and is taken below.
        pictures.erase(std::remove_if(pictures.begin(), pictures.end(),
                                      [&](const PictureListEntry& p) {
                                          return backward ? p.timeMs > timeMs : p.timeMs < timeMs;
                                      }),
                       pictures.end());
    }
    m_direction = direction;
    auto take = [&](const PictureListEntry& record) {
        // The time identifies an entry; a record met again is consumed without adding a second
        // row.
        const bool known = std::any_of(m_entries.begin(), m_entries.end(),
                                       [&](const SplitEventEntry& e) { return e.time == record.timeMs; });
        if (known)
            return;
        SplitEventEntry entry;
        entry.time = record.timeMs;
        ReadEventTexts(record.parameters, sizeof(record.parameters), entry.texts, entry.tags);
        if (entry.texts.empty())
            return;
        m_selectedTime = entry.time;
        if (backward)
            m_entries.push_back(std::move(entry));
        else
            m_entries.insert(m_entries.begin(), std::move(entry));
        // The limit counts texts, not entries, and whole entries go from the end opposite the new
        // one. With maxLines 5 and entries of 2 and 3 texts, a forward entry of 2 makes 7, so the
        // last entry goes and 4 remain.
        while (countTexts() > maxLines && !m_entries.empty()) {
            if (backward)
                m_entries.erase(m_entries.begin());
            else
                m_entries.pop_back();
        }
    };
    if (!backward) {
        while (!pictures.empty() && pictures.front().timeMs <= timeMs) {
            // Copied first, because the erase would invalidate a reference into the vector. Both
            // loops rely on records in ascending time.
            const PictureListEntry record = pictures.front();
            pictures.erase(pictures.begin());
            take(record);
        }
    } else {
        while (!pictures.empty() && pictures.back().timeMs >= timeMs) {
            const PictureListEntry record = pictures.back();
            pictures.pop_back();
            take(record);
        }
    }
    // A duplicate returns early from take() without being selected, so an entry at exactly the
    // current time is selected here.
    for (const SplitEventEntry& e : m_entries)
        if (e.time == timeMs)
            m_selectedTime = timeMs;
    // One entry at most gets the mark for the selected time; if that entry is no longer in the
    // list, all are marked.
    bool found = false;
    for (SplitEventEntry& e : m_entries) {
        e.marked = 0;
        if (!found && e.time == m_selectedTime) {
            e.marked = 1;
            found = true;
        }
    }
    if (!found)
        for (SplitEventEntry& e : m_entries)
            e.marked = 1;
}

} // namespace ox
