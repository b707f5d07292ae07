// Command codes the user interface writes into a split's Command key, and
// that the split communication carries out.
#pragma once

#include <cstdint>

namespace moxial {

enum SplitCommand : int32_t {
    eCmdStop = 0,
    eCmdTrackBegin = 1,
    eCmdFastPlay = 2,            // with FastPlayMultiplicator
    eCmdPictureBack = 4,
    eCmdPictureForward = 5,
    eCmdFastPlay7 = 7,           // with FastPlayMultiplicator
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
    eCmdPlayStream = 24,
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
    eCmdSerialClose = 83,
    eCmdSerialOpen = 84,
};

}  // namespace moxial
