/*
 * Shows the security subtree of the shared CDataTree in two pages of lists and writes edits back
 * at once. A fill copies names out of the tree under a TreeLock, then sorts and shows them;
 * handlers look their nodes up again by name, so no node pointer outlives its lock. Each page sets
 * m_filling during a fill, because Qt reports changes made by code through the same signals as
 * clicks. Handlers therefore refresh dependent buttons and lists themselves. The sheet puts
 * begin() and end() around its modal loop, so that a cancelled session can be undone.
 */
#include "dialogs/users/UserManagementSheet.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/SettingsSave.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/text/TranslationTable.h"
#include "dialogs/users/UserDialogs.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

const char* const kSecurityPath = "Programm/Security";
const char* const kGroupsPath = "Programm/Security/GroupList";
const char* const kUsersPath = "Programm/Security/UserList";
const char* const kRightsPath = "Programm/Security/RightsList";
const char* const kAdministrator = CSecurity::kAdministrator;
// Untranslated names of two rights that OnRightCheckChange keeps consistent. They are compared
// with the item data and used as node names, so they must match the children of RightsList
// exactly.
const char* const kCameraControl = "Recht - Kamerasteuerung";
const char* const kCameraSetup = "Recht - Setup Kamerasteuerung";
const char* const kDeleteQuestion = "Soll der gewaehlte Eintrag wirklich geloescht werden?";
// Item data: the tree index of a user or group, the untranslated right.
constexpr int kDataRole = Qt::UserRole;

CDataTree& tree()
{
    return CDataTree::instance();
}

// Callers hold a TreeLock during the call and for as long as they use the pointer. The pages test
// the result for null and then show an empty list or change nothing.
CTreeNode* node(const char* path)
{
    return tree().resolvePath(nullptr, path);
}

// One list entry, collected while the tree is locked so that the widget can be filled after the
// lock is released. The value of checked counts only in check lists.
struct Row {
    QString text;
    QVariant data;
    bool checked = false;
};

// Fills a list sorted by the shown text, ignoring case, as the list box of
// the system does; check lists get check boxes.
void fillSorted(QListWidget* list, std::vector<Row> rows, bool checkable)
{
    // Texts that differ only in case compare as equal, and the stable sort then keeps their tree
    // order: "Nord", "alpha", "nord" becomes "alpha", "Nord", "nord".
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
    });
    list->clear();
    for (const Row& r : rows) {
        // Passing the list inserts the item at once, so the setters below already make the list
        // emit itemChanged. A page must have m_filling set here, or each row would be handled as
        // if the user had clicked it.
        auto* item = new QListWidgetItem(r.text, list);
        item->setData(kDataRole, r.data);
        if (checkable) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(r.checked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Exact match including case, unlike the sort order; the first hit wins.
QListWidgetItem* rowOf(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    return nullptr;
}

// The names of the folder's children with their tree index, sorted; the row
// named `selected` is selected.
void fillNames(QListWidget* list, const char* path, const QString& selected)
{
    std::vector<Row> rows;
    {
        // The lock covers only the copying of names and ends before the widget is touched. A
        // missing folder yields an empty list.
        TreeLock lock(tree());
        CTreeNode* folder = node(path);
        for (int i = 0; folder && i < folder->childCount(); ++i)
            rows.push_back({QString::fromUtf8(folder->childAt(i)->name().c_str()), i});
    }
    fillSorted(list, rows, false);
    // An empty name, or one without a row, leaves nothing selected. The selection signal is held
    // back by the calling page, which has to bring its buttons and second list up to date.
    if (QListWidgetItem* row = selected.isEmpty() ? nullptr : rowOf(list, selected))
        row->setSelected(true);
}

// Any answer other than Yes counts as a refusal. Call it without a TreeLock, since the box waits
// for the user.
bool askDelete()
{
    return showMessage(Translate(kDeleteQuestion), Translate("Loeschen"), MsgButtons::eYesNo, MsgIcon::eQuestion)
           == MsgAnswer::eYes;
}

QPushButton* button(QWidget* parent, const char* text, const char* name)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
    // trigger "Neu" or "Loeschen".
    b->setAutoDefault(false);
    return b;
}

} // namespace

