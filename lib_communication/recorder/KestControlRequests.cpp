// Control requests of the recorder communicator: plain commands, track
// state, the transparent channel, file transfer with progress, camera
// control frames and the cancel of a waiting request.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/TimeStamp.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestPairs.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"

namespace {
using kest::addLongPair;
using kest::addShortPair;
constexpr uint16_t kTagRecord = 2020;
constexpr uint16_t kTagIndex = 2042;
constexpr uint16_t kTagBytes = 2153;
constexpr uint16_t kTagData = 2045;
constexpr uint16_t kTagAddress = 2031;
constexpr uint16_t kTagX = 2022;
constexpr uint16_t kTagY = 2032;
constexpr uint16_t kTagFlags = 2054;
constexpr uint16_t kTagText = 2109;
constexpr uint16_t kTagValue = 2064;
constexpr uint16_t kTagItems = 2130;
constexpr int64_t kProgressIntervalMs = 100;

// Status codes of a file upload.
constexpr int32_t kStatusFile = 40;
constexpr int32_t kStatusRefusedIndex = 43;

// The Ident of counted item lists; shared by every communicator.
std::atomic<uint16_t> g_itemListCounter{0};

// A control frame's message, kind and Ident by its letter code; false for
// an unknown code.
struct FrameMessage {
    std::vector<uint8_t> bytes;
    uint8_t kind = 1;
    uint32_t ident = 0;
};
}  // namespace

bool CKestCommunicator::sendT2Com18()
{
    return sendCommand(2, 18, 0, 0, nullptr, 0);
}

bool CKestCommunicator::sendT4Com3(uint32_t value)
{
    return sendCommand(4, 3, value, 0, nullptr, 0);
}

bool CKestCommunicator::requestTrackState(int32_t track)
{
    uint32_t lParam = static_cast<uint32_t>(track);
    return sendCommand(2, 11, lParam, 8, nullptr, 0) && sendCommand(2, 11, lParam, 9, nullptr, 0);
}

bool CKestCommunicator::setTrackState(int32_t track, bool on)
{
    uint32_t lParam = static_cast<uint32_t>(track) | 0x10000u | (on ? 0u : 0x80000000u);
    return sendCommand(2, 11, lParam, 0, nullptr, 0);
}

bool CKestCommunicator::sendT2Com7(uint32_t value)
{
    return sendCommand(2, 7, value, 0, nullptr, 0);
}

bool CKestCommunicator::sendT4Com7(int32_t index, const char* text)
{
    if (m_protocolLevel == 0) {
        if (index >= 3)
            index = -1;
        else
            --index;
    }
    if (index < 0) {
        addStatus(kStatusRefusedIndex);
        return true;
    }
    std::string coded = ox::utf8ToCp850(text ? text : "");
    return sendCommand(4, 7, static_cast<uint32_t>(index), 0, coded.c_str(), coded.size() + 1);
}

bool CKestCommunicator::sendOnOffRequest(bool on, int32_t value)
{
    if (value < 0)
        return sendCommand(1, on ? 2 : 1, static_cast<uint32_t>(value), 0, nullptr, 0);
    return sendCommand(2, on ? 14 : 13, static_cast<uint32_t>(value), 0, nullptr, 0);
}

bool CKestCommunicator::sendT4Com121(const char* text1, const char* text2)
{
    CParamListWriter list;
    list.reset();
    std::string a = ox::utf8ToCp850(text1 ? text1 : "");
    std::string b = ox::utf8ToCp850(text2 ? text2 : "");
    if (!list.addText(kTagText, a.c_str()) || !list.addText(kTagText, b.c_str()))
        return errorText();
    return sendList(4, 121, 0, 0, list);
}

bool CKestCommunicator::sendT6Key(uint32_t a, uint32_t b)
{
    return sendCommand(6, 1, (a << 8) | (b + 98), 0, nullptr, 0);
}

bool CKestCommunicator::sendT6Com1(uint32_t value)
{
    return sendCommand(6, 1, value, 0, nullptr, 0);
}

bool CKestCommunicator::sendT6Value(uint32_t a, uint8_t b)
{
    CParamListWriter list;
    list.reset();
    if (!list.addU32(kTagValue, (static_cast<uint32_t>(b) << 24) | (a & 0xFFFFFFu)))
        return errorText();
    return sendList(6, 1, 63, 0, list);
}

