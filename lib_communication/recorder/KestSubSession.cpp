/*
 * Transfers a device image page by page, in either direction, through frames packed into the
 * recorder's parameter lists. Transfers wait in a queue and run one at a time: a status query, a
 * prepare request if the status calls for it, the pages, then an end frame. step sends what the
 * current phase and page counter ask for, and handleAnswer moves both on when a reply arrives. The
 * communicator drives this loop by calling step after each answer that was accepted. A failed or
 * unusable answer resets the session, which also drops the transfers still waiting.
 */
#include "lib_communication/recorder/KestSubSession.h"

#include <algorithm>
#include <new>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestListWalk.h"
#include "protocol/MoxialCommand.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"
#include "protocol/ValueList.h"

namespace {
constexpr uint16_t kTagAddress = 2031;
constexpr uint16_t kTagChannel = 2022;
constexpr uint16_t kTagOne = 2012;
constexpr uint16_t kTagFrame = 2045;
constexpr uint16_t kTagStatus = 2054;

constexpr uint8_t kTypeStatus = 'R';
constexpr uint8_t kTypePrepare = 'P';
// A read is started with this type, but its pages are handled under kTypeNextPage, which also
// serves as the acknowledge that asks for the following page.
constexpr uint8_t kTypeStartRead = 'k';
constexpr uint8_t kTypeNextPage = 'l';
constexpr uint8_t kTypeWritePage = 'S';
constexpr uint8_t kTypeEnd = 'Q';
// Sub-code of a device's positive reply.
constexpr uint8_t kReplyOk = 6;

log4cxx::LoggerPtr logger()
{
    // Created on first use, so it does not depend on the initialisation order of other static
    // objects.
    static log4cxx::LoggerPtr instance = log4cxx::Logger::getLogger("kestcommunicator");
    return instance;
}

void logRefused(const std::string& what)
{
    if (logger()->isWarnEnabled())
        LOG4CXX_WARN(logger(), "sub-session - refused " << what);
}
}  // namespace

// Swapping with empty vectors gives the image memory back, which clear alone would not do. Channel
// and ident fall back to defaults as well, so they have to be set again before the next transfer.
void CSubSession::reset()
{
    m_queue.clear();
    m_phase = StatusQuery;
    m_kind = Idle;
    m_counter = -1;
    std::vector<uint8_t>().swap(m_image);
    std::vector<uint8_t>().swap(m_pageMap);
    m_imageReported = false;
    m_address = 0;
    m_secondByte = 0;
    m_channel = 10;
    m_ident = 0;
    m_expectedStatus = 32;
    m_status2 = 0;
    m_status1 = 0;
}

// Channel and ident belong to the session and not to a queued transfer, so a change also affects
// transfers that are already waiting.
void CSubSession::setChannel(int32_t channel, int32_t ident)
{
    m_channel = channel;
    m_ident = ident;
}