CPageManagementUser::CPageManagementUser(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Benutzer"));
    m_users = new QListWidget(this);
    m_users->setObjectName(QStringLiteral("users"));
    m_groups = new QListWidget(this);
    m_groups->setObjectName(QStringLiteral("groups"));
    QPushButton* add = button(this, "Neu", "new");
    m_edit = button(this, "Bearbeiten", "edit");
    m_delete = button(this, "Loeschen", "delete");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Benutzer"), this), 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Gruppen"), this), 0, 1);
    layout->addWidget(m_users, 1, 0);
    layout->addWidget(m_groups, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    layout->addLayout(buttons, 2, 0, 1, 2);
    TranslateWindowTexts(this);
    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
    connect(add, &QPushButton::clicked, this, [this] { OnNewUser(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { OnEditUser(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteUser(); });
    connect(m_users, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_filling)
            OnUserSelChange();
    });
    connect(m_groups, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_filling)
            OnGroupCheckChange(item);
    });
    // The order matters: the first call selects the Administrator row, and the second reads that
    // selection to choose the ticks. The signal that normally links the two lists is suppressed
    // during the fill.
    FillUserList();
    FillGroupList();
}

// The list shows user names untranslated, so the row text doubles as the node name. An empty
// string means that no row is selected.
std::string CPageManagementUser::selectedUser() const
{
    const QList<QListWidgetItem*> selected = m_users->selectedItems();
    return selected.isEmpty() ? std::string() : selected.front()->text().toStdString();
}

// Selects the Administrator row at the start and after a deletion; after OnNewUser the flag is
// false and no row is selected.
void CPageManagementUser::FillUserList()
{
    m_filling = true;
    fillNames(m_users, kUsersPath, m_selectAdministrator ? QString::fromLatin1(kAdministrator) : QString());
    m_filling = false;
}

// Membership is the presence of a child with the group's name in the user's own GroupList. With
// groups A, B and C and a user whose GroupList holds only B, three rows appear and B is ticked.
// Without a selected user the list stays empty.
void CPageManagementUser::FillGroupList()
{
    m_filling = true;
    m_groups->clear();
    const std::string user = selectedUser();
    if (!user.empty()) {
        std::vector<Row> rows;
        {
            TreeLock lock(tree());
            CTreeNode* users = node(kUsersPath);
            CTreeNode* entry = users ? users->findChild(user.c_str()) : nullptr;
            CTreeNode* memberOf = entry ? entry->child("GroupList") : nullptr;
            CTreeNode* groups = node(kGroupsPath);
            for (int j = 0; groups && j < groups->childCount(); ++j) {
                const char* name = groups->childAt(j)->name().c_str();
                rows.push_back({QString::fromUtf8(name), j, memberOf && memberOf->findChild(name)});
            }
        }
        fillSorted(m_groups, rows, true);
        // The Administrator's memberships are visible but cannot be changed; OnGroupCheckChange
        // refuses them as well.
        m_groups->setEnabled(user != kAdministrator);
    }
    m_filling = false;
}

// The Administrator can be edited, which changes the password, but not deleted.
void CPageManagementUser::OnUserSelChange()
{
    const std::string user = selectedUser();
    m_edit->setEnabled(!user.empty());
    m_delete->setEnabled(!user.empty() && user != kAdministrator);
    FillGroupList();
}

