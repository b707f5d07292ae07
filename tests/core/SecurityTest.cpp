// Users, groups and rights over the tree built from the built-in script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/security/Security.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "TreeTestSupport.h"
#include "support/TestSupport.h"

namespace security_test {

namespace {

// Every right the program tests, sorted: the global list after start-up.
const std::vector<std::string> kKnownRights = {
    "Recht - Autobackup konfigurieren",
    "Recht - Backup erstellen",
    "Recht - Benutzerverwaltung",
    "Recht - Drucken",
    "Recht - Import/Export der Programm Daten",
    "Recht - In Datei exportieren",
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
    "Recht - SCSI-Geraet oeffnen",
    "Recht - Setup Kamerasteuerung",
    "Recht - Shoot ausfuehren",
    "Recht - Shootspur oeffnen",
    "Recht - Spur von Festplatte oeffnen",
    "Recht - Virtuellen Rundgang starten",
    "Recht - Virtueller Rundgang bearbeiten",
    "Recht - Voreinstellung laden",
    "Recht - Voreinstellung loeschen",
    "Recht - Voreinstellung speichern",
    "Recht - Zentrix Verbindung zulassen",
    "Recht - Zu Rekorder verbinden",
};

// The Administrator group holds every known right but one.
std::vector<std::string> AdministratorRights()
{
    // Copies in the order of kKnownRights, so the result can be compared directly with the child
    // names of a sorted rights list.
    std::vector<std::string> rights;
    for (const std::string& r : kKnownRights)
        if (r != "Recht - Nicht im Protokoll beruecksichtigt")
            rights.push_back(r);
    return rights;
}

// GoogleTest makes a new fixture for each test, so every test starts with its own tree and with
// nobody logged in. The tree holds only what the built-in script creates until a test calls
// initDefaults(), which adds the rights, the group and the user.
class SecurityTest : public ::testing::Test {
protected:
    // If the script yields nothing the assertion fails here, and GoogleTest then skips the test
    // body, which relies on the paths being there.
    void SetUp() override { ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0); }

    // Paths start at the top of the tree. Most callers use the result without a check, so the path
    // must exist.
    CTreeNode* at(const std::string& path) { return tree.resolvePath(nullptr, path.c_str()); }
    std::vector<std::string> names(const std::string& path) { return treetest::childNames(at(path)); }

    // A group with the given rights.
    void makeGroup(const char* group, const std::vector<std::string>& rights)
    {
        // Creating the group also brings its RightsList child, which the loop fills. A failed
        // ASSERT leaves only this helper; the test that called it goes on.
        CTreeNode* g = tree.createChild(at("Programm/Security/GroupList"), group);
        ASSERT_NE(g, nullptr);
        for (const std::string& r : rights)
            ASSERT_NE(tree.createChild(g->child("RightsList"), r.c_str()), nullptr);
    }
    // A user with password, UserGroups value and groups.
    void makeUser(const char* user, const char* password, int userGroups, const std::vector<std::string>& groups)
    {
        CTreeNode* u = tree.createChild(at("Programm/Security/UserList"), user);
        ASSERT_NE(u, nullptr);
        // Password and UserGroups already exist in the new node and only receive their values.
        u->child("Password")->setText(password);
        u->child("UserGroups")->setInt(userGroups);
        // These entries are plain names. No group of that name has to exist, which the tests on
        // deleted groups make use of.
        for (const std::string& g : groups)
            ASSERT_NE(tree.createChild(u->child("GroupList"), g.c_str()), nullptr);
    }
    // Adds a right to the global rights list.
    void knowRight(const char* right) { tree.createChild(at("Programm/Security/RightsList"), right); }
    // Takes a right off the global list, as a management server's list may.
    void forgetRight(const char* right) { at("Programm/Security/RightsList")->removeChildByName(right); }

    // Declared first, so the recorder is in place before the tree and the security object are made
    // and outlives both.
    treetest::MessageRecorder messages;
    CDataTree tree;
    // Takes the tree declared above. Members are initialised in the order of declaration, so the
    // two must not change places.
    CSecurity security{tree};
};

} // namespace

