/*
 * Keeps a management-server connection in step with nodes of the settings tree. Edits to the tree
 * arrive in the change handler, which turns them into atomic flags; the polling step consumes the
 * flags, saves, drops or connects, and the client's callbacks write the outcome back into the
 * tree. init() must come before loadTree(), which attaches the observers, and after that process()
 * is called again and again. Tree access sits in short lock scopes that end before the client is
 * told to connect, disconnect or register a node.
 */
#include "lib_communication/mgmt/OxlenNetClient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/data/ByteStream.h"
#include "core/services/ApplicationServices.h"
#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "core/log/WorkerThread.h"
#include "lib_communication/mgmt/AppStartup.h"
#include "platform/kernel/Mutex.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Paths count from the tree root. node() looks them up anew at each use and no node pointer is
// kept between calls, so a node that is missing just makes its step do nothing.
constexpr const char* kPathIp = "Local/Server/IP";
constexpr const char* kPathPort = "Local/Server/iPort";
constexpr const char* kPathConnect = "Local/Server/Connect";
constexpr const char* kPathSaveTree = "Runtime/General/SaveTree";
constexpr const char* kPathCopyTreeFile = "Runtime/General/CopyTreeFile";
constexpr const char* kPathStatus = "Runtime/General/VMS/Status";
constexpr const char* kPathConnectionValid = "Runtime/General/VMS/ConnectionValid";
constexpr const char* kPathAutoBackup = "Runtime/General/VMS/AutoBackup";
constexpr const char* kPathApplications = "Runtime/General/VMS/Application";
constexpr const char* kPathRegisteredId = "Runtime/General/VMS/NetNodeRegisteredInternalID";
constexpr const char* kPathBackupItems = "VOVOri/AutoBackup";
constexpr const char* kPathRecorderList = "Programm/RecorderList";

// Application record contents.
constexpr const char* kMakerName = "Korvaneth";
constexpr const char* kApplicationKey = "q7Wm2vXp5nRb8cTz1kLy6gHs3dFa9eJ";
constexpr const char* kApplicationName = "OxlenME";
constexpr const char* kDescription = "For network access of digital VCR";

constexpr int kHostNameChars = 4096;

// The steady clock does not follow changes of the system time, so setting the clock neither
// stretches nor skips a reconnect delay.
int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The status text of a listener code; null for codes that write none.
const char* statusText(int code)
{
    switch (code) {
    case CVMSClientCommunication::StatusConnected:
        return "Connected. Authenticating...";
    case CVMSClientCommunication::StatusRegistered:
        return "Connected to my server.";
    case CVMSClientCommunication::StatusSocketProblem:
        return "Unknown socket problem.";
    case CVMSClientCommunication::StatusTimedOut:
        return "Connect timed out.";
    case CVMSClientCommunication::StatusNoNetwork:
        return "No network.";
    case CVMSClientCommunication::StatusBroken:
        return "Connection broken.";
    case CVMSClientCommunication::StatusNoMemory:
        return "Out of memory error.";
    case CVMSClientCommunication::StatusNodeRemoved:
        return "Node removed error.";
    case CVMSClientCommunication::StatusWarning3:
        return "Register failed - no application error.";
    case CVMSClientCommunication::StatusWarning4:
        return "Invalid registration error.";
    default:
        // Codes above the last known warning still give a text. The remaining unlisted codes give
        // null, on which onStatus() leaves the status node as it is.
        return code > CVMSClientCommunication::StatusWarning4 ? "Unknow Message received." : nullptr;
    }
}

} // namespace

COxlenNetClient::COxlenNetClient(CDataTree& tree) : m_tree(tree), m_client(tree) {}

COxlenNetClient::~COxlenNetClient()
{
    // The change handler runs with the tree lock held, so once the observer is removed under that
    // lock no flush can still be inside this object or enter it later.
    TreeLock lock(m_tree);
    m_tree.removeInterface(this);
}

CTreeNode* COxlenNetClient::node(const char* path) const
{
    return findNodeByPath(m_tree.root(), path);
}

