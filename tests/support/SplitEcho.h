// Stands in for the split communication in panel tests: watches the
// "Command" of every split folder, takes a snapshot of each command as it is
// delivered (command, flag), clears "CommandFlag" as the communication does
// when it takes a command, and answers from fixtures: values written into
// the split's folder for a command code (CommandEcho, PositionFlag, ...).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"

namespace oxtest {

class SplitEcho : public CTreeObserver {
public:
    struct Snapshot {
        int split;
        int command;
        int flag;
        bool operator==(const Snapshot&) const = default;
    };

    // Watches the "Command" of splits 0 .. count - 1.
    explicit SplitEcho(int count = 32)
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        for (int i = 0; i < count; ++i) {
            char path[48];
            std::snprintf(path, sizeof path, "Runtime/SplitList/%08d/Command", i);
            if (CTreeNode* n = tree.root() ? findNodeByPath(tree.root(), path) : nullptr) {
                tree.attachObserver(n, this, false, nullptr, "SplitEcho");
                m_split[n] = i;
            }
        }
    }
    ~SplitEcho() override
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        tree.removeInterface(this);
    }

    // After command `command`, the split's `key` reads `value`.
    void Answer(int command, const char* key, int value) { m_answers[command].emplace_back(key, value); }
    // The same for a 64-bit value (times).
    void Answer64(int command, const char* key, int64_t value) { m_answers64[command].emplace_back(key, value); }
    const std::vector<Snapshot>& Commands() const { return m_commands; }

    void valuesChanged() override
    {
        for (CTreeNode* n : pending()) {
            auto it = m_split.find(n);
            if (it == m_split.end())
                continue;
            CTreeNode* split = n->parent();
            CTreeNode* flag = split ? split->findChild("CommandFlag") : nullptr;
            m_commands.push_back({it->second, n->getInt(), flag ? flag->getInt() : 0});
            if (flag)
                flag->setInt(0);
            auto answers = m_answers.find(n->getInt());
            if (answers != m_answers.end())
                for (const auto& [key, value] : answers->second)
                    if (CTreeNode* k = findNodeByPath(split, key.c_str()))
                        k->setInt(value);
            auto answers64 = m_answers64.find(n->getInt());
            if (answers64 != m_answers64.end())
                for (const auto& [key, value] : answers64->second)
                    if (CTreeNode* k = findNodeByPath(split, key.c_str()))
                        k->setInt64(value);
        }
    }

private:
    std::map<CTreeNode*, int> m_split;
    std::map<int, std::vector<std::pair<std::string, int>>> m_answers;
    std::map<int, std::vector<std::pair<std::string, int64_t>>> m_answers64;
    std::vector<Snapshot> m_commands;
};

} // namespace oxtest
