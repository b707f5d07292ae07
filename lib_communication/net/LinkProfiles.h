// Link profiles: the transmission settings for connections to Zentrix remote
// servers per link type, with a buffer time, a track threshold and the
// transparent serial port values, read from "Zentrix.ini" (data folder
// first, then beside the program).
//
// One process-wide table. The communication thread reads the file once when
// it starts (loadLinkProfiles), before any reader can open a Zentrix
// connection through it; readers then use linkProfiles() without a lock.
// Until then, and for every value a file lacks, the defaults hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxp {
class DeviceConfig;
}

inline constexpr const char* kLinkProfileFileName = "Zentrix.ini";

// Connection modes, the rows of the table.
enum LinkMode : int { kLinkPstn = 0, kLinkIsdn = 1, kLinkIsdn2 = 2, kLinkLan = 3, kLinkModeCount = 4 };

struct LinkProfile {
    int32_t bitRate;                 // "BPS"
    int32_t frameRate;               // "FPS"
    int32_t quality;                 // "QUA"
    int32_t mp4BitRate;              // "MP4BPS"
    int32_t mp4FrameRate;            // "MP4FPS"
    int32_t mp4FrameRateNtsc;        // "MP4FPS_NTSC"
    int32_t mp4BitRateAudio;         // "MP4BPS_AUDIO"
    int32_t mp4FrameRateAudio;       // "MP4FPS_AUDIO"
    int32_t mp4FrameRateNtscAudio;   // "MP4FPS_NTSC_AUDIO"
    int32_t resolutionMode;          // "RESMODE"
    int32_t resolutionModeSplit;     // "RESMODE_SPLIT"
    bool operator==(const LinkProfile&) const = default;
};

struct LinkProfiles {
    std::array<LinkProfile, kLinkModeCount> rows;
    // "COMMON"
    int32_t bufferTimeMs;
    int32_t randomAccessTracksThreshold;
    // "TRANSPARENTPORT"
    int32_t bitRateThreshold;
    int32_t spareTimeoutMs;
    int32_t spareWidth;
    int32_t spareHeight;
    int32_t serialSleepMs;
    int32_t spareBps;
    int32_t spareFps;
    int32_t reduceBps;
    int32_t spareBpsThreshold;

    static LinkProfiles defaults();
    // The values of a parsed profile file; what it lacks keeps its default.
    static LinkProfiles fromConfig(const oxp::DeviceConfig& file);
};

// An integer of a profile file as the profile functions read it: section and
// key without regard to case, an optional sign and the digits that follow
// (0 when there are none; the 32-bit range is kept), `fallback` when the
// section or key is missing.
int32_t profileInt(const oxp::DeviceConfig& file, std::string_view section, std::string_view key, int32_t fallback);
int32_t profileIntFromText(std::string_view text);

// The process-wide table.
const LinkProfiles& linkProfiles();
// Reads "Zentrix.ini" into the table (defaults when it is missing or cannot
// be read). Returns the path read, empty when there was none. Call before
// any reader runs.
std::string loadLinkProfiles();
// Sets the table (tests, and loadLinkProfiles).
void setLinkProfiles(const LinkProfiles& profiles);