void COxlenNetClient::buildApplicationRecord(uint8_t (&record)[CVMSClientCommunication::kRecordBytes])
{
    CTimeStamp created;
    // A fixed stamp, not the time of the run.
    created.setDate(6, 2, 2002, 11, 52, 31, 0, false);
    ox::ByteWriter w(record, sizeof record);
    // The fields follow each other without gaps, so a changed width moves all that come after it.
    // The sum must stay at the record size: 32 + 32 + 8 + 32 + 32 + 64 + 4 + 4 = 208 bytes.
    w.fixedString(kMakerName, 32);
    w.fixedString(kProductName, 32);
    w.i64(created.toUs());
    w.fixedString(kApplicationKey, 32);
    w.fixedString(kApplicationName, 32);
    w.fixedString(kDescription, 64);
    w.u32(0);
    w.u32(0);
}

bool COxlenNetClient::parseServerOption(const char* text, std::string& address, int& port)
{
    if (text == nullptr)
        return false;
    const char* dot = std::strrchr(text, '.');
    if (dot == nullptr || dot == text)
        return false;
    char* end = nullptr;
    const long value = std::strtol(dot + 1, &end, 10);
    // Refuses a missing number, trailing characters ("host.80x") and values outside 1 to 65535. A
    // number too large for long is covered too, because strtol then returns the largest long. The
    // outputs are assigned only after this check, so the caller's values survive a false.
    if (end == dot + 1 || *end != 0 || value < 1 || value > 65535)
        return false;
    address.assign(text, static_cast<size_t>(dot - text));
    port = static_cast<int>(value);
    return true;
}

bool COxlenNetClient::init(const char* script, const uint8_t* fileKey)
{
    // Starting with reset() makes a repeated init() possible, but it also clears the signal thread
    // and restores the default reconnect delay. Both therefore have to be set after init(), not
    // before.
    reset();
    m_autoBackupClass = kAutoBackupClass;
    uint8_t record[CVMSClientCommunication::kRecordBytes];
    buildApplicationRecord(record);
    // addRootFolder() appends without looking for duplicates. Without this flag a second init()
    // would list the folder twice, and a saved image would then hold it twice.
    if (!m_rootFolderAdded) {
        m_client.treeSpace().addRootFolder("Programm", true);
        m_rootFolderAdded = true;
    }
    // The key has to be in place before an encrypted settings file is read. A null key leaves the
    // one set earlier unchanged.
    m_client.treeSpace().setFileKey(fileKey);
    return m_client.init(script, nullptr, kClientVersion, this, record,
                         CVMSClientCommunication::OptionFullRegistration | CVMSClientCommunication::OptionAlias |
                             CVMSClientCommunication::OptionScripts,
                         true, kPollTimeoutMs);
}

void COxlenNetClient::setFileKey(const uint8_t* key)
{
    m_client.treeSpace().setFileKey(key);
}

void COxlenNetClient::addPathRegistration(const char* className, const char* alias, const char* path, int type,
                                          int32_t nodeId)
{
    // Null texts are stored as empty strings. The entry is only remembered here: onStatus() hands
    // it to the client at the next StatusRegistered, so one added while already registered waits
    // for the next registration. reset() keeps the entries, and duplicates are not filtered.
    m_pathRegistrations.push_back(
        {className != nullptr ? className : "", alias != nullptr ? alias : "", path != nullptr ? path : "", type,
         nodeId});
}

