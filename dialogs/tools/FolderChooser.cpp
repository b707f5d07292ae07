/*
 * Lets the user pick a folder by double-clicking through a tree or switching between mounted file
 * systems. Mount points are read from a mount table, stripped of system mounts and offered in a
 * combo box; picking one restarts the tree there. The tree holds a single chain of path items from
 * "/" down, with the sub-folders under the last one, and m_path follows that chain. SetPath leaves
 * the path field to its caller, while double clicks update it through onPathChanged. OnInitDialog
 * fills the drives first, because the start path is matched against them.
 */
#include "dialogs/tools/FolderChooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace fs = std::filesystem;

namespace {

constexpr int kKindRole = Qt::UserRole;

// Octal escapes of the mount table ("\040" for a blank).
std::string unescapeMount(const std::string& field)
{
    // Blanks separate the fields of the table, so this has to run after a line is split. "\040"
    // gives 0 << 6 | 4 << 3 | 0 = 32, a blank; a backslash without three octal digits after it is
    // copied unchanged.
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool pseudoFileSystem(const std::string& type, const std::string& mountPoint)
{
    static const std::set<std::string> kPseudo = {
        "proc",       "sysfs",     "cgroup",  "cgroup2",    "devpts",    "mqueue",   "debugfs", "tracefs",
        "securityfs", "pstore",    "bpf",     "configfs",   "fusectl",   "hugetlbfs", "autofs", "binfmt_misc",
        "efivarfs",   "rpc_pipefs", "nsfs",   "devtmpfs",   "ramfs",     "selinuxfs", "overlay_proc",
    };
    if (kPseudo.count(type))
        return true;
    // The closing slash in the prefixes keeps a mount such as "/runner" in the list; a tmpfs on
    // "/tmp" stays too.
    if (type == "tmpfs") // run-time folders, not places to save to
        return mountPoint == "/run" || mountPoint.rfind("/run/", 0) == 0 || mountPoint == "/dev" ||
               mountPoint.rfind("/dev/", 0) == 0 || mountPoint.rfind("/sys/", 0) == 0;
    return false;
}

// Labels by device, from /dev/disk/by-label.
std::string labelOf(const std::string& device)
{
    std::error_code ec;
    // Both sides are resolved to real paths, since the label entries are links to devices and the
    // mount table may name a link as well. Without the label folder ec is set, the loop does not
    // start and the label is empty.
    const fs::path devicePath = fs::weakly_canonical(device, ec);
    for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (fs::weakly_canonical(it->path(), ignored) == devicePath)
            return unescapeMount(it->path().filename().string());
    }
    return {};
}

bool listable(const std::string& path)
{
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    return !ec;
}

} // namespace

std::vector<MountEntry> ReadMountTable(const std::string& text)
{
    std::vector<MountEntry> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type))
            continue;
        mountPoint = unescapeMount(mountPoint);
        if (pseudoFileSystem(type, mountPoint) || mountPoint.empty() || mountPoint[0] != '/')
            continue;
        // The first entry for a mount point wins, so SelectDrive and mountPointOf meet each path
        // once.
        if (std::any_of(out.begin(), out.end(), [&](const MountEntry& e) { return e.mountPoint == mountPoint; }))
            continue;
        out.push_back({mountPoint, device.rfind("/dev/", 0) == 0 ? labelOf(device) : std::string()});
    }
    return out;
}

// Empty parts are dropped, so "//media//disk/" gives "media" and "disk", and "/" gives an empty
// list.
std::vector<std::string> SplitFolderPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// "/media/disk/" gives "/media", "/media" gives "/", and "/" gives "/" again, so a caller that
// climbs needs its own end. A path without a slash gives an empty string.
std::string CutLastFolder(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : p.substr(0, slash);
}

// ---- CDirectoryTree

CDirectoryTree::CDirectoryTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // Double clicks rebuild the tree in OnDblClk, so Qt must not expand or collapse the item as
    // well.
    setExpandsOnDoubleClick(false);
    setDragEnabled(false);
    setFrameShadow(QFrame::Sunken);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OnDblClk(item); });
}

CDirectoryTree::ItemKind CDirectoryTree::kindOf(const QTreeWidgetItem* item)
{
    return static_cast<ItemKind>(item->data(0, kKindRole).toInt());
}