bool CKestCommunicator::sendT6ItemList(CItemListRequest& request)
{
    CParamListWriter items, list;
    items.reset();
    list.reset();
    for (const CItemListRequest::Entry& e : request.entries) {
        uint16_t tag = static_cast<uint16_t>(e.tag | (e.flag ? 0x8000u : 0u));
        if (!items.add(tag, e.data.size(), e.data.data()))
            return errorText();
    }
    uint32_t value = (static_cast<uint32_t>(request.top) << 24) | (request.value & 0xFFFFFFu);
    if (!list.addU32(kTagValue, value) || !list.addList(kTagItems, items))
        return errorText();
    uint32_t ident = request.counted ? static_cast<uint16_t>(g_itemListCounter.fetch_add(1) + 1) : 0;
    if (!sendList(6, 1, 64, ident, list))
        return false;
    request.entries.clear();
    request.entries.shrink_to_fit();
    return true;
}

bool CKestCommunicator::openTransparentPort(uint16_t port)
{
    CParamListWriter list;
    list.reset();
    if (!addShortPair(list, 1, port))
        return errorText();
    return sendList(1, 10, 0, 0, list);
}

bool CKestCommunicator::closeTransparentPort(uint16_t port)
{
    CParamListWriter list;
    list.reset();
    if (!addShortPair(list, 1, port))
        return errorText();
    return sendList(1, 11, 0, 0, list);
}

bool CKestCommunicator::sendCameraRequest(int camera, int value)
{
    if (m_protocolLevel <= 19) {
        CParamListWriter inner, list;
        inner.reset();
        list.reset();
        CRecorderDeviceInfo* info = stateRecord();
        bool h264 = info && info->GetH264Flag() != 0;
        bool built = inner.addU16(kTagIndex, static_cast<uint16_t>(h264 ? camera + 1 : camera)) &&
                     addShortPair(inner, 1, value >= 0 ? 2 : 1) &&
                     (value < 0 || addShortPair(inner, 2, static_cast<uint16_t>(value))) &&
                     list.addList(kTagRecord, inner);
        if (!built)
            return errorText();
        return sendList(7, 1, 0, 0, list);
    }
    if (value < 0)
        return sendCommand(2, 3, 0, 0, nullptr, 0);
    if (!sendCommand(2, 20, static_cast<uint32_t>(camera), 0, nullptr, 0))
        return false;
    CParamListWriter list;
    list.reset();
    if (!addLongPair(list, 1, 4) || !addLongPair(list, 2, 15))
        return errorText();
    return sendList(2, 9, static_cast<uint32_t>(value), 0, list);
}

bool CKestCommunicator::sendFileCommand(const char* name)
{
    CParamListWriter list;
    list.reset();
    std::string coded = ox::utf8ToCp850(name ? name : "");
    if (!list.addText(1, coded.c_str()))
        return errorText();
    if (!sendList(4, 6, 0, 0, list))
        return false;
    m_progress = TransferProgress{};
    m_progress.startMs = NowMs();
    m_lastProgressMs = m_progress.startMs;
    m_receivingFile = true;
    return true;
}

bool CKestCommunicator::uploadFile(const char* path, const char* name)
{
    std::ifstream file(path ? path : "", std::ios::binary | std::ios::ate);
    std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (!file || size < 0 || size > static_cast<std::streamoff>(kMaxAnswerLength)) {
        addStatusValue(kStatusFile, 1);
        return true;
    }
    file.seekg(0);
    CParamListWriter list;
    list.reset();
    std::string coded = ox::utf8ToCp850(name ? name : "");
    uint32_t s = static_cast<uint32_t>(size);
    if (!list.addText(1, coded.c_str()) || !list.addU32(2, s)) {
        addStatusValue(kStatusFile, 2);
        return true;
    }
    CMoxialCommand header;
    header.set(4, 5, 0, 0, static_cast<uint32_t>(list.getLength()));
    uint8_t* extra = queueHeader(header, 0, list.getData(), list.getLength(), static_cast<int>(s), false);
    if (!extra) {
        addStatusValue(kStatusFile, 2);
        return true;
    }
    file.read(reinterpret_cast<char*>(extra), static_cast<std::streamsize>(s));
    if (static_cast<uint64_t>(file.gcount()) < s) {
        addStatusValue(kStatusFile, 3);
        if (m_pooled)
            m_pooledSocket.disconnect();
        else
            m_socket.disconnect();
        return true;
    }
    m_receivingFile = false;
    m_progress.total = s;
    m_progress.done = 0;
    m_progress.startMs = NowMs();
    m_lastProgressMs = m_progress.startMs;
    addProgressResult(1, m_progress.total, m_progress.done);
    return true;
}

