// The recorder's self-description: the parsers of its sections, settings and
// states, and the communicator's requests and answer hooks around them.
#include "lib_communication/recorder/KestDeviceExchange.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/text/OptionParser.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestListWalk.h"
#include "lib_communication/recorder/KestPairs.h"
#include "protocol/DeviceInfoTables.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/ValueList.h"

namespace {
using kest::addKeyed;
using kest::ListItem;

// Tags of the description lists.
constexpr uint16_t kTagState = 2000;
constexpr uint16_t kTagRecord = 2020;
constexpr uint16_t kTagRelayValue = 2024;
constexpr uint16_t kTagSequencer = 2029;
constexpr uint16_t kTagTrackNumber = 2034;
constexpr uint16_t kTagIndex = 2042;
constexpr uint16_t kTagRelayKind = 2051;
constexpr uint16_t kTagFlags = 2054;
constexpr uint16_t kTagEntryNumber = 2061;
constexpr uint16_t kTagTrackType8 = 2021;
constexpr uint16_t kTagSensorValue = 2072;
constexpr uint16_t kTagSection = 2080;
constexpr uint16_t kTagBit = 2082;
constexpr uint16_t kTagSequencerItem = 2084;
constexpr uint16_t kTagName = 2089;
constexpr uint16_t kTagSubSection = 2090;
constexpr uint16_t kTagEntry = 2100;
constexpr uint16_t kTagSearchText = 2109;
constexpr uint16_t kTagStateGroup = 2110;
constexpr uint16_t kTagKeyU16 = 2133;
constexpr uint16_t kTagKeyU32 = 2143;
constexpr uint16_t kTagKeyBytes = 2153;
constexpr uint16_t kTagKeyText = 2173;
constexpr uint16_t kTagTrackStateSpare = 2062;

// Masks and shifts hold one bit per camera; 32 at most.
constexpr int32_t kMaskBits = 32;
// Relay kinds the program knows.
constexpr int32_t kMaxRelayKind = 12;
// Text fields of the stream parameter request.
constexpr size_t kStreamTextField = 128;

// Sub-keys of the u16 values (2133) of a camera's stream block.
enum StreamBlockKey : uint16_t {
    eStreamKey1 = 1,
    eStreamKey2 = 2,
    eStreamKey3 = 3,
    eStreamKey11 = 11,
    eStreamKey12 = 12,
    eStreamKeyPictureRate = 14,
};

log4cxx::LoggerPtr logger()
{
    static log4cxx::LoggerPtr instance = log4cxx::Logger::getLogger("kestcommunicator");
    return instance;
}

void logRefused(const std::string& what)
{
    if (logger()->isWarnEnabled())
        LOG4CXX_WARN(logger(), "description - refused " << what);
}

std::vector<uint8_t> bytesOf(const CParamListWriter& list)
{
    return std::vector<uint8_t>(list.getData(), list.getData() + list.getLength());
}

// {2173 key, text} with the text in a NUL-padded field of fixed width.
bool addKeyTextField(CParamListWriter& list, uint16_t key, std::string_view text, size_t width)
{
    std::vector<uint8_t> field(width);
    ox::ByteWriter(field.data(), field.size()).fixedString(text, width);
    return addKeyed(list, kTagKeyText, key, field.data(), field.size());
}

// {2080 {2089 name} {2100 {2042 u16 index}} ...}
bool buildSectionRequest(CParamListWriter& list, const std::string& name, const std::vector<uint16_t>& indexes)
{
    CParamListWriter section;
    section.reset();
    list.reset();
    bool ok = section.addText(kTagName, name.c_str());
    for (uint16_t index : indexes) {
        CParamListWriter entry;
        entry.reset();
        ok = ok && entry.addU16(kTagIndex, index) && section.addList(kTagEntry, entry);
    }
    return ok && list.addList(kTagSection, section);
}

// A record of the sensor request: {2089 "SensorSK6"} {2090 {2089 port name} {2100 {2089 channel} ...}}.
bool buildSensorRequest(CParamListWriter& list, int port, int channel, const CSensorConfig* config)
{
    char portName[32], channelName[32];
    std::snprintf(portName, sizeof portName, "SensorSK6.Com%d", port + 1);
    std::snprintf(channelName, sizeof channelName, "Chan%d", channel + 1);
    CParamListWriter entry, sub, section;
    entry.reset();
    sub.reset();
    section.reset();
    list.reset();
    bool ok = entry.addText(kTagName, channelName);
    if (config) {
        for (int n = 1; n <= CSensorConfig::kPorts && ok; ++n) {
            uint16_t bit = static_cast<uint16_t>(n | (config->GetPortByte(n - 1) ? 0x8000 : 0));
            ok = entry.addU16(kTagBit, bit) &&
                 addKeyed(entry, kTagKeyBytes, static_cast<uint16_t>(n), config->GetPortBlock(n - 1),
                          CSensorConfig::kPortBlockBytes);
        }
    }
    return ok && sub.addText(kTagName, portName) && sub.addList(kTagEntry, entry) &&
           section.addText(kTagName, "SensorSK6") && section.addList(kTagSubSection, sub) &&
           list.addList(kTagSection, section);
}

// {2020 {2042 u16 camera} ...}
bool buildCameraRecord(CParamListWriter& list, int camera)
{
    CParamListWriter record;
    record.reset();
    list.reset();
    return record.addU16(kTagIndex, static_cast<uint16_t>(camera)) && list.addList(kTagRecord, record);
}
}  // namespace

// ---- parser ----

CDescriptionParser::CDescriptionParser(const Context& context) : m_context(context), m_info(*context.info) {}

void CDescriptionParser::addResult(int32_t type, int32_t id, const void* data, size_t length)
{
    if (m_context.results)
        m_context.results->add(type, id, data ? static_cast<int32_t>(length) : 0, data);
}

void CDescriptionParser::addResultU32(int32_t type, int32_t id, uint32_t value)
{
    uint8_t bytes[4];
    ox::ByteWriter(bytes, sizeof bytes).u32(value);
    addResult(type, id, bytes, sizeof bytes);
}