TEST_F(SecurityTest, FirstStartDefaults)
{
    ASSERT_TRUE(security.initDefaults());
    // Compares order as well as content: the list must come out sorted like kKnownRights.
    EXPECT_EQ(names("Programm/Security/RightsList"), kKnownRights);
    EXPECT_EQ(names("Programm/Security/GroupList"), std::vector<std::string>{"Administrator"});
    EXPECT_EQ(names("Programm/Security/GroupList/Administrator/RightsList"), AdministratorRights());
    EXPECT_EQ(names("Programm/Security/UserList"), std::vector<std::string>{"Administrator"});
    EXPECT_STREQ(at("Programm/Security/UserList/Administrator/Password")->getText(), "tewur");
    // The built-in user carries -1 as its UserGroups value, and the log-in copies it to the
    // current user.
    EXPECT_EQ(at("Programm/Security/UserList/Administrator/UserGroups")->getInt(), -1);
    EXPECT_EQ(names("Programm/Security/UserList/Administrator/GroupList"), std::vector<std::string>{"Administrator"});
    EXPECT_EQ(messages.count(), 0u);

    // Log-in as the built-in user grants every right but one, so a program
    // without a management server can connect, configure and manage users.
    ASSERT_TRUE(security.login("Administrator", "tewur"));
    // The trace after each check names the right, since the line alone would not tell which one
    // failed.
    for (const std::string& r : AdministratorRights())
        EXPECT_TRUE(security.hasRight(r.c_str())) << r;
    // This right is in the global list but not in the group, and hasRight() needs both.
    EXPECT_FALSE(security.hasRight("Recht - Nicht im Protokoll beruecksichtigt"));
}

TEST_F(SecurityTest, LaterStartKeepsUsersAndTheGlobalListIsReset)
{
    makeGroup("Kasse", {"Recht - Drucken", "Recht - Livebild aufschalten"});
    // An Administrator is there before the defaults are set, with a password, a UserGroups value
    // and a second group of its own.
    makeUser("Administrator", "geheim", 3, {"Administrator", "Kasse"});
    // The global list begins with a single right, so the full list expected below can only come
    // from initDefaults().
    knowRight("Recht - Livebild aufschalten");
    // With version 1 the start counts as a later one. Without this line it would be a first start,
    // and Kasse would also receive the general configuration right, as the next test shows.
    at("Programm/iVersion")->setInt(1);
    ASSERT_TRUE(security.initDefaults());
    // The password of an existing Administrator is kept.
    EXPECT_STREQ(at("Programm/Security/UserList/Administrator/Password")->getText(), "geheim");
    // Not the first start: no extra right for the groups.
    EXPECT_EQ(names("Programm/Security/GroupList/Kasse/RightsList"),
              (std::vector<std::string>{"Recht - Drucken", "Recht - Livebild aufschalten"}));
    // The right entered by hand appears once only, at its sorted place.
    EXPECT_EQ(names("Programm/Security/RightsList"), kKnownRights);
    EXPECT_EQ(names("Programm/Security/UserList/Administrator/GroupList"),
              (std::vector<std::string>{"Administrator", "Kasse"}));
}

TEST_F(SecurityTest, FirstStartGivesEveryGroupTheConfigurationRight)
{
    // One group without rights and one that already has another right: both must receive the
    // configuration right.
    makeGroup("Kasse", {});
    makeGroup("Lager", {"Recht - Drucken"});
    ASSERT_TRUE(security.initDefaults());
    // Administrator is created by initDefaults() itself, so the right must reach old and new
    // groups alike.
    for (const char* g : {"Kasse", "Lager", "Administrator"}) {
        CTreeNode* rights = at(std::string("Programm/Security/GroupList/") + g + "/RightsList");
        EXPECT_NE(rights->child("Recht - Konfigurieren Allgemein"), nullptr) << g;
    }
}

