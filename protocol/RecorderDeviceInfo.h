// What one recorder has told the program about itself: tracks, cameras,
// search items, relays, stream channel objects, version texts and masks.
// Filled and read on the communication thread that owns the communicator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/DeviceInfoEntries.h"

class CRecorderDeviceInfo {
public:
    static constexpr uint32_t kAllCameras = 0xFFFFFF;
    static constexpr int32_t kDefaultProtocolLevel = 6;

    CRecorderDeviceInfo();
    ~CRecorderDeviceInfo();
    CRecorderDeviceInfo(const CRecorderDeviceInfo&) = delete;
    CRecorderDeviceInfo& operator=(const CRecorderDeviceInfo&) = delete;

    // Empties every list and text and resets the masks; the service mode stays.
    void Clear();

    // Each add returns false and leaves the list as it was when the list has
    // been read by index since it was last cleared, or memory runs out.
    bool AddTrack(int32_t number, std::string_view name, int32_t cameraMask, int32_t typeCode, int32_t displayKind);
    bool AddCamera(int32_t number, std::string_view name, uint32_t flags);
    // Text as n CP850 bytes. Identifiers of fields the program does not search
    // (200, 201, 10009, 10019 and the multiples of 10 above 9999) are skipped
    // and count as success.
    bool AddSearchItem(int32_t identifier, int32_t offset, int32_t width, int32_t kind, const void* text, size_t n);
    bool AddRelay(int32_t number, int32_t kind, uint8_t bit0, uint8_t bit1, int32_t value);
    bool AddObject(std::unique_ptr<CDeviceObject> object);

    CTrackEntry* GetTrack(int index) { return m_tracks.Get(index); }
    CCameraEntry* GetCamera(int index) { return m_cameras.Get(index); }
    CSearchItem* GetSearchItem(int index) { return m_searchItems.Get(index); }
    CRelayEntry* GetRelay(int index) { return m_relays.Get(index); }
    CDeviceObject* GetObject(int index) { return m_objects.Get(index); }
    int GetTrackCount() { return m_tracks.GetCount(); }
    int GetCameraCount() { return m_cameras.GetCount(); }
    int GetSearchItemCount() { return m_searchItems.GetCount(); }
    int GetRelayCount() { return m_relays.GetCount(); }
    int GetObjectCount() { return m_objects.GetCount(); }
    CTrackEntry* FindTrack(int32_t number) { return m_tracks.Find(number); }
    CCameraEntry* FindCamera(int32_t number) { return m_cameras.Find(number); }
    CRelayEntry* FindRelay(int32_t number) { return m_relays.Find(number); }
    CLazyList<CSearchItem>& SearchItems() { return m_searchItems; }

    void ClearTracks() { m_tracks.Clear(); }
    void ClearCameras() { m_cameras.Clear(); }
    void ClearSearchItems() { m_searchItems.Clear(); }
    void ClearRelays() { m_relays.Clear(); }
    void ClearObjects() { m_objects.Clear(); }

    // Texts given as n CP850 bytes (up to a NUL); null until set.
    bool SetSerialNumber(const void* bytes, size_t n);
    bool SetProgramVersion(const void* bytes, size_t n);
    const char* GetSerialNumber() const { return m_serialNumber ? m_serialNumber->c_str() : nullptr; }
    const char* GetProgramVersion() const { return m_programVersion ? m_programVersion->c_str() : nullptr; }

    int32_t GetQuotaValue() const { return m_quotaValue; }
    void SetQuotaValue(int32_t v) { m_quotaValue = v; }
    // Bit n: camera n + 1 is active.
    uint32_t GetActiveCameras() const { return m_activeCameras; }
    void SetActiveCameras(uint32_t mask) { m_activeCameras = mask; }
    // Active cameras that the user may also see.
    uint32_t GetActiveCameraMask() const { return m_activeCameras & m_allowedCameras; }
    uint32_t GetSequencerMask() const { return m_sequencerMask; }
    void SetSequencerMask(uint32_t mask) { m_sequencerMask = mask; }
    int32_t GetSearchFlags() const { return m_searchFlags; }
    void SetSearchFlags(int32_t flags) { m_searchFlags = flags; }
    uint32_t GetAllowedCameras() const { return m_allowedCameras; }
    void SetAllowedCameras(uint32_t mask) { m_allowedCameras = mask; }
    uint8_t GetServiceMode() const { return m_serviceMode; }
    void SetServiceMode(uint8_t mode) { m_serviceMode = mode; }
    int32_t GetProtocolLevel() const { return m_protocolLevel; }
    void SetProtocolLevel(int32_t level) { m_protocolLevel = level; }
    uint8_t GetH264Flag() const { return m_h264; }
    void SetH264Flag(uint8_t flag) { m_h264 = flag; }
    int32_t GetCodecFlags() const { return m_codecFlags; }
    void SetCodecFlags(int32_t flags) { m_codecFlags = flags; }
    // Selects the 30-pictures-per-second family of picture rates.
    uint8_t GetNtscFlag() const { return m_ntsc; }
    void SetNtscFlag(uint8_t flag) { m_ntsc = flag; }
    uint32_t GetLiveFlags() const { return m_liveFlags; }
    void SetLiveFlags(uint32_t flags) { m_liveFlags = flags; }

private:
    void resetValues();

    int32_t m_quotaValue = 0;
    uint32_t m_activeCameras = 0;
    uint32_t m_sequencerMask = 0;
    int32_t m_searchFlags = -1;
    uint32_t m_allowedCameras = kAllCameras;
    CLazyList<CTrackEntry> m_tracks;
    CLazyList<CCameraEntry> m_cameras;
    CLazyList<CSearchItem> m_searchItems;
    CLazyList<CRelayEntry> m_relays;
    CLazyList<CDeviceObject> m_objects;
    std::optional<std::string> m_serialNumber;
    std::optional<std::string> m_programVersion;
    uint8_t m_serviceMode = 0;
    int32_t m_protocolLevel = kDefaultProtocolLevel;
    uint8_t m_h264 = 0;
    int32_t m_codecFlags = 0;
    uint8_t m_ntsc = 0;
    uint32_t m_liveFlags = 0;
};
