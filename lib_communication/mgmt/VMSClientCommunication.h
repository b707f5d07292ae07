// CVMSClientCommunication: the settings tree's client of the management
// server (the network node service). Over one framed channel it announces
// the application, registers tree folders that the server then mirrors,
// sends every change of a registered node to the server and applies the
// server's changes to the local tree. It also owns the tree space: the
// settings file and the script texts of the four mirrored spaces.
//
// Every message is a frame {command, payload}; a payload is a sequence of
// tagged chunks {u32 tag, i32 length, data}, texts with their NUL.
//
// Threads: network I/O, dispatch and every handler run on the thread that
// calls pollStep (the owner's "Communication" loop). Tree call-backs
// (valuesChanged, childAdded, nodeRemoved) run on whichever thread flushed
// the tree; with a send mutex they only append to the cross-thread queue,
// which the poll step sends. Lock order: the tree lock first, then the send
// mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/tree/TreeObserver.h"
#include "lib_communication/net/FrameChannel.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/mgmt/TreeSpace.h"

class CDataTree;
class CTreeNode;

// What the client reports to its owner; every call comes from the polling
// thread.
class CNetClientListener {
public:
    virtual ~CNetClientListener() = default;
    // A status code of CVMSClientCommunication::StatusCode.
    virtual void onStatus(int code) = 0;
    virtual bool isOwnClass(const char* className) = 0;
    virtual void getAlias(std::string& out) = 0;
    // Local nodes mapped by one registration result.
    virtual void onRegistered(int type, const std::vector<int32_t>& nodeIds) = 0;
    virtual void onApplication(bool online, const char* className, const char* alias) = 0;
    virtual void onOwnedNodes(bool online, const char* className, const char* alias,
                              const std::vector<int64_t>& remoteIds) = 0;
    virtual void onMessage(int kind, const char* name, int value) = 0;
};

// The channel and one handler per server command; a handler that is not
// overridden refuses its command.
class CNetClientBase {
public:
    static constexpr int kCommandCount = 26;

    // Commands of the channel, both directions; handler n takes command n.
    enum Command : int32_t {
        CommandHello = 1,
        CommandHelloAnswer = 2,  // the answer to the greeting without encryption
        CommandVersion = 3,
        CommandKey = 4,
        CommandClientInfo = 6,
        CommandRegister = 7,
        CommandRegistrationResult = 8,
        CommandValues = 9,
        CommandNodeReleased = 10,
        CommandChildCreated = 11,
        CommandChildDeleted = 12,
        CommandClassInfo = 13,
        CommandAlias = 14,
        CommandRegistrationAnswer = 15,
        CommandWarning = 16,
        CommandClientPresent = 17,
        CommandInstanceId = 18,
        CommandScripts = 19,
        CommandRenumber = 20,
        CommandClassReset = 21,
        CommandFlag = 22,
        CommandApplications = 23,
        CommandApplicationChanges = 24,
        CommandService = 25,
        CommandServiceScript = 26,  // a service with its script
    };
    // The "WARN" value of a warning (command 16): what the server still wants.
    enum Warning : uint32_t {
        WarningClassInfo = 0,
        WarningAlias = 1,
        WarningScripts = 2,
        Warning3 = 3,
        Warning4 = 4,
        WarningService5 = 5,  // 5 and 6 name a service, answered with its script
        WarningService6 = 6,
    };

    CNetClientBase() = default;
    CNetClientBase(const CNetClientBase&) = delete;
    CNetClientBase& operator=(const CNetClientBase&) = delete;