namespace {

struct Respelling {
    // The literals are split after a hexadecimal escape because the escape would otherwise take in
    // the letters that follow: in "\xF6" "ffnen" both letters f are hexadecimal digits.
    const char* old;
    const char* now;
};

// Each old spelling as Windows-1252 bytes and as UTF-8.
const Respelling kRespellings[] = {
    {"Recht - Mitschnittspur \xF6" "ffnen", "Recht - Mitschnittspur oeffnen"},
    {"Recht - Mitschnittspur \xC3\xB6" "ffnen", "Recht - Mitschnittspur oeffnen"},
    {"Recht - Nicht im Protokoll ber\xFC" "cksichtigt", "Recht - Nicht im Protokoll beruecksichtigt"},
    {"Recht - Nicht im Protokoll ber\xC3\xBC" "cksichtigt", "Recht - Nicht im Protokoll beruecksichtigt"},
    {"Recht - Protokoll \xF6" "ffnen", "Recht - Protokoll oeffnen"},
    {"Recht - Protokoll \xC3\xB6" "ffnen", "Recht - Protokoll oeffnen"},
    {"Recht - Protokoll l\xF6" "schen", "Recht - Protokoll loeschen"},
    {"Recht - Protokoll l\xC3\xB6" "schen", "Recht - Protokoll loeschen"},
    {"Recht - Rekorder Spur l\xF6" "schen", "Recht - Rekorder Spur loeschen"},
    {"Recht - Rekorder Spur l\xC3\xB6" "schen", "Recht - Rekorder Spur loeschen"},
    {"Recht - Rekorderspur \xF6" "ffnen", "Recht - Rekorderspur oeffnen"},
    {"Recht - Rekorderspur \xC3\xB6" "ffnen", "Recht - Rekorderspur oeffnen"},
    {"Recht - SCSI-Ger\xE4" "t \xF6" "ffnen", "Recht - SCSI-Geraet oeffnen"},
    {"Recht - SCSI-Ger\xC3\xA4" "t \xC3\xB6" "ffnen", "Recht - SCSI-Geraet oeffnen"},
    {"Recht - Shootspur \xF6" "ffnen", "Recht - Shootspur oeffnen"},
    {"Recht - Shootspur \xC3\xB6" "ffnen", "Recht - Shootspur oeffnen"},
    {"Recht - Spur von Festplatte \xF6" "ffnen", "Recht - Spur von Festplatte oeffnen"},
    {"Recht - Spur von Festplatte \xC3\xB6" "ffnen", "Recht - Spur von Festplatte oeffnen"},
    {"Recht - Voreinstellung l\xF6" "schen", "Recht - Voreinstellung loeschen"},
    {"Recht - Voreinstellung l\xC3\xB6" "schen", "Recht - Voreinstellung loeschen"},
};

// Joins the fixture with a parameter, so the test below can use makeGroup() and at() for each row.
class RespellingTest : public SecurityTest, public ::testing::WithParamInterface<Respelling> {};

} // namespace

TEST_P(RespellingTest, OldSpellingIsReplaced)
{
    const Respelling& r = GetParam();
    makeGroup("Kasse", {r.old, "Recht - Drucken"});
    // Keeps this from being a first start, which would add the configuration right and make the
    // count below 3 instead of 2.
    at("Programm/iVersion")->setInt(1);
    ASSERT_TRUE(security.initDefaults());
    CTreeNode* rights = at("Programm/Security/GroupList/Kasse/RightsList");
    EXPECT_EQ(rights->child(r.old), nullptr);
    EXPECT_NE(rights->child(r.now), nullptr);
    EXPECT_NE(rights->child("Recht - Drucken"), nullptr);
    // Still two rights: the new spelling took the place of the old one instead of being added
    // beside it, and the unrelated right stayed.
    EXPECT_EQ(rights->childCount(), 2);
}

// Both encodings of a right share the same new spelling, so the index is needed to keep the test
// names unique.
INSTANTIATE_TEST_SUITE_P(Security, RespellingTest, ::testing::ValuesIn(kRespellings),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(info.index, c.now); });

TEST_F(SecurityTest, LoginChecksNameAndPassword)
{
    ASSERT_TRUE(security.initDefaults());
    // The name may differ in letter case, the password may not, and a trailing blank in it counts.
    // The beginning of a name is not enough, and a null name or password is refused.
    struct Case {
        const char* name;
        const char* password;
        bool ok;
    } cases[] = {
        {"Administrator", "tewur", true}, {"aDMINISTRATOR", "tewur", true}, {"Administrator", "TEWUR", false},
        {"Administrator", "tewur ", false}, {"Administrator", "", false},  {"", "tewur", false},
        {"Admin", "tewur", false},          {nullptr, "tewur", false},      {"Administrator", nullptr, false},
    };
    for (const Case& c : cases) {
        // The null rows need a substitute text here and below, because a null pointer must not be
        // turned into a string.
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(security.login(c.name, c.password), c.ok) << (c.password ? c.password : "(null)");
    }
    // The user is named as stored, not as typed.
    EXPECT_STREQ(at("Runtime/CurrentUser/Name")->getText(), "Administrator");
}