bool CDescriptionParser::parseSection(const uint8_t* payload, size_t length, uint32_t ident)
{
    m_followUps.clear();
    m_ok = true;
    m_kind = m_lastKind = Kind::None;
    m_sectionStreamBit = false;
    m_streamNumber = 1;
    m_sensor.Reset();

    CParamList top;
    if (!kest::attachList(top, payload, length, {kTagSection, kTagRecord}))
        return false;
    kest::walkItems(top, [&](const ListItem& item) {
        if (item.tag == kTagSection) {
            if (m_ok)
                parseOneSection(item.data, item.length);
        } else {
            parseSearchFlagsGroup(item.data, item.length);
        }
        return true;
    });
    if (m_lastKind == Kind::Cameras && ident == 1 && m_info.GetH264Flag())
        requestSearchTracks();
    return m_ok;
}

void CDescriptionParser::setKind(Kind kind)
{
    m_kind = kind;
    // A section that delivers a whole list replaces the one held.
    if (kind == Kind::Relays && !m_clearedRelays) {
        m_clearedRelays = true;
        m_info.ClearRelays();
    } else if (kind == Kind::SearchItems && !m_clearedSearchItems) {
        m_clearedSearchItems = true;
        m_info.ClearSearchItems();
    } else if (kind == Kind::Sensor && !m_clearedSensor) {
        m_clearedSensor = true;
        m_sensor.Reset();
    }
}

void CDescriptionParser::parseOneSection(const uint8_t* data, size_t length)
{
    m_clearedRelays = m_clearedSearchItems = m_clearedSensor = false;
    m_kind = Kind::None;
    // The accepted tags are those the walk evaluates; any other ends it.
    CParamList section;
    if (!kest::attachList(section, data, length,
                          {kTagName, kTagEntry, kTagFlags, kTagKeyText, kTagSequencer, kTagSubSection})) {
        m_ok = false;
        return;
    }
    std::fill(std::begin(m_masks), std::end(m_masks), 0u);
    m_trackCameraIndex = -1;

    kest::walkItems(section, [&](const ListItem& item) {
        switch (item.tag) {
        case kTagName: {
            std::string name = item.text();
            static const struct {
                const char* name;
                Kind kind;
            } kNames[] = {{"Relais", Kind::Relays},    {"SearchItems", Kind::SearchItems}, {"SensorSK6", Kind::Sensor},
                          {"Sequenzer", Kind::Sequencer}, {"Grabber", Kind::Grabber},      {"Info", Kind::Info},
                          {"camera", Kind::Cameras}};
            Kind kind = Kind::None;
            for (const auto& n : kNames)
                if (name == n.name)
                    kind = n.kind;
            if (kind == Kind::None && (name.starts_with("Track") || name.starts_with("STrac"))) {
                kind = name[0] == 'S' ? Kind::SearchTrack : Kind::Track;
                m_sectionName = name;
                m_sectionType = TrackTypeFromName(name);
            }
            setKind(kind);
            break;
        }
        case kTagKeyText: {
            uint16_t key = 0;
            if (m_kind == Kind::Info && item.key(key) && key == 19 && item.text(2) == "RecordingType: Streaming")
                m_info.SetH264Flag(1);
            break;
        }
        case kTagSequencer:
            if (m_kind == Kind::Sequencer) {
                // Bit i for every odd byte i, up to the first zero byte.
                ox::ByteReader reader = item.reader();
                uint32_t mask = 0;
                for (int i = 0; i < 24 && reader.remaining() > 0; ++i) {
                    uint8_t b = reader.u8();
                    if (b == 0)
                        break;
                    if (b & 1)
                        mask |= 1u << i;
                }
                m_info.SetSequencerMask(mask);
            }
            break;
        case kTagFlags: {
            uint32_t value = 0;
            if ((m_kind == Kind::Track || m_kind == Kind::SearchTrack) && item.u32(value))
                m_sectionStreamBit = (value & 2) != 0;
            break;
        }
        case kTagSubSection:
            if (m_kind == Kind::Sensor)
                parseSensor(item.data, item.length);
            break;
        case kTagEntry:
            parseEntry(item.data, item.length);
            break;
        default:
            break;
        }
        return m_ok;
    });

    if (m_kind == Kind::Track || m_kind == Kind::SearchTrack)
        finishTrackSection();
    m_lastKind = m_kind;
}

void CDescriptionParser::parseEntry(const uint8_t* data, size_t length)
{
    switch (m_kind) {
    case Kind::Relays:
        parseRelay(data, length);
        break;
    case Kind::SearchItems:
        parseSearchItem(data, length);
        break;
    case Kind::Track:
    case Kind::SearchTrack:
        parseTrackEntry(data, length);
        break;
    case Kind::Sequencer:
        parseSequencerEntry(data, length);
        break;
    case Kind::Grabber:
        parseGrabberEntry(data, length);
        break;
    case Kind::Cameras:
        parseCameraEntry(data, length);
        break;
    default:
        break;
    }
}

void CDescriptionParser::parseSensor(const uint8_t* data, size_t length)
{
    CParamList sub;
    if (!kest::attachList(sub, data, length)) {
        m_ok = false;
        return;
    }
    m_sensor.Reset();
    kest::walkItems(sub, [&](const ListItem& item) {
        if (item.tag == kTagFlags) {
            uint32_t v = 0;
            if (item.u32(v))
                m_sensor.SetValueA(v);
        } else if (item.tag == kTagSensorValue) {
            uint16_t v = 0;
            if (item.u16(v))
                m_sensor.SetValueB(v);
        } else if (item.tag == kTagEntry) {
            CParamList entry;
            if (!kest::attachList(entry, item.data, item.length))
                return true;
            kest::walkItems(entry, [&](const ListItem& inner) {
                if (inner.tag == kTagBit) {
                    uint16_t v = 0;
                    if (!inner.u16(v))
                        return true;
                    int port = (v & 0x7FFF) - 1;
                    if (port < 0 || port >= CSensorConfig::kPorts)
                        logRefused("sensor port " + std::to_string(port + 1));
                    else
                        m_sensor.SetPortByte(port, static_cast<uint8_t>(v >> 15));
                } else if (inner.tag == kTagName) {
                    std::string name = inner.text();
                    if (!name.starts_with("Chan"))
                        return true;
                    if (name.size() > 4 && name[4] >= '1' && name[4] <= '9')
                        m_sensor.SetChannelIndex(static_cast<uint32_t>(name[4] - '1'));
                    else
                        logRefused("sensor channel name '" + name + "'");
                } else if (inner.tag == kTagKeyBytes && inner.length == 2 + CSensorConfig::kPortBlockBytes) {
                    ox::ByteReader reader = inner.reader();
                    int port = reader.u16() - 1;
                    const uint8_t* block = reader.span(CSensorConfig::kPortBlockBytes);
                    if (!block)
                        return true;
                    if (port < 0 || port >= CSensorConfig::kPorts)
                        logRefused("sensor port block " + std::to_string(port + 1));
                    else
                        m_sensor.SetPortBlock(port, std::span<const uint8_t>(block, CSensorConfig::kPortBlockBytes));
                }
                return true;
            });
        }
        return true;
    });
    uint8_t block[CSensorConfig::kSerializedBytes];
    ox::ByteWriter out(block, sizeof block);
    m_sensor.WriteTo(out);
    addResult(8, 7, block, sizeof block);
}

