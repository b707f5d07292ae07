// The rules of the events other processes queue in the notification block,
// without windows: which subject each code belongs to, which codes bring the
// program forward or need the camera control, and the camera sub-panel's
// button of a direction.
#pragma once

#include <cstdint>

#include "core/services/SharedBlocks.h"

namespace ox {

// The handler of the main frame that carries a code out.
enum class ExternalSubject {
    eNone,       // an unknown code: nothing
    eConnection, // recorders, tracks, tours, presets, disconnects
    eWindow,     // the main window: top, bottom, mode, close, information
    eLayout,     // the user-defined layout and the outside windows of splits
    eSelection,  // selecting and synchronising splits
    eCamera,     // camera presets and directions, relays
    ePanels,     // hot keys, the backup range, the camera name of a split
    eNotify,     // a program attached or detached
};

ExternalSubject ExternalSubjectOf(int32_t code);
// Every known code but the attach notice brings the program forward.
bool ExternalCodeActivates(int32_t code);
// The codes that act only while the camera control is allowed.
bool ExternalCodeNeedsCameraControl(int32_t code);
// The camera sub-panel's button command for a direction 0-9; 0 for others.
int32_t CameraDirectionCommand(int32_t direction);

} // namespace ox