// Names that differ only in letter case: the exact name is the user meant,
// else the one name that matches in any case; with two such names and no
// exact one, nobody. Each logs in only with their own password and under
// their stored name.
TEST_F(SecurityTest, NamesDifferingInCaseLogInAsThemselves)
{
    ASSERT_TRUE(security.initDefaults());
    makeGroup("Viewers", {"Recht - Drucken"});
    // Belongs to Viewers only, so the backup right tells this user apart from the built-in
    // Administrator.
    makeUser("ADMINISTRATOR", "x1", 0, {"Viewers"});
    makeUser("eva", "e1", 0, {"Viewers"});
    makeUser("EVA", "e2", 0, {"Viewers"});
    // The spelling "administrator" matches two stored names but neither exactly, so it is refused
    // with either password. The same holds for "Eva" beside "eva" and "EVA".
    struct Case {
        const char* name;
        const char* password;
        const char* loggedInAs; // null: refused
    } cases[] = {
        {"Administrator", "tewur", "Administrator"}, {"Administrator", "x1", nullptr},
        {"ADMINISTRATOR", "x1", "ADMINISTRATOR"},    {"ADMINISTRATOR", "tewur", nullptr},
        {"administrator", "tewur", nullptr},         {"administrator", "x1", nullptr},
        {"eva", "e1", "eva"},                        {"EVA", "e2", "EVA"},
        {"Eva", "e1", nullptr},                      {"Eva", "e2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        // Every round starts from the same user. A refused log-in is then visible as an unchanged
        // name and unchanged rights.
        ASSERT_TRUE(security.login("Administrator", "tewur"));
        EXPECT_EQ(security.login(c.name, c.password), c.loggedInAs != nullptr);
        EXPECT_STREQ(at("Runtime/CurrentUser/Name")->getText(), c.loggedInAs ? c.loggedInAs : "Administrator");
        // The right is expected when the attempt was refused, since Administrator is still logged
        // in, or when that very user logged in. The comparison is exact, as ADMINISTRATOR does not
        // hold the right.
        EXPECT_EQ(security.hasRight("Recht - Backup erstellen"), !c.loggedInAs || !strcmp(c.loggedInAs, "Administrator"));
    }
    // A single name in another case is still found, under its stored name.
    makeUser("bob", "b", 0, {"Viewers"});
    ASSERT_TRUE(security.login("BOB", "b"));
    EXPECT_STREQ(at("Runtime/CurrentUser/Name")->getText(), "bob");
}

TEST_F(SecurityTest, NewLoginReplacesRightsOfTheUserBefore)
{
    ASSERT_TRUE(security.initDefaults());
    makeGroup("Gast", {"Recht - Drucken"});
    // The value 7 differs from the -1 of Administrator, so a value left over from the earlier
    // log-in would be noticed.
    makeUser("gast", "1", 7, {"Gast"});
    ASSERT_TRUE(security.login("Administrator", "tewur"));
    EXPECT_TRUE(security.hasRight("Recht - Backup erstellen"));
    EXPECT_EQ(at("Runtime/CurrentUser/UserGroups")->getInt(), -1);

    ASSERT_TRUE(security.login("gast", "1"));
    EXPECT_STREQ(at("Runtime/CurrentUser/Name")->getText(), "gast");
    // The list holds exactly the new user's right: the earlier rights are removed, not added to.
    EXPECT_EQ(names("Runtime/CurrentUser/RightsList"), std::vector<std::string>{"Recht - Drucken"});
    EXPECT_TRUE(security.hasRight("Recht - Drucken"));
    EXPECT_FALSE(security.hasRight("Recht - Backup erstellen"));
    EXPECT_EQ(at("Runtime/CurrentUser/UserGroups")->getInt(), 7);

    // A user without any existing group holds nothing, not the group value
    // of the user before either.
    makeUser("leer", "2", 9, {"Geloescht"});
    // The log-in itself succeeds, because a user needs no existing group for that.
    ASSERT_TRUE(security.login("leer", "2"));
    EXPECT_EQ(at("Runtime/CurrentUser/RightsList")->childCount(), 0);
    // With no group found the value is -1, neither the 9 stored with this user nor the 7 of the
    // user before.
    EXPECT_EQ(at("Runtime/CurrentUser/UserGroups")->getInt(), -1);

    // A failed log-in changes nothing.
    ASSERT_TRUE(security.login("gast", "1"));
    // The name is right and only the password is wrong, so the refusal comes after the user was
    // found and must still leave the current user alone.
    EXPECT_FALSE(security.login("Administrator", "falsch"));
    EXPECT_STREQ(at("Runtime/CurrentUser/Name")->getText(), "gast");
    EXPECT_TRUE(security.hasRight("Recht - Drucken"));
}

TEST_F(SecurityTest, DeletedGroupsAreSkippedThenRemoved)
{
    ASSERT_TRUE(security.initDefaults());
    makeGroup("A", {"Recht - Drucken"});
    // Group C does not exist yet at this point. Names are looked up at log-in, so it counts once
    // it is made on the next line.
    makeUser("u", "p", 1, {"A", "B", "C", "D"});
    makeGroup("C", {"Recht - In Datei exportieren"});
    ASSERT_TRUE(security.login("u", "p"));
    // The rights of A come first and then those of C, in the order of the user's group list; B and
    // D add nothing.
    EXPECT_EQ(names("Runtime/CurrentUser/RightsList"),
              (std::vector<std::string>{"Recht - Drucken", "Recht - In Datei exportieren"}));
    // The entries stay until the next start-up.
    EXPECT_EQ(names("Programm/Security/UserList/u/GroupList"), (std::vector<std::string>{"A", "B", "C", "D"}));
    // The second call stands for the next start. B lies between two existing groups and D at the
    // end, so removal is checked at both places.
    ASSERT_TRUE(security.initDefaults());
    EXPECT_EQ(names("Programm/Security/UserList/u/GroupList"), (std::vector<std::string>{"A", "C"}));
}

TEST_F(SecurityTest, HasRightNeedsBothLists)
{
    ASSERT_TRUE(security.initDefaults());
    // The user's group holds three rights; the lines below then change which of them the global
    // list knows.
    makeGroup("G", {"Recht - Drucken", "Recht - Benutzerverwaltung", "Recht - Kamerasteuerung"});
    makeUser("u", "p", 0, {"G"});
    forgetRight("Recht - Benutzerverwaltung");
    forgetRight("Recht - Kamerasteuerung");
    // Taken off and entered again, this right counts once more, so only the present state of the
    // global list matters.
    knowRight("Recht - Kamerasteuerung");
    ASSERT_TRUE(security.login("u", "p"));
    struct Case {
        const char* right;
        bool held;
    } cases[] = {
        {"Recht - Drucken", true},                // both lists
        {"Recht - Kamerasteuerung", true},        // both lists
        {"Recht - Benutzerverwaltung", false},    // the user's only
        {"Recht - Backup erstellen", false},      // the global list only
        {"recht - drucken", false},               // compared byte for byte
        {"Recht - Drucken ", false},
        {"", false},
        {nullptr, false},
    };
    // The message needs a substitute for the null row, as streaming a null character pointer is
    // not allowed.
    for (const Case& c : cases)
        EXPECT_EQ(security.hasRight(c.right), c.held) << (c.right ? c.right : "(null)");
}

TEST_F(SecurityTest, CallersMayHoldTheTreeLock)
{
    ASSERT_TRUE(security.initDefaults());
    // login() and hasRight() run while this thread already holds the lock, so whatever locking
    // they do must allow the same thread to enter again.
    tree.lock();
    EXPECT_TRUE(security.login("Administrator", "tewur"));
    EXPECT_TRUE(security.hasRight("Recht - Drucken"));
    tree.unlock();
    // A count of 0 shows that both calls gave back every lock they took; one left over would
    // remain after the single unlock() here.
    EXPECT_EQ(tree.lockCount(), 0);
    // From another thread as well.
    bool held = false;
    // The tree is unlocked by now, so the other thread does not have to wait for this one.
    std::thread other([&] { held = security.hasRight("Recht - Drucken"); });
    // The join must come before held is read, as the thread writes it without a lock.
    other.join();
    EXPECT_TRUE(held);
}

TEST_F(SecurityTest, LoginIsReportedToObservers)
{
    ASSERT_TRUE(security.initDefaults());
    treetest::RecordingObserver observer;
    tree.lock();
    // Attached after initDefaults() and under the tree lock, so the observer sees the changes of
    // the log-in and not those of the set-up.
    tree.attachObserver(at("Runtime/CurrentUser"), &observer, true, nullptr, "test");
    tree.unlock();
    ASSERT_TRUE(security.login("ADMINISTRATOR", "tewur"));
    // The rights arrived as new items, the name as a changed value.
    EXPECT_EQ(observer.added.size(), AdministratorRights().size());
    // Looks for the id of the Name node among everything delivered, since the log-in changes other
    // values as well and their order is not part of the test.
    const std::vector<int32_t> delivered = observer.allDelivered();
    EXPECT_NE(std::find(delivered.begin(), delivered.end(), at("Runtime/CurrentUser/Name")->id()), delivered.end());
    tree.lock();
    // The observer is a local variable and ends before the fixture's tree does, so it has to be
    // detached here or the tree would keep a pointer to a destroyed object.
    tree.removeInterface(&observer);
    tree.unlock();
}

}  // namespace security_test
