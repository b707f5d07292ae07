// The session and device peers pick their answers by Target and Com, seen
// from a plain socket.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "peers/recorder/device/RecorderDevice.h"

namespace {
using oxpeer::Bytes;
using oxpeer::RecorderPeer;

// Sends one request on a fresh connection and reads the answer's frame.
Bytes exchange(uint16_t port, const Bytes& request, size_t answerBytes)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        uint8_t buffer[4096];
        while (answer.size() < answerBytes) {
            ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, answerBytes - answer.size()), 0);
            if (got <= 0)
                break;
            answer.insert(answer.end(), buffer, buffer + got);
        }
    }
    ::close(fd);
    return answer;
}
}  // namespace

// Target and Com are told apart whole: a Com above 999 or 9999 does not
// pass for another Target's request.
TEST(DevicePeer, AnswersByTargetAndComApart)
{
    const Bytes emptyList = {0x00, 0x00, 0xFF, 0xFF};
    struct Case {
        uint16_t target, com;
        Bytes payload;  // of the expected answer, Ack 1
    } cases[] = {
        {2, 2001, emptyList},  // not the log-in (Target 4 Com 1)
        {3, 1002, {}},         // not the device parameters (Target 4 Com 2)
        {1, 12020, {}},        // not the listed search items (Target 2 Com 2020)
        {0, 40034, {}},        // not the stream capability (Target 4 Com 34)
    };
    oxpeer::SessionConfig config;
    config.greet = false;
    RecorderPeer peer;
    oxpeer::RecorderSession session(peer, config);
    oxpeer::RecorderDevice device(session);
    ASSERT_TRUE(peer.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + "/" + std::to_string(c.com));
        Bytes expected = RecorderPeer::frame(c.target, c.com, 9, 1, 0, c.payload);
        EXPECT_EQ(exchange(peer.port(), RecorderPeer::frame(c.target, c.com, 9, 0, 0, {}), expected.size()),
                  expected);
    }
    EXPECT_TRUE(session.logins().empty());
}

namespace {
Bytes item(uint16_t tag, const Bytes& data)
{
    Bytes out = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                 static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
Bytes list(std::initializer_list<Bytes> items)
{
    Bytes out;
    for (const Bytes& i : items)
        out.insert(out.end(), i.begin(), i.end());
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    return out;
}
}  // namespace

// Short, over-long and misplaced items are read as absent: the peers still
// answer every request (and read nothing outside it, under ASan).
TEST(DevicePeer, AnswersMalformedRequests)
{
    const Bytes overLong = {0xC8, 0x00, 0x7D, 0x08, 1, 2, 3};  // 200 bytes announced, 3 there
    struct Case {
        uint16_t target, com;
        Bytes payload;
    } cases[] = {
        {4, 1, {1, 2, 3}},
        {4, 1, overLong},
        {4, 1, list({item(2020, list({item(2042, {1}), item(2153, {3})}))})},
        {4, 1, list({item(2020, list({item(2042, {1, 0}), item(2153, {1, 0}), item(2153, {2, 0, 1})}))})},
        {4, 1, list({item(2173, {2}), item(2143, {1, 0, 0x77})})},
        {200, 2, list({item(2133, {1}), item(2133, {2, 0, 5}), item(2173, {1})})},
        {200, 4, list({item(2143, {1, 0})})},
        {3, 8, list({item(2080, {0xFF}), item(2080, overLong)})},
        {4, 17, list({item(2020, list({item(2042, {})}))})},
        {4, 100, list({item(2110, list({item(2042, {4}), item(2000, {0x34})}))})},
        {1, 8, list({item(2031, {}), item(2045, {1, 2})})},
        {1, 8, list({item(2045, overLong)})},
    };
    RecorderPeer peer;
    oxpeer::SessionConfig config;
    config.greet = false;
    config.password1 = "geheim";
    oxpeer::RecorderSession session(peer, config);
    oxpeer::RecorderDevice device(session);
    ASSERT_TRUE(peer.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + "/" + std::to_string(c.com));
        // Target and Com of the answer.
        Bytes expected = RecorderPeer::frame(c.target, c.com, 9, 0, 0, {});
        expected.resize(4);
        EXPECT_EQ(exchange(peer.port(), RecorderPeer::frame(c.target, c.com, 9, 0, 0, c.payload), 4), expected);
    }
    std::vector<oxpeer::LoginRecord> logins = session.logins();
    EXPECT_EQ(logins.size(), 5u);
    for (const oxpeer::LoginRecord& login : logins)
        EXPECT_FALSE(login.accepted);
}

// With a refresh track list, the track-list refresh (Target 6 Com 1,
// LParam 0) is acknowledged and followed by that list as a Target 2 Com 6
// answer of Ident 0, which the client reads as its new track list.
TEST(DevicePeer, AnswersTheTrackListRefreshWithItsList)
{
    oxpeer::SessionConfig config;
    config.greet = false;
    RecorderPeer peer;
    oxpeer::RecorderSession session(peer, config);
    oxpeer::DeviceDescription description = oxpeer::RecorderDevice::defaultDescription();
    description.refreshTrackList = oxpeer::RecorderDevice::trackRecords({{11, 2, 7, "Nacht", false, {}}});
    oxpeer::RecorderDevice device(session, description);
    ASSERT_TRUE(peer.start());
    Bytes expected = RecorderPeer::frame(6, 1, 9, 1, 0, {});
    const Bytes list = RecorderPeer::frame(2, 6, 0, 1, 0, oxpeer::buildList(description.refreshTrackList));
    expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(exchange(peer.port(), RecorderPeer::frame(6, 1, 9, 0, 0, {}), expected.size()), expected);
}