    virtual bool handleCommand1(int payloadLength, const void* payload);
    virtual bool handleCommand2(int payloadLength, const void* payload);
    virtual bool handleCommand3(int payloadLength, const void* payload);
    virtual bool handleCommand4(int payloadLength, const void* payload);
    virtual bool handleCommand5(int payloadLength, const void* payload);
    virtual bool handleCommand6(int payloadLength, const void* payload);
    virtual bool handleCommand7(int payloadLength, const void* payload);
    virtual bool handleCommand8(int payloadLength, const void* payload);
    virtual bool handleCommand9(int payloadLength, const void* payload);
    virtual bool handleCommand10(int payloadLength, const void* payload);
    virtual bool handleCommand11(int payloadLength, const void* payload);
    virtual bool handleCommand12(int payloadLength, const void* payload);
    virtual bool handleCommand13(int payloadLength, const void* payload);
    virtual bool handleCommand14(int payloadLength, const void* payload);
    virtual bool handleCommand15(int payloadLength, const void* payload);
    virtual bool handleCommand16(int payloadLength, const void* payload);
    virtual bool handleCommand17(int payloadLength, const void* payload);
    virtual bool handleCommand18(int payloadLength, const void* payload);
    virtual bool handleCommand19(int payloadLength, const void* payload);
    virtual bool handleCommand20(int payloadLength, const void* payload);
    virtual bool handleCommand21(int payloadLength, const void* payload);
    virtual bool handleCommand22(int payloadLength, const void* payload);
    virtual bool handleCommand23(int payloadLength, const void* payload);
    virtual bool handleCommand24(int payloadLength, const void* payload);
    virtual bool handleCommand25(int payloadLength, const void* payload);
    virtual bool handleCommand26(int payloadLength, const void* payload);
    virtual ~CNetClientBase();
    virtual void reset();
    virtual bool pollStep(bool wait) = 0;

    CFrameChannel& channel() { return m_channel; }

protected:
    // Calls the handler of a command 1..kCommandCount; false for others.
    bool callHandler(int command, int payloadLength, const void* payload);

    CFrameChannel m_channel;
};

class CVMSClientCommunication : public CNetClientBase, public CTreeObserver {
public:
    static constexpr int kRecordBytes = 208;
    // Offsets in the application record.
    static constexpr int kRecordClassOffset = 32;
    static constexpr int kRecordTextBytes = 32;

    // Option flags of init.
    enum Option : uint32_t {
        OptionFullRegistration = 1, // answer warning 0 with the full registration
        OptionAlias = 2,            // answer warning 1 and "client present" with the alias
        OptionScripts = 4,          // send tree scripts and services
        OptionOneFramePerStep = 8,  // dispatch at most one frame per poll step
    };
    // Connection state bits.
    enum State : uint32_t {
        StateIdle = 0,
        StateConnecting = 1,
        StateConnected = 2,  // connected, authenticating
        StateRegistered = 4, // the server accepted the registration
    };
    // Codes passed to CNetClientListener::onStatus.
    enum StatusCode : int {
        StatusConnected = 0,
        StatusWarning0 = 1,
        StatusAliasWanted = 2, // warning 1 or "client present"
        StatusRegistered = 3,
        StatusInstanceId = 4,
        StatusWarning2 = 5,
        StatusSocketProblem = 6,
        StatusRefused = 7,
        StatusTimedOut = 8,
        StatusNoNetwork = 9,
        StatusBroken = 10,
        StatusNoMemory = 11,
        StatusNodeRemoved = 12,
        StatusWarning3 = 13,
        StatusWarning4 = 14,
    };
    // A service announced to the server (commands 25 and 26).
    struct Service {
        std::string name;   // "ASNM"
        std::string script; // "ASSC"
        uint32_t version = 0;
        uint32_t type = 0; // "ASRT"
    };

    explicit CVMSClientCommunication(CDataTree& tree);
    ~CVMSClientCommunication() override;

    // Starts afresh (reset), keeps listener, record, version and options,
    // sets the poll time-out, registers the channel in the container and
    // builds the tree from the script (text) through the tree space. The
    // tree space's result.
    bool init(const char* script, const char* fileName, uint32_t clientVersion, CNetClientListener* listener,
              const uint8_t (&record)[kRecordBytes], uint32_t optionFlags, bool useSendMutex, int pollTimeoutMs);
    // Starts a connection; with `encrypt` the hello is answered with a key
    // exchange. False when the connect cannot be started.
    bool connect(const char* host, int port, bool encrypt);
    // Ends the connection and this client's watches on the tree.
    void disconnect();
    // One network step; false when the connection is to be dropped (the
    // owner disconnects and tries again later).
    bool pollStep(bool wait) override;
    // Registers a node's subtree for mirroring (command 7); true when the
    // message was queued.
    bool netRegisterGlobal(CTreeNode* node, const char* className, int type, const char* path);
    bool netRegisterInstance(CTreeNode* node, const char* className, const char* alias, int type,
                             const char* path);
    // Command 22; className may be null.
    bool sendFlag(bool flag, const char* className);
    // Writes the settings file (the tree space keeps the previous file as
    // its backup; the copy flag asks for nothing more).
    bool saveTree(bool copyTreeFile = false);
    // Sets the settings file's name and merges it into the tree. True.
    bool loadTreeFile(const char* fileName);
    // Disconnects, empties everything the connection kept and deletes the
    // settings tree (after the tree space saved it).
    void reset() override;