bool CSubSession::enqueue(int32_t kind, uint8_t address, uint8_t secondByte, const uint8_t* data, size_t length)
{
    if (kind != Read && kind != Write) {
        logRefused("transfer of kind " + std::to_string(kind));
        return false;
    }
    // A write that cannot start would block every transfer behind it.
    if (kind == Write && (!data || length != kImageBytes)) {
        logRefused("write of " + std::to_string(data ? length : 0) + " bytes");
        return false;
    }
    try {
        Job transfer;
        transfer.kind = kind;
        transfer.address = address;
        transfer.secondByte = secondByte;
        if (kind == Write)
            transfer.data.assign(data, data + length);
        m_queue.push_back(std::move(transfer));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The queue must not be empty; step checks this. The image is zeroed for each transfer, so a short
// page leaves no bytes of an earlier transfer behind it.
bool CSubSession::startNext()
{
    Job transfer = std::move(m_queue.front());
    m_queue.pop_front();
    try {
        m_image.assign(kImageRecordBytes, 0);
        m_pageMap.assign(kPages, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_kind = transfer.kind;
    m_address = transfer.address;
    m_secondByte = transfer.secondByte;
    m_phase = StatusQuery;
    m_expectedStatus = 32;
    m_counter = -1;
    m_imageReported = false;
    // The first 4 bytes of the image record are reserved for the second byte, which a completed
    // read fills in, so page data starts at offset 4 in both directions.
    if (m_kind == Write)
        std::copy(transfer.data.begin(), transfer.data.end(), m_image.begin() + 4);
    if (m_queue.empty())
        std::deque<Job>().swap(m_queue);
    return true;
}

// Builds the frame, wraps it in a list with address and channel, and queues it. The start delay
// applies while the counter is at most 0: a read starts at -1, a write sends its first page at 0.
bool CSubSession::sendFrame(CSubSessionLink& link, uint8_t type, uint8_t subCode, const uint8_t* data,
                            uint16_t length, bool noWait)
{
    CSubFrameHead head;
    head.build(type, length, subCode);
    std::vector<uint8_t> frame(head.bytes(), head.bytes() + CSubFrameHead::kSize);
    if (length)
        frame.insert(frame.end(), data, data + length);

    CParamListWriter list;
    list.reset();
    if (!list.addU8(kTagAddress, m_address) || !list.addU16(kTagChannel, static_cast<uint16_t>(m_channel)) ||
        !list.addU16(kTagOne, 1) || !list.add(kTagFrame, frame.size(), frame.data()))
        return false;

    CMoxialCommand header;
    header.set(1, 8, static_cast<uint32_t>(m_ident), 0, static_cast<uint32_t>(list.getLength()));
    // The device needs a moment before the first page of a transfer.
    if ((type == kTypeStartRead || type == kTypeWritePage) && m_phase == Transfer && m_counter <= 0)
        link.delaySending(kStartDelayMs);
    return link.queueFrame(header, static_cast<uint32_t>(m_ident), list.getData(), list.getLength(), noWait);
}

bool CSubSession::step(CSubSessionLink& link)
{
    if (m_kind == Idle) {
        if (m_queue.empty())
            return true;
        if (!startNext())
            return false;
    }
    if (m_phase == StatusQuery)
        return sendFrame(link, kTypeStatus, 0, nullptr, 0, false);
    if (m_phase == Prepare)
        return sendFrame(link, kTypePrepare, 0, nullptr, 0, false);

    if (m_kind == Read) {
        // -1 means that no page has arrived yet. Each page reply adds one, so the counter then
        // holds the index of the latest page, and kPages - 1 marks the last.
        if (m_counter == -1) {
            std::fill(m_pageMap.begin(), m_pageMap.end(), uint8_t{0});
            return sendFrame(link, kTypeStartRead, 1, &m_secondByte, 1, false);
        }
        if (m_counter >= kPages - 1) {
            // The last page is in: acknowledge it unanswered, then end.
            return sendFrame(link, kTypeNextPage, kReplyOk, nullptr, 0, true) &&
                   sendFrame(link, kTypeEnd, 0, nullptr, 0, false);
        }
        return sendFrame(link, kTypeNextPage, kReplyOk, nullptr, 0, false);
    }

    if (m_counter == -1) {
        std::fill(m_pageMap.begin(), m_pageMap.end(), uint8_t{0});
        m_counter = 0;
    }
    // All pages are confirmed and the end frame went out together with the last one, so there is
    // nothing to send until its reply arrives.
    if (m_counter > kPages - 1)
        return true;
    uint8_t data[2 + kPageBytes];
    data[0] = m_secondByte;
    // The page number travels as a single byte, so kPages must not exceed 256.
    data[1] = static_cast<uint8_t>(m_counter);
    std::copy_n(m_image.begin() + 4 + static_cast<size_t>(m_counter) * kPageBytes, kPageBytes, data + 2);
    if (!sendFrame(link, kTypeWritePage, 0, data, sizeof data, false))
        return false;
    if (m_counter == kPages - 1)
        return sendFrame(link, kTypeEnd, 0, nullptr, 0, false);
    return true;
}

// The counter means different things by direction: the first page read is reported as 0, the first
// page written as 1, because a write starts counting at 0 and a read at -1.
void CSubSession::addProgress(CValueList* results, uint32_t direction)
{
    if (!results)
        return;
    uint8_t bytes[12];
    ox::ByteWriter out(bytes, sizeof bytes);
    out.u32(direction);
    out.u32(static_cast<uint32_t>(m_counter));
    out.u32(kPages);
    results->add(8, 9, sizeof bytes, bytes);
}

bool CSubSession::handleAnswer(const uint8_t* payload, size_t length, CValueList* results)
{
    kest::ListItem frame;
    bool hasFrame = false;
    uint8_t status = 0;
    CParamList list;
    if (payload && length > 0) {
        if (!kest::attachList(list, payload, length)) {
            logRefused("an answer that is no list");
            return false;
        }
        kest::walkItems(list, [&](const kest::ListItem& item) {
            if (item.tag == kTagFrame) {
                frame = item;
                hasFrame = true;
            } else if (item.tag == kTagStatus) {
                item.u8(status);
            }
            return true;
        });
    }
    if (status & 4) {
        if (results)
            results->add(0, 55, 0, nullptr);
    }
    // Phase and counter stay as they are, so the step that follows works from the same point; a
    // pending status query, for example, is sent again.
    if (!hasFrame)
        return true;

    ox::ByteReader reader = frame.reader();
    const uint8_t* headBytes = reader.span(CSubFrameHead::kSize);
    CSubFrameHead head;
    if (!headBytes || !head.parse(headBytes)) {
        logRefused("a reply frame with a bad head");
        return false;
    }
    // The announced data length plus the head must match the item exactly, so a truncated or
    // padded frame is refused before its fields are read.
    if (frame.length != static_cast<size_t>(head.getDataLength()) + CSubFrameHead::kSize) {
        logRefused("a reply frame of " + std::to_string(frame.length) + " bytes announcing " +
                   std::to_string(head.getDataLength()));
        return false;
    }
    const size_t dataLength = head.getDataLength();

    switch (head.getType()) {
    case kTypeStatus: {
        if (head.getSubCode() != kReplyOk)
            return false;
        m_status1 = reader.u16();
        m_status2 = reader.u16();
        if (!reader.ok())
            return false;
        // A second status word equal to the expected 32 skips the prepare request and goes
        // straight to the pages; any other value asks for it first.
        if (m_status2 == m_expectedStatus) {
            m_phase = Transfer;
            m_counter = -1;
        } else {
            m_phase = Prepare;
        }
        if (results) {
            uint8_t bytes[4];
            ox::ByteWriter(bytes, sizeof bytes).u32(static_cast<uint32_t>(m_status1));
            results->add(8, 10, sizeof bytes, bytes);
        }
        return true;
    }
    case kTypePrepare:
        if (head.getSubCode() != kReplyOk)
            return false;
        if (m_kind == Read || m_kind == Write) {
            m_phase = Transfer;
            m_counter = -1;
        } else {
            m_kind = Idle;
        }
        return true;
    case kTypeNextPage: {
        if (m_kind != Read) {
            logRefused("a page outside a read transfer");
            return false;
        }
        // Steps over the byte in front of the page number.
        reader.u8();
        uint8_t page = reader.u8();
        if (!reader.ok()) {
            logRefused("a page reply of " + std::to_string(dataLength) + " bytes");
            return false;
        }
        const size_t pageBytes = reader.remaining();
        // Both limits must hold before the copy, since page and length determine where it writes
        // in the image.
        if (page >= kPages || pageBytes > kPageBytes) {
            logRefused("page " + std::to_string(page) + " of " + std::to_string(pageBytes) + " bytes");
            return false;
        }
        m_pageMap[page] = 1;
        reader.bytes(m_image.data() + 4 + static_cast<size_t>(page) * kPageBytes, pageBytes);
        ++m_counter;
        // The page map decides when the image is complete, not the counter, because a page sent
        // twice raises the counter without filling a gap. The flag keeps a later repeat from
        // reporting the image again.
        if (!m_imageReported && std::all_of(m_pageMap.begin(), m_pageMap.end(), [](uint8_t b) { return b != 0; })) {
            m_imageReported = true;
            ox::ByteWriter(m_image.data(), 4).u32(m_secondByte);
            if (results)
                results->add(8, 8, static_cast<int32_t>(m_image.size()), m_image.data());
        }
        addProgress(results, 1);
        return true;
    }
    case kTypeWritePage:
        // Without the positive sub-code the counter stays, so the next step sends the same page
        // again.
        if (head.getSubCode() == kReplyOk)
            ++m_counter;
        addProgress(results, 0);
        return true;
    case kTypeEnd:
        if (m_kind == Read || m_kind == Write) {
            if (results) {
                uint8_t bytes[4];
                ox::ByteWriter(bytes, sizeof bytes).u32(moxial::eDoneDeviceTransferEnded);
                results->add(moxial::eValueResult, moxial::eResultCommandDone, sizeof bytes, bytes);
            }
        }
        // Going idle lets the following step take the next transfer from the queue.
        m_kind = Idle;
        return true;
    default:
        return true;
    }
}

// ---- the communicator ----

bool CKestCommunicator::stepSubSession()
{
    // The frames go on the connection in use: in pooled mode the own socket
    // has handed its connection to the pool.
    struct ActiveLink : CSubSessionLink {
        explicit ActiveLink(CKestCommunicator& c) : comm(c) {}
        bool queueFrame(const CMoxialCommand& header, uint32_t tag, const uint8_t* payload, size_t length,
                        bool noWait) override
        {
            return comm.queueOnActive(header, tag, payload, static_cast<int>(length), 0, noWait) != nullptr;
        }
        void delaySending(int ms) override { comm.activeDelaySending(ms); }
        CKestCommunicator& comm;
    };
    ActiveLink link(*this);
    return m_subSession.step(link);
}

bool CKestCommunicator::queueSubSessionRequest(int kind, uint8_t address, uint8_t secondByte, const uint8_t* data,
                                               size_t length)
{
    // Has to come before the first step, because reset leaves other values for channel and ident.
    m_subSession.setChannel(6, 14);
    if (!m_subSession.enqueue(kind, address, secondByte, data, length))
        return false;
    addResultU32(moxial::eValueResult, moxial::eResultCommandDone, moxial::eDoneDeviceTransferQueued);
    if (m_subSession.hasWork() && !stepSubSession())
        return errorText();
    return true;
}

void CKestCommunicator::subSessionAnswer(bool success)
{
    // Status 56 stands for a command that failed, 57 for an answer that could not be used.
    if (!success) {
        addStatus(56);
        m_subSession.reset();
        return;
    }
    size_t length = 0;
    const uint8_t* payload = answerPayload(length);
    if (!m_subSession.handleAnswer(payload, length, m_resultList)) {
        addStatus(57);
        m_subSession.reset();
        return;
    }
    if (!stepSubSession())
        errorText();
}