bool COxlenNetClient::loadTree(const char* fileName)
{
    // The file is merged before the observers below are attached. The merged values reach the
    // handler through the notifications at the end of this method.
    m_client.loadTreeFile(fileName);
    {
        TreeLock lock(m_tree);
        struct Watch {
            const char* path;
            const char* name;
            int slot;
        };
        static constexpr Watch kWatches[] = {
            {kPathIp, "COxlenNetClient::init1", WatchIp},
            {kPathConnect, "COxlenNetClient::init2", WatchConnect},
            {kPathSaveTree, "COxlenNetClient::init3", WatchSaveTree},
        };
        for (const Watch& w : kWatches) {
            std::vector<CTreeNode*> nodes;
            // A path that cannot be observed or has no node leaves its slot at -1, the value
            // reset() gave it.
            if (m_tree.addObserver(w.path, this, false, &nodes, w.name) && !nodes.empty())
                m_watchedIds[w.slot] = nodes.front()->id();
        }
        // No slot belongs to this folder, so its changes reach valuesChanged() but set no flag
        // there.
        m_tree.addObserver("VOVOri", this, true, nullptr, "COxlenNetCLient::init4");
    }

    const COptionParser& options = COptionParser::instance();
    if (options.hasOption("server")) {
        const CRefString value = options.value("server");
        std::string address;
        int port = 0;
        if (!parseServerOption(value.c_str(), address, port)) {
            Trace("Option server \"%s\" ignored: it is not <address>.<port>\n", value.c_str());
            std::fprintf(stderr,
                         "OxlenME: option /server:%s ignored: it must be <address>.<port> with a port of 1 to "
                         "65535\n",
                         value.c_str());
        } else {
            // Applied after the merge, so the option wins over address and port from the file. It
            // also switches the connect wish on, whatever the file says.
            TreeLock lock(m_tree);
            if (CTreeNode* n = node(kPathIp))
                n->setTextNotify(address.c_str());
            if (CTreeNode* n = node(kPathPort))
                n->setIntNotify(port);
            if (CTreeNode* n = node(kPathConnect))
                n->setIntNotify(1);
            m_tree.flushChanges();
        }
    }

    // The change handler learns the current address and connect wish.
    TreeLock lock(m_tree);
    // The port has no watch slot; tryConnect() reads it anew at each attempt.
    for (const char* path : {kPathIp, kPathPort, kPathConnect})
        if (CTreeNode* n = node(path))
            n->notifyChanged();
    m_tree.flushChanges();
    return true;
}

void COxlenNetClient::valuesChanged()
{
    // Called with the tree lock held, on the thread that flushed.
    if (m_signalThread != nullptr)
        m_signalThread->Lock();
    // The flags are set under the signal thread's lock, so a thread that checks them under that
    // lock before waiting cannot miss the wake-up. The tree lock is already held here, which fixes
    // the order: tree lock first, then the signal thread's. Taking the tree lock while holding the
    // other can deadlock.
    bool watched = false;
    for (CTreeNode* n : pending()) {
        const int32_t id = n->id();
        if (id == m_watchedIds[WatchSaveTree]) {
            // The change itself is the request; the node's new value is not looked at.
            m_saveRequested = true;
            CTreeNode* copy = node(kPathCopyTreeFile);
            // A wish for a copy counts only together with a save request. Putting the node back to
            // 0 keeps the next save from copying again.
            if (copy != nullptr && ox::intOf(copy) == 1) {
                m_copyTreeFile = true;
                copy->setInt(0);
            }
            watched = true;
        } else if (id == m_watchedIds[WatchIp]) {
            m_addressChanged = true;
            watched = true;
        } else if (id == m_watchedIds[WatchConnect]) {
            // Unlike the other flags this one holds a state and is not consumed: process()
            // compares the connection with it at each step.
            m_connectWanted = ox::intOf(n) != 0;
            watched = true;
        }
    }
    if (m_signalThread != nullptr) {
        if (watched)
            m_signalThread->Signal();
        m_signalThread->Unlock();
    }
}

bool COxlenNetClient::connectedOrConnecting() const
{
    return (m_client.connectionState() &
            (CVMSClientCommunication::StateConnecting | CVMSClientCommunication::StateConnected)) != 0;
}