void CDescriptionParser::parseSearchFlagsGroup(const uint8_t* data, size_t length)
{
    CParamList group;
    if (!kest::attachList(group, data, length)) {
        m_ok = false;
        return;
    }
    int key = -1;
    int32_t flags = -1;
    kest::walkItems(group, [&](const ListItem& item) {
        uint16_t v = 0;
        if (item.tag == kTagIndex) {
            key = item.u16(v) ? v : -1;
        } else if (item.tag == kTagRecord && key == 14) {
            CParamList nested;
            if (!kest::attachList(nested, item.data, item.length))
                return true;
            kest::walkItems(nested, [&](const ListItem& inner) {
                uint16_t value = 0;
                if (inner.tag == kTagIndex && inner.u16(value) && value == 1)
                    flags = 7;
                else if (inner.tag == kTagBit && inner.u16(value) && (value & 5))
                    flags = (value & 0x8000) ? 23 : 7;
                return true;
            });
        }
        return true;
    });
    if (flags != -1)
        m_info.SetSearchFlags(flags);
}

void CDescriptionParser::parseRelay(const uint8_t* data, size_t length)
{
    CParamList entry;
    if (!kest::attachList(entry, data, length, {kTagRelayKind, kTagFlags, kTagEntryNumber, kTagRelayValue})) {
        m_ok = false;
        return;
    }
    int32_t number = -1, kind = 0, value = 0;
    uint8_t bit0 = 0, bit1 = 0;
    kest::walkItems(entry, [&](const ListItem& item) {
        uint8_t b = 0;
        uint32_t v = 0;
        if (item.tag == kTagRelayValue && item.u32(v))
            value = static_cast<int32_t>(v);
        else if (item.tag == kTagRelayKind && item.u8(b))
            kind = b;
        else if (item.tag == kTagFlags && item.u32(v)) {
            bit0 = v & 1;
            bit1 = (v >> 1) & 1;
        } else if (item.tag == kTagEntryNumber && item.u8(b))
            number = b;
        return true;
    });
    if (number < 0 || kind < 0 || kind > kMaxRelayKind) {
        logRefused("relay " + std::to_string(number) + " of kind " + std::to_string(kind));
        return;
    }
    if (!m_info.AddRelay(number, kind, bit0, bit1, value))
        m_ok = false;
}

void CDescriptionParser::parseSearchItem(const uint8_t* data, size_t length)
{
    CParamList entry;
    if (!kest::attachList(entry, data, length, {kTagIndex, kTagSearchText, kTagFlags, kTagKeyU16})) {
        m_ok = false;
        return;
    }
    int32_t identifier = -1, kind = 0, offset = 0, width = 0;
    bool active = false;
    ListItem text;
    kest::walkItems(entry, [&](const ListItem& item) {
        uint16_t key = 0, v16 = 0;
        uint32_t v = 0;
        if (item.tag == kTagIndex && item.u16(v16)) {
            identifier = v16;
        } else if (item.tag == kTagFlags && item.u32(v)) {
            active = v != 0;
        } else if (item.tag == kTagSearchText) {
            text = item;
        } else if (item.tag == kTagKeyU16 && item.keyU16(key, v16)) {
            if (key == 1)
                kind = v16;
            else if (key == 3)
                offset = v16;
            else if (key == 4)
                width = v16;
        }
        return true;
    });
    if (identifier < 0 || !text.data || !active)
        return;
    if (!m_info.AddSearchItem(identifier, offset, width, kind, text.data, text.length))
        m_ok = false;
}

void CDescriptionParser::parseTrackEntry(const uint8_t* data, size_t length)
{
    CParamList entry;
    if (!kest::attachList(entry, data, length, {kTagIndex, kTagFlags, kTagKeyU32})) {
        m_ok = false;
        return;
    }
    int32_t index = -1;
    bool recording = false, thirdMarker = false, streamMarker = false, searchMarker = false, preMarker = false;
    kest::walkItems(entry, [&](const ListItem& item) {
        uint8_t b = 0;
        uint16_t key = 0;
        uint32_t v = 0;
        if (item.tag == kTagIndex && item.u8(b)) {
            index = b;
        } else if (item.tag == kTagFlags && item.u32(v)) {
            recording = recording || (v & 0x11) == 0x11;
            thirdMarker = thirdMarker || (v & 0x81) == 0x81;
            streamMarker = streamMarker || (v & 1);
            searchMarker = searchMarker || (v & 5) == 5;
        } else if (item.tag == kTagKeyU32 && item.keyU32(key, v) && key == 1 && (v == 0 || v == 3)) {
            preMarker = true;
        }
        return true;
    });
    if (index < 0 || index >= kMaskBits) {
        if (index >= 0)
            logRefused("camera index " + std::to_string(index) + " of section " + m_sectionName);
        m_trackCameraIndex = -1;
        return;
    }
    m_trackCameraIndex = index;
    const uint32_t bit = 1u << index;
    if (recording) {
        m_masks[1] |= bit;
        if (!preMarker)
            m_masks[0] |= bit;
    }
    if (thirdMarker)
        m_masks[2] |= bit;
    CCameraEntry* camera = (streamMarker || searchMarker) ? m_info.FindCamera(index + 1) : nullptr;
    if (camera && streamMarker && m_sectionStreamBit)
        camera->SetMultiStream(1);
    if (camera && searchMarker && IsSTrackType(m_sectionType))
        camera->SetSTrackType(m_sectionType);
}

