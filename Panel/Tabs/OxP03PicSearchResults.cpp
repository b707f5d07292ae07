/*
 * Reads the recorder's answer to a picture search from nested tagged lists into three parallel
 * arrays, one entry per result. Start resets everything for a new search, and ProcessResultPart is
 * then called for each part, carrying m_last, m_total and m_progress over from one part to the
 * next. The same index in the three arrays belongs to one result, so entries are added through
 * add() alone.
 */
#include "Panel/Tabs/OxP03PicSearchResults.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/data/TimeStamp.h"
#include "protocol/ParamList.h"

namespace ox {

namespace {

constexpr uint16_t kTagList = 2020;
constexpr uint16_t kTagStatus = 2143;
constexpr uint16_t kTagValue64 = 2183;
constexpr uint16_t kKindEnd = 3;
constexpr uint16_t kKindToCome = 4;
constexpr uint16_t kKindPosition = 1;
constexpr uint16_t kKindTime = 2;
constexpr uint16_t kKindFrameOffset = 4;

uint16_t u16At(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int32_t i32At(const uint8_t* p)
{
    // The bytes are gathered in an unsigned value, highest first, because shifting into the sign
    // bit of a signed one is a trap in older language rules.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int32_t>(v);
}

int64_t i64At(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// The kind and the value of a status (4-byte value) or 64-bit item; false
// when the data is too short for both.
bool kindAndValue(const CParamList& list, size_t valueBytes, uint16_t& kind, const uint8_t*& value)
{
    const uint8_t* data = list.getItemData();
    // A status item needs at least 6 bytes and a 64-bit item 10. On failure kind and value are
    // left untouched.
    if (!data || list.getItemLength() < 2 + valueBytes)
        return false;
    kind = u16At(data);
    value = data + 2;
    return true;
}

} // namespace

void CPicSearchResults::Start()
{
    m_times.clear();
    m_positions.clear();
    m_offsets.clear();
    // clear() keeps the vectors' memory, so the room reported by Capacity() is counted separately
    // and goes back to 100 here.
    m_capacity = kGrowth;
    m_times.reserve(m_capacity);
    m_positions.reserve(m_capacity);
    m_offsets.reserve(m_capacity);
    m_last = {};
    m_total = -1;
    m_progress = 0;
}

void CPicSearchResults::add(const PicSearchResult& r)
{
    // The arrays grow in step: the 101st result raises the capacity from 100 to 200 in all three.
    if (m_times.size() == m_capacity) {
        m_capacity += kGrowth;
        m_times.reserve(m_capacity);
        m_positions.reserve(m_capacity);
        m_offsets.reserve(m_capacity);
    }
    m_times.push_back(r.timeMs);
    m_positions.push_back(r.physical);
    m_offsets.push_back(r.frameOffset);
}

PicSearchPartFacts CPicSearchResults::ProcessResultPart(const uint8_t* data, size_t size)
{
    PicSearchPartFacts facts;
    // A capacity of 0 means Start has not run yet, so the first part can arrive without it.
    if (m_capacity == 0)
        Start();
    CParamList outer;
    if (!data || !outer.attach(data, size))
        return facts;
    do {
        // In a do-while loop continue jumps to the condition, so a skipped item still advances to
        // the next one.
        if (outer.getTag() != kTagList)
            continue;
        CParamList middle;
        if (!middle.attach(outer.getItemData(), outer.getItemLength()))
            continue;
        do {
            uint16_t kind = 0;
            const uint8_t* value = nullptr;
            if (middle.getTag() == kTagStatus) {
                if (!kindAndValue(middle, 4, kind, value))
                    continue;
                facts.readable = true;
                if (kind == kKindEnd) {
                    facts.ended = true;
                    facts.endValue = i32At(value);
                } else if (kind == kKindToCome) {
                    facts.toCome = i32At(value);
                    facts.toComeKnown = true;
                    // The first count becomes the total and leaves the progress alone. If 40 is
                    // followed by 25, the progress is 15; a later count above the total makes it
                    // negative. The subtraction is done in 64 bits so that extreme values are
                    // limited instead of overflowing.
                    if (m_total == -1)
                        m_total = facts.toCome;
                    else
                        m_progress = static_cast<int32_t>(std::clamp<int64_t>(
                            int64_t{m_total} - facts.toCome, INT32_MIN, INT32_MAX));
                }
            } else if (middle.getTag() == kTagList) {
                CParamList inner;
                // Starting from the previous result supplies a missing position or time; only the
                // frame offset starts again at 0.
                PicSearchResult r = m_last;
                r.frameOffset = 0;
                if (inner.attach(middle.getItemData(), middle.getItemLength())) {
                    do {
                        if (inner.getTag() == kTagValue64 && kindAndValue(inner, 8, kind, value)) {
                            if (kind == kKindPosition)
                                r.physical = i64At(value);
                            else if (kind == kKindTime)
                                r.timeMs = i64At(value);
                        } else if (inner.getTag() == kTagStatus && kindAndValue(inner, 4, kind, value) &&
                                   kind == kKindFrameOffset) {
                            r.frameOffset = i32At(value);
                        }
                    } while (inner.next());
                }
                // This is reached even if the inner list could not be attached; the entry then
                // repeats the previous position and time.
                facts.readable = true;
                add(r);
                m_last = r;
                ++facts.added;
            }
        } while (middle.next());
    } while (outer.next());
    return facts;
}

int CPicSearchResults::SelectForReference(int64_t referenceMs) const
{
    if (m_times.empty())
        return -1;
    int chosen = 0;
    // The scan runs to the end because the rows need not be sorted: with times 10, 30, 20 and a
    // reference of 25 it picks row 2.
    for (size_t i = 0; i < m_times.size(); ++i)
        if (m_times[i] <= referenceMs)
            chosen = static_cast<int>(i);
    return chosen;
}

std::string CPicSearchResults::RowText(const PicSearchResult& result)
{
    // Any 64-bit value may come: the text shows it within 1601 to 9999.
    constexpr int64_t kLast9999 = 253402300799999LL; // 31.12.9999 23:59:59.999 after 1970
    // Limiting comes before the offset is added, so the sum cannot overflow and its smallest value
    // is 0.
    const int64_t ms = std::clamp<int64_t>(result.timeMs, -kEpochOffsetMs, kLast9999);
    const CTimeStamp stamp(ms + kEpochOffsetMs);
    return std::string(stamp.formatTime(true).c_str()) + " " + stamp.formatDate(0).c_str();
}

} // namespace ox
