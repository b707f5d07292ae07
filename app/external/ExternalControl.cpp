/*
 * Classifies event codes by plain lookup, with no state kept between calls. ExternalSubjectOf is
 * the base table; the activation rule is derived from it, while the camera-control rule and the
 * direction buttons have lists of their own.
 */
#include "app/external/ExternalControl.h"

namespace ox {

ExternalSubject ExternalSubjectOf(int32_t code)
{
    switch (code) {
    case eOxCE_Track:
    case eOxCE_Live:
    case eOxCE_Preset:
    case eOxCE_TrackMirror:
    case eOxCE_TrackShoot:
    case eOxCE_SetTrackCommand:
    case eOxCE_CloseConnection:
    case eOxCE_SetVirtualWalk:
    case eOxCE_OpenFileTrack: return ExternalSubject::eConnection;
    case eOxCE_OxlenOnTop:
    case eOxCE_SetOxlenMode:
    case eOxCE_SetOxlenToBack:
    case eOxCE_CloseOxlen:
    case eOxCE_RegisterInfoWindow: return ExternalSubject::eWindow;
    case eOxCE_SetUDSMNumber:
    case eOxCE_SetUDSMAbsolute:
    case eOxCE_SetUDSMRelative:
    case eOxCE_SetSplitHandle:
    case eOxCE_ReleaseSplitHandle: return ExternalSubject::eLayout;
    case eOxCE_SetSingleSelection:
    case eOxCE_SetMultiSelection:
    case eOxCE_SetSplitSync: return ExternalSubject::eSelection;
    case eOxCE_SetCameraPreset:
    case eOxCE_StoreCameraPreset:
    case eOxCE_SetCameraDirection:
    case eOxCE_SetRelais: return ExternalSubject::eCamera;
    case eOxCE_TriggerHotKey:
    case eOxCE_SetBackupRange:
    case eOxCE_SetCameraNameExternal: return ExternalSubject::ePanels;
    case eOxCE_ForeignNotify: return ExternalSubject::eNotify;
    default: return ExternalSubject::eNone;
    }
}

bool ExternalCodeActivates(int32_t code)
{
    // Derived from the subject, so a code added to the table above activates the program without a
    // change here, unless it is filed under eNotify.
    const ExternalSubject subject = ExternalSubjectOf(code);
    return subject != ExternalSubject::eNone && subject != ExternalSubject::eNotify;
}

bool ExternalCodeNeedsCameraControl(int32_t code)
{
    // Listed one by one because eOxCE_SetRelais also has the subject eCamera but is not bound to
    // the camera control.
    return code == eOxCE_SetCameraPreset || code == eOxCE_SetCameraDirection || code == eOxCE_StoreCameraPreset;
}

int32_t CameraDirectionCommand(int32_t direction)
{
    // The button commands of the camera sub-panel, by direction.
    static constexpr int32_t kDirections[] = {158, 154, 142, 149, 156, 157, 145, 146, 148, 147};
    // The range check keeps foreign values off the table: direction 2 gives 142, while -1 and 10
    // give 0.
    return direction >= 0 && direction < static_cast<int32_t>(sizeof kDirections / sizeof kDirections[0])
               ? kDirections[direction]
               : 0;
}

} // namespace ox