void CDescriptionParser::finishTrackSection()
{
    // The tracks this section marks: "STrackS" marks the shared track.
    char letter = 0;
    int32_t type;
    if (m_sectionName.starts_with("STrack")) {
        letter = m_sectionName.size() > 6 ? m_sectionName[6] : 0;
        type = letter == 'S' ? 4 : TrackTypeFromName(m_sectionName);
    } else {
        letter = m_sectionName.size() > 5 ? m_sectionName[5] : 0;
        type = TrackTypeFromName(m_sectionName);
    }
    if (type <= 0)
        return;
    if (letter == 'S')
        m_masks[0] = 0;
    const int count = m_info.GetTrackCount();
    for (int i = 0; i < count; ++i) {
        CTrackEntry* track = m_info.GetTrack(i);
        if (!track || track->GetEighthWord() != type)
            continue;
        if (type == 4) {
            if (m_trackCameraIndex < 0 ||
                !(static_cast<uint32_t>(track->GetCameraMask()) & (1u << m_trackCameraIndex)))
                continue;
        }
        track->SetSectionMasks(m_masks[0], m_masks[1], m_masks[2]);
    }
}

void CDescriptionParser::parseSequencerEntry(const uint8_t* data, size_t length)
{
    CParamList entry;
    if (!kest::attachList(entry, data, length, {kTagEntryNumber, kTagFlags, kTagSequencerItem, kTagSequencer}))
        return;
    kest::walkItems(entry, [&](const ListItem& item) {
        uint8_t b = 0;
        if (item.tag == kTagEntryNumber && item.u8(b)) {
            if (m_context.sequencerEntry)
                *m_context.sequencerEntry = b;
        } else if (item.tag == kTagSequencer && m_context.sequencerEntry && *m_context.sequencerEntry == 0 &&
                   m_context.sequencerText) {
            std::string text = item.text();
            if (text.size() > kMaxSequencerText)
                text.resize(kMaxSequencerText);
            *m_context.sequencerText = text;
        }
        return true;
    });
}

void CDescriptionParser::parseGrabberEntry(const uint8_t* data, size_t length)
{
    CParamList entry;
    if (!kest::attachList(entry, data, length)) {
        m_ok = false;
        return;
    }
    kest::walkItems(entry, [&](const ListItem& item) {
        if (item.tag == kTagEntry)
            parseGrabberCamera(item.data, item.length);
        return true;
    });
}

void CDescriptionParser::parseGrabberCamera(const uint8_t* data, size_t length)
{
    CParamList record;
    if (!kest::attachList(record, data, length))
        return;
    CCameraEntry* camera = nullptr;
    uint8_t streamFlag = 0;
    kest::walkItems(record, [&](const ListItem& item) {
        uint16_t v = 0;
        if (item.tag == kTagIndex && item.u16(v)) {
            camera = m_info.FindCamera(v);
        } else if (item.tag == kTagBit && item.u16(v)) {
            if ((v & 0x7FFF) == 1)
                streamFlag = static_cast<uint8_t>(v >> 15);
        } else if (item.tag == kTagEntry) {
            CParamList blockList;
            if (!kest::attachList(blockList, item.data, item.length))
                return true;
            CStreamParams block;
            kest::walkItems(blockList, [&](const ListItem& inner) {
                uint16_t key = 0, value = 0;
                uint32_t value32 = 0;
                if (inner.tag == kTagIndex && inner.u16(value)) {
                    m_streamNumber = value;
                } else if (inner.tag == kTagKeyU16 && inner.keyU16(key, value)) {
                    switch (key) {
                    case eStreamKey1: block.subKey1 = value; break;
                    case eStreamKey2: block.subKey2 = value; break;
                    case eStreamKey3: block.subKey3 = value; break;
                    case eStreamKey11: block.subKey11 = value; break;
                    case eStreamKey12: block.subKey12 = value; break;
                    case eStreamKeyPictureRate: block.pictureRate = value; break;
                    default: break;
                    }
                } else if (inner.tag == kTagKeyU32 && inner.keyU32(key, value32) && key == 1) {
                    block.bitRate = value32;
                } else if (inner.tag == kTagKeyText && inner.key(key)) {
                    std::string text = inner.text(2);
                    if (key == 1) {
                        int32_t code = PictureFormatFromName(text);
                        if (code >= 0)
                            block.formatCode = code;
                    } else if (key == 2) {
                        block.constantBitRate = text == "CONSTANT" ? 1 : 0;
                    } else if (key == 3) {
                        if (text == "Video")
                            block.contentKind = 0;
                        else if (text == "Audio")
                            block.contentKind = 1;
                        else if (text == "AVSync")
                            block.contentKind = 2;
                    }
                }
                return true;
            });
            if (!camera)
                return true;
            if (m_streamNumber < 1 || m_streamNumber > CCameraEntry::kStreamBlocks) {
                logRefused("stream block " + std::to_string(m_streamNumber) + " of camera " +
                           std::to_string(camera->GetNumber()));
                return true;
            }
            camera->GetStreamParams(m_streamNumber - 1) = block;
        }
        return true;
    });
    if (camera)
        camera->SetStreamFlag(streamFlag);
}

void CDescriptionParser::parseCameraEntry(const uint8_t* data, size_t length)
{
    CParamList entry;
    if (!kest::attachList(entry, data, length, {kTagIndex, kTagKeyU16, kTagRecord, kTagKeyBytes})) {
        m_ok = false;
        return;
    }
    int32_t index = -1;
    uint16_t kind = 0;
    CCameraEntry* camera = nullptr;
    kest::walkItems(entry, [&](const ListItem& item) {
        uint16_t key = 0, v = 0;
        if (item.tag == kTagIndex && item.u16(v)) {
            if (v >= kMaskBits) {
                logRefused("camera index " + std::to_string(v) + " of the camera section");
                index = -1;
                camera = nullptr;
                return false;
            }
            index = v;
            camera = m_info.FindCamera(index + 1);
        } else if (item.tag == kTagKeyU16 && item.keyU16(key, v) && key == 1) {
            kind = v;
            if (camera && (kind == 1 || kind == 2)) {
                camera->AddFlags(kind == 1 ? CCameraEntry::eFlagKind1 : CCameraEntry::eFlagKind2);
                if (m_context.compressedVersion)
                    m_info.SetActiveCameras(m_info.GetActiveCameras() & ~(1u << index));
            }
        } else if (item.tag == kTagKeyBytes) {
            uint8_t option = 0;
            if (camera && item.keyFirstByte(key, option) && key == 1000)
                camera->SetOptionByte(option);
        } else if (item.tag == kTagRecord && kind == 1 && camera) {
            CParamList channel;
            if (!kest::attachList(channel, item.data, item.length, {kTagIndex, kTagKeyText, kTagKeyU32}))
                return true;
            int channelNumber = -1;
            kest::walkItems(channel, [&](const ListItem& inner) {
                uint16_t innerKey = 0, number = 0;
                uint32_t value = 0;
                if (inner.tag == kTagIndex && inner.u16(number))
                    channelNumber = number;
                else if (channelNumber != 10)
                    return true;
                else if (inner.tag == kTagKeyU32 && inner.keyU32(innerKey, value) && innerKey == 1)
                    camera->SetExtraValue(value);
                else if (inner.tag == kTagKeyText && inner.key(innerKey)) {
                    std::string text = ox::cp850ToUtf8(inner.text(2));
                    if (innerKey == 1)
                        camera->SetText(text);
                    else if (innerKey == 2)
                        camera->SetText2(text);
                }
                return true;
            });
        }
        return true;
    });
}

