// A logged-in recorder session on loopback for the request tests: runs an
// operation and returns the requests the recorder saw because of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/net/SocketContainer.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"

namespace reqtest {

using oxpeer::Bytes;

struct Sent {
    uint16_t target, com, ident;
    uint32_t lParam;
    Bytes payload;
};

// Every request sent equals its expected header fields and payload.
inline void expectSentAsExpected(const std::vector<Sent>& sent, const std::vector<Sent>& expected)
{
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].target, expected[i].target);
        EXPECT_EQ(sent[i].com, expected[i].com);
        EXPECT_EQ(sent[i].ident, expected[i].ident);
        EXPECT_EQ(sent[i].lParam, expected[i].lParam);
        EXPECT_EQ(sent[i].payload, expected[i].payload);
    }
}

struct Taken {
    int32_t type, id;
    Bytes data;
};

inline Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

// An item {u16 length, u16 tag, data}.
inline Bytes item(uint16_t tag, const Bytes& data)
{
    Bytes b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(tag),
               static_cast<uint8_t>(tag >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// Items closed by the end item.
inline Bytes list(std::initializer_list<Bytes> items)
{
    Bytes b;
    for (const Bytes& i : items)
        b.insert(b.end(), i.begin(), i.end());
    Bytes end = {0, 0, 0xFF, 0xFF};
    b.insert(b.end(), end.begin(), end.end());
    return b;
}
inline Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes u32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes text(const std::string& s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// An answer accepting the request (Ack 1) with this payload.
inline oxpeer::Reply accepted(Bytes payload)
{
    oxpeer::Reply reply;
    reply.ack = 1;
    reply.payload = std::move(payload);
    return reply;
}
// Bytes sent as they are, after a delay.
inline oxpeer::Reply raw(Bytes payload, int delayMs = 0)
{
    oxpeer::Reply reply;
    reply.kind = oxpeer::Reply::Raw;
    reply.payload = std::move(payload);
    reply.delayMs = delayMs;
    return reply;
}

class RequestSession : public testing::Test {
protected:
    void TearDown() override
    {
        comm.disconnect();
        if (container.isRegistered(comm.mainSocket()))
            container.RemoveSocket(comm.mainSocket());
        peer.stop();
        session.reset();
    }
    // Starts the peer with a recorder of this version and logs in.
    void startAt(const char* version, oxpeer::SessionConfig config = {})
    {
        ASSERT_TRUE(peer.start()) << peer.lastError();
        config.versionText = version;
        config.password1 = "geheim";
        session = std::make_unique<oxpeer::RecorderSession>(peer, config);
        comm.setPort(peer.port());
        container.AddSocket(comm.mainSocket());
        ASSERT_TRUE(comm.connect("127.0.0.1", "", "geheim", "", "", &results, 0));
        ASSERT_TRUE(pollUntil([&] { return comm.isSessionReady(); }));
        results.clear();
    }
    // Starts as startAt, with the requests of this Target and Com answered
    // by these replies instead of the session's own answer.
    void startAnswering(const char* version, uint16_t target, uint16_t com, std::vector<oxpeer::Reply> replies)
    {
        oxpeer::SessionConfig config;
        config.leaveToRules.insert({target, com});
        startAt(version, config);
        oxpeer::Rule rule;
        rule.target = target;
        rule.com = com;
        rule.replies = std::move(replies);
        peer.addRule(rule);
    }
    bool pollUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            container.poll(false, true);
            comm.sendReceive();
        }
        return true;
    }
    // Runs op, then waits for `expected` requests more and the peer's replies
    // to them (and a moment for any unexpected extra one) and returns what
    // arrived.
    std::vector<Sent> run(const std::function<bool(CKestCommunicator&)>& op, size_t expected, bool* result = nullptr)
    {
        size_t before = session->requests().size();
        const size_t peerBefore = peer.requestCount();
        bool r = op(comm);
        if (result)
            *result = r;
        pollUntil([&] { return session->requests().size() >= before + expected; });
        pollUntil([&] {
            const size_t answered = peer.answeredCount();
            return answered >= peerBefore + expected && answered >= peer.requestCount();
        });
        pollUntil([] { return false; }, 30);
        std::vector<Sent> out;
        auto all = session->requests();
        for (size_t i = before; i < all.size(); ++i)
            out.push_back({all[i].target, all[i].com, all[i].ident, all[i].lParam, all[i].payload});
        return out;
    }
    std::vector<Taken> taken()
    {
        std::vector<Taken> out;
        for (int i = 0; i < results.count(); ++i) {
            const CValue* v = results.valueAt(i);
            const uint8_t* d = results.dataAt(i);
            out.push_back({v->type, v->id, d ? Bytes(d, d + v->length) : Bytes{}});
        }
        return out;
    }

    oxtest::ScopedDataHome home;
    oxpeer::RecorderPeer peer;
    std::unique_ptr<oxpeer::RecorderSession> session;
    CSocketContainer container;
    CValueList results;
    CKestCommunicator comm;
};

}  // namespace reqtest
