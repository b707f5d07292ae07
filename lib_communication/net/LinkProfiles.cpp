/*
 * Builds the table of connection settings in layers: built-in defaults first, then whatever the
 * profile file supplies, then one process-wide copy that readers get by reference. Two tables pair
 * key names with member pointers, so fromConfig loops over them and needs no code per setting.
 * loadLinkProfiles finds and parses the file, has fromConfig lay it over the defaults and stores
 * the result through setLinkProfiles.
 */
#include "lib_communication/net/LinkProfiles.h"

#include <cstdint>

#include "core/log/Trace.h"
#include "platform/kernel/DeviceConfig.h"
#include "platform/kernel/Paths.h"

namespace {

// Indexed by LinkMode, as the rows are; fromConfig uses one index for both, so the order must stay
// that of the enum.
constexpr const char* kSections[kLinkModeCount] = {"PSTN", "ISDN", "ISDN2", "LAN"};

struct Field {
    const char* key;
    int32_t LinkProfile::*member;
};
// In the order the file lists them.
constexpr Field kFields[] = {
    {"BPS", &LinkProfile::bitRate},
    {"FPS", &LinkProfile::frameRate},
    {"QUA", &LinkProfile::quality},
    {"MP4BPS", &LinkProfile::mp4BitRate},
    {"MP4FPS", &LinkProfile::mp4FrameRate},
    {"MP4FPS_NTSC", &LinkProfile::mp4FrameRateNtsc},
    {"MP4BPS_AUDIO", &LinkProfile::mp4BitRateAudio},
    {"MP4FPS_AUDIO", &LinkProfile::mp4FrameRateAudio},
    {"MP4FPS_NTSC_AUDIO", &LinkProfile::mp4FrameRateNtscAudio},
    {"RESMODE", &LinkProfile::resolutionMode},
    {"RESMODE_SPLIT", &LinkProfile::resolutionModeSplit},
};

struct Value {
    const char* section;
    const char* key;
    int32_t LinkProfiles::*member;
};
constexpr Value kValues[] = {
    {"COMMON", "BUFFERTIME", &LinkProfiles::bufferTimeMs},
    {"COMMON", "RANDOM_ACCESS_TRACKS_THRES", &LinkProfiles::randomAccessTracksThreshold},
    {"TRANSPARENTPORT", "BITRATETHRES", &LinkProfiles::bitRateThreshold},
    {"TRANSPARENTPORT", "SPARETIMEOUT", &LinkProfiles::spareTimeoutMs},
    {"TRANSPARENTPORT", "SPAREWITDTH", &LinkProfiles::spareWidth},
    {"TRANSPARENTPORT", "SPAREHEIGHT", &LinkProfiles::spareHeight},
    {"TRANSPARENTPORT", "SERIALSLEEP", &LinkProfiles::serialSleepMs},
    {"TRANSPARENTPORT", "SPAREBPS", &LinkProfiles::spareBps},
    {"TRANSPARENTPORT", "SPAREFPS", &LinkProfiles::spareFps},
    {"TRANSPARENTPORT", "REDUCEBPS", &LinkProfiles::reduceBps},
    {"TRANSPARENTPORT", "SPAREBPSTHRES", &LinkProfiles::spareBpsThreshold},
};

// Written by loadLinkProfiles before the readers run.
LinkProfiles g_profiles = LinkProfiles::defaults();

} // namespace

LinkProfiles LinkProfiles::defaults()
{
    LinkProfiles p{};
    // The values are positional, in the member order of LinkProfile: here bitRate 28, frameRate 8,
    // quality 25, mp4BitRate 20 and so on. Reordering the struct would silently shift them.
    p.rows[kLinkPstn] = {28, 8, 25, 20, 10, 10, 15, 5, 5, 2, 2};
    p.rows[kLinkIsdn] = {28, 8, 25, 50, 12, 15, 35, 10, 10, 0, 0};
    p.rows[kLinkIsdn2] = {28, 8, 25, 100, 25, 30, 80, 12, 15, 0, 0};
    p.rows[kLinkLan] = {28, 8, 25, 900, 25, 30, 900, 25, 30, 0, 1};
    p.bufferTimeMs = 500;
    p.randomAccessTracksThreshold = 128;
    p.bitRateThreshold = 3500;
    p.spareTimeoutMs = 5000;
    p.spareWidth = 352;
    p.spareHeight = 288;
    p.serialSleepMs = 80;
    p.spareBps = 40;
    p.spareFps = 9;
    p.reduceBps = 10;
    p.spareBpsThreshold = 128;
    return p;
}

// Reading stops at the first character that is not a digit: "12ab" gives 12, while "ab" and "- 5"
// give 0.
int32_t profileIntFromText(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // The cap is 2147483648, one above INT32_MAX, so that "-2147483648" still comes out
        // exactly; the same digits without a minus are lowered to 2147483647 at the end. Capping
        // after each digit also keeps the next multiplication by ten within 64 bits.
        if (value > int64_t{INT32_MAX} + 1)
            value = int64_t{INT32_MAX} + 1;  // kept in range, digits still read
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t profileInt(const oxp::DeviceConfig& file, std::string_view section, std::string_view key, int32_t fallback)
{
    // The fallback covers a missing entry only; a key that is present without digits gives 0.
    const std::string* text = file.value(section, key);
    return text != nullptr ? profileIntFromText(*text) : fallback;
}

LinkProfiles LinkProfiles::fromConfig(const oxp::DeviceConfig& file)
{
    LinkProfiles p = defaults();
    // Each member serves as its own fallback, so a missing key leaves the default in place.
    for (int mode = 0; mode < kLinkModeCount; ++mode)
        for (const Field& f : kFields)
            p.rows[static_cast<size_t>(mode)].*f.member =
                profileInt(file, kSections[mode], f.key, p.rows[static_cast<size_t>(mode)].*f.member);
    for (const Value& v : kValues)
        p.*v.member = profileInt(file, v.section, v.key, p.*v.member);
    return p;
}

const LinkProfiles& linkProfiles()
{
    return g_profiles;
}

void setLinkProfiles(const LinkProfiles& profiles)
{
    // Assigns in place: references handed out by linkProfiles() see the new values, and a reader
    // running at the same time could see a mixture.
    g_profiles = profiles;
}

std::string loadLinkProfiles()
{
    const std::string path = oxp::findReadOnlyFile(kLinkProfileFileName);
    oxp::DeviceConfig file;
    if (!path.empty() && !file.loadFile(path)) {
        Trace("Link profiles %s not read: %s\n", path.c_str(), file.error().c_str());
        // Drops whatever a failed load may have left behind, so the table holds pure defaults. The
        // path is still returned in that case.
        file = oxp::DeviceConfig();
    }
    setLinkProfiles(LinkProfiles::fromConfig(file));
    return path;
}
