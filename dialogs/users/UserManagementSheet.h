// CUserManagementSheet: the user management ("Benutzerverwaltung") with the
// tabs "Benutzer" and "Gruppen". Memberships and rights are written into
// Programm/Security at once; Cancel puts Programm/Security back as it was at
// opening, OK requests a save. The user and the group "Administrator" are
// protected.
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

namespace ox {

class CPageManagementUser : public QWidget {
public:
    explicit CPageManagementUser(QWidget* parent = nullptr);
    void FillUserList();
    void FillGroupList();
    void OnUserSelChange();
    void OnNewUser();
    void OnEditUser();
    void OnDeleteUser();
    void OnGroupCheckChange(QListWidgetItem* item);
    QListWidget* users() const { return m_users; }
    QListWidget* groups() const { return m_groups; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }

private:
    std::string selectedUser() const;
    QListWidget* m_users;
    QListWidget* m_groups;
    QPushButton* m_edit;
    QPushButton* m_delete;
    bool m_selectAdministrator = true;
    bool m_filling = false;
};

class CPageManagementGroups : public QWidget {
public:
    explicit CPageManagementGroups(QWidget* parent = nullptr);
    void FillGroupList();
    void FillRightsList();
    void OnGroupSelChange();
    void OnNewGroup();
    void OnDeleteGroup();
    void OnRightCheckChange(QListWidgetItem* item);
    // Selects the group row of that name; false when there is none.
    bool selectGroup(const std::string& name);
    // The rights row of that untranslated right, or null.
    QListWidgetItem* rightRow(const std::string& right) const;
    QListWidget* groups() const { return m_groups; }
    QListWidget* rights() const { return m_rights; }
    QPushButton* deleteButton() const { return m_delete; }

private:
    std::string selectedGroup() const;
    void setChecked(QListWidgetItem* item, bool checked);
    QListWidget* m_groups;
    QListWidget* m_rights;
    QPushButton* m_delete;
    bool m_selectAdministrator = true;
    std::string m_remembered;
    bool m_filling = false;
};

class CUserManagementSheet : public QDialog {
public:
    explicit CUserManagementSheet(const std::string& title, QWidget* parent = nullptr);
    // Snapshot of Programm/Security, the modal loop, then restore on Cancel
    // or a save request on OK. kDialogOk or kDialogCancel.
    int Run();
    // The end of the modal loop, for tests that drive the sheet themselves.
    void begin();
    void end(int result);
    CPageManagementUser* userPage() const { return m_userPage; }
    CPageManagementGroups* groupPage() const { return m_groupPage; }

private:
    QTabWidget* m_tabs;
    CPageManagementUser* m_userPage;
    CPageManagementGroups* m_groupPage;
};

} // namespace ox
