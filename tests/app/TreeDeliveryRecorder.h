// A tree observer for tests that snapshots every delivered node: its path,
// its value at delivery and the number of the delivery.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"

namespace oxtest {

// One announced node as it was when it was delivered.
struct Seen {
    int group = 0;
    std::string path; // "<split>:<rest>" inside a split folder, else the full path
    int32_t i = 0;
    int64_t i64 = 0;
    double d = 0.0;
    std::string text;
};

// Snapshots every delivered node; a delivery is one group.
class Recorder : public CTreeObserver {
public:
    void valuesChanged() override
    {
        ++groups;
        for (CTreeNode* n : pending()) {
            Seen s;
            s.group = groups;
            s.path = pathOf(n);
            s.i = n->getInt();
            s.i64 = n->getInt64();
            s.d = n->getDouble();
            s.text = n->kind() == TreeKind::eString ? n->getText() : "";
            seen.push_back(s);
        }
    }
    // The last delivery of the path, or null.
    const Seen* last(const std::string& path) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->path == path)
                return &*it;
        return nullptr;
    }
    bool announced(const std::string& path) const { return last(path) != nullptr; }
    int count(const std::string& path) const
    {
        int n = 0;
        for (const Seen& s : seen)
            n += s.path == path;
        return n;
    }

    std::vector<Seen> seen;
    int groups = 0;

private:
    static std::string pathOf(CTreeNode* n)
    {
        std::vector<std::string> parts;
        for (CTreeNode* p = n; p && p->parent(); p = p->parent())
            parts.insert(parts.begin(), p->name().c_str());
        std::string out;
        if (parts.size() >= 3 && parts[0] == "Runtime" && parts[1] == "SplitList") {
            out = std::to_string(std::atoi(parts[2].c_str())) + ":";
            parts.erase(parts.begin(), parts.begin() + 3);
        }
        for (size_t k = 0; k < parts.size(); ++k)
            out += (k ? "/" : "") + parts[k];
        return out;
    }
};

} // namespace oxtest