void CPageManagementUser::OnNewUser()
{
    m_groups->clear();
    // With m_filling false, dropping a selection runs OnUserSelChange, so the buttons are already
    // disabled while the dialog is open.
    m_users->clearSelection();
    CDialogNewUser dialog(CDialogNewUser::Mode::NewUser, "", this);
    if (dialog.exec() == QDialog::Accepted) {
        // Locked only after the dialog has closed, so the tree is not held while the user types.
        // The fields are written only if the new entry has those children.
        TreeLock lock(tree());
        if (CTreeNode* user = tree().createChildByPath(kUsersPath, dialog.name().c_str())) {
            if (CTreeNode* password = user->child("Password"))
                password->setText(dialog.password().c_str());
            if (CTreeNode* groups = user->child("UserGroups"))
                groups->setInt(-1);
        }
    }
    // Runs after Cancel too: either way the list is rebuilt without a selection, and the buttons
    // are disabled to match.
    m_selectAdministrator = false;
    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
    FillUserList();
}

void CPageManagementUser::OnEditUser()
{
    CDialogNewUser dialog(CDialogNewUser::Mode::Password, selectedUser(), this);
    dialog.exec();
}

void CPageManagementUser::OnDeleteUser()
{
    const std::string user = selectedUser();
    // The Administrator is never deleted, whatever enabled the button.
    if (!user.empty() && user != kAdministrator && askDelete()) {
        {
            TreeLock lock(tree());
            if (CTreeNode* users = node(kUsersPath))
                users->removeChildByName(user.c_str());
        }
        // Must be set before the refill, which then falls back to the Administrator row. The
        // refill raises no handler, so OnUserSelChange below updates the buttons and ticks.
        m_selectAdministrator = true;
        FillUserList();
    }
    OnUserSelChange();
}

// Turns a tick into a child node named after the group in the user's GroupList, and a removed tick
// into its removal. Nothing is written if no user is selected or the user's entry is gone.
void CPageManagementUser::OnGroupCheckChange(QListWidgetItem* item)
{
    const std::string user = selectedUser();
    if (user.empty() || user == kAdministrator)
        return;
    const std::string group = item->text().toStdString();
    TreeLock lock(tree());
    CTreeNode* users = node(kUsersPath);
    CTreeNode* entry = users ? users->findChild(user.c_str()) : nullptr;
    CTreeNode* memberOf = entry ? entry->child("GroupList") : nullptr;
    if (!memberOf)
        return;
    if (item->checkState() == Qt::Checked)
        tree().createChild(memberOf, group.c_str());
    else
        memberOf->removeChildByName(group.c_str());
}

CPageManagementGroups::CPageManagementGroups(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Gruppen"));
    m_groups = new QListWidget(this);
    m_groups->setObjectName(QStringLiteral("groups"));
    m_rights = new QListWidget(this);
    m_rights->setObjectName(QStringLiteral("rights"));
    QPushButton* add = button(this, "Neu", "new");
    m_delete = button(this, "Loeschen", "delete");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Gruppen"), this), 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Rechte"), this), 0, 1);
    layout->addWidget(m_groups, 1, 0);
    layout->addWidget(m_rights, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    layout->addLayout(buttons, 2, 0, 1, 2);
    TranslateWindowTexts(this);
    m_delete->setEnabled(false);
    connect(add, &QPushButton::clicked, this, [this] { OnNewGroup(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteGroup(); });
    connect(m_groups, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_filling)
            OnGroupSelChange();
    });
    connect(m_rights, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_filling)
            OnRightCheckChange(item);
    });
    // Groups come first, because the rights list depends on the group selected by this fill.
    FillGroupList();
    FillRightsList();
}

std::string CPageManagementGroups::selectedGroup() const
{
    const QList<QListWidgetItem*> selected = m_groups->selectedItems();
    return selected.isEmpty() ? std::string() : selected.front()->text().toStdString();
}

// Unlike the selection made in a fill, this one runs OnGroupSelChange when the selection changes,
// so the rights and the delete button follow.
bool CPageManagementGroups::selectGroup(const std::string& name)
{
    QListWidgetItem* row = rowOf(m_groups, QString::fromStdString(name));
    if (row)
        m_groups->setCurrentItem(row);
    return row != nullptr;
}