    CSocketContainer& container() { return m_container; }
    uint32_t connectionState() const { return m_connectionState; }
    CTreeSpace& treeSpace() { return m_treeSpace; }
    uint32_t clientId() const { return m_clientId; }
    std::vector<Service>& services() { return m_services; }
    // The class name of the application record.
    std::string className() const;
    // Records waiting in the cross-thread queue (for tests).
    size_t queuedRecords();

    // Tree call-backs.
    void valuesChanged() override;
    void childAdded(int32_t parentId, int32_t childId, const char* name) override;
    bool nodeRemoved(int32_t nodeId) override;

    bool handleCommand1(int payloadLength, const void* payload) override;
    bool handleCommand3(int payloadLength, const void* payload) override;
    bool handleCommand8(int payloadLength, const void* payload) override;
    bool handleCommand9(int payloadLength, const void* payload) override;
    bool handleCommand10(int payloadLength, const void* payload) override;
    bool handleCommand11(int payloadLength, const void* payload) override;
    bool handleCommand12(int payloadLength, const void* payload) override;
    bool handleCommand15(int payloadLength, const void* payload) override;
    bool handleCommand16(int payloadLength, const void* payload) override;
    bool handleCommand17(int payloadLength, const void* payload) override;
    bool handleCommand18(int payloadLength, const void* payload) override;
    bool handleCommand20(int payloadLength, const void* payload) override;
    bool handleCommand21(int payloadLength, const void* payload) override;
    bool handleCommand23(int payloadLength, const void* payload) override;
    bool handleCommand24(int payloadLength, const void* payload) override;

private:
    struct Registration;

    bool dispatchCommand();
    // A message from the polling thread, straight into the channel.
    bool sendNow(int32_t command, const std::vector<uint8_t>& payload);
    // A message from a tree call-back: through the cross-thread queue when
    // there is a send mutex, else straight into the channel.
    bool post(int32_t command, const std::vector<uint8_t>& payload);
    void sendQueued();
    bool sendClientInfo();  // command 6
    bool sendAlias();       // command 14
    // The four {space type, space script} pairs and the client version.
    void appendScripts(std::vector<uint8_t>& payload) const;
    bool sendService(int32_t command, const Service& service);
    bool netRegister(CTreeNode* node, const char* className, const char* alias, int type, const char* path,
                     const char* observerName);
    // Maps one "REGC" of a registration result; the node or null.
    CTreeNode* mapRegistration(uint32_t type, const uint8_t* data, int length);
    // Writes bytes from the server into a node when they fit its kind.
    bool storeValue(CTreeNode* node, const uint8_t* bytes, int length);
    CTreeNode* findRemote(int64_t remoteId) const;
    void report(int code);

    CDataTree& m_tree;
    bool m_encryptRequested = false;
    CSocketContainer m_container;
    CNetClientListener* m_listener = nullptr;
    // Records {u32 command, u32 length, payload} from tree call-backs.
    // Guarded by m_sendMutex.
    std::vector<uint8_t> m_crossThreadQueue;
    // Guards m_crossThreadQueue; made by init when asked. Taken inside the
    // tree lock, never around it.
    std::unique_ptr<std::mutex> m_sendMutex;
    uint8_t m_record[kRecordBytes] = {};
    uint32_t m_optionFlags = 0;
    uint32_t m_clientVersion = 0;
    uint32_t m_connectionState = StateIdle;
    uint64_t m_serverTime = 0;
    uint32_t m_clientId = 0;
    std::vector<uint8_t> m_helloKey; // "PKEY" of the hello, kept unused
    std::vector<Service> m_services;
    CTreeSpace m_treeSpace;
};
