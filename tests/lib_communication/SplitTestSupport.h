// Shared by the split communication tests: the playing recorder on loopback
// (session, description and playback on one peer), and a headless
// communication thread over the program's settings tree whose elements do
// not run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "lib_communication/net/SocketContainer.h"
#include "peers/recorder/RecorderPeer.h"
#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/session/RecorderSession.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

namespace splittest {

using TreeLock = oxp::ScopedLock<CDataTree>;

// The playing recorder at a protocol version text, with the password "geheim".
struct PlayingRecorder {
    bool start(const char* versionText = "3.4.0")
    {
        if (!peer.start())
            return false;
        oxpeer::SessionConfig config;
        config.versionText = versionText;
        config.password1 = "geheim";
        session = std::make_unique<oxpeer::RecorderSession>(peer, config);
        device = std::make_unique<oxpeer::RecorderDevice>(*session);
        playback = std::make_unique<oxpeer::PlaybackRecorder>(*session);
        return true;
    }
    // The peer stops first, so no answer runs while the layers go.
    void stop()
    {
        peer.stop();
        playback.reset();
        device.reset();
        session.reset();
    }

    oxpeer::RecorderPeer peer;
    std::unique_ptr<oxpeer::RecorderSession> session;
    std::unique_ptr<oxpeer::RecorderDevice> device;
    std::unique_ptr<oxpeer::PlaybackRecorder> playback;
};

// Points the element at the peer on `port`, its socket served by
// `container`: State 1 in `mode` on `camera`, with the password "geheim".
inline void toPeer(CComElement& element, CSocketContainer& container, int port, int32_t mode, int32_t camera)
{
    container.AddSocket(element.communicator().mainSocket());
    element.setPortOverride(port);
    CUnitState& next = element.next();
    next.setState(1, false);
    next.setMode(mode);
    next.setAddress("127.0.0.1");
    next.setPassword(0, "geheim");
    next.setCamera(camera, 0);
}

// Drives one element against a peer on loopback: each pass polls the
// element's socket container and runs the element.
struct ElementPasses {
    using Clock = std::chrono::steady_clock;
    bool pass()
    {
        container.poll(false, true);
        return element.run();
    }
    // Passes until `done` (true), a failed pass or the time-out (false).
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > end || !pass())
                return false;
        }
        return true;
    }
    // Passes until the peer saw no new request for a while.
    bool settle()
    {
        size_t seen = peer.requestCount();
        auto quietSince = Clock::now();
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() - quietSince < std::chrono::milliseconds(40)) {
            if (Clock::now() > end || !pass())
                return false;
            if (peer.requestCount() != seen) {
                seen = peer.requestCount();
                quietSince = Clock::now();
            }
        }
        return true;
    }

    CSocketContainer& container;
    CComElement& element;
    oxpeer::RecorderPeer& peer;
};

// An element that keeps what it is given and does not run.
class QuietElement : public CComElement {
public:
    bool run() override { return true; }
    using CComElement::noteSearchItemCount;
};

inline std::unique_ptr<CComElement> makeQuiet()
{
    return std::make_unique<QuietElement>();
}

// The thread over the settings tree, started and past its first pass.
class ThreadTest : public testing::Test {
protected:
    void startThread(CComElementArray::ElementFactory factory, const std::string& options = "")
    {
        COptionParser::instance().clear();
        if (!options.empty())
            COptionParser::instance().parse(options.c_str());
        const std::string script(ox::builtInTreeScript());
        ASSERT_TRUE(parseTreeScript(tree, script.c_str(), script.size()));
        ASSERT_TRUE(thread.init(33, factory));
        thread.startUp();
        thread.Signal();
        thread.pass();
    }
    void TearDown() override
    {
        {
            TreeLock lock(tree);
            thread.detachAll();
        }
        thread.shutdown();
        COptionParser::instance().clear();
    }
    // Runs the thread's passes, with `afterPass` after each, until `done`
    // holds (true) or `timeoutMs` is over (false).
    bool passesUntil(const std::function<bool()>& done, const std::function<void()>& afterPass, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            thread.pass();
            afterPass();
        }
        return true;
    }
    CTreeNode* split(int n, const std::string& path)
    {
        CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
        CTreeNode* folder = list ? list->item(n) : nullptr;
        return folder ? findNodeByPath(folder, path.c_str()) : nullptr;
    }
    // Writes under the lock and delivers, as a user interface does.
    template <class F>
    void write(F change)
    {
        TreeLock lock(tree);
        change();
        tree.flushChanges();
    }

    oxtest::ScopedDataHome home;
    CDataTree tree;
    COxlenNetClient net{tree};
    CCommunicationThread thread{tree, net};
};

}  // namespace splittest