QTreeWidgetItem* CDirectoryTree::addItem(QTreeWidgetItem* parent, const QString& name, ItemKind kind)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, name);
    item->setData(0, kKindRole, static_cast<int>(kind));
    item->setIcon(0, style()->standardIcon(kind == kPathFolder ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
    return item;
}

// Rebuilds the tree as one open chain down to the path; without a path it starts at m_drive, or at
// the home folder if that is empty. False means the last folder could not be read; m_path and the
// chain are set all the same, and the caller may try another path.
bool CDirectoryTree::SetPath(const std::optional<std::string>& path)
{
    clear();
    std::string chosen = path ? *path : (!m_drive.empty() ? m_drive : QDir::homePath().toStdString());
    if (chosen.empty() || chosen[0] != '/')
        chosen = "/" + chosen;
    const std::vector<std::string> parts = SplitFolderPath(chosen);
    m_path = "/";
    for (size_t i = 0; i < parts.size(); ++i)
        m_path += (i ? "/" : "") + parts[i];
    QTreeWidgetItem* deepest = addItem(nullptr, QStringLiteral("/"), kPathFolder);
    for (const std::string& part : parts) {
        deepest->setExpanded(true);
        deepest = addItem(deepest, QString::fromStdString(part), kPathFolder);
    }
    setCurrentItem(deepest);
    return FillFolders(m_path, deepest);
}

// Nothing is added when the folder cannot be opened, while an empty folder returns true.
// is_directory follows links, so a link to a folder is listed; entries whose kind cannot be read
// are left out.
bool CDirectoryTree::FillFolders(const std::string& path, QTreeWidgetItem* parent)
{
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec)
        return false;
    QStringList names;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code kindError;
        if (it->is_directory(kindError))
            names << QString::fromStdString(it->path().filename().string());
    }
    names.sort();
    for (const QString& name : names)
        addItem(parent, name, kSubFolder);
    parent->setExpanded(true);
    return true;
}

// Walks from the item up to the root and reverses the names. The root itself is left out, since
// its text "/" would double the first slash.
void CDirectoryTree::BuildPath(QTreeWidgetItem* item)
{
    std::vector<std::string> parts;
    for (QTreeWidgetItem* i = item; i; i = i->parent())
        if (i->parent())
            parts.push_back(i->text(0).toStdString());
    std::reverse(parts.begin(), parts.end());
    m_path = "/";
    for (size_t i = 0; i < parts.size(); ++i)
        m_path += (i ? "/" : "") + parts[i];
    if (onPathChanged)
        onPathChanged();
}

void CDirectoryTree::OnDblClk(QTreeWidgetItem* item)
{
    if (!item)
        return;
    if (kindOf(item) == kPathFolder) {
        // The last path item holds sub-folders (or nothing): nothing to do.
        QTreeWidgetItem* first = item->childCount() ? item->child(0) : nullptr;
        if (!first || kindOf(first) == kSubFolder)
            return;
        // Deleting this child removes the whole chain below it, so going from "/media/disk/a" back
        // to "/media" drops "disk" and "a" in one step. BuildPath comes next, because FillFolders
        // is given the new m_path.
        delete item->takeChild(0);
        BuildPath(item);
        FillFolders(m_path, item);
        setCurrentItem(item);
        return;
    }
    // A sub-folder becomes the last path item.
    item->setData(0, kKindRole, static_cast<int>(kPathFolder));
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirOpenIcon));
    // The siblings go, so the new path item is its parent's one child, as the test of the first
    // child above expects. Counting down keeps the indexes valid while items are taken out.
    if (QTreeWidgetItem* parent = item->parent())
        for (int i = parent->childCount() - 1; i >= 0; --i)
            if (parent->child(i) != item)
                delete parent->takeChild(i);
    BuildPath(item);
    FillFolders(m_path, item);
    setCurrentItem(item);
}

// ---- CDriveComboBox

CDriveComboBox::CDriveComboBox(QWidget* parent) : QComboBox(parent), canList(listable) {}

