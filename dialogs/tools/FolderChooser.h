// The folder chooser: the save-as dialog with its folder tree, which shows a
// folder as a chain of opened folders from "/" with the sub-folders of the
// last one below, and its box of mounted file systems. The chooser keeps its
// own path and never changes the working directory. GUI thread.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

namespace ox {

// A mounted file system the drive box offers.
struct MountEntry {
    std::string mountPoint;
    std::string label; // empty when unknown
};

// The mounts of a mount table in /proc/self/mounts form, without pseudo
// file systems; escapes (\040 and the like) are decoded.
std::vector<MountEntry> ReadMountTable(const std::string& text);
// The parts of a folder path after "/"; empty parts are skipped.
std::vector<std::string> SplitFolderPath(const std::string& path);
// The path without its last part ("/" stays "/"); empty for a relative
// path without a separator.
std::string CutLastFolder(const std::string& path);

class CDirectoryTree : public QTreeWidget {
public:
    // Item kinds, kept as the item's data.
    enum ItemKind { kSubFolder = 0, kPathFolder = 2 };

    explicit CDirectoryTree(QWidget* parent = nullptr);

    // Shows the path (without one: the chosen drive, else the home folder);
    // true when its folder could be listed.
    bool SetPath(const std::optional<std::string>& path);
    std::string GetPath() const { return m_path; }
    // The mount point the chooser works on; empty before one is chosen.
    void setDrive(const std::string& mountPoint) { m_drive = mountPoint; }
    const std::string& drive() const { return m_drive; }
    // Lists the sub-folders of `path` below `parent`, sorted; false when the
    // folder cannot be listed.
    bool FillFolders(const std::string& path, QTreeWidgetItem* parent);
    // The path of the item and its ancestors; tells the owner.
    void BuildPath(QTreeWidgetItem* item);
    void OnDblClk(QTreeWidgetItem* item);

    // Told of every new path.
    std::function<void()> onPathChanged;

private:
    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& name, ItemKind kind);
    static ItemKind kindOf(const QTreeWidgetItem* item);

    std::string m_path;
    std::string m_drive;
};

class CDriveComboBox : public QComboBox {
public:
    explicit CDriveComboBox(QWidget* parent = nullptr);

    // Lists the mounted file systems; 1, or 0 after an error message.
    int Fill();
    // 1 when the entry's mount point can be listed, else "Drive %s: is not
    // ready." and 0.
    int IsDriveReady(int index);
    // Selects the entry of the mount point; the selection stays without one.
    void SelectDrive(const std::string& mountPoint);
    // The mount point of entry `index`.
    std::string mountPointAt(int index) const;
    // The mount point holding `path` among the entries (longest match).
    std::string mountPointOf(const std::string& path) const;

    // Where the mount table is read from (tests give their own).
    std::string mountTablePath = "/proc/self/mounts";
    // Whether a folder can be listed (tests make a mount point unreadable).
    std::function<bool(const std::string&)> canList;
};

// Dialog 544 "Speichern unter".
class CSaveAsDialog : public QDialog {
public:
    explicit CSaveAsDialog(std::optional<std::string> initialPath, QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnDriveChange(int index);
    void ShowPath();

    CDirectoryTree* tree() const { return m_tree; }
    CDriveComboBox* drives() const { return m_drives; }
    QLineEdit* pathEdit() const { return m_pathEdit; }

private:
    std::optional<std::string> m_initial;
    CDirectoryTree* m_tree;
    QLineEdit* m_pathEdit;
    CDriveComboBox* m_drives;
    bool m_filling = false;
};

} // namespace ox
