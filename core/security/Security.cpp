/*
 * Sets up the stored users, groups and rights at start-up, switches the current user at log-in and
 * answers whether that user holds a right. The methods share no state but the tree, which each of
 * them resolves its nodes from anew. The set-up should run first, because it fills the global
 * rights list that a right is later tested against. A log-in copies the rights of the user's
 * groups into the current user's own list, so a later change to a group does not reach that copy.
 */
#include "core/security/Security.h"

#include <strings.h>

#include <string_view>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace {

const char* const kRightsPath = "Programm/Security/RightsList";
const char* const kGroupsPath = "Programm/Security/GroupList";
const char* const kUsersPath = "Programm/Security/UserList";
// hasRight spells out the path of the RightsList below this node itself, so a change here must be
// made there too.
const char* const kCurrentUserPath = "Runtime/CurrentUser";

const char* const kBaseRights[] = {
    "Recht - Drucken",
    "Recht - In Datei exportieren",
    "Recht - Spur von Festplatte oeffnen",
    "Recht - SCSI-Geraet oeffnen",
    "Recht - Backup erstellen",
};

// The other rights the program tests. A program without a management server
// would otherwise know only the base rights, and nobody could ever connect
// to a recorder or configure one; a server's mirror replaces the list.
const char* const kFurtherRights[] = {
    "Recht - Autobackup konfigurieren",
    "Recht - Benutzerverwaltung",
    "Recht - Import/Export der Programm Daten",
    "Recht - Kamera auf FBAS Monitor",
    "Recht - Kamerapresets speichern",
    "Recht - Kamerasteuerung",
    "Recht - Konfigurieren Allgemein",
    "Recht - Konfigurieren der lokalen Spuren",
    "Recht - Konfigurieren des Logins",
    "Recht - Livebild aufschalten",
    "Recht - Mitschnitt ausfuehren",
    "Recht - Mitschnittspur oeffnen",
    "Recht - Nicht im Protokoll beruecksichtigt",
    "Recht - Zentrix Verbindung zulassen",
    "Recht - Protokoll drucken",
    "Recht - Protokoll exportieren",
    "Recht - Protokoll loeschen",
    "Recht - Protokoll oeffnen",
    "Recht - Rekorder Datei holen",
    "Recht - Rekorder Datei senden",
    "Recht - Rekorder Dateien Transfer",
    "Recht - Rekorder Konfiguration holen",
    "Recht - Rekorder Konfiguration senden",
    "Recht - Rekorder Protokoll holen",
    "Recht - Rekorder Spur loeschen",
    "Recht - Rekorder Spuraufzeichnung starten",
    "Recht - Rekorder Spuraufzeichnung stoppen",
    "Recht - Rekorder Zeit setzen",
    "Recht - Rekorder neu starten",
    "Recht - Rekorderspur oeffnen",
    "Recht - Relais abfragen",
    "Recht - Setup Kamerasteuerung",
    "Recht - Shoot ausfuehren",
    "Recht - Shootspur oeffnen",
    "Recht - Virtuellen Rundgang starten",
    "Recht - Virtueller Rundgang bearbeiten",
    "Recht - Voreinstellung laden",
    "Recht - Voreinstellung loeschen",
    "Recht - Voreinstellung speichern",
    "Recht - Zu Rekorder verbinden",
};

const char* const kGivenAtFirstStart = "Recht - Konfigurieren Allgemein";
// Must match its entry in kFurtherRights byte for byte, or the comparison in initDefaults fails
// and administrators are given the right.
const char* const kNeverForAdministrators = "Recht - Nicht im Protokoll beruecksichtigt";

// Rights once spelt with umlauts, and their spelling today. Older settings
// hold them as Windows-1252 bytes, some as UTF-8; both are replaced.
struct Respelling {
    const char* cp1252;
    const char* utf8;
    // Has to be a spelling from the two lists above: hasRight refuses a right that is not in the
    // global list.
    const char* now;
};
// The literals are split after a hex escape because the escape takes in every hex digit that
// follows: "\xF6ffnen" would be read as the escape \xF6ff and then "nen".
const Respelling kRespellings[] = {
    {"Recht - Mitschnittspur \xF6" "ffnen", "Recht - Mitschnittspur \xC3\xB6" "ffnen",
     "Recht - Mitschnittspur oeffnen"},
    {"Recht - Nicht im Protokoll ber\xFC" "cksichtigt", "Recht - Nicht im Protokoll ber\xC3\xBC" "cksichtigt",
     "Recht - Nicht im Protokoll beruecksichtigt"},
    {"Recht - Protokoll \xF6" "ffnen", "Recht - Protokoll \xC3\xB6" "ffnen", "Recht - Protokoll oeffnen"},
    {"Recht - Protokoll l\xF6" "schen", "Recht - Protokoll l\xC3\xB6" "schen", "Recht - Protokoll loeschen"},
    {"Recht - Rekorder Spur l\xF6" "schen", "Recht - Rekorder Spur l\xC3\xB6" "schen",
     "Recht - Rekorder Spur loeschen"},
    {"Recht - Rekorderspur \xF6" "ffnen", "Recht - Rekorderspur \xC3\xB6" "ffnen", "Recht - Rekorderspur oeffnen"},
    {"Recht - SCSI-Ger\xE4" "t \xF6" "ffnen", "Recht - SCSI-Ger\xC3\xA4" "t \xC3\xB6" "ffnen",
     "Recht - SCSI-Geraet oeffnen"},
    {"Recht - Shootspur \xF6" "ffnen", "Recht - Shootspur \xC3\xB6" "ffnen", "Recht - Shootspur oeffnen"},
    {"Recht - Spur von Festplatte \xF6" "ffnen", "Recht - Spur von Festplatte \xC3\xB6" "ffnen",
     "Recht - Spur von Festplatte oeffnen"},
    {"Recht - Voreinstellung l\xF6" "schen", "Recht - Voreinstellung l\xC3\xB6" "schen",
     "Recht - Voreinstellung loeschen"},
};

