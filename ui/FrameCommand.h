// The program's command ids: the menus, the hot keys, the main panel's
// buttons and the commands posted to the main frame share one id space.
// The numbers are kept in the hot-key table of the settings file and in
// commands other processes post, so they never change.
#pragma once

#include <cstdint>

namespace ox {

enum FrameCommand : int32_t {
    // The main panel's buttons.
    kCmdAudio = 99,
    kCmdConnect = 103,
    kCmdForward = 104,
    kCmdTrackBegin = 105,
    kCmdTrackEnd = 106,
    kCmdLive = 107,
    kCmdNextPicture = 108,
    kCmdPreviousPicture = 109,
    kCmdRecord = 115,
    kCmdRewind = 116,
    kCmdShoot = 117,
    kCmdStop = 118,
    kCmdChooseTrack = 119,
    kCmdForwardFast = 164,
    kCmdRewindFast = 165,

    // Camera control.
    kCmdCameraFunctionAlt = 141,
    kCmdCameraDown = 142,
    kCmdLeaveCamera = 143,
    kCmdCameraCentre = 144,
    kCmdFocusIn = 145,
    kCmdFocusOut = 146,
    kCmdIrisClose = 147,
    kCmdIrisOpen = 148,
    kCmdCameraLeft = 149,
    kCmdCameraFunction1 = 150,
    kCmdCameraFunction2 = 151,
    kCmdCameraFunction3 = 152,
    kCmdCameraRight = 154,
    kCmdZoomIn = 156,
    kCmdZoomOut = 157,
    kCmdCameraUp = 158,
    kCmdCameraFunction4 = 263,

    // The backup panel.
    kCmdCancelBackup = 122,
    kCmdBackupStartBack = 131,
    kCmdBackupStartTime = 132,
    kCmdBackupEndForward = 133,
    kCmdBackupEndTime = 134,
    kCmdFilter = 135, // the search filter; the backup panel's filter button
    kCmdBackupFolder = 136,
    kCmdBackupStart = 137,
    kCmdBackupEndBack = 139,
    kCmdBackupStartForward = 140,
    kCmdBackupSeparate = 487,

    // The program menu.
    kCmdProtocol = 171,
    kCmdVirtualWalk = 172,
    kCmdLoadPreset = 192,
    kCmdSavePreset = 193,
    kCmdDeletePreset = 194,
    kCmdPrintPicture = 204,
    kCmdExportPicture = 205,
    kCmdAutoBackup = 226,
    kCmdConfiguration = 32711,
    kCmdUserManagement = 32713,
    kCmdDocumentation = 32717,
    kCmdAbout = 57664,
    kCmdQuit = 57665,
    kCmdCloseApp = 0xE141,
    kCmdStayOnTop = 1728,
    kCmdPlaceControlPanel = 265,

    // The action menu and the split menu.
    kCmdBackup = 167,
    kCmdOpenMirrorTrack = 169,
    kCmdOpenShootTrack = 170,
    kCmdSyncToSplit = 173,
    kCmdShowSplitState = 178,
    kCmdStartVirtualWalk = 179,
    kCmdCameraControl = 180,
    kCmdScsiDevice = 183,
    kCmdSetTime = 184,
    kCmdRelayFirst = 185, // relays 1 to 5
    kCmdRelayLast = 189,
    kCmdNothing = 202,
    kCmdSyncKeepOffset = 203,
    kCmdWaveletOut0 = 210,
    kCmdWaveletOut1 = 211,
    kCmdSyncUseTime = 212,
    kCmdSyncEditOffset = 213,
    kCmdFullPicture = 214,
    kCmdPluginFirst = 215, // the configuration of plug-ins 1 to 4
    kCmdPluginLast = 218,
    kCmdZentrixConnect = 219,
    kCmdLinkedQuality = 246, // the linked track of the other quality
    kCmdToMainSplit = 247,
    kCmdSensorGrid = 248,
    kCmdPictureProcessing = 259,
    kCmdDeinterlacedFullPicture = 262,
    kCmdStreamDump = 266,
    kCmdNothingVisible = 267,
    kCmdChannelFirst = 268, // the decoder channels' outputs
    kCmdChannelLast = 287,
    kCmdMirror = 1058,
    kCmdPictureInfo = 1724,
    kCmdCentreSearch = 1736,
    kCmdRelayButton = 1757,
    kCmdSearchTabSimple = 1758,
    kCmdQuickSearch = 1759,
    kCmdSearchTabIndex = 1760,
    kCmdSearchTabExtended = 1761,
    kCmdSearchTabPicture = 1762,
    kCmdLocalTrack = 32712,
    kCmdDisconnect = 32714,
    kCmdZentrixTrack = 32718,

    // The layouts.
    kCmdLayoutAsymA = 32710,
    kCmdLayoutAsymB = 32716,
    kCmdLayoutOne = 32772,
    kCmdLayoutFour = 32774,
    kCmdLayoutNine = 32779,
    kCmdLayoutAsymD = 32787,
    kCmdLayoutAsymE = 32788,
    kCmdLayoutAsymC = 32789,
    kCmdLayout32 = 32790,
    kCmdLayoutAsymF = 32791,
    kCmdLayoutUser = 32792,

    // The recorder menu.
    kCmdResetMonitorA = 176,
    kCmdResetMonitorB = 177,
    kCmdSetRecorderTime = 195,
    kCmdRecorderRestart = 196,
    kCmdRequestFile = 197,
    kCmdSendFile = 198,
    kCmdDeleteTrack = 199,
    kCmdChangePassword = 200,
    kCmdRecordAll = 201,
    kCmdRequestProtocol = 206,
    kCmdRequestConfig = 207,
    kCmdSendConfig = 208,
    kCmdStopAll = 209,
    kCmdRecordTrack = 244,
    kCmdStopTrack = 245,
};

} // namespace ox
