/*
 * Answers device requests from a DeviceDescription, through a callback that the constructor
 * installs in the session and the destructor removes. For each request handle() takes a copy of
 * the description, picks the case by Target and Com together and builds the payload with the
 * ListBuilder functions; it returns false for what it does not answer. The description and the
 * recorded writes are shared with callers under m_mutex. defaultDescription() supplies a complete
 * sample device whose parts refer to each other by number.
 */
#include "peers/recorder/device/RecorderDevice.h"

#include "core/data/ByteStream.h"

namespace oxpeer {

namespace {
Bytes emptyList()
{
    return {0x00, 0x00, 0xFF, 0xFF};
}

// Target, Com and Ident stay at -1, so the answer carries the request's own values unless the
// caller sets others.
Reply okReply(Bytes payload)
{
    Reply reply;
    reply.ack = 1;
    reply.payload = std::move(payload);
    return reply;
}

// A camera record of the "Grabber" section with one stream block.
Item grabberCamera(uint16_t camera, bool streaming, const char* format, uint32_t bitRate, uint16_t rate)
{
    // Key 1 occurs twice without a clash: the text is a 2173 item and the bit rate a 2143 item. A
    // streaming camera has bit 15 set in its 2082 value, 0x8001 against 0x0001.
    return listItem(2100, {u16Item(2042, camera), u16Item(2082, static_cast<uint16_t>(streaming ? 0x8001 : 0x0001)),
                           listItem(2100, {u16Item(2042, 1), keyText(1, format), keyText(2, "CONSTANT"),
                                           keyText(3, "Video"), keyU32(1, bitRate), keyU16(14, rate)})});
}

// A track section entry: camera index and flags.
Item trackEntry(uint8_t index, uint32_t flags)
{
    return listItem(2100, {u8Item(2042, index), u32Item(2054, flags)});
}
}  // namespace

RecorderDevice::RecorderDevice(RecorderSession& session, DeviceDescription description)
    : m_session(session), m_description(std::move(description))
{
    // The callback holds this, so the object must stay where it is while installed. It is set
    // last, when the description is already in place for a first request.
    m_session.setExtension([this](const Request& r, std::vector<Reply>& replies) { return handle(r, replies); });
}

RecorderDevice::~RecorderDevice()
{
    // Without this the session would keep a callback into a destroyed object. The session must
    // therefore outlive the device.
    m_session.setExtension(nullptr);
}

void RecorderDevice::setDescription(const DeviceDescription& description)
{
    // Takes effect with the next request; one being handled goes on with its own copy.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_description = description;
}

DeviceDescription RecorderDevice::description() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_description;
}

std::vector<Bytes> RecorderDevice::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<Item> RecorderDevice::trackRecords(const std::vector<TrackRecord>& tracks)
{
    std::vector<Item> records;
    for (const TrackRecord& t : tracks) {
        std::vector<Item> record = {keyU32(1, t.number), keyU32(2, t.type), keyU32(3, t.cameraMask),
                                    keyText(1, t.name)};
        if (t.dated) {
            Bytes date;
            ox::ByteWriter out(date);
            for (uint16_t v : t.date)
                out.u16(v);
            record.push_back(keyBytes(1, date));
        }
        records.push_back(listItem(2020, record));
    }
    // The result is one item around all records, even for no tracks. A refreshTrackList made from
    // an empty vector is thus not empty(), and handle() still sends it.
    return {listItem(2020, records)};
}

Item RecorderDevice::fixedSearchItem(uint8_t identifier, uint16_t offset, uint16_t width, uint8_t kind,
                                     const std::string& text)
{
    // Written field by field, so no padding gets in: the text starts at offset 1 + 2 + 2 + 1 = 6.
    Bytes data;
    ox::ByteWriter out(data);
    out.u8(identifier);
    out.u16(offset);
    out.u16(width);
    out.u8(kind);
    out.fixedString(text, 41);
    return bytesItem(2109, data);
}

std::vector<Item> RecorderDevice::relaySection(uint8_t firstKind, uint8_t secondKind)
{
    return {
        listItem(2100, {u8Item(2061, 1), u8Item(2051, firstKind), u32Item(2054, 1), u32Item(2024, 100)}),
        listItem(2100, {u8Item(2061, 2), u8Item(2051, secondKind), u32Item(2054, 2), u32Item(2024, 0)}),
    };
}