// Returns 0 with an empty list and a message when the table cannot be opened, otherwise 1 after
// selecting the mount point that holds the home folder, if one is listed.
int CDriveComboBox::Fill()
{
    clear();
    std::ifstream in(mountTablePath);
    if (!in) {
        showMessage(Translate("Die Liste der Laufwerke kann nicht gelesen werden."), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        return 0;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<MountEntry> mounts = ReadMountTable(text.str());
    std::sort(mounts.begin(), mounts.end(),
              [](const MountEntry& a, const MountEntry& b) { return a.mountPoint < b.mountPoint; });
    // The label is added to the visible text alone; the bare mount point is kept as item data,
    // which mountPointAt reads back.
    for (const MountEntry& m : mounts)
        addItem(QString::fromStdString(m.label.empty() ? m.mountPoint : m.mountPoint + " " + m.label),
                QString::fromStdString(m.mountPoint));
    SelectDrive(mountPointOf(QDir::homePath().toStdString()));
    return 1;
}

std::string CDriveComboBox::mountPointAt(int index) const
{
    return index < 0 || index >= count() ? std::string() : itemData(index).toString().toStdString();
}

// The longest matching mount point wins: with "/" and "/home" listed, "/home/data" gives "/home".
// The added slash keeps "/home" from matching "/homework"; "/" is tested apart because "//" would
// not match.
std::string CDriveComboBox::mountPointOf(const std::string& path) const
{
    std::string best;
    for (int i = 0; i < count(); ++i) {
        const std::string m = mountPointAt(i);
        const bool holds = m == "/" || path == m || path.rfind(m + "/", 0) == 0;
        if (holds && m.size() > best.size())
            best = m;
    }
    return best;
}

int CDriveComboBox::IsDriveReady(int index)
{
    const std::string mountPoint = mountPointAt(index);
    if (!mountPoint.empty() && canList && canList(mountPoint))
        return 1;
    const QString text = TrText("Laufwerk %1: ist nicht bereit.").arg(QString::fromStdString(mountPoint));
    showMessage(text.toStdString(), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    return 0;
}

void CDriveComboBox::SelectDrive(const std::string& mountPoint)
{
    for (int i = 0; i < count(); ++i)
        if (mountPointAt(i) == mountPoint) {
            setCurrentIndex(i);
            return;
        }
}

// ---- CSaveAsDialog

CSaveAsDialog::CSaveAsDialog(std::optional<std::string> initialPath, QWidget* parent)
    : QDialog(parent), m_initial(std::move(initialPath)), m_tree(new CDirectoryTree(this)),
      m_pathEdit(new QLineEdit(this)), m_drives(new CDriveComboBox(this))
{
    setWindowTitle(QStringLiteral("Speichern unter"));
    m_pathEdit->setReadOnly(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Pfad:"), this), 0, 0);
    grid->addWidget(m_pathEdit, 0, 1);
    grid->addWidget(m_tree, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Laufwerk:"), this), 2, 0);
    grid->addWidget(m_drives, 2, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    grid->addWidget(buttons, 3, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_tree->onPathChanged = [this] { ShowPath(); };
    // activated is emitted for the user's choice, not for setCurrentIndex, so SelectDrive does not
    // come back to OnDriveChange.
    connect(m_drives, &QComboBox::activated, this, [this](int index) { OnDriveChange(index); });
    resize(420, 460);
}

int CSaveAsDialog::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CSaveAsDialog::OnInitDialog()
{
    TranslateWindowTexts(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_filling = true;
    m_drives->Fill();
    if (m_initial) {
        std::string path = *m_initial;
        bool listed = m_tree->SetPath(path);
        // Climbs until a folder can be read: an unreadable "/media/disk/a" leads to "/media/disk",
        // then "/media". The count ends the loop when even "/" fails, since CutLastFolder returns
        // "/" for it.
        for (int tries = 0; !listed && tries < 11 && !path.empty(); ++tries) {
            path = CutLastFolder(path);
            if (path.empty())
                break;
            listed = m_tree->SetPath(path);
        }
        if (!listed)
            m_tree->SetPath(std::nullopt);
        m_tree->setDrive(m_drives->mountPointOf(m_tree->GetPath()));
        m_drives->SelectDrive(m_tree->drive());
    }
    m_filling = false;
    ShowPath();
    QApplication::restoreOverrideCursor();
}

void CSaveAsDialog::OnDriveChange(int index)
{
    if (m_filling)
        return;
    if (m_drives->IsDriveReady(index)) {
        // The drive is set first, because SetPath without a path starts from it.
        m_tree->setDrive(m_drives->mountPointAt(index));
        m_tree->SetPath(std::nullopt);
        ShowPath();
    } else {
        // Puts the combo box back on the drive the tree still shows.
        m_drives->SelectDrive(m_tree->drive());
    }
}

void CSaveAsDialog::ShowPath()
{
    m_pathEdit->setText(QString::fromStdString(m_tree->GetPath()));
}

} // namespace ox
