// The numbers of the split commands and picture modes are written into
// settings files and travel between the program's parts: each name keeps
// its number.
#include <gtest/gtest.h>

#include <set>

#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"

namespace code_numbers_test {

using namespace moxial;

// One row of a table: the enumerator's spelling for failure messages, the value the header gives
// it now, and the number it is pinned to. Value and number are kept apart so that a shifted
// enumerator shows up as a mismatch between the two.
struct Code {
    const char* name;
    int32_t value;
    int32_t number;
};

// The argument is used twice: #name turns it into text before any expansion, and the plain name
// yields its value. A failure can therefore print the enumerator itself, as in "eCmdStop", without
// a second list of strings that could drift from the first.
#define CODE(name, number) Code{#name, name, number}

// Every name must be listed here with its number, and no two names share one.
void expectTable(const Code* begin, const Code* end, size_t count)
{
    // The count is passed in by hand, so dropping a row fails even when the remaining rows all
    // match. EXPECT rather than ASSERT lets the rows be checked after a wrong count.
    EXPECT_EQ(static_cast<size_t>(end - begin), count);
    std::set<int32_t> numbers;
    for (const Code* c = begin; c != end; ++c) {
        EXPECT_EQ(c->value, c->number) << c->name;
        // insert().second is false when the value is already in the set. If two names both had the
        // value 14, the later row would be reported here, even if its written number had been
        // changed to 14 as well.
        EXPECT_TRUE(numbers.insert(c->value).second) << c->name << " shares its number";
    }
}

// Inserting an enumerator in the middle of an implicitly numbered enum would move the ones behind
// it, and each moved row would then fail by name. A new command needs its own row, an unused
// number and a count raised by one.
TEST(CodeNumbers, SplitCommands)
{
    const Code table[] = {
        CODE(eCmdStop, 0), CODE(eCmdTrackBegin, 1), CODE(eCmdFastPlay, 2), CODE(eCmdPlayReverse, 3),
        CODE(eCmdPictureBack, 4), CODE(eCmdPictureForward, 5), CODE(eCmdPlayForward, 6), CODE(eCmdFastPlayForward, 7),
        CODE(eCmdTrackEnd, 8), CODE(eCmdSetFilterIdentifier, 9), CODE(eCmdFilterRecord, 10),
        CODE(eCmdGoToTime, 11), CODE(eCmdGoToTimeFields, 12), CODE(eCmdGoToPosition, 13),
        CODE(eCmdGoToPosition14, 14), CODE(eCmdFilterSearch, 15), CODE(eCmdPictureTimes, 16),
        CODE(eCmdNextChange, 17), CODE(eCmdPreviousChange, 18), CODE(eCmdNeighbourSearch, 19),
        CODE(eCmdShowPicture, 20), CODE(eCmdGoToPosition21, 21), CODE(eCmdGoToPositionForward, 22),
        CODE(eCmdGoToPositionBack, 23), CODE(eCmdPlayStream, 24), CODE(eCmdPlayStreamBackward, 25),
        CODE(eCmdTimeRange, 26), CODE(eCmdMonitor, 27), CODE(eCmdReadClock, 28), CODE(eCmdSetRecorderTime, 29),
        CODE(eCmdSourcePath, 30), CODE(eCmdSourceAndTarget, 31), CODE(eCmdRestart, 32), CODE(eCmdTrackState, 33),
        CODE(eCmdTrackActivate, 34), CODE(eCmdDeleteTrack, 35), CODE(eCmdPassword, 36),
        CODE(eCmdEnableRecording, 37), CODE(eCmdRelayCycle, 38), CODE(eCmdDeviceRestart, 39), CODE(eCmdRelay, 40),
        CODE(eCmdTrackList, 41), CODE(eCmdSerialData, 42), CODE(eCmdCameraRequest, 43), CODE(eCmdSensorPort, 44),
        CODE(eCmdDeviceTransfer, 45), CODE(eCmdEventList, 46), CODE(eCmdKey, 47), CODE(eCmdCodeValue, 48),
        CODE(eCmdSequencerEntry, 49), CODE(eCmdValue, 50), CODE(eCmdSetAddress, 51), CODE(eCmdDirectRead, 52),
        CODE(eCmdSeries, 53), CODE(eCmdTourRest, 54), CODE(eCmdTourEnd, 55), CODE(eCmdSetPrivateAddress, 56),
        CODE(eCmdKeepAlive, 57), CODE(eCmdPictureInfoSearch, 58), CODE(eCmdRefreshPosition, 60),
        CODE(eCmdCancel, 61), CODE(eCmdNavigationReset, 62), CODE(eCmdResultListNavigation, 63),
        CODE(eCmdWheelBack, 64), CODE(eCmdWheelForward, 65), CODE(eCmdStreamStopSerial, 66),
        CODE(eCmdStreamStopPending, 67), CODE(eCmdStreamStop, 68), CODE(eCmdSerialDevice, 69),
        CODE(eCmdPanTiltZoom, 70), CODE(eCmdUtcValue, 71), CODE(eCmdDigitalZoom, 72), CODE(eCmdMenuValue, 73),
        CODE(eCmdSerialDevice74, 74), CODE(eCmdDigitalZoomStep1, 75), CODE(eCmdDigitalZoomStep2, 76),
        CODE(eCmdCameraAddress, 77), CODE(eCmdUtcValue78, 78), CODE(eCmdUtcData, 79),
        CODE(eCmdStoreMenu, 80), CODE(eCmdUtcValue81, 81), CODE(eCmdRepositionTimes, 82),
        CODE(eCmdSerialClose, 83), CODE(eCmdSerialOpen, 84), CODE(eCmdPictureByValue, 85),
    };
    // Codes 0 to 85 but 59.
    expectTable(std::begin(table), std::end(table), 85);
}

// These numbers run from 0 to 5 without a gap, so the count is the highest number plus one.
TEST(CodeNumbers, SeriesKinds)
{
    const Code table[] = {
        CODE(eSeriesPictures, 0), CODE(eSeriesAfterFirst, 1), CODE(eSeriesUntil, 2),
        CODE(eSeriesBackupEnd, 3), CODE(eSeriesCancel, 4),    CODE(eSeriesLoggedIn, 5),
    };
    expectTable(std::begin(table), std::end(table), 6);
}

// The modes are numbered separately from the commands: 0 to 11 without a gap, hence a count of 12.
// Uniqueness is checked within one table, so a mode may share its number with a command.
TEST(CodeNumbers, PictureModes)
{
    const Code table[] = {
        CODE(ePictureModeNone, 0),          CODE(ePictureModeFrame, 1),
        CODE(ePictureModeSingle, 2),        CODE(ePictureModeStepForward, 3),
        CODE(ePictureModeStepBackward, 4),  CODE(ePictureModeErrorInformation, 5),
        CODE(ePictureModeGraphicsDrawn, 6), CODE(ePictureModeGraphicsAnnounce, 7),
        CODE(ePictureModeLiveFrame, 8),     CODE(ePictureModeStream, 9),
        CODE(ePictureModeLiveStream, 10),   CODE(ePictureModeSession, 11),
    };
    expectTable(std::begin(table), std::end(table), 12);
}

#undef CODE

} // namespace code_numbers_test
