// Command codes the user interface writes into a split's Command key, and
// that the split communication carries out.
#pragma once

#include <cstdint>

namespace moxial {

enum SplitCommand : int32_t {
    eCmdStop = 0,
    eCmdTrackBegin = 1,
    eCmdFastPlay = 2,            // fast reverse, with FastPlayMultiplicator
    eCmdPlayReverse = 3,         // continuous reverse play, one picture a step
    eCmdPictureBack = 4,
    eCmdPictureForward = 5,
    eCmdPlayForward = 6,         // continuous forward play, one picture a step
    eCmdFastPlay7 = 7,           // fast forward, with FastPlayMultiplicator
    eCmdTrackEnd = 8,
    eCmdSetFilterIdentifier = 9,
    eCmdFilterRecord = 10,
    eCmdGoToTime = 11,
    eCmdGoToTimeFields = 12,     // also delivers the field partner
    eCmdGoToPosition = 13,
    eCmdGoToPosition14 = 14,
    eCmdFilterSearch = 15,
    eCmdPictureTimes = 16,       // first and last picture times; the stream restart
    eCmdNextChange = 17,
    eCmdPreviousChange = 18,
    eCmdNeighbourSearch = 19,
    eCmdShowPicture = 20,        // TimePosition, TrackPosPhys and FrameOffset
    eCmdGoToPosition21 = 21,
    eCmdGoToPositionForward = 22,
    eCmdGoToPositionBack = 23,
    eCmdPlayStream = 24,         // the recorder's stream forward (fast forward)
    eCmdPlayStreamBackward = 25, // the recorder's stream backward (fast backward)
    eCmdTimeRange = 26,
    eCmdMonitor = 27,
    eCmdSetRecorderTime = 29,
    eCmdSourcePath = 30,
    eCmdSourceAndTarget = 31,
    eCmdRestart = 32,
    eCmdTrackActivate = 34,
    eCmdDeleteTrack = 35,
    eCmdPassword = 36,
    eCmdEnableRecording = 37,
    eCmdRelay = 40,
    eCmdSerialData = 42,
    eCmdSetAddress = 51,
    eCmdDirectRead = 52,
    eCmdInvalidate = 53,
    eCmdSetPrivateAddress = 56,
    eCmdPictureInfoSearch = 58,  // a search (code 10) over the picture information
    eCmdRefreshPosition = 60,    // forwarded, then the position asked for again
    eCmdCancel = 61,
    eCmdNavigationReset = 62,
    eCmdResultListNavigation = 63,
    eCmdSerialDevice = 69,       // 69, 74 and 80: the serial-device tail alone
    eCmdPanTiltZoom = 70,
    eCmdUtcValue = 71,           // 71 to 73, 75 to 78 and 81: a UTC value
    eCmdUtcValue72 = 72,
    eCmdUtcValue73 = 73,
    eCmdSerialDevice74 = 74,
    eCmdUtcValue75 = 75,
    eCmdUtcValue76 = 76,
    eCmdUtcValue77 = 77,
    eCmdUtcValue78 = 78,
    eCmdUtcData = 79,
    eCmdSerialDevice80 = 80,
    eCmdUtcValue81 = 81,
    eCmdRepositionTimes = 82,    // reposition carrying times
    eCmdSerialClose = 83,
    eCmdSerialOpen = 84,
    eCmdPictureByValue = 85,     // the picture the record's value names
};

}  // namespace moxial
