// The codes that several layers share through the settings tree and the
// notification block: one enum each, and the numbers the tree and other
// processes carry stay as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <type_traits>

#include "core/services/SharedBlocks.h"
#include "core/tree/SplitState.h"
#include "render/picture/GfxCommand.h"
#include "render/stream/SplitPicture.h"

namespace shared_codes_test {

using namespace ox;

// The queued record carries the tree's integer, so a command outside the
// enum reaches the split picture unchanged and is ignored there.
static_assert(std::is_same_v<decltype(GfxOperation::command), std::underlying_type_t<GfxCommand>>);
// Checked while compiling: if the enum's underlying type changes and the record's field does not
// follow, the build stops here.
static_assert(std::is_same_v<decltype(DenoiseOperation::command), std::underlying_type_t<DenoiseCommand>>);
// This code comes from other programs, so the field's width is part of the agreement with them.
static_assert(std::is_same_v<decltype(CNotificationRecord::code), std::underlying_type_t<ExternalControlCode>>);

// The value is what the enum yields now, the number is the one written down by hand. The
// enumerators convert without a cast, which works only as long as the enums stay unscoped.
struct Code {
    int32_t value;
    int32_t number;
    const char* name;
};

// Checks each value against its number and against the values before it, so each pair is compared
// once: 12 codes make 66 pairs. EXPECT lets the loop go on, so one run names every code that
// moved.
void expectNumbers(const Code* codes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(codes[i].value, codes[i].number) << codes[i].name;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(codes[i].value, codes[j].value) << codes[i].name << " and " << codes[j].name;
    }
}

TEST(SharedCodes, PictureOperationsKeepTheTreeNumbers)
{
    // View/GfxOperation/Command as the sub-panel and the split window write
    // it and the decompression thread and the split picture read it.
    const Code codes[] = {
        {kGfxLoad, 0, "load"},     {kGfxRelease, 1, "release"}, {kGfxCommit, 2, "commit"},
        {kGfxLevels, 3, "levels"}, {kGfxGrey, 4, "grey"},       {kGfxMatrix, 5, "matrix"},
        {kGfxCrop, 6, "crop"},     {kGfxUndo, 7, "undo"},       {kGfxUndoAll, 8, "undo all"},
        {kGfxZoomIn, 9, "zoom in"}, {kGfxZoomOut, 10, "zoom out"}, {kGfxRepaint, 11, "repaint"},
    };
    expectNumbers(codes, std::size(codes));
    // A table of its own, because these numbers start at 0 again and would clash with the picture
    // commands in the pairwise check.
    const Code denoise[] = {
        {kDenoiseLevel, 0, "level"}, {kDenoiseStrength, 1, "strength"}, {kDenoiseRelease, 2, "release"}};
    expectNumbers(denoise, std::size(denoise));
}

TEST(SharedCodes, SplitStatesKeepTheTreeNumbers)
{
    // Zero stands for no source, so it must stay with the first state.
    const Code codes[] = {
        {kSplitStateNone, 0, "none"},
        {kSplitStateRecorder, 1, "recorder"},
        {kSplitStateLocal, 2, "local medium"},
        {kSplitStateZentrix, 3, "Zentrix server"},
    };
    expectNumbers(codes, std::size(codes));
}

TEST(SharedCodes, ExternalControlCodesKeepTheNumbersOtherProgramsSend)
{
    // These start at 1, and no row uses 0. A new code belongs after 30, since programs already
    // built go on sending the old numbers.
    const Code codes[] = {
        {eOxCE_Track, 1, "Track"},
        {eOxCE_Live, 2, "Live"},
        {eOxCE_Preset, 3, "Preset"},
        {eOxCE_TrackMirror, 4, "TrackMirror"},
        {eOxCE_TrackShoot, 5, "TrackShoot"},
        {eOxCE_ForeignNotify, 6, "ForeignNotify"},
        {eOxCE_OxlenOnTop, 7, "OxlenOnTop"},
        {eOxCE_SetOxlenMode, 8, "SetOxlenMode"},
        {eOxCE_SetTrackCommand, 9, "SetTrackCommand"},
        {eOxCE_SetOxlenToBack, 10, "SetOxlenToBack"},
        {eOxCE_CloseOxlen, 11, "CloseOxlen"},
        {eOxCE_TriggerHotKey, 12, "TriggerHotKey"},
        {eOxCE_SetCameraPreset, 13, "SetCameraPreset"},
        {eOxCE_SetCameraDirection, 14, "SetCameraDirection"},
        {eOxCE_SetSingleSelection, 15, "SetSingleSelection"},
        {eOxCE_CloseConnection, 16, "CloseConnection"},
        {eOxCE_SetVirtualWalk, 17, "SetVirtualWalk"},
        {eOxCE_SetRelais, 18, "SetRelais"},
        {eOxCE_RegisterInfoWindow, 19, "RegisterInfoWindow"},
        {eOxCE_StoreCameraPreset, 20, "StoreCameraPreset"},
        {eOxCE_SetBackupRange, 21, "SetBackupRange"},
        {eOxCE_OpenFileTrack, 22, "OpenFileTrack"},
        {eOxCE_SetUDSMNumber, 23, "SetUDSMNumber"},
        {eOxCE_SetUDSMAbsolute, 24, "SetUDSMAbsolute"},
        {eOxCE_SetUDSMRelative, 25, "SetUDSMRelative"},
        {eOxCE_SetMultiSelection, 26, "SetMultiSelection"},
        {eOxCE_SetSplitSync, 27, "SetSplitSync"},
        {eOxCE_SetSplitHandle, 28, "SetSplitHandle"},
        {eOxCE_ReleaseSplitHandle, 29, "ReleaseSplitHandle"},
        {eOxCE_SetCameraNameExternal, 30, "SetCameraNameExternal"},
    };
    expectNumbers(codes, std::size(codes));
}

} // namespace shared_codes_test
