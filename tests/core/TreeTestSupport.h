// Helpers of the settings-tree tests: a small tree built with newNode, an
// observer that records its call-backs, and recorders for trace lines,
// messages and window posts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/services/WindowPoster.h"

namespace treetest {

// Builds nodes the way the script builder does.
struct Builder {
    CDataTree& tree;

    CTreeNode* folder(CTreeNode* parent, const char* name)
    {
        CTreeNode* n = tree.newNode(TreeKind::eFolder, name);
        if (parent)
            parent->addChild(n);
        return n;
    }
    CTreeNode* integer(CTreeNode* parent, const char* name, int32_t value)
    {
        CTreeNode* n = tree.newNode(TreeKind::eInteger, name);
        n->setInt(value);
        parent->addChild(n);
        return n;
    }
    CTreeNode* text(CTreeNode* parent, const char* name, const char* value)
    {
        CTreeNode* n = tree.newNode(TreeKind::eString, name);
        n->setText(value);
        parent->addChild(n);
        return n;
    }
    // A list folder with an empty template named "TEMPLATE" (its parent set
    // to the list, as the script builder does); returns the list.
    CTreeNode* list(CTreeNode* parent, const char* name, CTreeNode** tmpl = nullptr)
    {
        CTreeNode* l = folder(parent, name);
        CTreeNode* t = tree.newNode(TreeKind::eFolder, "TEMPLATE");
        t->setParent(l);
        l->setTemplate(t);
        if (tmpl)
            *tmpl = t;
        return l;
    }
};

// Root
//   Programm: Name "ox", Security/UserList (list: Password "", UserGroups -1,
//             GroupList (list: Rights 0))
//   Runtime:  SplitList (list: Command 0, View/PictureMode 0), Value 5
struct SampleTree {
    CDataTree tree;
    CTreeNode* root = nullptr;
    CTreeNode* programm = nullptr;
    CTreeNode* userList = nullptr;
    CTreeNode* runtime = nullptr;
    CTreeNode* splitList = nullptr;
    CTreeNode* value = nullptr;

    SampleTree()
    {
        Builder b{tree};
        root = b.folder(nullptr, "Root");
        tree.setRoot(root);
        programm = b.folder(root, "Programm");
        b.text(programm, "Name", "ox");
        CTreeNode* security = b.folder(programm, "Security");
        CTreeNode* user = nullptr;
        userList = b.list(security, "UserList", &user);
        b.text(user, "Password", "");
        b.integer(user, "UserGroups", -1);
        CTreeNode* group = nullptr;
        b.list(user, "GroupList", &group);
        b.integer(group, "Rights", 0);
        runtime = b.folder(root, "Runtime");
        CTreeNode* split = nullptr;
        splitList = b.list(runtime, "SplitList", &split);
        b.integer(split, "Command", 0);
        CTreeNode* view = b.folder(split, "View");
        b.integer(view, "PictureMode", 0);
        value = b.integer(runtime, "Value", 5);
        clearAllFlags();
    }

    void clearAllFlags()
    {
        tree.walkWith(root, true, [](CTreeNode* n) {
            n->clearFlags(~0u);
            return true;
        });
    }
};

// Records every call-back; valuesChanged keeps the ids of the queued nodes.
class RecordingObserver : public CTreeObserver {
public:
    struct Added {
        int32_t parentId;
        int32_t childId;
        std::string name;
    };
    std::vector<std::vector<int32_t>> deliveries;
    std::vector<Added> added;
    std::vector<int32_t> removed;
    // Optional action run inside valuesChanged (under the tree lock).
    std::function<void(RecordingObserver&)> onValues;

    void valuesChanged() override
    {
        std::vector<int32_t> ids;
        for (CTreeNode* n : pending())
            ids.push_back(n->id());
        deliveries.push_back(ids);
        if (onValues)
            onValues(*this);
    }
    void childAdded(int32_t parentId, int32_t childId, const char* name) override
    {
        added.push_back({parentId, childId, name});
    }
    bool nodeRemoved(int32_t id) override
    {
        removed.push_back(id);
        return true;
    }
    // Every node id delivered so far, in order.
    std::vector<int32_t> allDelivered() const
    {
        std::vector<int32_t> all;
        for (const auto& d : deliveries)
            all.insert(all.end(), d.begin(), d.end());
        return all;
    }
};

// Collects the tree's trace lines.
struct TraceLines {
    std::vector<std::string> lines;
    explicit TraceLines(CDataTree& tree)
    {
        tree.setTraceHook([this](const std::string& l) { lines.push_back(l); });
    }
    int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                ++n;
        return n;
    }
};

// Installed for its lifetime; answers OK and records the texts.
class MessageRecorder : public ox::IMessagePresenter {
public:
    MessageRecorder() { ox::setMessagePresenter(this); }
    ~MessageRecorder() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string&, ox::MsgButtons, ox::MsgIcon) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        texts.push_back(text);
        return ox::MsgAnswer::eOk;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return texts.size();
    }
    std::vector<std::string> texts;

private:
    std::mutex m_mutex; // guards texts
};

// Installed for its lifetime; records the posts.
class PostRecorder : public ox::IWindowPoster {
public:
    struct Post {
        ox::WindowHandle window;
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    PostRecorder() { ox::setWindowPoster(this); }
    ~PostRecorder() override { ox::setWindowPoster(nullptr); }
    void post(ox::WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        posts.push_back({window, message, wParam, lParam});
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return posts.size();
    }
    std::vector<Post> posts;

private:
    std::mutex m_mutex; // guards posts
};

// Names of a folder's children, in order.
inline std::vector<std::string> childNames(const CTreeNode* n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n->childCount(); ++i)
        names.push_back(n->childAt(i)->name().str());
    return names;
}

} // namespace treetest