void CDescriptionParser::requestSearchTracks()
{
    std::vector<int32_t> numbers;
    const int count = m_info.GetCameraCount();
    for (int i = 0; i < count && static_cast<int>(numbers.size()) < kMaxSearchTrackCameras; ++i) {
        CCameraEntry* camera = m_info.GetCamera(i);
        if (!camera || !((camera->GetOptionByte() & CCameraEntry::eOptionSearchTrack) ||
                         (camera->GetFlags() & CCameraEntry::eFlagKind2)))
            continue;
        int32_t n = camera->GetNumber();
        if (n < 1 || n > kMaxSearchTrackCameras) {
            logRefused("search track of camera " + std::to_string(n));
            continue;
        }
        numbers.push_back(n);
    }
    if (numbers.empty())
        return;

    auto add = [&](const std::string& name, const std::vector<uint16_t>& indexes) {
        CParamListWriter list;
        DescriptionFollowUp request;
        request.ident = 1;
        request.counted = true;
        if (!buildSectionRequest(list, name, indexes)) {
            m_ok = false;
            return;
        }
        request.payload = bytesOf(list);
        m_followUps.push_back(std::move(request));
    };
    std::vector<uint16_t> all;
    for (int32_t n : numbers)
        all.push_back(static_cast<uint16_t>(n - 1));
    add("STrackS", all);
    for (int32_t n : numbers) {
        // The per-camera letters skip S, the letter of the shared track.
        char letter = static_cast<char>('A' + n - 1 + (n - 1 >= 'S' - 'A' ? 1 : 0));
        add(std::string("STrack") + letter, {static_cast<uint16_t>(n - 1)});
    }
}

bool CDescriptionParser::refilterSequencerText(const std::string& text, uint32_t allowedCameras, std::string& out)
{
    std::vector<std::string> kept;
    bool dropped = false;
    for (size_t pos = 0; pos < text.size(); pos += 3) {
        std::string field = text.substr(pos, 2);
        int number = -1;
        if (field.size() == 2 && field[0] >= '0' && field[0] <= '9' && field[1] >= '0' && field[1] <= '9')
            number = (field[0] - '0') * 10 + (field[1] - '0');
        if (number >= 0 && number <= 23 && !(allowedCameras & (1u << number))) {
            dropped = true;
            continue;
        }
        kept.push_back(field);
    }
    if (!dropped)
        return false;
    out.clear();
    for (const std::string& field : kept)
        out += field + " ";
    if (!out.empty())
        out.pop_back();
    return true;
}

int CDescriptionParser::parseSettings(const uint8_t* payload, size_t length)
{
    CParamList top;
    if (!kest::attachList(top, payload, length, {kTagRecord}))
        return -1;
    int result = 0;
    uint32_t allowedBits = 0;
    int32_t searchBits = -1;
    bool right306 = false;

    auto quotaList = [&](const ListItem& list) {
        CParamList quota;
        if (!kest::attachList(quota, list.data, list.length, {kTagIndex, kTagBit}))
            return;
        kest::walkItems(quota, [&](const ListItem& item) {
            uint16_t v = 0;
            if (item.tag != kTagBit || !item.u16(v))
                return true;
            int m = v & 0x7FFF;
            bool granted = (v & 0x8000) != 0;
            if (m >= 701 && m <= 724) {
                if (granted)
                    allowedBits |= 1u << (m - 701);
            } else if (m >= 1001 && m <= 1005) {
                if (searchBits == -1)
                    searchBits = 0;
                if (granted)
                    searchBits |= 1 << (m - 1001);
            }
            return true;
        });
    };

    auto settingsList = [&](const ListItem& list) {
        CParamList settings;
        if (!kest::attachList(settings, list.data, list.length, {kTagName, kTagBit, kTagKeyU32}))
            return;
        enum { Extensions, Device, Quotas } sub = Extensions;
        int seen = 0;
        bool r322 = false, r323 = false;
        kest::walkItems(settings, [&](const ListItem& item) {
            uint16_t key = 0, v16 = 0;
            uint32_t v = 0;
            if (item.tag == kTagName) {
                std::string name = item.text();
                sub = name == "Quotas" ? Quotas : name == "DEVICE" ? Device : Extensions;
                seen = 0;
                return true;
            }
            if (sub == Extensions && item.tag == kTagBit && item.u16(v16)) {
                int m = v16 & 0x7FFF;
                bool granted = (v16 & 0x8000) != 0;
                if (m != 306 && m != 322 && m != 323)
                    return true;
                if (m == 306) {
                    right306 = granted;
                    if (!granted)
                        m_info.SetQuotaValue(2);
                } else if (m == 322) {
                    r322 = granted;
                } else {
                    r323 = granted;
                }
                if (++seen == 3) {
                    m_info.SetLiveFlags((r323 ? 2u : 0u) | (r322 ? 1u : 0u));
                    return false;
                }
                return true;
            }
            if (sub == Device && item.tag == kTagKeyU32 && item.keyU32(key, v) && key == 1) {
                m_info.SetNtscFlag(static_cast<uint8_t>(v & 1));
                return false;
            }
            if (sub == Quotas && item.tag == kTagKeyU32 && item.keyU32(key, v) && key == 3) {
                if (right306)
                    m_info.SetQuotaValue(static_cast<int32_t>(v) + 2);
                return false;
            }
            return true;
        });
    };

    kest::walkItems(top, [&](const ListItem& groupItem) {
        CParamList group;
        if (!kest::attachList(group, groupItem.data, groupItem.length, {kTagIndex, kTagRecord}))
            return true;
        int key = -1;
        kest::walkItems(group, [&](const ListItem& item) {
            uint16_t v = 0;
            if (item.tag == kTagIndex) {
                key = item.u16(v) ? v : -1;
                if (key == 1)
                    result |= 2;
                else if (key == 4)
                    result |= 1;
            } else if (key == 1) {
                quotaList(item);
            } else if (key == 4) {
                settingsList(item);
            }
            return true;
        });
        return true;
    });
    if (result & 2) {
        m_info.SetAllowedCameras(allowedBits);
        m_info.SetSearchFlags(searchBits);
    }
    return result;
}

