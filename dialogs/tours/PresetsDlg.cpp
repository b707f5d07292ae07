/*
 * Runs a modal dialog over the children of Programm/PreSetsList, where the mode decides what OK
 * means. Load and save close the dialog with a name in m_result, while delete removes the chosen
 * node and keeps the dialog open. An entry holds just the shown name and a child index, not a node
 * pointer, so load and delete look the node up again under the tree lock when OK is pressed.
 * Preset contents are not touched here.
 */
#include "dialogs/tours/PresetsDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>

#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;


QString trText(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

// Null when Programm or PreSetsList is absent; FillList and presetAt then act as for an empty
// list.
CTreeNode* presetList(CDataTree& tree)
{
    CTreeNode* programm = tree.rootChild("Programm");
    return programm ? programm->child("PreSetsList") : nullptr;
}

// The preset at the list entry's index, when it still carries the shown name.
CTreeNode* presetAt(CDataTree& tree, const QListWidgetItem* entry)
{
    // The index may point at another preset once the tree has changed, so the name must match too.
    // If the preset at index 2 was renamed after the fill, the result is null.
    CTreeNode* list = presetList(tree);
    CTreeNode* item = list && entry ? list->childAt(entry->data(Qt::UserRole).toInt()) : nullptr;
    return item && QString::fromUtf8(item->name().c_str()) == entry->text() ? item : nullptr;
}

// Indexed by the PresetsMode value, so the rows must stay in the order load, save, delete.
const PresetsModeTexts kModeTexts[] = {
    {"Einstellungen laden", "Laden", false},
    {"Einstellungen speichern", "Speichern", true},
    {"Einstellungen loeschen", "Loeschen", false},
};

} // namespace

const PresetsModeTexts* presetsModeTexts(int mode)
{
    return mode >= 0 && mode < static_cast<int>(std::size(kModeTexts)) ? &kModeTexts[mode] : nullptr;
}

CDialogPresets::CDialogPresets(CDataTree& tree, int mode, QWidget* parent)
    : QDialog(parent)
    , m_tree(tree)
    , m_mode(mode)
    , m_list(new QListWidget(this))
    , m_nameEdit(new QLineEdit(this))
    , m_ok(new QPushButton(trText("OK"), this))
    , m_close(new QPushButton(trText("Schliessen"), this))
{
    m_list->setSortingEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_nameEdit);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_ok);
    row->addWidget(m_close);
    layout->addLayout(row);

    m_ok->setEnabled(false);
    m_ok->setDefault(true);
    if (const PresetsModeTexts* texts = presetsModeTexts(mode)) {
        setWindowTitle(trText(texts->title));
        m_ok->setText(trText(texts->okText));
        m_nameEdit->setVisible(texts->nameShown);
    }
    FillList();

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { OnSelChange(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_ok->isEnabled())
            OnOK();
    });
    connect(m_nameEdit, &QLineEdit::textChanged, this, [this] { OnNameChange(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

void CDialogPresets::FillList()
{
    // Keeps clear() from reaching OnSelChange while the list is being rebuilt.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    TreeLock lock(m_tree);
    CTreeNode* list = presetList(m_tree);
    for (int i = 0; list && i < list->childCount(); ++i) {
        auto* entry = new QListWidgetItem(QString::fromUtf8(list->childAt(i)->name().c_str()));
        // The widget sorts by text, so a row is not a child index: with the children "B" and "A",
        // entry "A" stands in row 0 but carries 1.
        entry->setData(Qt::UserRole, i);
        m_list->addItem(entry);
    }
}

void CDialogPresets::OnSelChange()
{
    QListWidgetItem* entry = m_list->currentItem();
    if (!entry || !entry->isSelected())
        return;
    m_ok->setEnabled(true);
    if (m_mode == static_cast<int>(PresetsMode::eSave))
        m_nameEdit->setText(entry->text());
}

void CDialogPresets::OnNameChange()
{
    if (m_mode == static_cast<int>(PresetsMode::eSave))
        m_ok->setEnabled(!m_nameEdit->text().isEmpty());
}

void CDialogPresets::OnOK()
{
    switch (static_cast<PresetsMode>(m_mode)) {
    case PresetsMode::eLoad: {
        TreeLock lock(m_tree);
        CTreeNode* item = presetAt(m_tree, m_list->currentItem());
        // Copied while the lock is held; empty when the preset has gone or was renamed since the
        // fill.
        m_result = item ? item->name().str() : std::string();
        break;
    }
    case PresetsMode::eSave:
        m_result = m_nameEdit->text().toStdString();
        break;
    case PresetsMode::eDelete:
        DeletePreset();
        // Returning skips accept(), so further presets can be deleted.
        return;
    default:
        break;
    }
    accept();
}

void CDialogPresets::DeletePreset()
{
    {
        TreeLock lock(m_tree);
        CTreeNode* item = presetAt(m_tree, m_list->currentItem());
        if (item)
            item->parent()->removeChild(item);
    }
    m_ok->setEnabled(false);
    // Removing a child shifts the indexes of those after it, so the entries must be rebuilt.
    FillList();
}
