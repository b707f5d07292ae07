// Codes of the recorder protocol on the live path: answer Acks, refusal
// reasons, request types, Target 2 commands, the result list's value types
// and status codes, and the picture kinds and modes a picture is handed on
// with.
#pragma once

#include <cstdint>

namespace moxial {

// The Ack of an answer.
enum Ack : uint16_t {
    eAckOk = 1,
    eAckRefused = 2,           // the LParam gives the reason (RefusalReason)
    eAckDenyForeign = 4,       // the recorder did not take the command yet: sent again
    eAckNotTaken = 5,          // the same
    eAckTimeout = 9,           // the search took the recorder too long
    eAckNoFile = 10,           // file contents: no such file
    eAckNoDirectData = 11,     // direct access: nothing to read
    eAckOtherValues = 15,      // live: the recorder names the values it could offer
    eAckNoSection = 16,        // description section not held by the recorder
    eAckControlValue = 17,     // control frame answered with a value item
    eAckNotSupported = 18,     // answer to playback kind 15
    eAckControlRefused = 20,
    eAckSecondUserMissing = 22,
    eAckTrackInUse = 24,       // track deletion refused
    eAckAccessDenied = 27,
    eAckStreamRunning = 33,    // camera stream or live stream already running
    eAckOkStream = 1024,       // success of a track stream command
    eAckFastStream = 1025,     // stream data of the fast stream while a track is selected
    eAckDeviceData = 1026,     // data of a device behind the recorder
};

// The LParam of a refused (Ack 2) stream answer.
enum RefusalReason : int32_t {
    eReasonTrackEmpty = 2000,
    eReasonTrackGone = 2001,
    eReasonNoPicture = 2004,
    eReasonTrackDeleted = 2005,
    eReasonOverwritten = 2006,
    eReasonFirstPicture = 2012,
    eReasonLastPicture = 2013,
    eReasonNoValue = 2014,
    eReasonDbError = 2100,
    eReasonDbError2 = 2101,
    eReasonNoMatch = 2102,
    eReasonDbError3 = 2103,
    eReasonOverwritten2 = 2104,
    eReasonDbError5 = 2105,
    eReasonDbError7 = 2107,
    eReasonDbBusy = 2108,
    eReasonDbBusy2 = 2109,
    eReasonInconsistent = -3,
    eReasonStreamLost = -8,
};

// The request type (Ident) a command is sent with and its answer carries.
enum RequestType : uint32_t {
    eRequestPlain = 0,
    eRequestStartup = 1,        // start-up requests, counted until all are answered
    eRequestRestart = 3,        // playback resumed after a reconnect
    eRequestSelectTrack = 5,
    eRequestStepSearch = 6,     // event search by steps
    eRequestStep = 7,           // counts as eRequestPlain
    eRequestStepForward = 10,
    eRequestStepBackward = 11,
    eRequestLiveHighQuality = 13,
    eRequestSearchBackward = 17,
    eRequestValue18 = 18,
    eRequestValue19 = 19,
    eRequestValue20 = 20,
    eRequestNotice = 22,        // the answer is reported as a camera notice
    eRequestOptionRestore = 23,
    eRequestStopLive = 24,
    eRequestValue25 = 25,
    eRequestValue26 = 26,
    eRequestAudioChannel = 27,
    eRequestVideoChannel = 28,
    eRequestFastStream = 31,
};

// Targets of the recorder protocol.
enum Target : uint16_t {
    eTargetSession = 1,
    eTargetStream = 2,
    eTargetCameras = 3,
    eTargetDevice = 4,
    eTargetTrackStream = 5,
    eTargetContact = 6,
    eTargetMonitor = 7,
    eTargetCameraOptions = 16,
    eTargetStreamChannels = 200,
};

// Target 1 commands: the session and devices behind the recorder.
enum Target1Com : uint32_t {
    eComRecordAllOff = 1,
    eComRecordAllOn = 2,
    eComEndOfSession = 3,
    eComCancelPending = 4,
    eComKeepAlive = 6,
    eComTransparentData = 7,
    eComSubSession = 8,
    eComPortOpen = 10,
    eComPortClose = 11,
};

// Target 3 commands: cameras, clock, description sections.
enum Target3Com : uint32_t {
    eComCameraList = 2,
    eComGetDateTime = 4,
    eComSetDateTime = 5,
    eComDeviceCommand7 = 7,
    eComDescriptionSection = 8,
};

// Target 4 commands: the device.
enum Target4Com : uint32_t {
    eComLogin = 1,
    eComGetParam = 2,
    eComRestart = 3,
    eComFileUpload = 5,
    eComFileContents = 6,
    eComPassword = 7,
    eComActiveCameras = 8,
    eComRelay = 13,
    eComDeviceSettings = 17,
    eComLinkParameter = 26,
    eComStreamCapability = 34,
    eComDeviceStates = 100,
    eComIpAddress = 121,
};

// Target 5 commands: track streams.
enum Target5Com : uint32_t {
    eComStopTrackStream = 2,
    eComFastSearch = 4,
    eComStepMode = 5,
    eComEndFastSearch = 6,
    eComSearchWindow = 7,
    eComTrackSelect = 8,
    eComTrackStart = 9,
    eComTrackSelectStart = 11,
    eComStepCount = 13,
    eComSpeed = 15,
    eComGoToValue = 22,
    eComGoToValue24 = 24,
    eComTrackPictures = 1000,
};

// Target 6 and Target 7 commands.
enum Target6Com : uint32_t { eComContact = 1 };
enum Target7Com : uint32_t { eComMonitor = 1 };

// Target 16 commands: camera options, keys "B", "C" and "D" and control frames.
enum Target16Com : uint32_t {
    eComUtcTake = 1,       // key "B"
    eComUtcRelease = 2,    // key "C"
    eComControlFrame = 3,
    eComKeyD = 4,
};

// Target 200 commands: stream channels.
enum Target200Com : uint32_t {
    eComChannelList = 1,
    eComChannelOpen = 2,
    eComChannelRelease = 3,
    eComChannelStart = 4,
    eComChannelPrepare = 6,
    eComChannelsKnown = 7,
};

// Target 2 commands (track lists, live and track streams, search).
enum Target2Com : uint32_t {
    eComAnswerOfFirstWord = 1,  // answers the command whose first payload word is the request
    eComTrackList = 2,
    eComStopLive = 3,
    eComSelectTrack = 5,
    eComTrackList2 = 6,
    eComDeleteTrack = 7,
    eComSearchItems = 8,
    eComLivePictures = 9,
    eComTrackFlag = 11,
    eComRecordOff = 13,
    eComRecordOn = 14,
    eComSearchTrackStream = 15,
    eComFastSearchEnd = 18,
    eComSwitchLive = 19,
    eComPrepareStream = 20,
    eComDirectAccess = 21,
    eComDirectRead = 22,
    eComDirectEnd = 23,
    eComValuePair = 24,
    eComOpenCameraStream = 25,
    eComCloseCameraStream = 26,
    eComCameraStreamParams = 27,
    eComPictureByValue = 32,
    eComCameraPictureStep = 1013,
    eComRequest1051 = 1051,
    eComPlayForward = 1100,
    eComPlayBackward = 1101,
    eComStepForward = 1102,
    eComStepBackward = 1103,
    eComReposition = 1104,
    eComBinarySearch = 1106,
    eComGoToPicture = 1108,
    eComPlaybackKind15 = 1114,
    eComEventList = 1119,
    eComFastForward = 1120,
    eComFastBackward = 1121,
    // Stream requests and their data.
    eComStreamForward = 2000,
    eComStreamBackward = 2001,
    eComStreamGop = 2002,
    eComStream2003 = 2003,
    eComStream2004 = 2004,
    eComStreamTime = 2005,
    eComStream2006 = 2006,
    eComSearchItemList = 2020,
    eComStreamStepForward = 3102,
    eComStreamStepBackward = 3103,
};

// Types of the entries of a result list.
enum ValueType : int32_t {
    eValueStatus = 0,
    eValuePicture = 1,
    eValuePositionTime = 2,
    eValueTrack = 3,
    eValueProtocolLevel = 4,
    eValueTrackStart = 5,       // also the position record of the stream receive path
    eValueBackup = 6,           // how a split's backup goes (BackupAnswer)
    eValueTrackPosition = 7,    // position and last position (8 bytes)
    eValueResult = 8,
    eValueDeviceData = 9,
    eValueSendProgress = 10,
    eValueStreamInfo = 11,      // the direct access (DirectAccessId)
    eValueStreamMark = 12,
    eValueSearchDone = 13,
    eValueStreamAnswer = 14,
    eValueStreamAnswer15 = 15,
    eValueTransparentPort = 16,
    eValueCameraNotice = 17,
    eValueSearchResult = 18,
    eValueFastStream = 19,
    eValuePair = 20,
    eValueFastStreamData = 21,
    eValueDataFormat = 22,      // the id is the data format 0..3
};

// Ids of backup entries (eValueBackup), posted by a split's backup.
enum BackupAnswer : int32_t {
    eBackupStarted = 0,
    eBackupProgress = 1,     // with the progress record
    eBackupFinalRecord = 2,  // the last progress record; the writer still finishes the copy
    eBackupFinished = 3,
    eBackupEnded = 4,        // ended otherwise: failed or cut short
    eBackupRate = 5,         // the transfer rate in bytes per second
};

// Ids of stream information entries (eValueStreamInfo): the direct access.
enum DirectAccessId : int32_t {
    eDirectAccessOpened = 0,  // with the total size (8 bytes)
    eDirectAccessData = 1,    // a chunk with the data and its total length
    eDirectAccessEnded = 2,
    eDirectAccessNoData = 3,
};

// Ids of stream answer entries (eValueStreamAnswer) without a picture.
enum StreamAnswerId : int32_t {
    eStreamAnswerNoMatch = 21,
    eStreamAnswerValue = 52,
    eStreamAnswer1051 = 71,
};

// Ids of result entries (eValueResult): what was done or read.
enum ResultKind : int32_t {
    eResultDateTime = 0,
    eResultFileContents = 1,
    eResultSectionChanged = 2,
    eResultCommandDone = 3,     // the data names the command
    eResultSectionRead = 4,
    eResultDeviceStates = 5,
    eResultTrackList = 6,
    eResultEventList = 11,
    eResult1051 = 12,
    eResultSearchDone = 13,
    eResultDeviceSettings = 15,
};

// What an eResultCommandDone entry's first data word names: what was done,
// or what the split's element reports of its own medium and waits.
enum CommandDone : int32_t {
    eDoneTrackDeleted = 0,
    eDoneRestarting = 1,
    eDonePasswordChanged = 2,
    eDoneRecordOn = 3,
    eDoneRecordOff = 4,
    eDoneRecordAllOn = 5,
    eDoneRecordAllOff = 6,
    eDoneRelaySet = 7,
    eDoneDeviceTransferQueued = 8,
    eDoneDeviceTransferEnded = 9,
    eDoneDeviceCommand = 10,
    eDoneContact = 11,
    eDoneIpAddressChanged = 13,
    eDoneOpenedGop = 15,           // a local track opened: GOP records
    eDoneOpenedLocalMedium = 16,   // a local medium is being opened
    eDoneWaitStarts = 17,          // the recorder is slow to answer
    eDoneCancelled = 18,
    eDoneWaitEnds = 19,
    eDoneSearchUntil = 20,         // followed by the time searched up to
    eDoneOpenedMpp4 = 21,          // a local track opened: MPP4 records
    eDoneOpenedMpr4 = 22,          // a local track opened: MPR4 records
};

// Ids of camera notices (eValueCameraNotice) and transparent port answers
// (eValueTransparentPort).
enum NoticeId : int32_t {
    eNoticeRequest = 22,          // answer to a request of type eRequestNotice
    eNoticePortOpened = 72,
    eNoticePortClosed = 73,
    eNoticeDomeTimeOn = 77,
    eNoticeDomeTimeOff = 78,
};

// Ids of search results without data (eValueSearchResult): camera streams.
enum CameraStreamId : int32_t {
    eCameraStreamOpened = 83,
    eCameraStreamRunning = 84,
    eCameraStreamParamsSet = 85,
    eCameraStreamSettingsKept = 86,  // posted by the split: the stream settings are unchanged
};

// Status codes (entries of type eValueStatus), named after their texts.
enum StatusCode : int32_t {
    eStatusNoMemory = 0,
    eStatusAccessError = 1,
    eStatusTrackOpenFailed = 2,
    eStatusUnknownTrackFormat = 3,
    eStatusTrackNotOpened = 4,
    eStatusNotConnected = 5,
    eStatusConnectRefused = 6,
    eStatusNoNetwork = 7,
    eStatusConnectFailed = 8,
    eStatusSocketError = 9,
    eStatusConnectionError = 10,
    eStatusInvalidConnectionData = 11,
    eStatusConnectionEnded = 12,
    eStatusCommandFailed = 13,
    eStatusAccessNotAllowed = 14,
    eStatusRasFailed = 15,
    eStatusUserNotAllowed = 16,
    eStatusSessionEnded = 17,
    eStatusInvalidPicture = 18,
    eStatusFirstPicture = 19,
    eStatusLastPicture = 20,
    eStatusNoPictureFound = 21,
    eStatusPictureNotSent = 22,
    eStatusPictureOverwritten = 23,
    eStatusInvalidPosition = 24,
    eStatusFilterFailed = 25,
    eStatusLiveFailed = 26,
    eStatusTrackEmpty = 27,
    eStatusTrackTimeFailed = 28,
    eStatusBackupAborted = 29,
    eStatusMonitorFailed = 30,
    eStatusTrackGone = 31,
    eStatusTrackDeleted = 32,
    eStatusConnecting = 33,
    eStatusUnknownTarget = 34,
    eStatusUnknownCommand = 35,
    eStatusConnectedReading = 36,
    eStatusConnected = 37,
    eStatusReady = 38,
    eStatusInternalError = 39,
    eStatusFileOpenFailed = 40,
    eStatusRestartFailed = 41,
    eStatusTrackDeleteFailed = 42,
    eStatusPasswordFailed = 43,
    eStatusRecordOnFailed = 44,
    eStatusRecordOffFailed = 45,
    eStatusRecordAllOnFailed = 46,
    eStatusRecordAllOffFailed = 47,
    eStatusStateQueryFailed = 48,
    eStatusRelayFailed = 49,
    eStatusSerialFailed = 50,
    eStatusRasConnecting = 51,
    eStatusMonitorAccess = 52,
    eStatusMessage = 53,
    eStatusEmpty = 54,
    eStatusTrackMissing = 58,
    eStatusEventListFailed = 59,
    eStatusResultListFailed = 60,
    eStatusContactFailed = 61,
    eStatusIpAddressFailed = 62,
    eStatusDirectAccessFailed = 64,
    eStatusDirectReadFailed = 65,
    eStatusLiveParamsMismatch = 66,
    eStatusStoppedOrderly = 67,
    eStatusTourPause = 68,
    eStatusDbError = 69,
    eStatusDbBusy = 70,
    eStatusNextList = 71,
    eStatusComPortUnavailable = 72,
    eStatusComPortReleased = 73,
    eStatusRecorderTimeout = 74,
    eStatusEncryptionError = 75,
    eStatusSecondUserMissing = 76,
    eStatusUtcUnavailable = 77,
    eStatusUtcReleased = 78,
    eStatusUtcFailed = 79,
    eStatusIgnored = 80,
    eStatusInconsistentPicture = 81,
    eStatusConnectedInformation = 82,
};

// The id of a picture entry (eValuePicture): what kind of picture it is.
enum PictureKind : int32_t {
    ePictureKindPlain = 0,
    ePictureKindFrame = 1,
    ePictureKindKeep = 2,             // leaves View/Picture as it is
    ePictureKindStepForward = 3,
    ePictureKindStepBackward = 4,
    ePictureKindSingle = 5,
    ePictureKindLiveHighQuality = 6,  // a streamed live picture of request type 13
    ePictureKindLive = 7,             // a streamed live picture
    ePictureKindLiveHighQualityFrame = 8,
    ePictureKindStream = 9,           // stream channel frame or attach frame
};

// View/PictureMode: how the decompression thread takes View/Picture.
enum PictureMode : int32_t {
    ePictureModeNone = 0,
    ePictureModeFrame = 1,            // replaces any pending frame
    ePictureModeSingle = 2,           // no queue-free announce after it
    ePictureModeStepForward = 3,
    ePictureModeStepBackward = 4,
    ePictureModeErrorInformation = 5,
    ePictureModeGraphicsDrawn = 6,    // draw the graphics message over the picture
    ePictureModeGraphicsAnnounce = 7, // decode the picture the message goes over
    ePictureModeLiveFrame = 8,
    ePictureModeStream = 9,           // streamed frames, queued up to six
    ePictureModeLiveStream = 10,
    ePictureModeSession = 11,         // the Zentrix session shows the picture
};

// The picture mode a picture of each kind is handed to render with; -1:
// the mode is left as it is.
inline int32_t pictureModeOfKind(int32_t kind)
{
    switch (kind) {
    case ePictureKindFrame: return ePictureModeFrame;
    case ePictureKindKeep: return ePictureModeFrame;
    case ePictureKindStepForward: return ePictureModeStepForward;
    case ePictureKindStepBackward: return ePictureModeStepBackward;
    case ePictureKindSingle: return ePictureModeSingle;
    case ePictureKindLiveHighQuality: return ePictureModeStream;
    case ePictureKindLive: return ePictureModeLiveStream;
    case ePictureKindLiveHighQualityFrame: return ePictureModeLiveFrame;
    case ePictureKindStream: return ePictureModeFrame;
    default: return -1;
    }
}

// Modes that carry a frame in View/Picture, and error information.
inline bool pictureFrameMode(int32_t mode)
{
    return (mode >= ePictureModeFrame && mode <= ePictureModeStepBackward) ||
           (mode >= ePictureModeGraphicsAnnounce && mode <= ePictureModeLiveStream);
}
inline bool errorFrameMode(int32_t mode)
{
    return mode == ePictureModeErrorInformation || mode == ePictureModeGraphicsDrawn;
}

}  // namespace moxial
