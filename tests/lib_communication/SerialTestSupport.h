// Settings tree of the serial channel and dial-up tests: the few folders and
// keys the channel and the link read, built node by node, and an observer
// that records what arrives in a split's serial command keys.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"

namespace serialtest {

// Root
//   Programm/Configuration/ExternControlPanel: Baudrate ComPort ComPortRecorder isActive
//   Programm/Configuration/Misc: StdGateway
//   Programm/RecorderList/<name>: Name IP isTransChannel isTransChanBack TransChanComPort
//                                 RemoteConnection/{isActive UserName UserPassword TelephonNumber DeviceList}
//   Runtime/General: isTransChan
//   Runtime/SplitList/%08d: Command CommandFlag State Connection/Name
//                           MoxialData/{SerialData SerialComPort SerialAnswer} Zentrix/TransChanRate
struct ChannelTree {
    // Also the bound for every split index here: valid values are 0 to 2, and at() does not check
    // them.
    static constexpr int kSplits = 3;

    CDataTree tree;
    CTreeNode* root = nullptr;
    CTreeNode* panel = nullptr;
    CTreeNode* recorders = nullptr;
    CTreeNode* general = nullptr;
    CTreeNode* splits[kSplits] = {};

    // The node is created by the tree and appended last, so children keep the order of the calls.
    CTreeNode* add(CTreeNode* parent, TreeKind kind, const char* name)
    {
        CTreeNode* n = tree.newNode(kind, name);
        parent->addChild(n);
        return n;
    }
    // Sets the value without notifying; setNotify() is the way to reach observers.
    CTreeNode* addInt(CTreeNode* parent, const char* name, int value)
    {
        CTreeNode* n = add(parent, TreeKind::eInteger, name);
        n->setInt(value);
        return n;
    }
    CTreeNode* addText(CTreeNode* parent, const char* name, const char* value)
    {
        CTreeNode* n = add(parent, TreeKind::eString, name);
        n->setText(value);
        return n;
    }

    // Builds everything without taking the lock, so no other thread may use the tree yet.
    ChannelTree()
    {
        root = tree.newNode(TreeKind::eFolder, "Root");
        tree.setRoot(root);
        CTreeNode* programm = add(root, TreeKind::eFolder, "Programm");
        CTreeNode* configuration = add(programm, TreeKind::eFolder, "Configuration");
        panel = add(configuration, TreeKind::eFolder, "ExternControlPanel");
        addInt(panel, "Baudrate", 9600);
        addInt(panel, "ComPort", 0);
        addInt(panel, "ComPortRecorder", 2);
        addInt(panel, "isActive", 0);
        addInt(add(configuration, TreeKind::eFolder, "Misc"), "StdGateway", 0);
        recorders = add(programm, TreeKind::eFolder, "RecorderList");
        CTreeNode* runtime = add(root, TreeKind::eFolder, "Runtime");
        general = add(runtime, TreeKind::eFolder, "General");
        addInt(general, "isTransChan", -1);
        CTreeNode* list = add(runtime, TreeKind::eFolder, "SplitList");
        for (int i = 0; i < kSplits; ++i) {
            char name[16];
            // Eight digits with leading zeros: split 2 becomes "00000002", which fits the buffer
            // with its end mark.
            std::snprintf(name, sizeof name, "%08d", i);
            CTreeNode* s = add(list, TreeKind::eFolder, name);
            addInt(s, "Command", 0);
            addInt(s, "CommandFlag", 7);
            addInt(s, "State", 0);
            addText(add(s, TreeKind::eFolder, "Connection"), "Name", "");
            CTreeNode* moxial = add(s, TreeKind::eFolder, "MoxialData");
            addInt(moxial, "SerialData", 0);
            addInt(moxial, "SerialComPort", 0);
            add(moxial, TreeKind::eFolder, "SerialAnswer");
            addInt(add(s, TreeKind::eFolder, "Zentrix"), "TransChanRate", 0);
            splits[i] = s;
        }
    }

    // The path starts below the root, as in "Runtime/General/isTransChan". Neither this nor at()
    // locks; the caller has to when other threads run.
    CTreeNode* node(const char* path) { return findNodeByPath(root, path); }
    CTreeNode* at(int split, const char* path) { return findNodeByPath(splits[split], path); }

