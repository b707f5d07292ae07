/*
 * Converts between a volume fraction and the integer steps of a mixer device, and drives the last
 * sound card through ALSA's simple mixer. The two master volume functions work on any IMixer: they
 * ask for the range, then convert. CAlsaMixer keeps only the mixer handle and looks its elements
 * up by name on every call, so a missing element shows up as a failed call or an unset fraction.
 * Open must succeed first; until then the line and master calls return false. Nothing here locks,
 * so callers sharing one mixer between threads must serialise their calls.
 */
#include "platform/sound/Mixer.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace ox {

// With a range of 0 to 87, a fraction of 0.5 gives 43.5 and so step 44; reading 44 back gives
// about 0.506, so a round trip is only exact to one step. The fraction is not clamped: callers
// pass 0 to 1 to stay inside the range.
long MasterValueOf(double fraction, long minimum, long maximum)
{
    return static_cast<long>(std::round(static_cast<double>(minimum) + fraction * static_cast<double>(maximum - minimum)));
}

double MasterFractionOf(long value, long minimum, long maximum)
{
    // An empty range would otherwise divide by zero.
    if (maximum == minimum)
        return 0.0;
    return static_cast<double>(value - minimum) / static_cast<double>(maximum - minimum);
}

bool SetMasterVolume(IMixer& mixer, double fraction)
{
    long minimum = 0, maximum = 0;
    // The order matters: the range must be read before the fraction can be turned into a step, and
    // any failure stops the chain before something is written.
    return mixer.IsOpen() && mixer.MasterRange(minimum, maximum) &&
           mixer.SetMasterValue(MasterValueOf(fraction, minimum, maximum));
}

// Leaves `fraction` untouched when it returns false.
bool GetMasterVolume(IMixer& mixer, double& fraction)
{
    long minimum = 0, maximum = 0, value = 0;
    if (!mixer.IsOpen() || !mixer.MasterRange(minimum, maximum) || !mixer.MasterValue(value))
        return false;
    fraction = MasterFractionOf(value, minimum, maximum);
    return true;
}

namespace {

constexpr const char* kMaster = "Master";
constexpr const char* kWave = "PCM";
constexpr const char* kCapture = "Capture";

// Finds a simple element by name at index 0. A null mixer gives null, which is how the callers
// cope with a closed device. The element belongs to the mixer and must not be used after the mixer
// is closed.
snd_mixer_elem_t* element(snd_mixer_t* mixer, const char* name)
{
    if (!mixer)
        return nullptr;
    snd_mixer_selem_id_t* id = nullptr;
    // Allocated on this function's stack, so it needs no free and must not leave the function.
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, name);
    return snd_mixer_find_selem(mixer, id);
}

// The enumerated capture source of the card, if it has one.
snd_mixer_elem_t* captureSource(snd_mixer_t* mixer)
{
    // The first match wins: either an element ALSA flags as a capture enumeration, or an
    // enumerated one whose name contains "Source". A null mixer skips the loop.
    for (snd_mixer_elem_t* e = mixer ? snd_mixer_first_elem(mixer) : nullptr; e; e = snd_mixer_elem_next(e))
        if (snd_mixer_selem_is_enum_capture(e) || (snd_mixer_selem_is_enumerated(e) &&
                                                   std::strstr(snd_mixer_selem_get_name(e), "Source")))
            return e;
    return nullptr;
}

bool playbackFraction(snd_mixer_elem_t* e, double fraction)
{
    long minimum = 0, maximum = 0;
    if (!e || !snd_mixer_selem_has_playback_volume(e) ||
        snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum) != 0)
        return false;
    // Unmutes the line before setting the volume, as a muted line stays silent at any level. Only
    // the volume call decides the result.
    if (snd_mixer_selem_has_playback_switch(e))
        snd_mixer_selem_set_playback_switch_all(e, 1);
    return snd_mixer_selem_set_playback_volume_all(e, MasterValueOf(fraction, minimum, maximum)) == 0;
}

// Reads the front left channel as standing for the whole line. -1 marks a line that is absent or
// unreadable, which 0 could not do because 0 is a valid volume.
double playbackFractionOf(snd_mixer_elem_t* e)
{
    long minimum = 0, maximum = 0, value = 0;
    if (!e || !snd_mixer_selem_has_playback_volume(e) ||
        snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum) != 0 ||
        snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) != 0)
        return -1.0;
    return MasterFractionOf(value, minimum, maximum);
}

} // namespace

// Keeps the ALSA handle type out of the header. The destructor is defined in this file because the
// unique_ptr needs the complete type to delete it.
struct CAlsaMixer::Device {
    snd_mixer_t* mixer = nullptr;
};

CAlsaMixer::CAlsaMixer() : m_device(std::make_unique<Device>()) {}

CAlsaMixer::~CAlsaMixer()
{
    Close();
}

