// A recorder's self-description on top of the recorder session peer: it
// serves the named sections a client asks for (Target 3 Com 8), takes
// section writes (Target 3 Com 7), answers the device settings and quota
// (Target 4 Com 17), the stream capability (Target 4 Com 34), the device and
// track states (Target 4 Com 100), the track list (Target 2 Com 2 and 6),
// the search items (Target 2 Com 8 and 2020), on request the track-list
// refresh (Target 6 Com 1) and the camera stream requests
// (Target 2 Com 25 to 27), and runs a simulated device behind the recorder
// for the sub-protocol (Target 1 Com 8).
//
// The description is data: the items of each answer, built with the list
// builder. defaultDescription() is a small recorder with three cameras that
// a person can point the client at.
//
// Answers on the peer's thread; the description is shared with the caller's
// thread under one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/recorder/device/ListBuilder.h"
#include "peers/recorder/device/SubDevice.h"
#include "peers/recorder/session/RecorderSession.h"

namespace oxpeer {

struct DeviceDescription {
    // Section contents by name: the items that follow the section's name.
    std::map<std::string, std::vector<Item>> sections;
    // Items of the answer to the search-flags request ({2020 {2042 14}}).
    std::vector<Item> searchFlags;
    // Whole answer payloads, as items.
    std::vector<Item> settings;    // Target 4 Com 17, key 4
    std::vector<Item> quota;       // Target 4 Com 17, key 1
    std::vector<Item> capability;  // Target 4 Com 34
    std::vector<Item> relayStates; // Target 4 Com 100, key 1
    // Track states by track number (the items of the 2000 record).
    std::map<uint32_t, std::vector<Item>> trackStates;
    std::vector<Item> trackList;
    Bytes rawTrackList;  // sent instead of trackList when not empty
    // The answer to the client's track-list refresh (Target 6 Com 1 with
    // LParam 0): when not empty, the refresh is acknowledged and followed by
    // this track list as a Target 2 Com 6 answer of Ident 0. Empty: the
    // refresh goes unanswered.
    std::vector<Item> refreshTrackList;
    std::vector<Item> searchItemsFixed;   // Target 2 Com 8: 47-byte items
    std::vector<Item> searchItemsListed;  // Target 2 Com 2020: 2173 items
    // Camera stream answers by Com (25, 26, 27); an absent Com is answered
    // with an empty list.
    std::map<uint16_t, std::vector<Item>> cameraStream;
};

// One track of a track list in the record form.
struct TrackRecord {
    uint32_t number = 0;
    uint32_t type = 0;
    uint32_t cameraMask = 0;
    std::string name;  // CP850
    bool dated = false;
    uint16_t date[6] = {};  // day, month, year, hour, minute, second
};

class RecorderDevice {
public:
    RecorderDevice(RecorderSession& session, DeviceDescription description = defaultDescription());
    ~RecorderDevice();
    RecorderDevice(const RecorderDevice&) = delete;
    RecorderDevice& operator=(const RecorderDevice&) = delete;

    void setDescription(const DeviceDescription& description);
    DeviceDescription description() const;
    // Payloads of the section writes received, in order.
    std::vector<Bytes> writes() const;
    SubDevice& subDevice() { return m_subDevice; }

    static DeviceDescription defaultDescription();
    // The two relays of the default description, of these kinds (2 and 3
    // there; 12 is a relay switched by hand).
    static std::vector<Item> relaySection(uint8_t firstKind, uint8_t secondKind);
    // The track list in the record form: {2020 {2020 record} ...}.
    static std::vector<Item> trackRecords(const std::vector<TrackRecord>& tracks);
    // A search item of the fixed 47-byte form.
    static Item fixedSearchItem(uint8_t identifier, uint16_t offset, uint16_t width, uint8_t kind,
                                const std::string& text);

private:
    bool handle(const Request& request, std::vector<Reply>& replies);
    Bytes sectionAnswer(const Request& request, const DeviceDescription& description) const;
    Bytes statesAnswer(const Request& request, const DeviceDescription& description) const;

    RecorderSession& m_session;
    SubDevice m_subDevice;
    mutable std::mutex m_mutex;  // guards everything below
    DeviceDescription m_description;
    std::vector<Bytes> m_writes;
};

}  // namespace oxpeer
