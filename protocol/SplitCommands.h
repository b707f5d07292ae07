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
    eCmdFastPlayForward = 7,     // fast forward, with FastPlayMultiplicator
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
    eCmdReadClock = 28,          // the recorder's clock into MoxialData/KestTime
    eCmdSetRecorderTime = 29,
    eCmdSourcePath = 30,
    eCmdSourceAndTarget = 31,
    eCmdRestart = 32,
    eCmdTrackState = 33,         // asks the recorder for a track's state
    eCmdTrackActivate = 34,
    eCmdDeleteTrack = 35,        // answered through MoxialData/TrackDeleteResult
    eCmdPassword = 36,
    eCmdEnableRecording = 37,
    eCmdRelayCycle = 38,         // only to recorders that cycle relays
    eCmdDeviceRestart = 39,
    eCmdRelay = 40,
    eCmdTrackList = 41,          // the recorder entry's TrackList anew
    eCmdSerialData = 42,
    eCmdCameraRequest = 43,
    eCmdSensorPort = 44,         // the sensor configuration travels in the block
    eCmdDeviceTransfer = 45,     // a transfer of the device behind the recorder
    eCmdEventList = 46,          // the open track's event list
    eCmdKey = 47,
    eCmdCodeValue = 48,          // the code as the top byte above word 6
    eCmdSequencerEntry = 49,     // the entry's text travels in the block
    eCmdValue = 50,
    eCmdSetAddress = 51,
    eCmdDirectRead = 52,
    eCmdSeries = 53,             // MoxialData/InvalidateMode its kind, InvalidateCnt its limit
    eCmdTourRest = 54,           // a stopped split reports its stop on this command
    eCmdTourEnd = 55,
    eCmdSetPrivateAddress = 56,
    eCmdKeepAlive = 57,
    eCmdPictureInfoSearch = 58,  // a search (code 10) over the picture information
    eCmdRefreshPosition = 60,    // forwarded, then the position asked for again
    eCmdCancel = 61,
    eCmdNavigationReset = 62,
    eCmdResultListNavigation = 63,
    eCmdWheelBack = 64,          // a picture back; a run of them goes out as one
    eCmdWheelForward = 65,       // a picture forward; a run of them goes out as one
    eCmdStreamStopSerial = 66,   // 66 to 68 stop the stream; 66 also resets the serial channel
                                 // (a dome's control starts anew);
    eCmdStreamStopPending = 67,  // 67 the pending serial answers (a dome's control ends)
    eCmdStreamStop = 68,         // also the camera control's direct command
    eCmdSerialDevice = 69,       // 69, 74 and 80: the serial-device tail alone; 69 the camera control
    eCmdPanTiltZoom = 70,        // Velkor/Pan, Tilt and Zoom to the dome; it opens the dome's menu
    eCmdUtcValue = 71,           // 71 to 73, 75 to 78 and 81: a UTC value; 71 opens (6) or closes (7) the menu
    eCmdDigitalZoom = 72,        // the dome's digital zoom on (1) or off (0)
    eCmdMenuValue = 73,          // a value to the dome's menu
    eCmdSerialDevice74 = 74,
    eCmdDigitalZoomStep1 = 75,   // 75 and 76: the steps that switch the digital zoom
    eCmdDigitalZoomStep2 = 76,
    eCmdCameraAddress = 77,      // a UTC value that also addresses the camera for pan and tilt;
                                 // 120 selects the menu entry and lets pan and tilt go
    eCmdUtcValue78 = 78,
    eCmdUtcData = 79,
    eCmdStoreMenu = 80,          // stores the dome menu's settings
    eCmdUtcValue81 = 81,
    eCmdRepositionTimes = 82,    // reposition carrying times
    eCmdSerialClose = 83,
    eCmdSerialOpen = 84,
    eCmdPictureByValue = 85,     // the picture the record's value names
};

// What ends a series (command 53): the value of MoxialData/InvalidateMode.
enum SeriesKind : int32_t {
    eSeriesPictures = 0,         // InvalidateCnt received pictures
    eSeriesAfterFirst = 1,       // InvalidateCnt ms after the first picture (a tour step)
    eSeriesUntil = 2,            // now + InvalidateCnt ms
    eSeriesBackupEnd = 3,        // a backup's end
    eSeriesCancel = 4,           // cancels the running one (a tour stops)
    eSeriesLoggedIn = 5,         // the recorder logged in again
};

}  // namespace moxial