// Compares the item data, not the text, because the rows show the translated right.
QListWidgetItem* CPageManagementGroups::rightRow(const std::string& right) const
{
    for (int i = 0; i < m_rights->count(); ++i)
        if (m_rights->item(i)->data(kDataRole).toString().toStdString() == right)
            return m_rights->item(i);
    return nullptr;
}

// Changes a tick without re-entering OnRightCheckChange. It leaves m_filling false, so it must not
// be called in the middle of a fill.
void CPageManagementGroups::setChecked(QListWidgetItem* item, bool checked)
{
    m_filling = true;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
}

// Once m_selectAdministrator is false, the name last taken from the new-group dialog decides the
// selection.
void CPageManagementGroups::FillGroupList()
{
    m_filling = true;
    fillNames(m_groups, kGroupsPath,
              m_selectAdministrator ? QString::fromLatin1(kAdministrator) : QString::fromStdString(m_remembered));
    m_filling = false;
}

void CPageManagementGroups::FillRightsList()
{
    m_filling = true;
    m_rights->clear();
    const std::string group = selectedGroup();
    if (!group.empty()) {
        std::vector<Row> rows;
        {
            TreeLock lock(tree());
            CTreeNode* groups = node(kGroupsPath);
            CTreeNode* entry = groups ? groups->findChild(group.c_str()) : nullptr;
            CTreeNode* granted = entry ? entry->child("RightsList") : nullptr;
            CTreeNode* rights = node(kRightsPath);
            for (int i = 0; rights && i < rights->childCount(); ++i) {
                const char* right = rights->childAt(i)->name().c_str();
                // Shows and sorts by the translation but keeps the tree name as item data, which
                // OnRightCheckChange needs to find the node.
                rows.push_back({TrText(right), QString::fromUtf8(right), granted && granted->findChild(right)});
            }
        }
        fillSorted(m_rights, rows, true);
    }
    m_filling = false;
}

void CPageManagementGroups::OnGroupSelChange()
{
    const std::string group = selectedGroup();
    m_delete->setEnabled(!group.empty() && group != kAdministrator);
    FillRightsList();
}

void CPageManagementGroups::OnNewGroup()
{
    m_rights->clear();
    m_groups->clearSelection();
    CDialogNewGroup dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        TreeLock lock(tree());
        if (CTreeNode* groups = node(kGroupsPath))
            tree().createChild(groups, dialog.name().c_str());
    }
    m_delete->setEnabled(false);
    m_selectAdministrator = false;
    // Set before the refill so that a newly made group is selected. FillRightsList has to follow,
    // because it reads that selection.
    m_remembered = dialog.name();
    FillGroupList();
    FillRightsList();
}

void CPageManagementGroups::OnDeleteGroup()
{
    const std::string group = selectedGroup();
    if (!group.empty() && group != kAdministrator && askDelete()) {
        {
            TreeLock lock(tree());
            if (CTreeNode* groups = node(kGroupsPath))
                groups->removeChildByName(group.c_str());
        }
        // Runs once the group has left GroupList and the lock above has been released.
        CSecurity::instance().removeMissingGroups();
        m_selectAdministrator = true;
        FillGroupList();
    }
    OnGroupSelChange();
}

