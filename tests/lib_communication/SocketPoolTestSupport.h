// Helpers for the socket pool tests: a running pool with a streaming recorder
// peer on loopback, and split units whose own connection is handed over to
// the pool and whose pooled connection checks every received frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/ByteStream.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/net/OxlenSocket.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketPool.h"
#include "protocol/ParamList.h"
#include "peers/recorder/stream/StreamPeer.h"

namespace pooltest {

using oxpeer::StreamPeer;
using Clock = std::chrono::steady_clock;

// The value the communicator reads from a recorder version text.
inline int32_t versionValue(const std::string& text)
{
    KestVersion version;
    ParseKestVersion(text.c_str(), text.size() + 1, version);
    return version.value;
}

// Wire bytes of the peer's announcement: header, parameter 4 with the text
// and its NUL, end item.
inline uint64_t announcementBytes(const std::string& version)
{
    return CMoxialCommand::kHeaderSize + CParamList::kItemHeadSize + version.size() + 1 + CParamList::kItemHeadSize;
}

inline CMoxialCommand header(uint32_t target, uint32_t com, uint32_t ident, uint32_t lParam, uint32_t dataLen = 0)
{
    CMoxialCommand c;
    c.set(target, com, ident, lParam, dataLen);
    return c;
}

// One split unit: its own connection and its pooled connection, with what its
// stream delivered so far.
struct Unit {
    COxlenSocket own;
    CPooledSocket pooled;
    uint32_t peerId = 0;  // the peer's number of the connection in use
    std::string version;  // the version text the peer announced on it
    uint32_t nextSequence = 0;
    uint64_t frames = 0;
    uint64_t frameBytes = 0;  // wire bytes of the checked frames
    int streamAnswers = 0;
    int stopAnswers = 0;
    int otherAnswers = 0;
    std::string failure;  // the first frame that was not the expected one

    void clearStream()
    {
        nextSequence = 0;
        frames = 0;
        frameBytes = 0;
        streamAnswers = stopAnswers = otherAnswers = 0;
        failure.clear();
    }

    // Queues the stream request: `frames` frames (0: no end) of `bytes` payload bytes.
    bool requestStream(uint32_t count, uint32_t bytes)
    {
        uint8_t payload[4];
        ox::ByteWriter(payload, 4).u32(bytes);
        return pooled.queueCommand(header(StreamPeer::kStreamTarget, StreamPeer::kStreamCom, 1, count, 4), 1,
                                   payload, 4, 0, false) != nullptr;
    }
    bool requestStop()
    {
        return pooled.queueCommand(header(StreamPeer::kStreamTarget, StreamPeer::kStopCom, 1, 0), 2, nullptr, 0, 0,
                                   false) != nullptr;
    }

    // One send and one receive step; every complete answer is checked and
    // removed. True when anything arrived.
    bool step()
    {
        pooled.send();
        uint64_t before = pooled.getByteCount();
        pooled.receive();
        bool progress = pooled.getByteCount() != before;
        while (pooled.hasCompleteAnswer()) {
            const CMoxialCommand* h = pooled.answerHeader();
            if (h->getTarget() == StreamPeer::kFrameTarget && h->getCom() == StreamPeer::kFrameCom) {
                const uint8_t* data = pooled.answerData();
                uint32_t length = pooled.answerLength();
                if (StreamPeer::isFramePayload(data, length, peerId, nextSequence)) {
                    ++nextSequence;
                    ++frames;
                    frameBytes += CMoxialCommand::kHeaderSize + length;
                } else if (failure.empty()) {
                    ox::ByteReader head(data, length);
                    uint32_t id = head.u32();
                    uint32_t sequence = head.u32();
                    std::ostringstream text;
                    text << "expected frame " << nextSequence << " of connection " << peerId << ", got frame "
                         << sequence << " of connection " << id << " (" << length << " bytes)";
                    failure = text.str();
                }
            } else if (h->getTarget() == StreamPeer::kStreamTarget && h->getCom() == StreamPeer::kStreamCom) {
                ++streamAnswers;
            } else if (h->getTarget() == StreamPeer::kStreamTarget && h->getCom() == StreamPeer::kStopCom) {
                ++stopAnswers;
            } else {
                ++otherAnswers;
            }
            pooled.removeCommandData();
        }
        return progress;
    }
};

// Steps the units until pred() holds; false after the time-out.
inline bool driveUntil(const std::vector<Unit*>& units, const std::function<bool()>& pred, int timeoutMs = 20000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        bool progress = false;
        for (Unit* u : units)
            progress = u->step() || progress;
        if (!progress)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

// The pool (thread not started until asked), the streaming peer and the
// container that stands for the communication thread's.
class Rig {
public:
    StreamPeer peer;
    CSocketPool pool;
    CSocketContainer container;

    ~Rig()
    {
        pool.Stop(5000);
        peer.stop();
    }

    bool polls(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            container.poll(false, true);
        }
        return true;
    }

    // Connects a recorder connection, reads the peer's announcement and
    // returns the version text (empty on failure); `peerId` becomes the
    // peer's number of the new connection.
    std::string connectSocket(COxlenSocket& own, uint32_t& peerId)
    {
        int before = peer.connectionCount();
        if (!own.createTcp() || !own.connect("127.0.0.1", peer.port()))
            return {};
        container.AddSocket(&own);
        bool announced = polls([&] { return own.hasCompleteAnswer(); });
        std::string version;
        const CMoxialCommand* h = own.answerHeader();
        if (announced && h && h->getTarget() == 4 && h->getCom() == 2 && h->getIdent() == 2 && h->getAck() == 1) {
            CParamList list;
            if (list.attach(own.answerData(), own.answerLength())) {
                do {
                    if (list.getTag() == 4 && list.getItemLength() > 0)
                        version.assign(reinterpret_cast<const char*>(list.getItemData()), list.getItemLength() - 1);
                } while (list.next());
            }
        }
        own.removeCommandData();
        if (!peer.waitForConnections(before + 1, 5000))
            return {};
        peerId = static_cast<uint32_t>(before + 1);
        return version;
    }

    std::string connect(Unit& unit)
    {
        unit.version = connectSocket(unit.own, unit.peerId);
        unit.clearStream();
        return unit.version;
    }

    // Connects and hands the own socket over with the announced version.
    bool connectAndHandOver(Unit& unit)
    {
        std::string version = connect(unit);
        if (version.empty())
            return false;
        bool taken = unit.pooled.handOver(unit.own, versionValue(version));
        container.RemoveSocket(&unit.own);
        return taken;
    }
};

} // namespace pooltest