DeviceDescription RecorderDevice::defaultDescription()
{
    DeviceDescription d;
    d.sections["Relais"] = relaySection(2, 3);
    // Each search item appears three times and the copies must agree: here, in searchItemsFixed
    // and in searchItemsListed. Kennzeichen has offset 12, width 10 and kind 1 in both detailed
    // forms. Its number is 10021 here but 21 in the fixed form, whose identifier is a single byte.
    d.sections["SearchItems"] = {
        listItem(2100, {u16Item(2042, 10021), textItem(2109, "Kennzeichen"), u32Item(2054, 1), keyU16(1, 1),
                        keyU16(3, 12), keyU16(4, 10)}),
        listItem(2100, {u16Item(2042, 10031), textItem(2109, "Kasse"), u32Item(2054, 1), keyU16(1, 2),
                        keyU16(3, 30), keyU16(4, 8)}),
    };
    d.sections["Sequenzer"] = {
        bytesItem(2029, {1, 1, 1, 0}),
        listItem(2100, {u8Item(2061, 0), textItem(2029, "00 01 02")}),
    };
    d.sections["Grabber"] = {listItem(2100, {grabberCamera(1, true, "CIF4", 2000, 25),
                                             grabberCamera(2, false, "CIF", 1000, 12),
                                             grabberCamera(3, false, "CIF2", 1500, 6)})};
    d.sections["Info"] = {keyText(19, "RecordingType: Streaming")};
    d.sections["camera"] = {
        listItem(2100, {u16Item(2042, 0), keyU16(1, 1), keyBytes(1000, {0x02}),
                        listItem(2020, {u16Item(2042, 10), keyU32(1, 77), keyText(1, "PTZ"), keyText(2, "Dome")})}),
        listItem(2100, {u16Item(2042, 1), keyU16(1, 0)}),
        listItem(2100, {u16Item(2042, 2), keyU16(1, 2)}),
    };
    d.sections["TrackA"] = {trackEntry(0, 0x11), trackEntry(1, 0x11), trackEntry(2, 0x81)};
    d.sections["TrackB"] = {trackEntry(0, 0x11), trackEntry(1, 0x11), trackEntry(2, 0x11)};
    d.sections["TrackS"] = {trackEntry(0, 0x11)};
    // Index 1 is left out, and STrackC holds index 2 alone, so an entry's position does not tell
    // its index.
    d.sections["STrackS"] = {trackEntry(0, 0x15), trackEntry(2, 0x15)};
    d.sections["STrackA"] = {trackEntry(0, 0x15)};
    d.sections["STrackC"] = {trackEntry(2, 0x15)};
    // Each byte equals its offset, 0 to 83, so a value read from the wrong place shows where it
    // came from.
    Bytes portBlock(84);
    for (size_t i = 0; i < portBlock.size(); ++i)
        portBlock[i] = static_cast<uint8_t>(i);
    d.sections["SensorSK6"] = {listItem(
        2090, {u32Item(2054, 5), u16Item(2072, 7),
               listItem(2100, {textItem(2089, "Chan1"), u16Item(2082, 0x8001), u16Item(2082, 2),
                               keyBytes(1, portBlock)})})};

    d.searchFlags = {listItem(2020, {u16Item(2042, 14), listItem(2020, {u16Item(2082, 0x8001)})})};
    // Bit 15 is set on 306 and 322 and clear on 323, so the list holds both forms; 0x8000 | 306
    // goes out as 0x8132.
    d.settings = {listItem(
        2020, {u16Item(2042, 4),
               listItem(2020, {textItem(2089, "Extensions"), u16Item(2082, 0x8000 | 306),
                               u16Item(2082, 0x8000 | 322), u16Item(2082, 323)}),
               listItem(2020, {textItem(2089, "DEVICE"), keyU32(1, 0)}),
               listItem(2020, {textItem(2089, "Quotas"), keyU32(3, 5)})})};
    d.quota = {listItem(2020, {u16Item(2042, 1),
                               listItem(2020, {u16Item(2042, 8), u16Item(2082, 0x8000 | 701),
                                               u16Item(2082, 0x8000 | 702), u16Item(2082, 0x8000 | 703),
                                               u16Item(2082, 0x8000 | 1001), u16Item(2082, 1003)})})};
    d.capability = {listItem(2020, {u16Item(2042, 1), keyBytes(1, {0x20})})};
    d.relayStates = {listItem(2110, {u16Item(2042, 1), u32Item(2054, 1)})};
    // The map key is the number a request names in its 2034 item, repeated here inside the state
    // itself.
    d.trackStates[1] = {u32Item(2034, 1), u8Item(2021, 1), u32Item(2054, 3)};

    // As bit masks, 7 covers bits 0 to 2 and 5 only bits 0 and 2. Only this track is dated, so the
    // others go out without a 2153 item.
    TrackRecord alarm{1, 1, 7, "Alarm", true, {24, 12, 2005, 10, 30, 5}};
    TrackRecord constant{2, 2, 7, "Dauer", false, {}};
    TrackRecord shared{4, 4, 5, "Suche", false, {}};
    d.trackList = trackRecords({alarm, constant, shared});
    d.searchItemsFixed = {fixedSearchItem(21, 12, 10, 1, "Kennzeichen"), fixedSearchItem(31, 30, 8, 2, "Kasse")};
    d.searchItemsListed = {keyText(10021, "Kennzeichen"), keyText(10031, "Kasse")};
    return d;
}

