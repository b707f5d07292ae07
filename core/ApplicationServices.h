// What code below the window layer asks of the application. The settings
// save works on the settings tree alone; IApplicationServices posts a
// command to the main frame and refreshes the shared status block. Its
// default does nothing; the application installs its own at start-up (and
// tests a recording one).
#pragma once

#include <cstdint>

class IApplicationServices {
public:
    // The main frame's command that places the control panel and the splits
    // again, which also refreshes the panel's track lists.
    static constexpr int32_t kPlaceControlPanel = 265;

    virtual ~IApplicationServices() = default;
    // Posts a command to the main frame (any thread).
    virtual void PostMainFrameCommand(int32_t command) { (void)command; }
    // Refreshes the application's shared status block.
    virtual void UpdateInfoBlock() {}
};

// The installed services; never null (the default when none is installed).
IApplicationServices& ApplicationServices();
// Installs `services` (null: the default); the caller keeps it alive.
void SetApplicationServices(IApplicationServices* services);

// Marks Runtime/General/SaveTree changed for all observers and sets
// Runtime/General/CopyTreeFile to 1, then delivers the changes; the
// settings network client, which watches them, saves the file. True.
bool RequestSettingsSave();
