// CSecurity: the program's users, groups and rights, kept in the settings
// tree under Programm/Security, and the rights of the logged-in user under
// Runtime/CurrentUser. Rights are texts beginning "Recht - ", compared byte
// for byte. Every operation takes the tree lock for its whole run (callers
// may already hold it) and may be called from any thread.
#pragma once

#include <vector>

class CDataTree;
class CTreeNode;

class CSecurity {
public:
    // The built-in user and group, and the user's first password.
    static constexpr const char* kAdministrator = "Administrator";
    static constexpr const char* kDefaultPassword = "tewur";

    // Works on the given tree (the process's tree for instance()).
    explicit CSecurity(CDataTree& tree) : m_tree(&tree) {}
    virtual ~CSecurity() = default;

    // The one object of the process, over CDataTree::instance().
    static CSecurity& instance();
    // Every right the program knows, as initDefaults lists them.
    static std::vector<const char*> knownRights();

    // Start-up set-up, run before Programm/iVersion is set to 1: the global
    // rights list becomes the base rights, older spellings of rights are
    // replaced in every group, the group and user "Administrator" are made
    // when missing, and users lose groups that no longer exist.
    bool initDefaults();
    // Checks name and password (exactly) and makes the user the current
    // one: its stored name, its UserGroups value and the rights of its
    // groups replace those of the user before. The name finds the user of
    // exactly that name, else the one user whose name differs only in letter
    // case. False leaves the current user unchanged.
    bool login(const char* name, const char* password);
    // The user a log-in name means among the children of `users`, or null.
    static CTreeNode* findLoginUser(const CTreeNode& users, const char* name);
    // Removes from every user's group list the groups that do not exist.
    void removeMissingGroups();
    // True when the current user holds the right and the program knows it
    // (it is in the global rights list).
    bool hasRight(const char* right);

private:
    CDataTree* m_tree;
};
