// Shared by the device description, sub-protocol and stream answer tests: a
// communicator logged in to the recorder peer that describes itself
// (session, description and a device behind it), on loopback, with or
// without the socket pool.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketPool.h"
#include "protocol/ValueList.h"
#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"

namespace devicetest {

using oxpeer::Bytes;

// Connects a communicator to a recorder peer on loopback and copies out both directions of the
// exchange for checking. A test calls startReady, with usePool before it for pooled operation, and
// then drives the exchange with pollUntil, whose step moves socket data and lets the communicator
// work on it. Answers gather in results, which taken and find copy into Result values without
// emptying the list. The other direction comes from the session's request log, so sent needs a
// session made by start.
struct Result {
    int32_t type;
    int32_t id;
    Bytes data;
};

// The password set here is also the one start() hands to connect, so both ends of the login agree
// on it.
inline oxpeer::SessionConfig at(const char* version)
{
    oxpeer::SessionConfig c;
    c.versionText = version;
    c.password1 = "geheim";
    return c;
}

class DevicePeerTest : public testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    // Only the peer starts here, which gives start() a port to connect to; session and device wait
    // until the test has chosen its configuration.
    void SetUp() override { ASSERT_TRUE(peer.start()) << peer.lastError(); }
    void TearDown() override
    {
        // The communicator disconnects while the peer still runs. The device goes before the
        // session it was built on, and both go after the peer has stopped.
        comm.disconnect();
        // A test that never called start has no registered socket, so the removal is conditional.
        if (container.isRegistered(comm.mainSocket()))
            container.RemoveSocket(comm.mainSocket());
        peer.stop();
        device.reset();
        session.reset();
        if (pool)
            pool->Stop(5000);
    }
    // Makes the socket pool and binds the communicator to one of its slots.
    void usePool()
    {
        pool = std::make_unique<CSocketPool>();
        // The slots are created and the pool's thread is started before the communicator is
        // attached to slot 5.
        ASSERT_TRUE(pool->create(CSocketPool::kSlotCount));
        ASSERT_TRUE(pool->Start(CSocketPool::kThreadName));
        ASSERT_TRUE(comm.attachPooledSocket(pool.get(), 5));
    }
    // Starts the peer's session and description and connects.
    void start(const oxpeer::SessionConfig& config,
               oxpeer::DeviceDescription description = oxpeer::RecorderDevice::defaultDescription(),
               int32_t version = CKestCommunicator::kPlainVersion)
    {
        // Session and device are in place before connect, so the first login request already finds
        // them.
        session = std::make_unique<oxpeer::RecorderSession>(peer, config);
        device = std::make_unique<oxpeer::RecorderDevice>(*session, std::move(description));
        comm.setPort(peer.port());
        comm.setProtocolVersion(version);
        // A socket that is already in the container is not added a second time.
        if (!container.isRegistered(comm.mainSocket()))
            container.AddSocket(comm.mainSocket());
        // Success here does not yet mean a finished login; startReady polls isSessionReady for
        // that. The communicator fills results from now on.
        ASSERT_TRUE(comm.connect("127.0.0.1", "", config.password1.c_str(), "", "", &results, 0));
    }
    void startReady(const oxpeer::SessionConfig& config,
                    oxpeer::DeviceDescription description = oxpeer::RecorderDevice::defaultDescription(),
                    int32_t version = CKestCommunicator::kPlainVersion)
    {
        start(config, std::move(description), version);
        ASSERT_TRUE(pollUntil([&] { return comm.isSessionReady(); })) << "session not ready";
        // Neither results nor the request log is cleared afterwards, so find() and sent() can also
        // return entries from the start-up.
        ASSERT_TRUE(pollUntil([&] { return comm.activeSendQueue().buffer().length() == 0; }))
            << "start-up requests not answered";
    }
    // The condition is tested before the first step, so one that already holds returns true
    // without any traffic. The time is checked between steps, so the wait can overrun by one step.
    bool pollUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            step();
        }
        return true;
    }
    void step()
    {
        // In pooled mode the pool's thread serves the connection.
        if (comm.isPooled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            container.poll(false, true);
        // Needed in both modes. A false return is counted and polling goes on, so a test can
        // provoke a failure and look at failedSteps later.
        if (!comm.sendReceive())
            ++failedSteps;
    }
    std::vector<Result> taken() const
    {
        std::vector<Result> out;
        for (int i = 0; i < results.count(); ++i) {
            const CValue* v = results.valueAt(i);
            const uint8_t* d = results.dataAt(i);
            // The bytes are copied, so a Result stays valid when the list changes. An entry
            // without data gives an empty vector.
            out.push_back({v->type, v->id, d ? Bytes(d, d + v->length) : Bytes{}});
        }
        return out;
    }
    std::vector<Result> find(int32_t type, int32_t id) const
    {
        // Keeps list order and repeated entries, so the size tells how often an answer came.
        std::vector<Result> out;
        for (const Result& r : taken())
            if (r.type == type && r.id == id)
                out.push_back(r);
        return out;
    }
    bool hasResult(int32_t type, int32_t id) const { return !find(type, id).empty(); }
    // Requests the peer saw with this Target and Com, payloads inflated.
    std::vector<oxpeer::Request> sent(uint16_t target, uint16_t com) const
    {
        std::vector<oxpeer::Request> out;
        for (const oxpeer::Request& r : session->requests())
            if (r.target == target && r.com == com)
                out.push_back(r);
        return out;
    }

    // The communicator with its protected parts open to the tests.
    class Communicator : public CKestCommunicator {
    public:
        using CKestCommunicator::activeSendQueue;
        using CKestCommunicator::m_liveOption;
        using CKestCommunicator::m_trackSelected;
        using CKestCommunicator::m_currentTrack;
        using CKestCommunicator::m_sequencerText;
        using CKestCommunicator::m_streamList;
    };

    // Members are destroyed in reverse order: comm goes before results, container and pool, and
    // home goes last.
    oxtest::ScopedDataHome home;
    oxpeer::RecorderPeer peer;
    std::unique_ptr<oxpeer::RecorderSession> session;
    std::unique_ptr<oxpeer::RecorderDevice> device;
    // Null unless usePool was called.
    std::unique_ptr<CSocketPool> pool;
    CSocketContainer container;
    CValueList results;
    Communicator comm;
    int failedSteps = 0;
};

}  // namespace devicetest
