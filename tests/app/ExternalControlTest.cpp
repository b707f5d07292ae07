// The rules of the events other processes queue, without windows.
#include <gtest/gtest.h>

#include "app/external/ExternalControl.h"

namespace external_control_test {

using namespace ox;

// The table samples each subject and the codes just outside the range (-1, 0 and 31), which have
// none. The loop after it walks the whole range, so a code inside it that has no subject fails
// even without a row of its own.
TEST(ExternalControl, EveryCodeHasOneSubject)
{
    const struct {
        int32_t code;
        ExternalSubject subject;
    } cases[] = {
        {0, ExternalSubject::eNone},
        {-1, ExternalSubject::eNone},
        {eOxCE_Track, ExternalSubject::eConnection},
        {eOxCE_Live, ExternalSubject::eConnection},
        {eOxCE_Preset, ExternalSubject::eConnection},
        {eOxCE_TrackShoot, ExternalSubject::eConnection},
        {eOxCE_ForeignNotify, ExternalSubject::eNotify},
        {eOxCE_OxlenOnTop, ExternalSubject::eWindow},
        {eOxCE_CloseOxlen, ExternalSubject::eWindow},
        {eOxCE_RegisterInfoWindow, ExternalSubject::eWindow},
        {eOxCE_TriggerHotKey, ExternalSubject::ePanels},
        {eOxCE_SetCameraDirection, ExternalSubject::eCamera},
        {eOxCE_SetSingleSelection, ExternalSubject::eSelection},
        {eOxCE_SetRelais, ExternalSubject::eCamera},
        {eOxCE_SetBackupRange, ExternalSubject::ePanels},
        {eOxCE_SetUDSMRelative, ExternalSubject::eLayout},
        {eOxCE_SetSplitSync, ExternalSubject::eSelection},
        {eOxCE_ReleaseSplitHandle, ExternalSubject::eLayout},
        {eOxCE_SetCameraNameExternal, ExternalSubject::ePanels},
        {31, ExternalSubject::eNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExternalSubjectOf(c.code), c.subject) << "code " << c.code;
    for (int32_t code = eOxCE_Track; code <= eOxCE_SetCameraNameExternal; ++code)
        EXPECT_NE(ExternalSubjectOf(code), ExternalSubject::eNone) << "code " << code;
}

TEST(ExternalControl, ActivationAndCameraControlByCode)
{
    // Runs past both ends of the known codes, so that unknown ones must answer false to both
    // questions.
    for (int32_t code = -1; code <= 32; ++code) {
        const bool known = code >= eOxCE_Track && code <= eOxCE_SetCameraNameExternal;
        EXPECT_EQ(ExternalCodeActivates(code), known && code != eOxCE_ForeignNotify) << "code " << code;
        // Having the camera as subject is not enough: eOxCE_SetRelais belongs to eCamera in the
        // table above, yet it needs no camera control.
        const bool camera =
            code == eOxCE_SetCameraPreset || code == eOxCE_SetCameraDirection || code == eOxCE_StoreCameraPreset;
        EXPECT_EQ(ExternalCodeNeedsCameraControl(code), camera) << "code " << code;
    }
}

// The commands do not follow the order of the directions, so no formula can replace the table:
// direction 1 gives 154, direction 2 gives 142. Directions outside 0 to 9 give 0, which stands for
// no command.
TEST(ExternalControl, CameraDirectionsSelectTheSubPanelButtons)
{
    const struct {
        int32_t direction;
        int32_t command;
    } cases[] = {{-1, 0}, {0, 158}, {1, 154}, {2, 142}, {3, 149}, {4, 156},
                 {5, 157}, {6, 145}, {7, 146}, {8, 148}, {9, 147}, {10, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CameraDirectionCommand(c.direction), c.command) << "direction " << c.direction;
}

} // namespace external_control_test