void CKestCommunicator::addProgressResult(int32_t id, uint32_t total, uint32_t done)
{
    uint8_t record[16];
    ox::ByteWriter w(record, sizeof record);
    w.u32(total);
    w.u32(done);
    w.i64(m_progress.startMs);
    addResult(10, id, record, sizeof record);
}

bool CKestCommunicator::sendingUnitProgress(uint32_t& total, uint32_t& done)
{
    // The unit record holds the unit's whole length at byte 12.
    CCommandSendQueue& queue = activeSendQueue();
    const CByteBuffer& units = queue.buffer();
    if (units.length() < CCommandSendQueue::kUnitRecordSize)
        return false;
    ox::ByteReader record(units.data(), CCommandSendQueue::kUnitRecordSize);
    record.seek(12);
    total = record.u32();
    int left = queue.remaining();
    done = total - std::min(total, static_cast<uint32_t>(left > 0 ? left : 0));
    return true;
}

void CKestCommunicator::transferProgressStep()
{
    auto report = [this](int32_t id, uint32_t total, uint32_t done) {
        int64_t now = NowMs();
        if (total != done && now - m_lastProgressMs <= kProgressIntervalMs)
            return;
        m_lastProgressMs = now;
        m_progress.total = total;
        m_progress.done = done;
        addProgressResult(id, total, done);
    };
    const CMoxialCommand* answer = activeAnswerHeader();
    if (m_receivingFile && answer && answer->getTarget() == 4 && answer->getCom() == 6) {
        uint32_t total = answer->getDataLen();
        uint32_t done = activeHasCompleteAnswer() ? total : 0;
        if (done == total)
            m_receivingFile = false;
        report(0, total, done);
        return;
    }
    uint32_t total = 0, done = 0;
    if (m_progress.total > 0 && m_progress.done < m_progress.total && !m_receivingFile &&
        sendingUnitProgress(total, done))
        report(1, total, done);
}

bool CKestCommunicator::sendTransparentData(const CTransparentData& record)
{
    CParamListWriter list;
    list.reset();
    bool built = list.add(kTagData, record.length, record.data) && list.addU8(kTagAddress, record.address) &&
                 (record.x == 0 || list.addU16(kTagX, record.x)) && (record.y == 0 || list.addU16(kTagY, record.y)) &&
                 (record.flag == 0 || list.addU32(kTagFlags, 2)) &&
                 (record.value == 0 || m_protocolLevel < 15 || m_protocolLevel > 19 ||
                  addLongPair(list, 1, record.value));
    if (!built)
        return errorText();
    CKestCommunicator* via = m_child ? m_child.get() : this;
    return via->sendList(1, 7, 0, record.ident, list);
}

bool CKestCommunicator::cancelPending(uint32_t ident)
{
    if (!activeIsConnected() || m_protocolLevel < 1 || m_protocolLevel > 19)
        return true;
    // The queue that holds the waiting unit: the pooled one in pooled mode.
    bool ready = activeSendQueue().isReady();
    if (m_pooled)
        m_pooledSocket.resetSendQueue();
    else
        m_socket.resetSendQueue();
    if (ready)
        return true;
    return sendCommand(moxial::eTargetSession, moxial::eComCancelPending, 0, ident, nullptr, 0);
}

bool CKestCommunicator::compactBuffers()
{
    bool own = m_socket.compactBuffers();
    bool pooled = m_pooledSocket.compactBuffers();
    return own && pooled;
}

