// The management server's side of tree mirroring, on top of MgmtServerPeer:
//
//   7 {CNID, CLAS, [ALIA], RTYP, PATH}  -> 8 {RTYP 4, REGC {PATH "", FLAG 0,
//                                          RGID <new remote id>, CNID}}
//   9 {DATA {RGID, CONT}...}            -> the values are kept by remote id
//   11 {RGID, BAID, NDNM}, 12 {RGID}    -> kept as list changes
//
// and builders for the messages a server sends to the tree client:
// registration results (8), values (9), node release (10), list changes
// (11, 12), registration answers (15), warnings (16), client present (17),
// instance id (18), renumbering (20), class reset (21) and the application
// reports (23, 24).
//
// TreeMirror installs itself as the peer's handler; handle() may also be
// called from a test's own handler. Its state is guarded by its own mutex;
// the handler runs on the peer's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/mgmt-server/MgmtServerPeer.h"

namespace oxpeer {

namespace treemsg {

// One "REGC" of a registration result.
struct Mapping {
    std::string path;
    std::optional<Bytes> data; // "DATA", left out when empty
    uint64_t remoteId = 0;
    uint32_t localId = 0;
    uint32_t flag = 0;
};
Bytes registration(uint32_t type, const std::vector<Mapping>& mappings);
Bytes values(const std::vector<std::pair<uint64_t, Bytes>>& values);
Bytes release(uint64_t remoteId, uint32_t reason);
Bytes childCreated(uint64_t parentId, uint64_t childId, const std::string& name);
Bytes childDeleted(uint64_t remoteId);
// "GOOD" and, with a service name, "DATA" {ASNM, ASRT}.
Bytes registrationAnswer(uint32_t good, const std::string& service = {}, uint32_t serviceType = 4);
Bytes warning(uint32_t code, const std::string& service = {}, uint32_t serviceType = 4);
Bytes clientPresent(const std::string& name);
Bytes instanceId(const std::string& id);
Bytes renumber(uint64_t oldId, uint64_t newId);
Bytes classReset(const std::string& className);

struct Application {
    std::string className; // empty: left out
    std::string alias;     // empty: left out
};
// 23: the message's class with its aliases, then "APOL" (online) and "APOF"
// (offline) entries.
Bytes applications(const std::string& className, const std::vector<std::string>& aliases,
                   const std::vector<Application>& online = {}, const std::vector<Application>& offline = {});
// 24: "NWAP" / "RMAP" entries, and owned nodes ("OWON" / "OWOF").
Bytes applicationChanges(const std::vector<Application>& added, const std::vector<Application>& removed = {});
Bytes ownedNodes(bool online, const Application& application, const std::vector<uint64_t>& remoteIds);

// Every right the program knows, as the security service lists them.
const std::vector<std::string>& allRights();

// Little-endian value bytes as the tree keeps them.
Bytes int32Value(int32_t value);
Bytes int64Value(int64_t value);
Bytes textValue(const std::string& text); // with its NUL

} // namespace treemsg

class TreeMirror {
public:
    // One command 7 as received.
    struct Registration {
        int connection = 0;
        uint32_t localId = 0;
        std::string className;
        std::optional<std::string> alias;
        uint32_t type = 0;
        std::string path;
        uint64_t remoteId = 0; // what the answer gave the node
    };
    // One command 11 or 12 as received.
    struct ListChange {
        bool created = false;
        uint64_t parentId = 0; // 11 only
        uint64_t remoteId = 0;
        std::string name; // 11 only
    };

    explicit TreeMirror(MgmtServerPeer& peer, bool install = true);
    // Stops the peer: its thread may be inside the handler.
    ~TreeMirror();
    TreeMirror(const TreeMirror&) = delete;
    TreeMirror& operator=(const TreeMirror&) = delete;

    // The handler: true when it answered (or swallowed) the message.
    bool handle(const Message& message, ServerReply& reply);
    // When false, command 7 is left to the peer's default answer.
    void setAnswerRegistrations(bool on);

    std::vector<Registration> registrations() const;
    std::vector<ListChange> listChanges() const;
    // The value the client last sent for a remote id.
    std::optional<Bytes> value(uint64_t remoteId) const;
    // Waits until the client has sent this value for the remote id.
    bool waitForValue(uint64_t remoteId, const Bytes& value, int timeoutMs = 5000) const;
    bool waitForRegistrations(size_t count, int timeoutMs = 5000) const;
    // After the client's registration flag (22 with FLAG 1) the client's
    // list folder `localId` is mapped (8 {RTYP 4, REGC {PATH "", RGID,
    // CNID localId}}) and filled with one item per name (11 each), as the
    // security service keeps the global rights list.
    void setMirroredList(uint32_t localId, const std::vector<std::string>& names);
    // And, in the same registration result, the value `data` for the node
    // at `path` below the client's node `localId` (missing list items on
    // the way are made by the client), as the server mirrors its entries.
    void addMirroredValue(uint32_t localId, const std::string& path, const Bytes& data);
    // A node registration of this class is answered with these nodes below
    // the registered one as well (paths, values and remote ids; the local id
    // is the registered node's), as the server mirrors an application's data.
    void setClassContents(const std::string& className, const std::vector<treemsg::Mapping>& contents);
    // Sends values to the client (command 9) and keeps them.
    void setValues(const std::vector<std::pair<uint64_t, Bytes>>& values, int connection = 0);

private:
    MgmtServerPeer& m_peer;
    uint32_t m_nextRemoteLow = 0x100;

    // Guards everything below; waits use m_changed.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_answerRegistrations = true;
    std::vector<Registration> m_registrations;
    std::vector<ListChange> m_listChanges;
    std::map<uint64_t, Bytes> m_values;
    std::optional<uint32_t> m_listNode;
    std::vector<std::string> m_listNames;
    std::vector<treemsg::Mapping> m_mirroredValues;
    std::map<std::string, std::vector<treemsg::Mapping>> m_classContents;
};

} // namespace oxpeer
