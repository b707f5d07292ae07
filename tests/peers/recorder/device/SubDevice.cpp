/*
 * Plays a device behind the recorder: it finds the frame in a request's item list, checks and
 * records it, and answers by frame type. A read begins with 'k' and goes on with 'l', one page per
 * reply, and the page count and address it needs are kept between requests. Pages written with 'S'
 * land in the same per-address images that reads draw from. The handler holds the mutex while it
 * uses the private helpers, which therefore must not lock it themselves.
 */
#include "peers/recorder/device/SubDevice.h"

#include <algorithm>

#include "core/data/ByteStream.h"
#include "peers/recorder/PeerWire.h"
#include "peers/recorder/device/ListBuilder.h"

namespace oxpeer {

namespace {
// A fixed order of the 72 pages: every fifth page, wrapping around.
int shuffledPage(int n)
{
    // 5 and 72 share no factor, so the counts 0 to 71 give each page exactly once: 14 gives 70, 15
    // gives 75 % 72 = 3.
    return (n * 5) % SubDevice::kPages;
}
}  // namespace

void SubDevice::setConfig(const SubDeviceConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

void SubDevice::setImage(uint8_t address, const Bytes& image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes& target = memory(address);
    // A longer image is cut at 9216 bytes; a shorter one leaves the rest of the earlier contents
    // in place.
    std::copy_n(image.begin(), std::min(image.size(), target.size()), target.begin());
}

Bytes SubDevice::image(uint8_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_images.find(address);
    return it == m_images.end() ? Bytes(kImageBytes, 0) : it->second;
}

std::vector<SubFrame> SubDevice::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

Bytes& SubDevice::memory(uint8_t address)
{
    // A new address starts as an empty entry, which the size check turns into zeros. The caller
    // must hold the mutex.
    Bytes& image = m_images[address];
    if (image.size() != kImageBytes)
        image.assign(kImageBytes, 0);
    return image;
}

Bytes SubDevice::frame(uint8_t type, uint8_t subCode, const Bytes& data)
{
    return wire::subFrame(type, subCode, data);
}

Reply SubDevice::answer(const Bytes& frameBytes, size_t extraItemBytes) const
{
    Bytes item = frameBytes;
    // Padding goes behind the finished frame, so the item grows while the frame's own head stays
    // unchanged.
    item.resize(item.size() + extraItemBytes, 0);
    std::vector<Item> items = {bytesItem(2045, item)};
    if (m_config.statusByte)
        items.push_back(u32Item(2054, m_config.statusByte));
    Reply reply;
    reply.ack = 1;
    reply.payload = buildList(items);
    return reply;
}

Bytes SubDevice::pageReply(uint8_t address, int n)
{
    // The faults below compare the reply count, not the page: shuffled, a fault at 3 spoils the
    // reply with page 15.
    int page = m_config.shuffled ? shuffledPage(n) : n;
    const Bytes& image = memory(address);
    Bytes data = {0, static_cast<uint8_t>(page)};
    data.insert(data.end(), image.begin() + page * static_cast<std::ptrdiff_t>(kPageBytes),
                image.begin() + (page + 1) * static_cast<std::ptrdiff_t>(kPageBytes));
    if (n == m_config.pageOutsideAt)
        data[1] = kPages;
    if (n == m_config.longPageAt)
        data.insert(data.end(), {0xEE, 0xEE});
    Bytes out = frame('l', 6, data);
    // Done on the finished frame, whereas the page faults above change the data before it is
    // framed.
    if (n == m_config.badHeadAt)
        out[5] ^= 0x01;
    return out;
}

bool SubDevice::handle(const Request& request, std::vector<Reply>& replies)
{
    if (request.target != 1 || request.com != 8)
        return false;
    SubFrame received;
    received.arrived = std::chrono::steady_clock::now();
    Bytes frameBytes;
    for (const ReadItem& item : readList(request.payload)) {
        if (item.tag == 2031)
            received.address = static_cast<uint8_t>(item.value());
        else if (item.tag == 2022)
            received.channel = static_cast<uint16_t>(item.value());
        else if (item.tag == 2045)
            frameBytes = item.data;
    }
    wire::SubHead head;
    // The size test comes first because the head is read through a raw pointer. A request without
    // item 2045 also ends here, refused and not recorded.
    if (frameBytes.size() < wire::kSubHeadSize || !wire::readSubHead(frameBytes.data(), head) ||
        frameBytes.size() != wire::kSubHeadSize + head.dataLength) {
        Reply refused;
        refused.ack = 2;
        replies.push_back(refused);
        return true;
    }
    received.type = head.type;
    received.subCode = head.subCode;
    received.data.assign(frameBytes.begin() + wire::kSubHeadSize, frameBytes.end());

    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(received);
    const Bytes& data = received.data;
    switch (received.type) {
    case 'R': {
        Bytes status;
        ox::ByteWriter out(status);
        out.u16(m_config.statusWord1);
        out.u16(m_config.statusWord2);
        replies.push_back(answer(frame('R', 6, status)));
        break;
    }
    case 'P':
        replies.push_back(answer(frame('P', 6, {})));
        break;
    case 'k':
        // The read keeps this address; the address in later 'l' requests is ignored.
        m_readAddress = received.address;
        m_pagesSent = 0;
        [[fallthrough]];
    case 'l': {
        // After the last page the client acknowledges unanswered.
        if (m_pagesSent >= kPages)
            break;
        // The 'k' request gets count 0 and the last page count 71.
        int n = m_pagesSent++;
        replies.push_back(answer(pageReply(m_readAddress, n), n == m_config.wrongLengthAt ? 1 : 0));
        break;
    }
    case 'S': {
        // 130 bytes: one that is not looked at, the page number, then the page. Page 3 goes to
        // offset 384.
        bool taken = data.size() == 2 + kPageBytes && data[1] < kPages;
        if (taken)
            std::copy(data.begin() + 2, data.end(),
                      memory(received.address).begin() + data[1] * static_cast<std::ptrdiff_t>(kPageBytes));
        replies.push_back(answer(frame('S', taken ? 6 : 0, {})));
        break;
    }
    case 'Q':
        replies.push_back(answer(frame('Q', 0, {})));
        break;
    default:
        replies.push_back(answer(frame(received.type, 0, {})));
        break;
    }
    return true;
}

}  // namespace oxpeer