int CDescriptionParser::parseStreamCapability(const uint8_t* payload, size_t length)
{
    CParamList top;
    if (!kest::attachList(top, payload, length, {kTagRecord}))
        return -1;
    kest::walkItems(top, [&](const ListItem& groupItem) {
        CParamList group;
        if (!kest::attachList(group, groupItem.data, groupItem.length, {kTagIndex, kTagKeyBytes}))
            return true;
        int key = -1;
        kest::walkItems(group, [&](const ListItem& item) {
            uint16_t v = 0;
            uint8_t first = 0;
            if (item.tag == kTagIndex) {
                key = item.u16(v) ? v : -1;
            } else if (key == 1 && item.keyFirstByte(v, first) && v == 1 && (first & 0x20)) {
                m_info.SetH264Flag(1);
                m_info.SetCodecFlags(static_cast<int32_t>(CRecorderDeviceInfo::kAllCameras));
            }
            return true;
        });
        return true;
    });
    return 0;
}

int CDescriptionParser::parseStates(const uint8_t* payload, size_t length)
{
    m_followUps.clear();
    CParamList top;
    if (!kest::attachList(top, payload, length, {kTagStateGroup}))
        return -1;
    int result = 0;
    std::vector<int32_t> tracks;
    kest::walkItems(top, [&](const ListItem& groupItem) {
        CParamList group;
        if (!kest::attachList(group, groupItem.data, groupItem.length, {kTagIndex, kTagFlags, kTagState}))
            return true;
        int key = -1;
        kest::walkItems(group, [&](const ListItem& item) {
            uint16_t v16 = 0;
            uint32_t v = 0;
            if (item.tag == kTagIndex) {
                key = item.u16(v16) ? v16 : -1;
            } else if (item.tag == kTagFlags && key == 1 && item.u32(v)) {
                int relays = std::max(m_info.GetRelayCount(), 5);
                if (relays > kMaskBits) {
                    logRefused("switch states of relays " + std::to_string(kMaskBits + 1) + " to " +
                               std::to_string(relays));
                    relays = kMaskBits;
                }
                for (int i = 0; i < relays; ++i)
                    if (CRelayEntry* relay = m_info.FindRelay(i + 1))
                        relay->SetSwitchState(static_cast<uint8_t>((v >> i) & 1));
                result |= 1;
            } else if (item.tag == kTagState && key == 4) {
                tracks.push_back(parseTrackState(item.data, item.length));
                result |= 4;
            }
            return true;
        });
        return true;
    });
    for (int32_t track : tracks)
        requestTrackSection(track);
    return result;
}

void CDescriptionParser::requestTrackSection(int32_t number)
{
    const int32_t level = m_context.protocolLevel;
    const int32_t lowest = m_context.discardDbVersion ? 11 : 15;
    if (number < 0 || level < lowest || level > 19)
        return;
    CTrackEntry* track = m_info.FindTrack(number);
    if (!track)
        return;
    std::string name = TrackTypeSectionName(track->GetEighthWord());
    if (name.empty())
        return;
    std::vector<uint16_t> indexes;
    const uint32_t mask = static_cast<uint32_t>(track->GetCameraMask());
    for (int i = 0; i < kMaskBits; ++i)
        if (mask & (1u << i))
            indexes.push_back(static_cast<uint16_t>(i));
    CParamListWriter list;
    if (!buildSectionRequest(list, name, indexes))
        return;
    for (uint32_t ident : {26u, 19u}) {
        DescriptionFollowUp request;
        request.ident = ident;
        request.payload = bytesOf(list);
        m_followUps.push_back(std::move(request));
    }
}

int CDescriptionParser::parseTrackState(const uint8_t* data, size_t length)
{
    CParamList record;
    if (!kest::attachList(record, data, length,
                          {kTagTrackStateSpare, kTagTrackNumber, kTagTrackType8, kTagFlags, kTagKeyU16}))
        return -1;
    int32_t number = -1;
    bool hasType = false, hasFlags = false;
    int32_t type = 0;
    uint32_t flags = 0;
    kest::walkItems(record, [&](const ListItem& item) {
        uint8_t b = 0;
        uint16_t key = 0, v16 = 0;
        uint32_t v = 0;
        if (item.tag == kTagTrackType8 && item.u8(b)) {
            type = b;
            hasType = true;
        } else if (item.tag == kTagTrackNumber && item.u32(v)) {
            number = static_cast<int32_t>(v);
        } else if (item.tag == kTagFlags && item.u32(v)) {
            flags = v;
            hasFlags = true;
        } else if (item.tag == kTagKeyU16 && item.keyU16(key, v16) && key == 1) {
            type = v16;
            hasType = true;
        }
        return true;
    });
    if (number < 0)
        return -1;
    if (CTrackEntry* track = m_info.FindTrack(number)) {
        // What the record does not carry stays as it was.
        if (hasType)
            track->SetEighthWord(type);
        if (hasFlags)
            track->SetNinthWord(flags);
    }
    return number;
}

bool CDescriptionParser::parseCameraStreamAnswer(const uint8_t* payload, size_t length)
{
    CParamList top;
    if (!kest::attachList(top, payload, length, {kTagRecord}))
        return false;
    bool found = false;
    // The last group's data, or the whole payload when there is no group.
    const uint8_t* lastData = payload;
    size_t lastLength = length;
    kest::walkItems(top, [&](const ListItem& groupItem) {
        lastData = groupItem.data;
        lastLength = groupItem.length;
        CParamList group;
        if (!kest::attachList(group, groupItem.data, groupItem.length))
            return true;
        int32_t camera = -1;
        kest::walkItems(group, [&](const ListItem& item) {
            uint16_t key = 0, v16 = 0;
            uint32_t c = 0;
            if (item.tag == kTagIndex && item.u16(v16)) {
                camera = v16;
            } else if (item.tag == kTagKeyU32 && item.keyU32(key, c)) {
                found = true;
                if (c == 1) {
                    addResultU32(18, 83, static_cast<uint32_t>(camera));
                } else if (c == 33) {
                    addResultU32(18, 84, static_cast<uint32_t>(camera));
                } else {
                    uint8_t record[12];
                    ox::ByteWriter out(record, sizeof record);
                    out.i32(camera - 1);
                    out.i32(1);
                    out.u32(c);
                    addResult(0, 26, record, sizeof record);
                }
            }
            return true;
        });
        return true;
    });
    if (!found) {
        static const uint8_t kEmptyList[4] = {0x00, 0x00, 0xFF, 0xFF};
        bool empty = lastData && lastLength == sizeof kEmptyList &&
                     std::equal(lastData, lastData + lastLength, kEmptyList);
        addResult(empty ? 18 : 0, empty ? 83 : 26);
    }
    return true;
}