bool COxlenNetClient::process()
{
    // A failed save is told to the user through the application, as the
    // program's end tells it.
    if (m_saveRequested.exchange(false) && !m_client.saveTree(m_copyTreeFile.exchange(false)))
        ApplicationServices().SettingsNotSaved(CAppStartup::notSavedText(m_client.treeSpace()));
    // With no connection up or under way, clearing the flag is enough, because tryConnect() reads
    // the address from the tree anyway.
    if (m_addressChanged.exchange(false) && connectedOrConnecting())
        dropConnection();
    if (!m_client.pollStep(true)) {
        dropConnection();
        // With the default delay of 5000 ms a failure at tick 10000 gives 15000, and the first new
        // attempt can come at tick 15001.
        m_nextConnectTime = monotonicMs() + m_reconnectDelayMs;
    }
    if (connectedOrConnecting()) {
        if (!m_connectWanted)
            dropConnection();
    } else if (m_client.connectionState() == CVMSClientCommunication::StateIdle && m_connectWanted) {
        tryConnect();
    }
    return true;
}

void COxlenNetClient::tryConnect()
{
    const int64_t now = monotonicMs();
    // Whole milliseconds: only a tick past the due one is sure to lie a
    // full delay after the drop.
    if (now <= m_nextConnectTime)
        return;
    std::string address;
    int port = 0;
    {
        // Address and port are copied under one lock, so they belong to the same state of the
        // tree. The lock is released before connect(), so the windows need not wait for name
        // resolution.
        TreeLock lock(m_tree);
        const CTreeNode* ip = node(kPathIp);
        const CTreeNode* portNode = node(kPathPort);
        if (ip != nullptr)
            address = ox::textOf(ip);
        if (portNode != nullptr)
            port = ox::intOf(portNode);
    }
    // No delay is set here, so an address entered later is tried at the next step.
    if (address.empty() || port == 0)
        return;
    // A connect that cannot even start (a name that does not resolve) waits
    // like a refused one instead of being retried at once.
    if (!m_client.connect(address.c_str(), port, false))
        m_nextConnectTime = now + m_reconnectDelayMs;
}

void COxlenNetClient::dropConnection()
{
    {
        // What the server reported is withdrawn and flushed first, then the connection is ended
        // without the lock held here, and ConnectionValid goes to 0 last. An observer that sees
        // this 0 thus finds disconnect() already done.
        TreeLock lock(m_tree);
        if (CTreeNode* n = node(kPathAutoBackup))
            n->setIntNotify(0, this);
        if (CTreeNode* list = node(kPathApplications))
            list->removeAllChildren(this);
        m_tree.flushChanges();
    }
    // With the list empty, the first backup application reported after a reconnect sets the
    // AutoBackup node to 1 again.
    m_backupApplications.clear();
    m_client.disconnect();
    TreeLock lock(m_tree);
    if (CTreeNode* n = node(kPathConnectionValid))
        n->setIntNotify(0);
    m_tree.flushChanges();
}

void COxlenNetClient::reset()
{
    {
        TreeLock lock(m_tree);
        // Detached before the client deletes the tree, so the deletion cannot call back into
        // valuesChanged(). No handler is running once this lock is released, which is why the
        // watch ids can be cleared further down.
        m_tree.removeInterface(this);
    }
    m_client.reset();
    m_saveRequested = false;
    m_copyTreeFile = false;
    // Zero lies in the past, so the first attempt after a start does not wait.
    m_nextConnectTime = 0;
    for (int32_t& id : m_watchedIds)
        id = -1;
    m_signalThread = nullptr;
    m_reconnectDelayMs = kDefaultReconnectDelayMs;
    m_backupApplications.clear();
}

void COxlenNetClient::writeStatus(const char* text)
{
    TreeLock lock(m_tree);
    if (CTreeNode* n = node(kPathStatus)) {
        n->setTextNotify(text);
        m_tree.flushChanges();
    }
}