    // A recorder entry; the caller holds the lock or no other thread runs.
    CTreeNode* recorder(const char* name, const char* ip = "10.0.0.1")
    {
        CTreeNode* r = add(recorders, TreeKind::eFolder, name);
        addText(r, "Name", name);
        addText(r, "IP", ip);
        addInt(r, "isTransChannel", 0);
        addInt(r, "isTransChanBack", 0);
        // Starts at -1, while the panel's ports above start at 0 and 2.
        addInt(r, "TransChanComPort", -1);
        CTreeNode* remote = add(r, TreeKind::eFolder, "RemoteConnection");
        addInt(remote, "isActive", 1);
        addText(remote, "UserName", "dialer");
        addText(remote, "UserPassword", "secret");
        addText(remote, "TelephonNumber", "0301234");
        add(remote, TreeKind::eFolder, "DeviceList");
        return r;
    }
    // Takes no lock, like recorder(). The item name comes from the current child count, so the
    // first device is "00000000" and the second "00000001".
    void addDevice(CTreeNode* recorder, const char* type, const char* name)
    {
        CTreeNode* list = findNodeByPath(recorder, "RemoteConnection/DeviceList");
        char item[16];
        std::snprintf(item, sizeof item, "%08d", list->childCount());
        CTreeNode* d = add(list, TreeKind::eFolder, item);
        addText(d, "Type", type);
        addText(d, "Name", name);
    }
    // Connects split i to a recorder (State 1, Connection/Name).
    void connectSplit(int split, const char* recorderName)
    {
        // Both values are set silently, so observers are not told of the connection by this call.
        at(split, "State")->setInt(1);
        at(split, "Connection/Name")->setText(recorderName);
    }

    // Under the lock: sets an int and delivers it.
    void setNotify(CTreeNode* node, int value)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        node->setIntNotify(value);
        // Flushes while the lock is still held, so no other thread can change the tree between the
        // new value and its delivery.
        tree.flushChanges();
    }
    void setPanel(const char* key, int value) { setNotify(panel->findChild(key), value); }

    // Appends an answer the way the split communication does.
    void addAnswer(int split, const std::string& bytes)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* answers = at(split, "MoxialData/SerialAnswer");
        CTreeNode* answer = tree.newNode(TreeKind::eRaw, "SerialData");
        // The length is passed along, so zero bytes within an answer are kept. The node is filled
        // before it is added and the folder notified last, so observers find a complete answer.
        answer->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
        answers->addChild(answer);
        answers->notifyChanged();
        tree.flushChanges();
    }
    // Locks by itself, as the intValue() readers do, so a test can poll it while other threads
    // work on the tree.
    int answerCount(int split)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return at(split, "MoxialData/SerialAnswer")->childCount();
    }
    int intValue(const char* path)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return node(path)->getInt();
    }
    int intValue(int split, const char* path)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return at(split, path)->getInt();
    }
};

// Records every delivery of a split's serial data key: the command, its
// flag, the bytes and the recorder port as they were at that moment.
class SerialDataRecorder : public CTreeObserver {
public:
    // A snapshot by value; later changes of the tree do not alter it.
    struct Delivery {
        int command;
        int commandFlag;
        std::string bytes;
        int comPort;
    };

    // Attaches under the tree lock. The tree is kept by reference and must outlive the recorder.
    SerialDataRecorder(ChannelTree& t, int split) : m_t(t), m_split(split)
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        t.tree.attachObserver(t.at(split, "MoxialData/SerialData"), this, false, nullptr, "SerialDataRecorder");
    }
    // Detaches under the same lock, before the members go, so that no delivery reaches a recorder
    // that is already gone.
    ~SerialDataRecorder() override
    {
        oxp::ScopedLock<CDataTree> lock(m_t.tree);
        m_t.tree.removeInterface(this);
    }
    // Reads the tree without locking it, relying on the deliverer to hold the lock as setNotify()
    // does. The other keys have to be set before the data key is delivered, or the snapshot shows
    // their old values.
    void valuesChanged() override
    {
        const CTreeNode* data = m_t.at(m_split, "MoxialData/SerialData");
        std::lock_guard<std::mutex> g(m_mutex);
        // Copies the bytes by length, so a zero byte does not end them.
        m_deliveries.push_back({m_t.at(m_split, "Command")->getInt(), m_t.at(m_split, "CommandFlag")->getInt(),
                                std::string(reinterpret_cast<const char*>(data->value()),
                                            static_cast<size_t>(data->valueLength())),
                                m_t.at(m_split, "MoxialData/SerialComPort")->getInt()});
    }
    // Returns a copy made under the mutex, so the caller can go through it while further
    // deliveries arrive.
    std::vector<Delivery> deliveries()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_deliveries;
    }
    // Joins the deliveries in order of arrival, for tests that care about the bytes and not about
    // how they were split. The mutex is taken inside deliveries(); holding it here as well would
    // lock it twice.
    std::string allBytes()
    {
        std::string all;
        for (const Delivery& d : deliveries())
            all += d.bytes;
        return all;
    }

private:
    ChannelTree& m_t;
    int m_split;
    std::mutex m_mutex; // guards m_deliveries
    std::vector<Delivery> m_deliveries;
};

} // namespace serialtest
