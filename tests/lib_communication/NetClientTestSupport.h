// Helpers of the management-server client tests: a small tree script with
// the four spaces, a listener that records what the client reports, a tree
// observer that records deliveries, and path look-ups.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/mgmt/VMSClientCommunication.h"
#include "platform/kernel/Mutex.h"

namespace netclienttest {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Gives a management client a small tree to work on and records what it reports and which nodes
// change. Local/Values holds nodes of five value types, four of them with a starting content, so
// that a change can be told from the initial state. The listener and the observer append each
// callback to plain vectors, which a test compares after pollUntil has driven the client through
// its step. No lock guards those vectors, so the callbacks and the checks belong on one thread.
inline const char* const kScript = R"(
<FOLDER><NAME>"Global"</NAME>
  <FOLDER><NAME>"Persistent"</NAME><INTEGER><NAME>"Level"</NAME><CONTENT>1</CONTENT></INTEGER></FOLDER>
  <FOLDER><NAME>"Runtime"</NAME></FOLDER>
</FOLDER>
<FOLDER><NAME>"Instance"</NAME>
  <FOLDER><NAME>"Persistent"</NAME></FOLDER>
  <FOLDER><NAME>"Runtime"</NAME>
    <FOLDER><NAME>"Cameras"</NAME>
      <TEMPLATE><NAME>"TEMPLATE"</NAME>
        <STRING><NAME>"Title"</NAME><CONTENT>""</CONTENT></STRING>
        <INTEGER><NAME>"Active"</NAME><CONTENT>0</CONTENT></INTEGER>
      </TEMPLATE>
    </FOLDER>
    <FOLDER><NAME>"Fixed"</NAME><INTEGER><NAME>"Value"</NAME><CONTENT>0</CONTENT></INTEGER></FOLDER>
  </FOLDER>
</FOLDER>
<FOLDER><NAME>"Local"</NAME>
  <FOLDER><NAME>"ClientInternal"</NAME><STRING><NAME>"InstanceID"</NAME><CONTENT>""</CONTENT></STRING></FOLDER>
  <FOLDER><NAME>"Values"</NAME>
    <STRING><NAME>"Text"</NAME><CONTENT>"start"</CONTENT></STRING>
    <INTEGER><NAME>"Count"</NAME><CONTENT>5</CONTENT></INTEGER>
    <INT64><NAME>"Big"</NAME><CONTENT>7</CONTENT></INT64>
    <DOUBLE><NAME>"Ratio"</NAME><CONTENT>0.5</CONTENT></DOUBLE>
    <RAW><NAME>"Blob"</NAME></RAW>
  </FOLDER>
</FOLDER>
<FOLDER><NAME>"Programm"</NAME><INTEGER><NAME>"iVersion"</NAME><CONTENT>0</CONTENT></INTEGER></FOLDER>
)";

// The node at a slash path from the root, or null (no message box).
inline CTreeNode* at(CDataTree& tree, const std::string& path)
{
    // The lock ends with this call. A caller that goes on using the node while other threads may
    // change the tree has to hold a TreeLock of its own.
    TreeLock lock(tree);
    return findNodeByPath(tree.root(), path.c_str());
}

inline uint64_t remoteIdOf(CDataTree& tree, const std::string& path)
{
    // Held over both the look-up and the read, so the node cannot change in between. at() takes
    // the same lock again, which relies on it being re-entrant within a thread.
    TreeLock lock(tree);
    CTreeNode* n = at(tree, path);
    // A missing node and a node whose remote id is 0 both give 0.
    return n != nullptr ? static_cast<uint64_t>(n->remoteId()) : 0;
}

// Records every report of the client; read from the polling thread.
class RecordingListener : public CNetClientListener {
public:
    // One record for two callbacks, kept in one vector so that their relative order can be checked
    // too. owned tells them apart, and the defaulted comparison covers all fields.
    struct Application {
        bool online;
        std::string className;
        std::string alias;
        std::vector<int64_t> remoteIds;
        bool owned;
        bool operator==(const Application&) const = default;
    };

    std::vector<int> statuses;
    // Each entry pairs the reported type with its node ids.
    std::vector<std::pair<int, std::vector<int32_t>>> registered;
    std::vector<Application> applications;
    std::vector<std::tuple<int, std::string, int>> messages;
    // Handed to the client by getAlias; a test that wants another alias sets it before the client
    // asks.
    std::string alias = "test-host";

    void onStatus(int code) override { statuses.push_back(code); }
    // The match is exact, including case.
    bool isOwnClass(const char* className) override { return std::string(className) == "Oxlen"; }
    void getAlias(std::string& out) override { out = alias; }
    void onRegistered(int type, const std::vector<int32_t>& nodeIds) override { registered.push_back({type, nodeIds}); }
    void onApplication(bool online, const char* className, const char* alias) override
    {
        // alias is the parameter here and hides the member, so the record holds what the client
        // reported. The id list stays empty.
        applications.push_back({online, className, alias, {}, false});
    }
    void onOwnedNodes(bool online, const char* className, const char* alias,
                      const std::vector<int64_t>& remoteIds) override
    {
        applications.push_back({online, className, alias, remoteIds, true});
    }
    void onMessage(int kind, const char* name, int value) override { messages.emplace_back(kind, name, value); }
};

// Records the nodes of each delivery.
class RecordingObserver : public CTreeObserver {
public:
    // Node ids in order over all deliveries; a node delivered twice appears twice.
    std::vector<int32_t> delivered;
    int deliveries = 0;
    void valuesChanged() override
    {
        // Counts the call even if no node is pending.
        ++deliveries;
        // Ids are stored instead of pointers, so the record stays usable after a node is removed.
        for (const CTreeNode* n : pending())
            delivered.push_back(n->id());
    }
};

// Polls until the predicate holds; false after timeoutMs.
template <class Step, class Pred>
bool pollUntil(Step step, Pred pred, int timeoutMs = 5000)
{
    // Step and predicate are taken by value, so lambdas should capture by reference the state they
    // share with the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The loop does not sleep, so any pause between tries has to come from the step.
        step();
    }
    return true;
}

} // namespace netclienttest