// Writes a changed tick into the group's RightsList and keeps the two camera rights consistent:
// the setup right needs the control right. It works in three steps: decide under the lock, inform
// the user without it, then write under a new lock.
void CPageManagementGroups::OnRightCheckChange(QListWidgetItem* item)
{
    const bool checked = item->checkState() == Qt::Checked;
    const std::string group = selectedGroup();
    const std::string right = item->data(kDataRole).toString().toStdString();
    if (group.empty())
        return;
    if (group == kAdministrator) {
        // The signal arrives after the tick has changed, so the opposite value restores the former
        // state. The tree has not been touched yet.
        setChecked(item, !checked);
        showMessage(Translate("Administratorrechte koennen nicht geaendert werden!"), Translate("Fehler"),
                    MsgButtons::eOk, MsgIcon::eError);
        return;
    }
    // Used once under each lock, because a pointer found before a message box might no longer be
    // valid after it.
    auto grantedList = [&]() -> CTreeNode* {
        CTreeNode* groups = node(kGroupsPath);
        CTreeNode* entry = groups ? groups->findChild(group.c_str()) : nullptr;
        return entry ? entry->child("RightsList") : nullptr;
    };
    bool alsoControl = false;
    bool alsoSetup = false;
    {
        TreeLock lock(tree());
        CTreeNode* granted = grantedList();
        if (!granted)
            return;
        // At most one flag can be true, as one needs a set tick and the other a cleared one.
        // Ticking setup in a group with neither right sets alsoControl, and both rights are added;
        // clearing control in a group with both sets alsoSetup, and both are removed.
        alsoControl = checked && right == kCameraSetup && !granted->findChild(kCameraControl);
        alsoSetup = !checked && right == kCameraControl && granted->findChild(kCameraSetup);
    }
    if (alsoControl) {
        showMessage(Translate("Das Recht \"Kamerasteuerung\" wird ebenfalls gesetzt"), Translate("Information"),
                    MsgButtons::eOk, MsgIcon::eInformation);
        // Only the display changes here; the node for the second right is written below.
        if (QListWidgetItem* row = rightRow(kCameraControl))
            setChecked(row, true);
    }
    if (alsoSetup) {
        showMessage(Translate("Das Recht \"Setup Kamerasteuerung\" wird ebenfalls zurueckgesetzt"),
                    Translate("Information"), MsgButtons::eOk, MsgIcon::eInformation);
        if (QListWidgetItem* row = rightRow(kCameraSetup))
            setChecked(row, false);
    }
    TreeLock lock(tree());
    CTreeNode* granted = grantedList();
    if (!granted)
        return;
    if (alsoControl)
        tree().createChild(granted, kCameraControl);
    if (alsoSetup)
        granted->removeChildByName(kCameraSetup);
    if (checked)
        tree().createChild(granted, right.c_str());
    else
        granted->removeChildByName(right.c_str());
}

CUserManagementSheet::CUserManagementSheet(const std::string& title, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(title));
    m_tabs = new QTabWidget(this);
    m_userPage = new CPageManagementUser(m_tabs);
    m_groupPage = new CPageManagementGroups(m_tabs);
    m_tabs->addTab(m_userPage, QStringLiteral("Benutzer"));
    m_tabs->addTab(m_groupPage, QStringLiteral("Gruppen"));
    // Coming back to the user page shows the groups made or deleted meanwhile.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Index 0 is the user page, because it was added first.
        if (index == 0)
            m_userPage->FillGroupList();
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Replaces Qt's standard captions with texts in the same language as the others, before the
    // translation calls below.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    TranslateWindowTexts(this);
    TranslateTabItems(m_tabs);
    m_tabs->setCurrentIndex(0);
}

// Must run before the first edit, since end() can only go back to the state captured here.
void CUserManagementSheet::begin()
{
    TreeLock lock(tree());
    tree().snapshot(node(kSecurityPath));
}

// Any result other than kDialogCancel counts as OK. Edits are already in the tree by then, so OK
// only has to request the save.
void CUserManagementSheet::end(int result)
{
    TreeLock lock(tree());
    if (result == kDialogCancel)
        tree().restore(node(kSecurityPath));
    else
        RequestSettingsSave();
}

int CUserManagementSheet::Run()
{
    begin();
    // Closing the window or pressing Escape rejects the dialog and so counts as Cancel.
    const int result = exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
    end(result);
    return result;
}

} // namespace ox
