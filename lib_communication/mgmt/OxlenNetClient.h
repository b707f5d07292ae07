// COxlenNetClient: the program's connection to the management server. It
// owns the tree's network client, builds the settings tree through it at
// start-up and merges the settings file, watches the folders that say where
// and whether to connect (Local/Server), connects and reconnects, and writes
// the client's reports into Runtime/General/VMS for the windows. It also
// keeps the tree paths plug-ins want mirrored and the backup applications
// the server reports (items of VOVOri/AutoBackup).
//
// Threads: process() and the listener calls run on the thread that drives
// the client ("Communication"). The change handler runs on whichever thread
// flushed the tree and only sets flags (under the signal thread's lock when
// one is set), which process() reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tree/TreeObserver.h"
#include "lib_communication/mgmt/VMSClientCommunication.h"

class CDataTree;
class CWorkerThread;

class COxlenNetClient : public CTreeObserver, public CNetClientListener {
public:
    static constexpr int kDefaultReconnectDelayMs = 5000;
    static constexpr uint32_t kClientVersion = 6;
    static constexpr int kPollTimeoutMs = 10;
    static constexpr const char* kProductName = "Oxlen";
    static constexpr const char* kAutoBackupClass = "OxlenAutoBackup";

    struct PathRegistration {
        std::string className;
        std::string alias;
        std::string path;
        int type = 0;
        int32_t nodeId = -1;
    };
    struct BackupApplication {
        std::string instance;
        bool online = false;
        bool registered = false;
        int32_t nodeId = -1; // its item under VOVOri/AutoBackup
    };

    explicit COxlenNetClient(CDataTree& tree);
    ~COxlenNetClient() override;

    // Starts afresh, builds the application record and the settings tree
    // from the script text; key: the 32-byte settings file key (may be null).
    bool init(const char* script, const uint8_t* fileKey);
    // Merges the settings file, watches the server settings and applies the
    // option "server" ("<address>.<port>"). True.
    bool loadTree(const char* fileName);
    // The periodic step: saves on request, follows address and connect
    // changes, polls the connection (up to 10 ms) and connects when due.
    bool process();
    void setSignalThread(CWorkerThread* thread) { m_signalThread = thread; }
    void setFileKey(const uint8_t* key);
    void addPathRegistration(const char* className, const char* alias, const char* path, int type,
                             int32_t nodeId);
    // Ends the connection and deletes the settings tree.
    void reset();
    // Ends the connection and forgets what the server reported.
    void dropConnection();

    CVMSClientCommunication& client() { return m_client; }
    const std::vector<BackupApplication>& backupApplications() const { return m_backupApplications; }
    int reconnectDelayMs() const { return m_reconnectDelayMs; }
    // For tests that cannot wait the full delay; reset() restores it.
    void setReconnectDelayMs(int delayMs) { m_reconnectDelayMs = delayMs; }
    // The 208-byte application record sent to the server.
    static void buildApplicationRecord(uint8_t (&record)[CVMSClientCommunication::kRecordBytes]);
    // "<address>.<port>", split at the last "."; false when it has no "."
    // or no usable port.
    static bool parseServerOption(const char* text, std::string& address, int& port);

    // Tree observer.
    void valuesChanged() override;

    // Listener of the tree's network client.
    void onStatus(int code) override;
    bool isOwnClass(const char* className) override;
    void getAlias(std::string& out) override;
    void onRegistered(int type, const std::vector<int32_t>& nodeIds) override;
    void onApplication(bool online, const char* className, const char* alias) override;
    void onOwnedNodes(bool online, const char* className, const char* alias,
                      const std::vector<int64_t>& remoteIds) override;
    void onMessage(int kind, const char* name, int value) override;

private:
    enum Watched { WatchIp = 0, WatchConnect = 1, WatchSaveTree = 2, WatchCount = 3 };

    bool connectedOrConnecting() const;
    // Drops the recorder entries beyond the first that a registration result
    // holding mirrored recorder entries did not bring. Tree lock held.
    void keepMirroredRecorders(const std::vector<int32_t>& nodeIds);
    void tryConnect();
    void writeStatus(const char* text);
    // The node at a path from the root, or null (no message for a missing
    // part: the tree may already be gone at shutdown). Tree lock held.
    CTreeNode* node(const char* path) const;

    CDataTree& m_tree;
    CVMSClientCommunication m_client;
    std::string m_autoBackupClass;
    bool m_rootFolderAdded = false;
    // Set by the change handler on any thread, consumed by process().
    std::atomic<bool> m_saveRequested{false};
    std::atomic<bool> m_copyTreeFile{false};
    std::atomic<bool> m_connectWanted{false};
    std::atomic<bool> m_addressChanged{false};
    // Monotonic milliseconds; no connect attempt before. Polling thread only.
    int64_t m_nextConnectTime = 0;
    // Read by the change handler under the tree lock, written by loadTree
    // and reset under it.
    int32_t m_watchedIds[WatchCount] = {-1, -1, -1};
    std::vector<PathRegistration> m_pathRegistrations;
    std::vector<BackupApplication> m_backupApplications;
    CWorkerThread* m_signalThread = nullptr;
    int m_reconnectDelayMs = kDefaultReconnectDelayMs;
};
