// The result list of a picture search without a window: the recorder's
// answer arrives as parts (tagged lists: 2020 -> 2143 status items and 2020
// results -> 2183 position and time, 2143 frame offset); each part is read
// into the three result arrays, which grow by 100 entries at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ox {

struct PicSearchResult {
    int64_t timeMs = 0;   // ms since 1970-01-01 UTC, as the recorder sends it
    int64_t physical = 0; // physical track position
    int32_t frameOffset = 0;
};

// What one part said besides its results.
struct PicSearchPartFacts {
    bool readable = false; // at least one item could be read
    bool ended = false;    // an end report (kind 3) came
    int32_t endValue = 0;  // nonzero: the search is finished
    bool toComeKnown = false;
    int32_t toCome = 0;    // results still to come (kind 4)
    size_t added = 0;      // results added by the part
};

class CPicSearchResults {
public:
    static constexpr size_t kGrowth = 100;
    // Milliseconds from 1601 to 1970: a result time plus this is a time
    // stamp's value.
    static constexpr int64_t kEpochOffsetMs = 11644473600000LL;

    // A new search: room for 100, no result, total unknown, progress 0.
    void Start();
    // Reads one part. An item is read only when its data holds the kind and
    // the whole value; other items and tags are skipped. A result without a
    // position or time keeps the previous result's; without a frame offset
    // it has 0.
    PicSearchPartFacts ProcessResultPart(const uint8_t* data, size_t size);

    size_t Count() const { return m_times.size(); }
    size_t Capacity() const { return m_capacity; }
    PicSearchResult At(size_t i) const { return {m_times[i], m_positions[i], m_offsets[i]}; }
    // The first "still to come" count of the search, -1 before it.
    int32_t Total() const { return m_total; }
    int32_t Progress() const { return m_progress; }
    // The last row whose time is not later than the reference (ms since
    // 1970), the first row when all are later, -1 without rows.
    int SelectForReference(int64_t referenceMs) const;
    // "<local time with ms> <local date>" of the result; a time outside the
    // years 1601 to 9999 is shown at the nearer end.
    static std::string RowText(const PicSearchResult& result);

private:
    void add(const PicSearchResult& r);

    std::vector<int64_t> m_times;
    std::vector<int64_t> m_positions;
    std::vector<int32_t> m_offsets;
    size_t m_capacity = 0;
    PicSearchResult m_last;
    int32_t m_total = -1;
    int32_t m_progress = 0;
};

} // namespace ox
