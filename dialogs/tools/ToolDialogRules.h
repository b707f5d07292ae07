// The rules of the small tool dialogs, free of the toolkit: the time-code
// text edited field by field, the track-range check of the date and time
// dialog, the offsets of synchronised splits, and the quick search steps.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ox {

// "hh:mm:ss:hs": field k occupies characters 3k and 3k + 1; a field being
// typed starts with a blank.
class CTimeCodeText {
public:
    // The fields, in order.
    enum Field : int { kHours = 0, kMinutes = 1, kSeconds = 2, kHundredths = 3 };
    static constexpr int kFieldCount = kHundredths + 1;

    const std::string& text() const { return m_text; }
    int currentField() const { return m_current; }
    // Highest value of field k (hours: the hour limit).
    int fieldLimit(int k) const;

    // Blanks become '0', then field k is current.
    void selectField(int k);
    void previousField();
    void nextField();
    // The current field by one; past its limit it wraps.
    void stepUp();
    void stepDown();
    // A digit typed into the current field; the field never changes.
    void enterDigit(int digit);
    void fillBlanks();

    // Fills blanks first.
    int32_t valueMs();
    // Splits the value (a full day wraps to hour 0); true when shown.
    bool setValueMs(int32_t ms);
    // False, with the text unchanged, when a field is outside its limits.
    bool setFields4(int32_t hours, int32_t minutes, int32_t seconds, int32_t hundredths);
    // The field under a text position.
    static int fieldAt(int position);

private:
    int fieldValue(int k) const;
    void writeField(int k, int value);

    std::string m_text = "00:00:00:00";
    int m_current = 0;
    uint16_t m_hourLimit = 23;
};

// Where a chosen time lies against a track.
enum class TrackRangeCheck { kInside, kBeforeStart, kAfterEnd };
TrackRangeCheck CheckTrackRange(int64_t timeMs, int64_t startMs, int64_t endMs);
// Raised to the lowest, then lowered to the highest picture number.
int64_t ClampPictureNumber(int64_t number, int64_t lowest, int64_t highest);

constexpr int kSyncSplitCount = 32;

// Offsets of the synchronised splits: each one's offset from the previous
// synchronised split; the first synchronised split is the reference.
struct SyncOffsets {
    std::array<int32_t, kSyncSplitCount> offsetMs{};
    std::array<bool, kSyncSplitCount> synced{};
    int reference = -1;
};
// From each split's DecomSyncID and DecomSyncDelay; a delay below the
// previous one gives offset 0.
SyncOffsets OffsetsFromDelays(const std::array<int32_t, kSyncSplitCount>& syncIds,
                              const std::array<int32_t, kSyncSplitCount>& delaysMs);
// Each synchronised split's delay: the sum of the offsets up to its own
// (the reference gets 0). Unsynchronised splits keep 0.
std::array<int32_t, kSyncSplitCount> DelaysFromOffsets(const SyncOffsets& offsets);
// Every synchronised split after the reference gets the value.
void ApplyOffsetToAll(SyncOffsets& offsets, int32_t valueMs);
void ResetOffsets(SyncOffsets& offsets);

// Units of the quick search spins.
enum class QuickSearchUnit { kDay, kHour, kMinute, kSecond };
// Seconds a spin change moves the splits: a proposed change of -1 (up)
// moves forward by one step of the unit.
int64_t QuickSearchShiftSeconds(QuickSearchUnit unit, int32_t step, int32_t delta);

} // namespace ox