bool CDescriptionParser::parseStreamParamsAnswer(const uint8_t* payload, size_t length)
{
    CParamList top;
    if (!kest::attachList(top, payload, length, {kTagRecord}))
        return false;
    if (top.dataItemCount() == 0) {
        addResult(18, 85);
        return true;
    }
    bool refused = false;
    kest::walkItems(top, [&](const ListItem& groupItem) {
        CParamList group;
        if (!kest::attachList(group, groupItem.data, groupItem.length))
            return true;
        int32_t camera = -1;
        kest::walkItems(group, [&](const ListItem& item) {
            uint16_t key = 0, v16 = 0;
            uint32_t c = 0;
            if (item.tag == kTagIndex && item.u16(v16)) {
                camera = v16;
            } else if (item.tag == kTagKeyU32 && item.keyU32(key, c) && c != 1 && c != 33) {
                refused = true;
                uint8_t record[12];
                ox::ByteWriter out(record, sizeof record);
                out.i32(camera - 1);
                out.i32(1);
                out.u32(c);
                addResult(0, 26, record, sizeof record);
            }
            return true;
        });
        return true;
    });
    if (!refused)
        addResult(18, 85);
    return true;
}

// ---- track list and search items ----

bool CDescriptionParser::readTrackList(const uint8_t* payload, size_t length, uint32_t ident)
{
    CParamList top;
    if (!kest::attachList(top, payload, length))
        return false;
    m_info.ClearTracks();
    const bool convert = m_context.protocolLevel < 20;
    auto textOf = [&](const std::string& raw) { return convert ? ox::cp850ToUtf8(raw) : raw; };
    bool ok = true;

    if (top.getTag() == kTagRecord) {
        auto addRecord = [&](const ListItem& recordItem) {
            CParamList record;
            if (!kest::attachList(record, recordItem.data, recordItem.length)) {
                ok = false;
                return false;
            }
            int64_t number = -1;
            uint32_t type = 0, cameraMask = 0;
            bool hasDate = false;
            uint16_t date[6] = {};
            std::string name;
            kest::walkItems(record, [&](const ListItem& item) {
                uint16_t key = 0;
                uint32_t v = 0;
                if (item.tag == kTagKeyU32 && item.keyU32(key, v)) {
                    if (key == 1)
                        number = v;
                    else if (key == 2)
                        type = v;
                    else if (key == 3)
                        cameraMask = v;
                } else if (item.tag == kTagKeyBytes && item.key(key) && key == 1) {
                    ox::ByteReader reader = item.reader();
                    reader.skip(2);
                    for (uint16_t& field : date)
                        field = reader.u16();
                    hasDate = reader.ok();
                } else if (item.tag == kTagKeyText && item.key(key) && key == 1) {
                    name = textOf(item.text(2));
                }
                return true;
            });
            if (number < 0 || number > INT32_MAX) {
                logRefused("track record without a number");
                ok = false;
                return false;
            }
            std::string display = name;
            int32_t displayKind = 0;
            if (hasDate) {
                char when[64];
                std::snprintf(when, sizeof when, "  %02d.%02d.%4d %02d:%02d:%02d", date[0], date[1], date[2],
                              date[3], date[4], date[5]);
                display = "- " + name + when;
                displayKind = 2;
            } else if (IsSVariantTrackType(static_cast<int32_t>(type))) {
                display = "- " + name;
                displayKind = 1;
            }
            if (!m_info.AddTrack(static_cast<int32_t>(number), display, static_cast<int32_t>(cameraMask),
                                 static_cast<int32_t>(type), displayKind)) {
                ok = false;
                return false;
            }
            return true;
        };
        kest::walkItems(top, [&](const ListItem& outer) {
            if (outer.tag != kTagRecord)
                return true;
            CParamList records;
            if (!kest::attachList(records, outer.data, outer.length)) {
                ok = false;
                return false;
            }
            kest::walkItems(records, [&](const ListItem& recordItem) {
                return recordItem.tag != kTagRecord || addRecord(recordItem);
            });
            return ok;
        });
    } else {
        // Each item is one track: the tag its number, the data its name
        // followed by its camera mask.
        kest::walkItems(top, [&](const ListItem& item) {
            if (item.length < 5) {
                logRefused("track item " + std::to_string(item.tag) + " of " + std::to_string(item.length) +
                           " bytes");
                ok = false;
                return false;
            }
            ox::ByteReader reader = item.reader();
            reader.seek(item.length - 4);
            uint32_t cameraMask = reader.u32();
            ListItem nameItem{item.tag, item.data, item.length - 4};
            if (!reader.ok() ||
                !m_info.AddTrack(item.tag, textOf(nameItem.text()), static_cast<int32_t>(cameraMask), 0, 0)) {
                ok = false;
                return false;
            }
            return true;
        });
    }
    if (ident == 0)
        addResult(moxial::eValueResult, moxial::eResultTrackList);
    return ok;
}

bool CDescriptionParser::readSearchItems(const uint8_t* payload, size_t length)
{
    constexpr size_t kFixedItem = 47;
    constexpr size_t kFixedText = 41;
    CParamList top;
    if (!kest::attachList(top, payload, length))
        return false;
    m_info.ClearSearchItems();
    bool ok = true;
    const bool listed = m_context.protocolLevel >= 20;
    kest::walkItems(top, [&](const ListItem& item) {
        ox::ByteReader reader = item.reader();
        bool added;
        if (listed) {
            uint16_t identifier = reader.u16();
            if (item.tag != kTagKeyText || !reader.ok()) {
                logRefused("search item of tag " + std::to_string(item.tag));
                ok = false;
                return false;
            }
            added = m_info.AddSearchItem(identifier, 0, 0, 0, reader.current(), reader.remaining());
        } else {
            if (item.length != kFixedItem) {
                logRefused("search item of " + std::to_string(item.length) + " bytes");
                ok = false;
                return false;
            }
            uint8_t identifier = reader.u8();
            uint16_t offset = reader.u16();
            uint16_t width = reader.u16();
            uint8_t kind = reader.u8();
            const uint8_t* text = reader.span(kFixedText);
            added = reader.ok() && m_info.AddSearchItem(identifier, offset, width, kind, text, kFixedText);
        }
        if (!added) {
            ok = false;
            return false;
        }
        return true;
    });
    return ok;
}

