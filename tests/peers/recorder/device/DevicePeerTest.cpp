// The session and device peers pick their answers by Target and Com, seen
// from a plain socket.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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