using Lock = oxp::ScopedLock<CDataTree>;

} // namespace

CSecurity& CSecurity::instance()
{
    static CSecurity security(CDataTree::instance());
    return security;
}

// The pointers refer to string literals, so they stay valid for the whole run and the caller frees
// nothing. A right added to either array shows up here and in the tree after the next
// initDefaults.
std::vector<const char*> CSecurity::knownRights()
{
    std::vector<const char*> all(std::begin(kBaseRights), std::end(kBaseRights));
    all.insert(all.end(), std::begin(kFurtherRights), std::end(kFurtherRights));
    return all;
}

bool CSecurity::initDefaults()
{
    {
        Lock lock(*m_tree);
        CDataTree& tree = *m_tree;
        CTreeNode* rights = tree.resolvePath(nullptr, kRightsPath);
        CTreeNode* groups = tree.resolvePath(nullptr, kGroupsPath);
        CTreeNode* users = tree.resolvePath(nullptr, kUsersPath);
        CTreeNode* version = tree.resolvePath(nullptr, "Programm/iVersion");

        // The list is emptied first, so entries from an earlier run that are in neither array
        // disappear.
        if (rights) {
            rights->removeAllChildren();
            for (const char* right : kBaseRights)
                tree.createChild(rights, right);
            for (const char* right : kFurtherRights)
                tree.createChild(rights, right);
        }

        if (groups) {
            // A missing version node counts as a later start, so no group is given the extra right
            // then.
            const bool firstStart = version && ox::intOf(version) == 0;
            for (int g = 0; g < groups->childCount(); ++g) {
                CTreeNode* list = groups->childAt(g)->child("RightsList");
                if (!list)
                    continue;
                if (firstStart)
                    tree.createChild(list, kGivenAtFirstStart);
                // Runs before the administrators' rights are filled in, so that their list is
                // cleared of old spellings too. Both encodings are tried before the new name is
                // added: a list holding the Windows-1252 and the UTF-8 form of one right loses
                // both and gets a single new entry.
                for (const Respelling& r : kRespellings) {
                    bool found = false;
                    for (const char* old : {r.cp1252, r.utf8})
                        if (list->removeChildByName(old))
                            found = true;
                    if (found)
                        tree.createChild(list, r.now);
                }
            }

            CTreeNode* admins = tree.createChild(groups, kAdministrator);
            CTreeNode* adminRights = admins ? admins->child("RightsList") : nullptr;
            // Administrators get every right in the global list at each start, so one taken from
            // them comes back. The exception is removed rather than just skipped, since the group
            // may hold it from before or from the respelling above.
            if (adminRights && rights) {
                for (int i = 0; i < rights->childCount(); ++i) {
                    const char* right = rights->childAt(i)->name().c_str();
                    if (rights->childAt(i)->name() == kNeverForAdministrators)
                        adminRights->removeChildByName(right);
                    else
                        tree.createChild(adminRights, right);
                }
            }
        }

        // An existing user is left alone, so a changed password and changed groups survive the
        // next start.
        if (users && !users->findChild(kAdministrator)) {
            if (CTreeNode* admin = tree.createChild(users, kAdministrator)) {
                if (CTreeNode* memberOf = admin->child("GroupList"))
                    tree.createChild(memberOf, kAdministrator);
                if (CTreeNode* password = admin->child("Password"))
                    password->setTextNotify(kDefaultPassword);
            }
        }
        tree.flushChanges();
    }
    // Comes after the block above, which has created the group "Administrator"; run earlier, it
    // could strip the user of that membership.
    removeMissingGroups();
    return true;
}