// ---- the communicator: answers ----

CDescriptionContext CKestCommunicator::descriptionContext()
{
    CDescriptionContext context;
    context.info = &m_deviceInfo;
    context.results = m_resultList;
    context.protocolLevel = m_protocolLevel;
    context.compressedVersion = m_protocolVersion == kCompressedVersion;
    context.discardDbVersion = COptionParser::instance().hasOption("DiscardDBVersion");
    context.sequencerText = &m_sequencerText;
    context.sequencerEntry = &m_sequencerEntry;
    return context;
}

bool CKestCommunicator::sendFollowUps(const CDescriptionParser& parser)
{
    for (const DescriptionFollowUp& request : parser.followUps()) {
        if (!sendCommand(request.target, request.com, 0, request.ident, request.payload.data(),
                         request.payload.size()))
            return false;
        if (request.counted)
            ++m_pendingAnswers;
    }
    return true;
}

bool CKestCommunicator::parseDeviceSection(uint32_t ident)
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    CDescriptionParser parser(descriptionContext());
    bool ok = parser.parseSection(payload, length, ident);
    return sendFollowUps(parser) && ok;
}

int CKestCommunicator::parseDeviceSettings()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    return CDescriptionParser(descriptionContext()).parseSettings(payload, length);
}

void CKestCommunicator::refilterSequencer()
{
    std::string text;
    if (CDescriptionParser::refilterSequencerText(m_sequencerText, m_deviceInfo.GetAllowedCameras(), text))
        setSequencerSection(0, text.c_str(), 0);
}

int CKestCommunicator::parseStreamCapability()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    return CDescriptionParser(descriptionContext()).parseStreamCapability(payload, length);
}

int CKestCommunicator::parseDeviceStates()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    CDescriptionParser parser(descriptionContext());
    int result = parser.parseStates(payload, length);
    sendFollowUps(parser);
    return result;
}

int CKestCommunicator::parseTrackState(const uint8_t* data, size_t length)
{
    return CDescriptionParser(descriptionContext()).parseTrackState(data, length);
}

bool CKestCommunicator::parseCameraStreamAnswer()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    return CDescriptionParser(descriptionContext()).parseCameraStreamAnswer(payload, length);
}

bool CKestCommunicator::parseStreamParamsAnswer()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    return CDescriptionParser(descriptionContext()).parseStreamParamsAnswer(payload, length);
}

bool CKestCommunicator::readTrackList(uint32_t ident)
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    return CDescriptionParser(descriptionContext()).readTrackList(payload, length, ident);
}

bool CKestCommunicator::readSearchItems()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    return CDescriptionParser(descriptionContext()).readSearchItems(payload, length);
}

// ---- the communicator: requests ----

bool CKestCommunicator::requestSensorPort(int port, int channel)
{
    CParamListWriter list;
    if (!buildSensorRequest(list, port, channel, nullptr))
        return errorText();
    return sendList(3, 8, 0, 0, list);
}

bool CKestCommunicator::setSensorPort(int port, int channel, const CSensorConfig& config)
{
    CParamListWriter list;
    if (!buildSensorRequest(list, port, channel, &config))
        return errorText();
    return sendList(3, 7, 0, 0, list);
}

bool CKestCommunicator::requestDeviceStates()
{
    CParamListWriter group, list;
    group.reset();
    list.reset();
    if (!group.addU16(kTagIndex, 1) || !list.addList(kTagStateGroup, group))
        return errorText();
    return sendList(4, 100, 0, 0, list);
}

bool CKestCommunicator::requestTrackStateList(int32_t track, uint32_t ident)
{
    CParamListWriter state, group, list;
    state.reset();
    group.reset();
    list.reset();
    if (!state.addU32(kTagTrackNumber, static_cast<uint32_t>(track)) || !group.addU16(kTagIndex, 4) ||
        !group.addList(kTagState, state) || !list.addList(kTagStateGroup, group))
        return errorText();
    return sendList(4, 100, 0, ident, list);
}

bool CKestCommunicator::openCameraStream(int camera, uint32_t ident)
{
    CParamListWriter list;
    if (!buildCameraRecord(list, camera))
        return errorText();
    return sendList(2, 25, 0, ident, list);
}

bool CKestCommunicator::closeCameraStream(int camera, uint32_t ident)
{
    CParamListWriter list;
    if (!buildCameraRecord(list, camera))
        return errorText();
    return sendList(2, 26, 0, ident, list);
}

bool CKestCommunicator::setCameraStreamParams(int camera, const CStreamParams& params, uint32_t ident)
{
    const char* format = PictureFormatName(params.formatCode);
    const char* content = params.contentKind == 0 ? "Video" : params.contentKind == 1 ? "Audio" : "AVSync";
    CParamListWriter record, list;
    record.reset();
    list.reset();
    bool ok = record.addU16(kTagIndex, static_cast<uint16_t>(camera)) &&
              addKeyTextField(record, 1, format ? format : PictureFormatName(ePicCifQ), kStreamTextField) &&
              addKeyTextField(record, 2, params.constantBitRate ? "Constant" : "Variable", kStreamTextField) &&
              addKeyTextField(record, 3, content, kStreamTextField) && kest::addLongPair(record, 1, params.bitRate);
    const std::pair<uint16_t, int32_t> values[] = {
        {eStreamKey1, params.subKey1},   {eStreamKey2, params.subKey2},   {eStreamKey3, params.subKey3},
        {eStreamKey11, params.subKey11}, {eStreamKey12, params.subKey12}, {eStreamKeyPictureRate, params.pictureRate}};
    for (const auto& [key, value] : values)
        ok = ok && kest::addShortPair(record, key, static_cast<uint16_t>(value));
    if (!ok || !list.addList(kTagRecord, record))
        return errorText();
    return sendList(2, 27, 0, ident, list);
}
