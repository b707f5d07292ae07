// IApplicationServices: what code below the window layer asks of the
// application: posting a command to the main frame and refreshing the
// shared status block. The default does nothing; the application installs
// its own at start-up (and tests a recording one).
#pragma once

#include <cstdint>

class IApplicationServices {
public:
    // The main frame's command that refreshes the track lists.
    static constexpr int32_t kRefreshTrackLists = 265;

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