// Takes no lock itself, and the node returned belongs to the tree, so the caller should hold the
// tree lock while using it, as login does. `name` must not be null. With users "Anna" and "ANNA",
// the name "ANNA" finds the second by its exact spelling, while "anna" matches both and finds
// nobody.
CTreeNode* CSecurity::findLoginUser(const CTreeNode& users, const char* name)
{
    if (CTreeNode* exact = users.findChild(name))
        return exact;
    CTreeNode* found = nullptr;
    for (int i = 0; i < users.childCount(); ++i) {
        CTreeNode* user = users.childAt(i);
        if (strcasecmp(user->name().c_str(), name) != 0)
            continue;
        if (found)
            return nullptr; // two names match but for the case: neither is meant
        found = user;
    }
    return found;
}

bool CSecurity::login(const char* name, const char* password)
{
    if (!name || !*name)
        return false;
    Lock lock(*m_tree);
    CDataTree& tree = *m_tree;
    CTreeNode* users = tree.resolvePath(nullptr, kUsersPath);
    CTreeNode* user = users ? findLoginUser(*users, name) : nullptr;
    if (!user)
        return false;
    CTreeNode* stored = user->child("Password");
    // A null password is compared as the empty text. A user without a Password node cannot log in.
    if (!stored || ox::textOf(stored) != std::string_view(password ? password : ""))
        return false;

    // The last check that can fail. Nothing has been written up to here, which is what keeps the
    // current user unchanged when the log-in is refused.
    CTreeNode* current = tree.resolvePath(nullptr, kCurrentUserPath);
    if (!current)
        return false;
    // The user is named as stored, whatever the letter case typed.
    if (CTreeNode* n = current->child("Name"))
        n->setTextNotify(user->name().c_str());
    // Nothing of the user before stays: not its group value, not its rights.
    CTreeNode* currentGroups = current->child("UserGroups");
    // -1 remains when none of the user's groups exists or the user has no UserGroups node.
    if (currentGroups)
        currentGroups->setIntNotify(-1);
    CTreeNode* currentRights = current->child("RightsList");
    if (currentRights)
        currentRights->removeAllChildren();

    CTreeNode* groups = tree.resolvePath(nullptr, kGroupsPath);
    CTreeNode* memberOf = user->child("GroupList");
    CTreeNode* userGroups = user->child("UserGroups");
    // Groups are looked up by name, and a membership without a matching group adds nothing. With
    // memberships A and B where only B exists, A is skipped and B supplies the UserGroups value
    // and its rights. The value comes from the user, not the group, so further groups set the same
    // number again.
    for (int g = 0; memberOf && groups && g < memberOf->childCount(); ++g) {
        CTreeNode* group = groups->findChild(memberOf->childAt(g)->name().c_str());
        if (!group)
            continue;
        if (currentGroups && userGroups)
            currentGroups->setIntNotify(ox::intOf(userGroups));
        CTreeNode* groupRights = group->child("RightsList");
        for (int r = 0; groupRights && currentRights && r < groupRights->childCount(); ++r)
            tree.createChild(currentRights, groupRights->childAt(r)->name().c_str());
    }
    // Still under the lock, so whoever takes it next finds the name, group value and rights of one
    // and the same user.
    tree.flushChanges();
    return true;
}

void CSecurity::removeMissingGroups()
{
    Lock lock(*m_tree);
    CDataTree& tree = *m_tree;
    CTreeNode* users = tree.resolvePath(nullptr, kUsersPath);
    CTreeNode* groups = tree.resolvePath(nullptr, kGroupsPath);
    // Without this, a missing group list could not be told from an empty one, and every membership
    // would have to go.
    if (!users || !groups)
        return;
    for (int u = 0; u < users->childCount(); ++u) {
        CTreeNode* memberOf = users->childAt(u)->child("GroupList");
        if (!memberOf)
            continue;
        // The index moves on only past entries that are kept, since a removal shifts those behind
        // it. After a removal the scan starts over: for A, X, B with X missing, A is kept, X is
        // removed at index 1, then A and B are checked from 0 and the loop ends.
        for (int g = 0; g < memberOf->childCount();) {
            CTreeNode* entry = memberOf->childAt(g);
            if (groups->findChild(entry->name().c_str())) {
                ++g;
                continue;
            }
            memberOf->removeChild(entry);
            g = 0;
        }
    }
    tree.flushChanges();
}

bool CSecurity::hasRight(const char* right)
{
    if (!right)
        return false;
    Lock lock(*m_tree);
    CDataTree& tree = *m_tree;
    CTreeNode* held = tree.resolvePath(nullptr, "Runtime/CurrentUser/RightsList");
    CTreeNode* known = tree.resolvePath(nullptr, kRightsPath);
    // Both lists must hold the right, so one dropped from the global list is refused even if the
    // user's copy still has it. A missing list also gives false.
    return held && known && held->findChild(right) && known->findChild(right);
}
