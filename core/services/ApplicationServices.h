// What code below the window layer asks of the application.
// IApplicationServices posts a command to the main frame and refreshes the
// shared status block. Its default does nothing; the application installs
// its own at start-up (and tests a recording one).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a backup's picture exports ended: each request counts itself asked
// when handed over, and written or failed when done (any thread).
struct PictureExportTally {
    std::atomic<int32_t> asked{0};
    std::atomic<int32_t> written{0};
    std::atomic<int32_t> failed{0};
    // Every picture asked for is written or failed.
    bool settled() const { return written.load() + failed.load() >= asked.load(); }
};

// A picture the split backup exports as a file: the frame as received, the
// recorder's system name and the track (or medium) name. `jpeg` selects a
// JPEG file, else a BMP. Whoever takes the request reports its outcome once.
struct PictureExportRequest {
    std::string file;
    std::vector<uint8_t> frame;
    std::string systemName;
    std::string trackName;
    bool jpeg = false;
    std::shared_ptr<PictureExportTally> tally;

    void report(bool written) const
    {
        if (tally)
            ++(written ? tally->written : tally->failed);
    }
};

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
    // Hands a picture export to the application's job worker (any thread).
    // The default traces the request and drops it.
    virtual void ExportPicture(PictureExportRequest request);
    // Tells the user that a settings save asked for by a window failed
    // (any thread; the save runs on the communication thread). The default
    // writes the text to the trace log.
    virtual void SettingsNotSaved(const std::string& text);
};

// The installed services; never null (the default when none is installed).
IApplicationServices& ApplicationServices();
// Installs `services` (null: the default); the caller keeps it alive.
void SetApplicationServices(IApplicationServices* services);
