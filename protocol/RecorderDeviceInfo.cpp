/*
 * Gathers what a recorder reports about itself into five lists and a set of plain values. Apart
 * from AddObject, which takes a finished object, the adders build an entry, move it into its list
 * and turn a failed allocation into false. Reading a list by index freezes it, so each list has to
 * be filled before it is read and cleared before it is filled again. The constructor and Clear
 * share resetValues, so both end with the same values.
 */
#include "protocol/RecorderDeviceInfo.h"

namespace {

// Fields of event records that are never offered for searching.
bool isSkippedSearchItem(int32_t identifier)
{
    if (identifier == 200 || identifier == 201 || identifier == 10009 || identifier == 10019)
        return true;
    // 10010 is skipped and 10011 stays; 9990 stays too, as it is not above 9999. 10009 and 10019
    // escape this rule, so the test above names them.
    return identifier > 9999 && identifier % 10 == 0;
}

bool setCp850Text(std::optional<std::string>& target, const void* bytes, size_t n)
{
    try {
        target = Cp850TextToUtf8(bytes, n);
    } catch (const std::bad_alloc&) {
        // After a failed conversion the text is unset, so its getter gives null and not the
        // previous text.
        target.reset();
        return false;
    }
    return true;
}

} // namespace

CRecorderDeviceInfo::CRecorderDeviceInfo()
{
    resetValues();
}

CRecorderDeviceInfo::~CRecorderDeviceInfo()
{
    Clear();
}

// m_serviceMode is not touched here, which is how it outlives Clear. Any other value added to the
// class has to be reset here or it outlives Clear too.
void CRecorderDeviceInfo::resetValues()
{
    m_allowedCameras = kAllCameras;
    m_quotaValue = 0;
    m_activeCameras = 0;
    m_sequencerMask = 0;
    m_searchFlags = -1;
    m_serialNumber.reset();
    m_programVersion.reset();
    m_protocolLevel = kDefaultProtocolLevel;
    m_h264 = 0;
    m_codecFlags = 0;
    m_ntsc = 0;
    m_liveFlags = 0;
}

void CRecorderDeviceInfo::Clear()
{
    m_tracks.Clear();
    m_cameras.Clear();
    m_relays.Clear();
    m_searchItems.Clear();
    m_objects.Clear();
    resetValues();
}

bool CRecorderDeviceInfo::AddTrack(int32_t number, std::string_view name, int32_t cameraMask, int32_t typeCode,
                                   int32_t displayKind)
{
    if (m_tracks.IsFrozen())
        return false;
    try {
        auto track = std::make_unique<CTrackEntry>();
        // A refused entry is freed by its unique_ptr before the list has been touched.
        if (!track->Set(number, name, cameraMask))
            return false;
        track->SetEighthWord(typeCode);
        track->SetDisplayKind(displayKind);
        return m_tracks.Add(std::move(track));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CRecorderDeviceInfo::AddCamera(int32_t number, std::string_view name, uint32_t flags)
{
    if (m_cameras.IsFrozen())
        return false;
    try {
        auto camera = std::make_unique<CCameraEntry>();
        if (!camera->SetName(name))
            return false;
        camera->SetNumber(number);
        camera->SetFlags(flags);
        // Numbers count from 1 and indexes from 0: camera 1 gets index 0, like its bit in the
        // camera masks.
        camera->SetMappedIndex(number - 1);
        return m_cameras.Add(std::move(camera));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CRecorderDeviceInfo::AddSearchItem(int32_t identifier, int32_t offset, int32_t width, int32_t kind,
                                        const void* text, size_t n)
{
    // Tested before the freeze, so a skipped identifier counts as success even on a frozen list.
    if (isSkippedSearchItem(identifier))
        return true;
    if (m_searchItems.IsFrozen())
        return false;
    try {
        auto item = std::make_unique<CSearchItem>();
        if (!item->Set(identifier, offset, width, kind, text, n))
            return false;
        return m_searchItems.Add(std::move(item));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CRecorderDeviceInfo::AddRelay(int32_t number, int32_t kind, uint8_t bit0, uint8_t bit1, int32_t value)
{
    if (m_relays.IsFrozen())
        return false;
    try {
        return m_relays.Add(std::make_unique<CRelayEntry>(number, kind, bit0, bit1, value));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The caller gives up the object whatever the result; if the list does not keep it, it is
// destroyed with the parameter.
bool CRecorderDeviceInfo::AddObject(std::unique_ptr<CDeviceObject> object)
{
    return m_objects.Add(std::move(object));
}

bool CRecorderDeviceInfo::SetSerialNumber(const void* bytes, size_t n)
{
    return setCp850Text(m_serialNumber, bytes, n);
}

bool CRecorderDeviceInfo::SetProgramVersion(const void* bytes, size_t n)
{
    return setCp850Text(m_programVersion, bytes, n);
}
