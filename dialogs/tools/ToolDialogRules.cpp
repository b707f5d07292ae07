/*
 * Toolkit-free logic behind the tool dialogs. The time-code class edits an 11-character text in
 * place, where a blank first digit marks a field still being typed, and converts it to and from
 * milliseconds. The free functions check or clamp ranges, turn absolute split delays into offsets
 * between neighbours and back, and compute quick search shifts.
 */
#include "dialogs/tools/ToolDialogRules.h"

#include <cstdio>

namespace ox {

int CTimeCodeText::fieldLimit(int k) const
{
    switch (k) {
    case kHours: return m_hourLimit;
    case kMinutes:
    case kSeconds: return 59;
    default: return 99;
    }
}

// A separator counts to the field before it: positions 0 to 2 give field 0, and everything from 9
// on gives field 3.
int CTimeCodeText::fieldAt(int position)
{
    if (position < 3)
        return 0;
    if (position < 6)
        return 1;
    if (position < 9)
        return 2;
    return 3;
}

// Skips whatever is not a digit, so a half-typed " 7" reads as 7.
int CTimeCodeText::fieldValue(int k) const
{
    int value = 0;
    for (int i = 3 * k; i < 3 * k + 2; ++i)
        if (m_text[static_cast<size_t>(i)] >= '0' && m_text[static_cast<size_t>(i)] <= '9')
            value = value * 10 + (m_text[static_cast<size_t>(i)] - '0');
    return value;
}

// Needs a value from 0 to 99, since only the first two characters are copied; the callers stay
// within fieldLimit().
void CTimeCodeText::writeField(int k, int value)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.2d", value);
    m_text[static_cast<size_t>(3 * k)] = digits[0];
    m_text[static_cast<size_t>(3 * k + 1)] = digits[1];
}

void CTimeCodeText::fillBlanks()
{
    for (char& c : m_text)
        if (c == ' ')
            c = '0';
}

// The blanks are filled even when k is out of range and the current field stays.
void CTimeCodeText::selectField(int k)
{
    fillBlanks();
    if (k >= 0 && k < kFieldCount)
        m_current = k;
}

void CTimeCodeText::previousField()
{
    selectField(m_current == 0 ? kFieldCount - 1 : m_current - 1);
}

void CTimeCodeText::nextField()
{
    selectField(m_current + 1 >= kFieldCount ? 0 : m_current + 1);
}

// Nothing carries into the next field: minutes go from 59 to 00 and the hours stay. stepDown()
// likewise borrows nothing.
void CTimeCodeText::stepUp()
{
    const int n = fieldValue(m_current) + 1;
    writeField(m_current, n > fieldLimit(m_current) ? 0 : n);
}

void CTimeCodeText::stepDown()
{
    const int n = fieldValue(m_current) - 1;
    writeField(m_current, n < 0 ? fieldLimit(m_current) : n);
}

void CTimeCodeText::enterDigit(int digit)
{
    if (digit < 0 || digit > 9)
        return;
    const size_t t = static_cast<size_t>(3 * m_current);
    const char d = static_cast<char>('0' + digit);
    // The field is complete, so the digit starts it anew: "23" and 4 give " 4".
    if (m_text[t] != ' ') {
        m_text[t] = ' ';
        m_text[t + 1] = d;
        return;
    }
    // The first place is blank here, so the second holds the digit typed before.
    const int p = m_text[t + 1] - '0';
    bool keep = true;
    // The earlier digit moves up only if the result fits. In the hours, " 2" and 3 give "23", but
    // " 2" and 4 give " 4"; in the minutes, " 7" and 3 give " 3".
    switch (m_current) {
    case kHours: keep = p * 10 + digit <= m_hourLimit; break;
    case kMinutes:
    case kSeconds: keep = p < 6; break;
    default: break;
    }
    if (keep)
        m_text[t] = m_text[t + 1];
    m_text[t + 1] = d;
}

int32_t CTimeCodeText::valueMs()
{
    fillBlanks();
    // "01:02:03:04" gives 3723 * 1000 + 40 = 3723040. The largest text, "23:59:59:99", gives
    // 86399990 and fits 32 bits.
    return (fieldValue(2) + 60 * fieldValue(1) + 3600 * fieldValue(0)) * 1000 + 10 * fieldValue(3);
}

