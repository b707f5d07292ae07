// The fixture of the control-connection tests: a session whose control
// connection is opened to the control side of the Zentrix server peer on
// loopback, with injected clocks, and helpers that collect the lines the
// peer received.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib_communication/net/SocketContainer.h"
#include "media/zentrix/ZentrixControlSocket.h"
#include "media/zentrix/ZentrixSessionWorker.h"
#include "peers/zentrix-server/ZentrixControlPeer.h"

namespace oxtest {

using namespace ox;
using oxpeer::ZentrixControlPeer;

class ControlSocketTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (socket != nullptr)
            container.RemoveSocket(socket);
        peer.stop();
    }

    // Starts the peer and opens the session's control connection to it.
    void open(const ZentrixControlPeer::Options& options, const std::string& user = "",
              const std::string& password = "pw", const std::string& secondUser = "",
              const std::string& secondPassword = "")
    {
        ASSERT_TRUE(peer.start(options)) << peer.error();
        container.setPollTimeout(10);
        session.worker = &worker;
        session.handle = 100;
        session.control = std::make_unique<CZentrixControlSocket>(&session);
        socket = session.control.get();
        socket->setClock([this] { return nowMs; });
        socket->setSecondsClock([this] { return seconds; });
        socket->setPort(peer.port());
        ASSERT_TRUE(socket->open("127.0.0.1", "Halle", user, password, secondUser, secondPassword, true));
        EXPECT_EQ(session.state, kZxConnecting);
        socket->setAutoDelete(false);
        container.AddSocket(socket);
        ASSERT_TRUE(peer.waitForClient());
        ASSERT_TRUE(pump([this] { return session.state != kZxConnecting; }));
        ASSERT_TRUE(peer.waitForLines(1));
        EXPECT_EQ(peer.lines()[0], "VERSION");
    }
    // Opens, takes the version and logs in with the plain form.
    void logIn(ZentrixControlPeer::Options options, bool streaming = true)
    {
        open(options);
        ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
        session.streaming = streaming && session.serverVersion >= 3;
        ASSERT_TRUE(socket->login());
        ASSERT_TRUE(pump([this] { return session.state == kZxLoggedIn; }));
    }
    // Polls the container until the condition holds.
    bool pump(const std::function<bool()>& cond, int rounds = 1000)
    {
        for (int i = 0; i < rounds && !cond(); ++i)
            container.poll(false, true);
        return cond();
    }
    // The lines the peer received from index `from` on, once `count` arrived.
    std::vector<std::string> linesFrom(size_t from, size_t count)
    {
        EXPECT_TRUE(peer.waitForLines(from + count));
        auto all = peer.lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }
    // The lines sent by `action`, up to a marker line sent after it.
    std::vector<std::string> sentBy(const std::function<void()>& action)
    {
        const size_t from = peer.lines().size();
        action();
        socket->sendLine("MARK");
        for (size_t seen = from + 1; peer.waitForLines(seen); ++seen) {
            const auto all = peer.lines();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i] == "MARK")
                    return std::vector<std::string>(all.begin() + static_cast<long>(from),
                                                    all.begin() + static_cast<long>(i));
            seen = all.size();
        }
        return {"no marker"};
    }
    // Feeds reply bytes as if read from the server.
    void reply(const std::string& bytes)
    {
        socket->receiveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }

    ZentrixControlPeer peer;
    CSocketContainer container;
    CZentrixSessionWorker worker;
    CZentrixSession session;
    CZentrixControlSocket* socket = nullptr;
    int64_t nowMs = 1000000;
    int64_t seconds = 1700000000;
};

} // namespace oxtest