void COxlenNetClient::onStatus(int code)
{
    const char* text = statusText(code);
    if (code == CVMSClientCommunication::StatusRegistered) {
        {
            // The lock covers only this write and is released before the registrations below call
            // into the client.
            TreeLock lock(m_tree);
            if (CTreeNode* n = node(kPathConnectionValid))
                n->setIntNotify(1);
            m_tree.flushChanges();
        }
        writeStatus(text);
        for (const PathRegistration& r : m_pathRegistrations) {
            CTreeNode* target = nullptr;
            {
                TreeLock lock(m_tree);
                // Registrations hold ids, not pointers, so a node deleted since it was added is
                // found missing here and skipped.
                target = m_tree.findById(r.nodeId);
            }
            if (target == nullptr)
                continue;
            // Types 0 and 1 register without the alias, types 2 and 3 with it. Other types are
            // passed over silently.
            if (r.type == 0 || r.type == 1)
                m_client.netRegisterGlobal(target, r.className.c_str(), r.type, r.path.c_str());
            else if (r.type == 2 || r.type == 3)
                m_client.netRegisterInstance(target, r.className.c_str(), r.alias.c_str(), r.type, r.path.c_str());
        }
        m_client.sendFlag(true, nullptr);
    } else if (code == CVMSClientCommunication::StatusSocketProblem) {
        // Of the codes handled here only this one drops the connection at once. For the others the
        // text is written, and process() drops when pollStep() fails.
        dropConnection();
        writeStatus(text);
    } else if (text != nullptr) {
        writeStatus(text);
    }
    // Runs for each reported code, so the delay counts from the latest report: one at tick 20000
    // allows no attempt before 25001 with the default delay.
    m_nextConnectTime = monotonicMs() + m_reconnectDelayMs;
}

bool COxlenNetClient::isOwnClass(const char* className)
{
    return className != nullptr && m_client.className() == className;
}

void COxlenNetClient::getAlias(std::string& out)
{
    // gethostname() need not terminate a name it had to cut. The extra byte is never offered to it
    // and is set to zero below, so the string always ends. On failure the alias is empty.
    char name[kHostNameChars + 1] = {};
    if (::gethostname(name, kHostNameChars) != 0)
        name[0] = 0;
    name[kHostNameChars] = 0;
    out = name;
}

void COxlenNetClient::onRegistered(int type, const std::vector<int32_t>& nodeIds)
{
    // Results of other types change nothing here, neither the backup entries nor the recorder
    // list.
    if (type != 4)
        return;
    for (BackupApplication& b : m_backupApplications)
        if (!b.registered && std::find(nodeIds.begin(), nodeIds.end(), b.nodeId) != nodeIds.end())
            b.registered = true;
    TreeLock lock(m_tree);
    for (int32_t id : nodeIds) {
        if (CTreeNode* n = node(kPathRegisteredId)) {
            n->setIntNotify(id);
            // Flushed inside the loop so that observers get each id in turn; one flush after the
            // loop would leave only the last id to be seen.
            m_tree.flushChanges();
        }
    }
    keepMirroredRecorders(nodeIds);
}

void COxlenNetClient::keepMirroredRecorders(const std::vector<int32_t>& nodeIds)
{
    // Tree lock held. When the server mirrors recorder entries, they take the
    // place of the saved entries beyond the first; without them the saved
    // entries stay.
    CTreeNode* list = node(kPathRecorderList);
    if (list == nullptr)
        return;
    std::vector<CTreeNode*> mirrored;
    for (int32_t id : nodeIds) {
        CTreeNode* n = m_tree.findById(id);
        // A registered node may lie deep inside a recorder entry, so this climbs to the ancestor
        // directly below the list. A node outside the list ends at null and is not counted.
        while (n != nullptr && n->parent() != list)
            n = n->parent();
        if (n != nullptr)
            mirrored.push_back(n);
    }
    if (mirrored.empty())
        return;
    // Runs backwards because a removal shifts the entries behind it, and stops at 1 so that the
    // first entry stays. With four entries of which number 2 is mirrored, 3 and 1 go and 0 and 2
    // remain.
    for (int i = list->childCount() - 1; i >= 1; --i) {
        CTreeNode* item = list->childAt(i);
        if (item == nullptr || std::find(mirrored.begin(), mirrored.end(), item) != mirrored.end())
            continue;
        CTreeNode* name = item->findChild("Name");
        Trace("Recorder list: \"%s\" removed, the management server mirrors the list\n",
              ox::textOf(name).c_str());
        list->removeChildAt(i);
    }
    m_tree.flushChanges();
}