Bytes RecorderDevice::sectionAnswer(const Request& request, const DeviceDescription& d) const
{
    std::vector<Item> answer;
    for (const ReadItem& item : readList(request.payload)) {
        if (item.tag == 2080) {
            std::string name;
            for (const ReadItem& inner : readList(item.data))
                if (inner.tag == 2089)
                    name = inner.text();
            // The name comes first in the answer whether or not the section exists; an unknown
            // name gets a 2080 list with nothing after it.
            std::vector<Item> section = {textItem(2089, name)};
            auto it = d.sections.find(name);
            if (it != d.sections.end())
                section.insert(section.end(), it->second.begin(), it->second.end());
            answer.push_back(listItem(2080, section));
        } else if (item.tag == 2020) {
            answer.insert(answer.end(), d.searchFlags.begin(), d.searchFlags.end());
        }
    }
    return buildList(answer);
}

Bytes RecorderDevice::statesAnswer(const Request& request, const DeviceDescription& d) const
{
    std::vector<Item> answer;
    for (const ReadItem& group : readList(request.payload)) {
        if (group.tag != 2110)
            continue;
        // Starts at 0 for each group and is remembered from its 2042 item, so that item must
        // precede the 2000 item. A group with 2042 = 4 and a 2000 list holding 2034 = 1 is
        // answered with trackStates[1].
        uint32_t key = 0;
        for (const ReadItem& item : readList(group.data)) {
            if (item.tag == 2042) {
                key = item.value();
                if (key == 1)
                    answer.insert(answer.end(), d.relayStates.begin(), d.relayStates.end());
            } else if (item.tag == 2000 && key == 4) {
                for (const ReadItem& field : readList(item.data)) {
                    // Other tags and unknown track numbers both end up at end() and add nothing to
                    // the answer.
                    auto it = field.tag == 2034 ? d.trackStates.find(field.value()) : d.trackStates.end();
                    if (it != d.trackStates.end())
                        answer.push_back(listItem(2110, {u16Item(2042, 4), listItem(2000, it->second)}));
                }
            }
        }
    }
    return buildList(answer);
}

bool RecorderDevice::handle(const Request& r, std::vector<Reply>& replies)
{
    if (r.target == 1 && r.com == 8)
        return m_subDevice.handle(r, replies);

    // description() releases m_mutex before returning. Holding it across the switch would deadlock
    // in the 3/7 case, which locks it again.
    DeviceDescription d = description();
    // Target fills the upper 16 bits, so 4/17 is 0x00040011 and no two pairs share a code.
    switch (requestCode(r.target, r.com)) {
    case requestCode(3, 8):
        replies.push_back(okReply(sectionAnswer(r, d)));
        return true;
    case requestCode(3, 7): {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.push_back(r.payload);
        replies.push_back(okReply({}));
        return true;
    }
    case requestCode(4, 17): {
        uint32_t key = 0;
        for (const ReadItem& group : readList(r.payload))
            for (const ReadItem& item : readList(group.data))
                if (item.tag == 2042 && key == 0)
                    key = item.value();
        replies.push_back(okReply(buildList(key == 1 ? d.quota : d.settings)));
        return true;
    }
    case requestCode(4, 34):
        replies.push_back(okReply(buildList(d.capability)));
        return true;
    case requestCode(4, 100):
        replies.push_back(okReply(statesAnswer(r, d)));
        return true;
    case requestCode(2, 2):
    case requestCode(2, 6):
        // A raw list goes out byte for byte in place of the built one, so it need not be well
        // formed.
        replies.push_back(okReply(d.rawTrackList.empty() ? buildList(d.trackList) : d.rawTrackList));
        return true;
    case requestCode(6, 1): {
        if (r.lParam != 0 || d.refreshTrackList.empty())
            return false;
        replies.push_back(okReply({}));
        // The order matters: the plain acknowledgement goes first. This second reply needs all
        // three fields set, as -1 would repeat Target 6, Com 1 and the request's Ident.
        Reply list = okReply(buildList(d.refreshTrackList));
        list.target = 2;
        list.com = 6;
        list.ident = 0;
        replies.push_back(std::move(list));
        return true;
    }
    case requestCode(2, 8):
        replies.push_back(okReply(buildList(d.searchItemsFixed)));
        return true;
    case requestCode(2, 2020):
        replies.push_back(okReply(buildList(d.searchItemsListed)));
        return true;
    case requestCode(2, 25):
    case requestCode(2, 26):
    case requestCode(2, 27): {
        auto it = d.cameraStream.find(r.com);
        // The streams are keyed by Com alone; one without an entry is answered with just the end
        // item.
        replies.push_back(okReply(it == d.cameraStream.end() ? emptyList() : buildList(it->second)));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace oxpeer