bool CTimeCodeText::setValueMs(int32_t ms)
{
    // Milliseconds below a hundredth are dropped: 3723045 shows as "01:02:03:04". A negative part
    // is refused by setFields4(), as with -5000, whose seconds come out as -5.
    const int32_t c = (ms - ms % 10) / 10;
    const int32_t s = c / 100;
    const int32_t m = s / 60;
    return setFields4((m / 60) % (m_hourLimit + 1), m % 60, s % 60, c % 100);
}

bool CTimeCodeText::setFields4(int32_t hours, int32_t minutes, int32_t seconds, int32_t hundredths)
{
    const int32_t values[kFieldCount] = {hours, minutes, seconds, hundredths};
    // All values are checked before the first is written, so a refusal cannot leave the text half
    // changed.
    for (int k = 0; k < kFieldCount; ++k)
        if (values[k] < 0 || values[k] > fieldLimit(k))
            return false;
    for (int k = 0; k < kFieldCount; ++k)
        writeField(k, values[k]);
    return true;
}

// Both ends count as inside.
TrackRangeCheck CheckTrackRange(int64_t timeMs, int64_t startMs, int64_t endMs)
{
    if (timeMs < startMs)
        return TrackRangeCheck::kBeforeStart;
    if (timeMs > endMs)
        return TrackRangeCheck::kAfterEnd;
    return TrackRangeCheck::kInside;
}

int64_t ClampPictureNumber(int64_t number, int64_t lowest, int64_t highest)
{
    if (number < lowest)
        number = lowest;
    // Checked last, so the highest number wins if the limits are crossed.
    if (number > highest)
        number = highest;
    return number;
}

SyncOffsets OffsetsFromDelays(const std::array<int32_t, kSyncSplitCount>& syncIds,
                              const std::array<int32_t, kSyncSplitCount>& delaysMs)
{
    SyncOffsets out;
    int32_t previous = 0;
    for (int i = 0; i < kSyncSplitCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        if (syncIds[at] == 0)
            continue;
        out.synced[at] = true;
        // The first synchronised split becomes the reference. Its own delay is ignored, so the
        // next offset is measured from 0.
        if (out.reference < 0) {
            out.reference = i;
            continue;
        }
        // Delays 0, 500 and 2000 give offsets 0, 500 and 1500. The 64-bit subtraction cannot
        // overflow.
        const int64_t offset = static_cast<int64_t>(delaysMs[at]) - previous;
        out.offsetMs[at] = offset < 0 ? 0 : static_cast<int32_t>(offset);
        previous = delaysMs[at];
    }
    return out;
}

// Offsets 0, 500 and 1500 give delays 0, 500 and 2000. A drop is not restored: delays 0, 500 and
// 300 come back as 0, 500 and 500. Sums above the 32-bit range are capped.
std::array<int32_t, kSyncSplitCount> DelaysFromOffsets(const SyncOffsets& offsets)
{
    std::array<int32_t, kSyncSplitCount> delays{};
    int64_t sum = 0;
    for (size_t i = 0; i < delays.size(); ++i)
        if (offsets.synced[i]) {
            if (static_cast<int>(i) != offsets.reference)
                sum += offsets.offsetMs[i];
            delays[i] = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
        }
    return delays;
}

void ApplyOffsetToAll(SyncOffsets& offsets, int32_t valueMs)
{
    // Without a reference the loop does not run.
    for (int i = offsets.reference + 1; offsets.reference >= 0 && i < kSyncSplitCount; ++i)
        if (offsets.synced[static_cast<size_t>(i)])
            offsets.offsetMs[static_cast<size_t>(i)] = valueMs;
}

void ResetOffsets(SyncOffsets& offsets)
{
    offsets.offsetMs.fill(0);
}

int64_t QuickSearchShiftSeconds(QuickSearchUnit unit, int32_t step, int32_t delta)
{
    // Indexed by the unit, so the order must match QuickSearchUnit. Five minutes with delta -1
    // give -(5 * -1 * 60) = 300 seconds.
    static constexpr int64_t kUnitSeconds[] = {86400, 3600, 60, 1};
    return -(static_cast<int64_t>(step) * delta * kUnitSeconds[static_cast<int>(unit)]);
}

} // namespace ox