void COxlenNetClient::onApplication(bool online, const char* className, const char* alias)
{
    const std::string cls = className != nullptr ? className : "";
    const std::string instance = alias != nullptr ? alias : "";
    // Taken before the list can grow, so that AutoBackup is set to 1 only on the step from no
    // backup application to the first.
    const bool hadBackups = !m_backupApplications.empty();

    if (cls == m_autoBackupClass) {
        auto entry = std::find_if(m_backupApplications.begin(), m_backupApplications.end(),
                                  [&](const BackupApplication& b) { return b.instance == instance; });
        // A known instance only gets its state updated; a second item or registration is not made
        // for it.
        if (entry != m_backupApplications.end()) {
            entry->online = online;
            TreeLock lock(m_tree);
            CTreeNode* item = m_tree.findById(entry->nodeId);
            if (CTreeNode* n = item != nullptr ? item->findChild("Online") : nullptr) {
                n->setIntNotify(online ? 1 : 0);
                m_tree.flushChanges();
            }
        } else {
            CTreeNode* item = nullptr;
            {
                TreeLock lock(m_tree);
                CTreeNode* list = node(kPathBackupItems);
                if (list != nullptr)
                    item = m_tree.createNumberedChild(list, list->childCount(), this);
                if (item != nullptr) {
                    if (CTreeNode* n = item->findChild("Instance"))
                        n->setTextNotify(instance.c_str());
                    if (CTreeNode* n = item->findChild("Online"))
                        n->setIntNotify(0);
                }
                m_tree.flushChanges();
            }
            // Without an item nothing is added to m_backupApplications, so the next report of this
            // instance tries again.
            if (item == nullptr) {
                Trace("Backup application \"%s\": no item can be made\n", instance.c_str());
            } else {
                // Registered at once, as the instance became known after the connection was up.
                // The entry keeps the item's id, by which onRegistered() marks it and later
                // reports find the item.
                m_client.netRegisterInstance(item, kAutoBackupClass, instance.c_str(), 2, "");
                m_backupApplications.push_back({instance, online, false, item->id()});
            }
        }
    }

    TreeLock lock(m_tree);
    if (!hadBackups && !m_backupApplications.empty()) {
        if (CTreeNode* n = node(kPathAutoBackup)) {
            n->setIntNotify(1, this);
            m_tree.flushChanges();
        }
    }
    CTreeNode* list = node(kPathApplications);
    if (list == nullptr)
        return;
    CTreeNode* item = nullptr;
    // An application is identified by class and instance together, so two instances of one class
    // get separate entries. Backup applications are listed here as well.
    for (CTreeNode* candidate : list->children()) {
        const CTreeNode* app = candidate->findChild("Application");
        const CTreeNode* inst = candidate->findChild("Instance");
        if (app != nullptr && inst != nullptr && cls == ox::textOf(app) && instance == ox::textOf(inst)) {
            item = candidate;
            break;
        }
    }
    if (item == nullptr) {
        item = m_tree.createNumberedChild(list, list->childCount(), this);
        if (item == nullptr)
            return;
        if (CTreeNode* n = item->findChild("Application"))
            n->setTextNotify(cls.c_str());
        if (CTreeNode* n = item->findChild("Instance"))
            n->setTextNotify(instance.c_str());
    }
    // An application that goes offline keeps its entry with 0; entries are removed only when
    // dropConnection() empties the list. The single flush below reports a new entry with its
    // fields already filled.
    if (CTreeNode* n = item->findChild("Online"))
        n->setIntNotify(online ? 1 : 0);
    m_tree.flushChanges();
}

// The listener interface asks for these two; their reports are ignored.
void COxlenNetClient::onOwnedNodes(bool, const char*, const char*, const std::vector<int64_t>&) {}

void COxlenNetClient::onMessage(int, const char*, int) {}