bool CAlsaMixer::Open()
{
    // Reopening drops the earlier handle first, so a failed Open leaves the mixer closed.
    Close();
    int card = -1, last = -1;
    // snd_card_next sets the card to -1 after the last one. With cards 0 and 1 the loop ends with
    // last = 1, and "hw:1" is opened.
    while (snd_card_next(&card) == 0 && card >= 0)
        last = card;
    if (last < 0)
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "hw:%d", last);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) != 0)
        return false;
    // Attach, register and load must run in this order; the elements can be found only after the
    // load. On failure the local handle is closed here, since m_device does not hold it yet.
    if (snd_mixer_attach(mixer, name) != 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) != 0 ||
        snd_mixer_load(mixer) != 0) {
        snd_mixer_close(mixer);
        return false;
    }
    m_device->mixer = mixer;
    return true;
}

void CAlsaMixer::Close()
{
    // Clearing the handle makes a second Close harmless, as when the destructor follows an
    // explicit call.
    if (m_device && m_device->mixer) {
        snd_mixer_close(m_device->mixer);
        m_device->mixer = nullptr;
    }
}

bool CAlsaMixer::IsOpen() const
{
    return m_device->mixer != nullptr;
}

bool CAlsaMixer::MasterRange(long& minimum, long& maximum)
{
    snd_mixer_elem_t* e = element(m_device->mixer, kMaster);
    return e && snd_mixer_selem_has_playback_volume(e) &&
           snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum) == 0;
}

bool CAlsaMixer::SetMasterValue(long value)
{
    snd_mixer_elem_t* e = element(m_device->mixer, kMaster);
    return e && snd_mixer_selem_set_playback_volume_all(e, value) == 0;
}

bool CAlsaMixer::MasterValue(long& value)
{
    snd_mixer_elem_t* e = element(m_device->mixer, kMaster);
    return e && snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0;
}

bool CAlsaMixer::WriteLines(const MixerLines& lines)
{
    snd_mixer_t* mixer = m_device->mixer;
    if (!mixer)
        return false;
    // The result covers the wave line and the source selection; the capture volume and switch do
    // not affect it.
    bool ok = playbackFraction(element(mixer, kWave), lines.wave);
    if (snd_mixer_elem_t* capture = element(mixer, kCapture); capture && snd_mixer_selem_has_capture_volume(capture)) {
        long minimum = 0, maximum = 0;
        if (snd_mixer_selem_get_capture_volume_range(capture, &minimum, &maximum) == 0)
            snd_mixer_selem_set_capture_volume_all(capture, MasterValueOf(lines.recording, minimum, maximum));
        if (snd_mixer_selem_has_capture_switch(capture))
            snd_mixer_selem_set_capture_switch_all(capture, 1);
    }
    if (snd_mixer_elem_t* source = captureSource(mixer)) {
        const char* wanted = lines.microphone ? "Mic" : "Line";
        const int items = snd_mixer_selem_get_enum_items(source);
        for (int i = 0; i < items; ++i) {
            char name[64] = {};
            if (snd_mixer_selem_get_enum_item_name(source, static_cast<unsigned>(i), sizeof name, name) == 0 &&
                std::strncmp(name, wanted, std::strlen(wanted)) == 0) {
                // The call stands before `ok` so that the source is selected even when the wave
                // line failed.
                ok = snd_mixer_selem_set_enum_item(source, SND_MIXER_SCHN_FRONT_LEFT, static_cast<unsigned>(i)) == 0 &&
                     ok;
                break;
            }
        }
    }
    return ok;
}

bool CAlsaMixer::ReadLines(MixerLines& lines)
{
    snd_mixer_t* mixer = m_device->mixer;
    if (!mixer)
        return false;
    // Starts from the defaults, so a line that cannot be read keeps -1 and the source counts as
    // the microphone. True therefore means only that the mixer is open.
    lines = MixerLines{};
    lines.wave = playbackFractionOf(element(mixer, kWave));
    if (snd_mixer_elem_t* capture = element(mixer, kCapture); capture && snd_mixer_selem_has_capture_volume(capture)) {
        long minimum = 0, maximum = 0, value = 0;
        if (snd_mixer_selem_get_capture_volume_range(capture, &minimum, &maximum) == 0 &&
            snd_mixer_selem_get_capture_volume(capture, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0)
            lines.recording = MasterFractionOf(value, minimum, maximum);
    }
    if (snd_mixer_elem_t* source = captureSource(mixer)) {
        unsigned item = 0;
        char name[64] = {};
        if (snd_mixer_selem_get_enum_item(source, SND_MIXER_SCHN_FRONT_LEFT, &item) == 0 &&
            snd_mixer_selem_get_enum_item_name(source, item, sizeof name, name) == 0)
            lines.microphone = std::strncmp(name, "Mic", 3) == 0;
    }
    return true;
}

} // namespace ox