bool CKestCommunicator::sendControlFrame(const CControlFrameRequest& request, const uint8_t* data, int n)
{
    using namespace moxial;
    FrameMessage m;
    auto b = [](uint32_t v) { return static_cast<uint8_t>(v); };
    uint8_t p1 = b(request.p1), p2 = b(request.p2), p3 = b(request.p3);
    switch (request.letterCode) {
    case eCmdSerialDevice:
        m.bytes = {10, 0, 245};
        m.ident = eRequestOptionRestore;
        std::fill(std::begin(m_optionRestore), std::end(m_optionRestore), false);
        break;
    case eCmdPanTiltZoom:
        m.bytes = {6, 3, p1, p2, p3, b(246u - p1 - p2 - p3)};
        m.ident = eRequestNotice;
        m_optionRestore[1] = p1 != 0 || p2 != 0 || p3 != 1;
        break;
    case eCmdUtcValue:
        m.bytes = {32, 1, p1, b(222u - p1)};
        m_optionRestore[3] = p1 != 7;
        break;
    case eCmdDigitalZoom:
        m.bytes = {2, 3, 0, 91, p1, b(159u - p1)};
        m_optionRestore[4] = p1 != 0;
        break;
    case eCmdMenuValue:
        m.bytes = {2, 3, 0, 137, p1, b(113u - p1)};
        break;
    case eCmdSerialDevice74:
        m.bytes = {8, 0, 247};
        break;
    case eCmdDigitalZoomStep1:
        m.bytes = {2, 3, 0, 30, p1, b(220u - p1)};
        break;
    case eCmdDigitalZoomStep2:
        m.bytes = {2, 3, 0, 32, p1, b(218u - p1)};
        break;
    case eCmdCameraAddress:
        m.bytes = {2, 3, 0, 21, p1, b(229u - p1)};
        m_optionRestore[2] = p1 != 120;
        if (!m_optionRestore[2])
            m.ident = eRequestOptionRestore;
        break;
    case eCmdUtcValue78:
        m.bytes = {p1};
        m.kind = 2;
        break;
    case eCmdUtcData:
        if (!data || n < 1 || n > 80)
            return false;
        m.bytes.assign(data, data + n);
        m.kind = 3;
        break;
    case eCmdStoreMenu:
        m.bytes = {7, 0, 248};
        break;
    case eCmdUtcValue81:
        m.bytes = {9, 1, p1, b(245u - p1)};
        break;
    default:
        return false;
    }
    m_controlMode = request.mode;
    m_controlAddress = request.busAddress;

    // Chunks of at most 8 bytes: head, bytes, byte-sum check.
    std::vector<std::vector<uint8_t>> chunks;
    size_t total = m.bytes.size();
    size_t count = (total - 1) / 8 + 1;
    for (size_t i = 0; i < count; ++i) {
        size_t size = i + 1 < count ? 8 : total - 8 * (count - 1);
        uint8_t head = i + 1 < count ? static_cast<uint8_t>(m.kind << 5 | 0x08 | 7)
                                     : static_cast<uint8_t>(m.kind << 5 | (size - 1));
        std::vector<uint8_t> chunk{head};
        uint32_t sum = head;
        for (size_t k = 0; k < size; ++k) {
            uint8_t v = m.bytes[8 * i + k];
            chunk.push_back(v);
            sum += v;
        }
        chunk.push_back(static_cast<uint8_t>(sum));
        chunks.push_back(std::move(chunk));
    }

    if (request.mode == 1) {
        std::vector<uint8_t> item;
        item.push_back(1);
        item.push_back(0);
        for (const auto& c : chunks)
            item.insert(item.end(), c.begin(), c.end());
        CParamListWriter list;
        list.reset();
        bool built = list.add(kTagBytes, item.size(), item.data()) && addShortPair(list, 1, request.busAddress) &&
                     (request.value == 0 || addLongPair(list, 1, static_cast<uint32_t>(request.value)));
        if (!built)
            return errorText();
        if (m_protocolLevel >= 15 && m_protocolLevel <= 19)
            return sendList(16, 3, 0, m.ident, list);
        CMoxialCommand refused;
        refused.set(16, 3, 0, 0, 0, 2);
        resolveTarget16(refused);
        return true;
    }
    for (const auto& c : chunks) {
        CTransparentData t;
        t.data = c.data();
        t.length = c.size();
        t.address = static_cast<uint8_t>(request.busAddress & 0xFF);
        t.value = static_cast<uint32_t>(request.value + 100);
        sendTransparentData(t);
    }
    return true;
}
