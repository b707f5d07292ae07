// The parsers of a recorder's self-description: named sections ("Relais",
// "SearchItems", "SensorSK6", "Sequenzer", "Grabber", "Info", "camera",
// track sections), device settings and quotas, stream capability, device and
// track states, camera stream answers, track lists and search item lists.
// They fill a CRecorderDeviceInfo and append results; the requests an answer
// calls for are handed back to the caller (the communicator), which sends
// them. Free of sockets, so each parser can be driven by a test or a fuzzer.
//
// Every index the recorder names (camera, relay, sensor port, stream block)
// is checked before it is used as a shift or an index; an entry with one out
// of range is refused and logged.
//
// Thread rule: used on the communication thread that owns the communicator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/DeviceInfoEntries.h"

class CRecorderDeviceInfo;
class CValueList;

// A request an answer calls for: Target 3 Com 8 with a section request.
struct DescriptionFollowUp {
    uint16_t target = 3;
    uint16_t com = 8;
    uint32_t ident = 0;
    // Counts as a pending start-up answer once sent.
    bool counted = false;
    std::vector<uint8_t> payload;
};

// What the description parsers work on.
struct CDescriptionContext {
    CRecorderDeviceInfo* info = nullptr;
    CValueList* results = nullptr;  // may be null
    int32_t protocolLevel = 0;
    // Protocol version 30004 (links through a relaying server).
    bool compressedVersion = false;
    // The program option "DiscardDBVersion" widens the track section
    // re-request to levels 11-19.
    bool discardDbVersion = false;
    // The sequencer text of entry 0 and the entry number, both kept by
    // the communicator from one answer to the next.
    std::string* sequencerText = nullptr;
    int32_t* sequencerEntry = nullptr;
};

class CDescriptionParser {
public:
    // Longest sequencer text kept (the recorder's field holds 1023 bytes).
    static constexpr size_t kMaxSequencerText = 1023;
    // Cameras whose search tracks are asked for, at most.
    static constexpr int kMaxSearchTrackCameras = 24;

    using Context = CDescriptionContext;

    explicit CDescriptionParser(const Context& context);

    // A section answer (Target 3 Com 8) with the Ident it came with; false
    // when the payload is no list or an entry could not be stored.
    bool parseSection(const uint8_t* payload, size_t length, uint32_t ident);
    // Device settings and quota (Target 4 Com 17): bit 0 settings seen,
    // bit 1 quota seen; −1 when the payload is no list.
    int parseSettings(const uint8_t* payload, size_t length);
    // Stream capability (Target 4 Com 34): 0, −1 when the payload is no list.
    int parseStreamCapability(const uint8_t* payload, size_t length);
    // Device states (Target 4 Com 100): bit 0 relay states, bit 2 a track
    // state; −1 when the payload is no list.
    int parseStates(const uint8_t* payload, size_t length);
    // One track state record (the data of a 2000 item): the track number, −1
    // when it names none. Replaces the type and flags it carries.
    int parseTrackState(const uint8_t* data, size_t length);
    // Camera stream answers (Target 2 Com 25/26 and 27); false when the
    // payload is no list.
    bool parseCameraStreamAnswer(const uint8_t* payload, size_t length);
    bool parseStreamParamsAnswer(const uint8_t* payload, size_t length);
    // The track list (Target 2 Com 2/6) and the search item list (Target 2
    // Com 8/2020); both replace the description's list.
    bool readTrackList(const uint8_t* payload, size_t length, uint32_t ident);
    bool readSearchItems(const uint8_t* payload, size_t length);

    // Requests the last parse calls for, in sending order.
    const std::vector<DescriptionFollowUp>& followUps() const { return m_followUps; }

    // The sequencer text ("NN " per camera) without the fields of cameras
    // the user may not see; false when no field is removed.
    static bool refilterSequencerText(const std::string& text, uint32_t allowedCameras, std::string& out);

private:
    enum class Kind { None, Relays, SearchItems, Sensor, Sequencer, Grabber, Info, Cameras, Track, SearchTrack };

    void parseOneSection(const uint8_t* data, size_t length);
    void setKind(Kind kind);
    void parseSensor(const uint8_t* data, size_t length);
    void parseSearchFlagsGroup(const uint8_t* data, size_t length);
    void parseEntry(const uint8_t* data, size_t length);
    void parseRelay(const uint8_t* data, size_t length);
    void parseSearchItem(const uint8_t* data, size_t length);
    void parseTrackEntry(const uint8_t* data, size_t length);
    void parseSequencerEntry(const uint8_t* data, size_t length);
    void parseGrabberEntry(const uint8_t* data, size_t length);
    void parseGrabberCamera(const uint8_t* data, size_t length);
    void parseCameraEntry(const uint8_t* data, size_t length);
    void finishTrackSection();
    void requestSearchTracks();
    void requestTrackSection(int32_t track);
    void addResult(int32_t type, int32_t id, const void* data = nullptr, size_t length = 0);
    void addResultU32(int32_t type, int32_t id, uint32_t value);

    Context m_context;
    CRecorderDeviceInfo& m_info;
    std::vector<DescriptionFollowUp> m_followUps;

    // State of one section answer.
    bool m_ok = true;
    Kind m_kind = Kind::None;
    Kind m_lastKind = Kind::None;
    bool m_clearedRelays = false;
    bool m_clearedSearchItems = false;
    bool m_clearedSensor = false;
    uint32_t m_masks[3] = {};
    int32_t m_trackCameraIndex = -1;
    bool m_sectionStreamBit = false;
    std::string m_sectionName;
    int32_t m_sectionType = -1;
    int32_t m_streamNumber = 1;
    CSensorConfig m_sensor;
};
