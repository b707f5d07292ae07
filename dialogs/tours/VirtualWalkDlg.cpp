/*
 * Lets the user choose, create, edit and delete tours kept in the shared data tree. The list
 * dialog opens a modal sheet for one tour; step changes go straight into the tree while the sheet
 * is open, but the settings page is held back until OK. Cancel therefore has to undo: a new tour
 * is removed, an existing one is read back from an image taken before the sheet opened. The tree
 * lock is taken in short scopes that end before a message box or modal loop starts, and the lists
 * are refilled from the tree after an edit.
 */
#include "dialogs/tours/VirtualWalkDlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>
#include <utility>

#include "core/tree/SettingsSave.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/files/ResourceNameList.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "dialogs/tours/VirtualWalkData.h"
#include "platform/kernel/Mutex.h"
#include "core/tree/TreeValues.h"

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Upper end of the minutes box: 10000 minutes are 600000 seconds, well inside the int32_t that
// holds the stored interval.
constexpr int kMaxIntervalMinutes = 10000;

QString trText(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

// Fills a sorted list with the tours, each entry carrying its tour's index.
void fillTours(QListWidget* list, CDataTree& tree)
{
    // Clearing a list with a selection could otherwise run the dialogs' selection handlers in the
    // middle of the rebuild.
    const QSignalBlocker quiet(list);
    list->clear();
    std::vector<TourEntry> entries;
    {
        // Names and indices are copied under the lock; the widget work below then runs without
        // holding it.
        TreeLock lock(tree);
        entries = tourEntries(tree);
    }
    for (const TourEntry& e : entries) {
        auto* item = new QListWidgetItem(QString::fromStdString(e.name));
        // The lists sort by name, so a row is not a tour index. With tours "B" (0) and "A" (1),
        // "A" stands in row 0 but carries 1.
        item->setData(Qt::UserRole, e.index);
        list->addItem(item);
    }
}

bool askDelete()
{
    return showMessage(Translate("Soll der gewaehlte Eintrag wirklich geloescht werden?"), Translate("Loeschen"),
                       MsgButtons::eYesNo, MsgIcon::eQuestion) == MsgAnswer::eYes;
}

// Passing a null tour through as null lets SetupList run from the sheet's constructor, before Run
// has set m_tour.
CTreeNode* commandList(CTreeNode* tour)
{
    return tour ? tour->child("CommandList") : nullptr;
}

struct StepColumnHead {
    const char* header;
    int width;
};
// The order must match StepColumn, because SetupList casts the column number to that enum and
// OnClickList compares clicked columns with it. The headers are translation keys and go through
// trText when they are set.
const StepColumnHead kStepColumns[] = {
    {"Rekorder Name", 111}, {"Kamera", 110}, {"Zeit", 60}, {"Qualitaet", 60}, {"Kamerastellung", 110},
};

} // namespace

// ---- Choose dialog

CDialogChooseVirtualWalk::CDialogChooseVirtualWalk(CDataTree& tree, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget(this)), m_ok(new QPushButton(trText("OK"), this))
{
    setWindowTitle(trText("Virtueller Rundgang"));
    m_list->setSortingEnabled(true);
    auto* cancel = new QPushButton(trText("Abbrechen"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    m_ok->setEnabled(false);
    m_ok->setDefault(true);
    fillTours(m_list, tree);
    // Connected after the list is filled; OK stays disabled until the user selects an entry.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_ok->setEnabled(true); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Reached from the OK button and from a double click. Name and index are copied out before
// accept(), so the caller can read them once the dialog has closed; without a current entry the
// dialog stays open.
void CDialogChooseVirtualWalk::OnOK()
{
    const QListWidgetItem* entry = m_list->currentItem();
    if (!entry)
        return;
    m_name = entry->text().toStdString();
    m_index = entry->data(Qt::UserRole).toInt();
    accept();
}

// ---- Tour sheet

CVirtualWalkSheet::CVirtualWalkSheet(CDataTree& tree, const std::string& title, StepEditor stepEditor,
                                     QWidget* parent)
    : QDialog(parent)
    , m_tree(tree)
    , m_stepEditor(std::move(stepEditor))
    , m_tabs(new QTabWidget(this))
    , m_name(new QLineEdit)
    , m_mirror(new QCheckBox(trText("Mitschnitt")))
    , m_interval(new QSpinBox)
    , m_steps(new QTreeWidget)
    , m_newStep(new QPushButton(trText("Neu")))
    , m_editStep(new QPushButton(trText("Bearbeiten")))
    , m_deleteStep(new QPushButton(trText("Loeschen")))
    , m_ok(new QPushButton(trText("OK"), this))
    , m_cancel(new QPushButton(trText("Abbrechen"), this))
{
    setWindowTitle(QString::fromStdString(title));

    auto* settings = new QWidget;
    auto* form = new QFormLayout(settings);
    form->addRow(trText("Name des Rundgangs:"), m_name);
    form->addRow(m_mirror);
    m_interval->setRange(0, kMaxIntervalMinutes);
    m_interval->setAlignment(Qt::AlignRight);
    form->addRow(trText("Wiederholungsintervall in Minuten:"), m_interval);
    m_tabs->addTab(settings, trText("Einstellungen"));

    auto* steps = new QWidget;
    auto* stepsLayout = new QVBoxLayout(steps);
    stepsLayout->addWidget(m_steps);
    auto* stepButtons = new QHBoxLayout;
    stepButtons->addWidget(m_newStep);
    stepButtons->addWidget(m_editStep);
    stepButtons->addWidget(m_deleteStep);
    stepButtons->addStretch(1);
    stepsLayout->addLayout(stepButtons);
    m_tabs->addTab(steps, trText("Kommandoliste"));

    // No Apply: OK and Cancel stand at the right end, where Cancel and Apply
    // would be.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_ok);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    m_ok->setDefault(true);

    // m_tour is still null here, so this call sets up the columns, leaves the list empty and
    // disables Edit and Delete.
    SetupList();
    connect(m_steps, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int column) { OnClickList(m_steps->indexOfTopLevelItem(item), column); });
    connect(m_steps, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateStepButtons(); });
    connect(m_newStep, &QPushButton::clicked, this, [this] { OnNewStep(); });
    connect(m_editStep, &QPushButton::clicked, this, [this] { EditStep(StepEditorPage::eCamera); });
    connect(m_deleteStep, &QPushButton::clicked, this, [this] { OnDeleteStep(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Prepares the tour, runs the modal loop and then keeps or undoes the changes. The first lock
// scope ends before LoadSettings, SetupList and exec(), since the loading code and the button
// handlers take the lock themselves.
void CVirtualWalkSheet::Run(CTreeNode* tour)
{
    const bool isNew = tour == nullptr;
    // Filled for an existing tour only; a new one needs no image, as Cancel removes it whole.
    std::vector<uint8_t> image;
    {
        TreeLock lock(m_tree);
        if (isNew)
            tour = createNewTour(m_tree, Translate("Neuer Rundgang %d"));
        else
            m_tree.writeImage(image, tour); // the tour's own item, nothing beside it
    }
    if (!tour)
        return;
    m_tour = tour;
    LoadSettings();
    SetupList();
    m_tabs->setCurrentIndex(0);
    // The zero timer is served by the event loop inside exec(), after the sheet has become
    // visible, so the callback can work the open sheet's widgets.
    if (onShown)
        QTimer::singleShot(0, this, [this] { onShown(*this); });
    const bool ok = exec() == QDialog::Accepted;

    TreeLock lock(m_tree);
    // On OK the tree already holds everything: the steps since they were edited, the settings
    // since StoreSettings. What remains is to ask for the save.
    if (ok) {
        RequestSettingsSave();
    } else if (isNew) {
        if (CTreeNode* list = virtualWalkList(m_tree))
            list->removeChild(tour);
    } else {
        // Step edits and deletions changed this node directly, so the image is read back into the
        // same node to restore what the user saw on opening.
        tour->clearLists(nullptr);
        if (!image.empty())
            m_tree.readImage(image.data(), image.size(), tour, true, nullptr);
    }
    // The pointer is valid for one run only; a removed new tour must not stay reachable through
    // it.
    m_tour = nullptr;
}

void CVirtualWalkSheet::LoadSettings()
{
    TreeLock lock(m_tree);
    m_name->setText(QString::fromUtf8(m_tour->name().c_str()));
    const CTreeNode* wait = m_tour->child("WaitTime");
    const CTreeNode* mirror = m_tour->child("AutoMirror");
    // The exact seconds are kept beside the rounded display. With 90 stored, the box shows whole
    // minutes, and if that number is left alone StoreSettings writes 90 again, not 60 or 120.
    m_storedWaitTime = ox::intOf(wait, 0);
    m_interval->setValue(waitTimeMinutes(m_storedWaitTime));
    m_mirror->setChecked(ox::intOf(mirror) != 0);
}

// Checks the interval first, then the name, and writes only when both pass, so a refused entry
// leaves the tour as it was. Returns true after writing; false keeps the sheet open with the focus
// on the field to correct.
bool CVirtualWalkSheet::StoreSettings()
{
    if (!CheckIntegerInput(m_interval->cleanText().toStdString())) {
        m_tabs->setCurrentIndex(0);
        m_interval->setValue(0);
        m_interval->selectAll();
        m_interval->setFocus();
        return false;
    }
    const std::string name = trimmedTourName(m_name->text().toStdString());
    bool taken = false;
    {
        // One lock covers both the name check and the writes, so no other lock holder can take the
        // name in between.
        TreeLock lock(m_tree);
        // The tour itself is left out of the comparison, so an unchanged name passes.
        taken = !name.empty() && tourNameTaken(m_tree, m_tour, name);
        if (!name.empty() && !taken) {
            m_tour->setName(CRefString(name.c_str()));
            // Values are written only to children that exist; a tour without AutoMirror or
            // WaitTime does not gain one here.
            if (CTreeNode* mirror = m_tour->child("AutoMirror"))
                mirror->setInt(m_mirror->isChecked() ? 1 : 0);
            if (CTreeNode* wait = m_tour->child("WaitTime"))
                wait->setInt(storedWaitTime(m_storedWaitTime, m_interval->value()));
            return true;
        }
    }
    // Shown after the lock is released, as the box waits for the user. An empty name gets no
    // message, just the focus on the name field.
    if (taken)
        showMessage(Translate("Der Name ist bereits vorhanden."), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
    // The sheet stays on its settings page, so nothing typed is lost.
    m_tabs->setCurrentIndex(0);
    m_name->setFocus();
    return false;
}

void CVirtualWalkSheet::OnOK()
{
    if (StoreSettings())
        accept();
}

// Rebuilds the step list from the tree, one row per child of the command list in the same order.
// The list is not sorted, so a row number is also the step's index, which EditStep and
// OnDeleteStep rely on.
void CVirtualWalkSheet::SetupList()
{
    // A fresh QTreeWidget has one column, so the headers and widths are set on the first call and
    // skipped on later ones.
    if (m_steps->columnCount() != static_cast<int>(std::size(kStepColumns))) {
        QStringList headers;
        for (const StepColumnHead& c : kStepColumns)
            headers << trText(c.header);
        m_steps->setHeaderLabels(headers);
        for (int i = 0; i < static_cast<int>(std::size(kStepColumns)); ++i)
            m_steps->setColumnWidth(i, kStepColumns[i].width);
        int widths = 0;
        for (const StepColumnHead& c : kStepColumns)
            widths += c.width;
        // Wide enough for all columns at their initial widths: 111 + 110 + 60 + 60 + 110 = 451
        // pixels plus the frame on both sides.
        m_steps->setMinimumWidth(widths + m_steps->frameWidth() * 2);
        m_steps->setRootIsDecorated(false);
        m_steps->setAllColumnsShowFocus(true);
        m_steps->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    // With signals blocked, the lost selection is not reported; that is why the buttons are
    // updated by hand at the end.
    const QSignalBlocker quiet(m_steps);
    m_steps->clear();
    {
        TreeLock lock(m_tree);
        const CTreeNode* steps = commandList(m_tour);
        for (int i = 0; steps && i < steps->childCount(); ++i) {
            auto* row = new QTreeWidgetItem(m_steps);
            for (int c = 0; c < static_cast<int>(std::size(kStepColumns)); ++c)
                row->setText(c, QString::fromUtf8(stepCellText(m_tree, steps->childAt(i), static_cast<StepColumn>(c),
                                                               Translate("Rekorder nicht gefunden"))
                                                      .c_str()));
        }
    }
    // Row numbers may now mean other steps, so the next click must count as a first one.
    m_lastRow = -1;
    UpdateStepButtons();
}

// New depends on the step editor alone, Edit on the editor and a selection, Delete on a selection
// alone.
void CVirtualWalkSheet::UpdateStepButtons()
{
    const bool selected = !m_steps->selectedItems().isEmpty();
    m_newStep->setEnabled(static_cast<bool>(m_stepEditor));
    m_editStep->setEnabled(selected && m_stepEditor);
    m_deleteStep->setEnabled(selected);
}

// A first click on a row just remembers it; another click on the same row opens the editor.
// Clicking row 2 twice opens the camera page from columns 0 and 1, and the settings page from
// column 2 on.
void CVirtualWalkSheet::OnClickList(int row, int column)
{
    if (row < 0)
        return;
    if (row == m_lastRow)
        EditStep(column <= static_cast<int>(StepColumn::eCamera) ? StepEditorPage::eCamera
                                                                 : StepEditorPage::eSettings);
    // Set after EditStep, whose SetupList call has put m_lastRow back to -1.
    m_lastRow = row;
    UpdateStepButtons();
}

void CVirtualWalkSheet::EditStep(StepEditorPage page)
{
    QTreeWidgetItem* current = m_steps->currentItem();
    // After a rebuild there may be no current item; the last clicked row then stands in, and -1
    // ends the call.
    const int row = current ? m_steps->indexOfTopLevelItem(current) : m_lastRow;
    if (row < 0 || !m_stepEditor)
        return;
    m_stepEditor(this, m_tour, row, page, Translate("Virtuellen Rundgang bearbeiten"));
    SetupList();
    m_steps->setFocus();
}

void CVirtualWalkSheet::OnNewStep()
{
    // The editor's result is not needed: the list is refilled from the tree, which shows the new
    // step if one was stored.
    if (m_stepEditor)
        m_stepEditor(this, m_tour, -1, StepEditorPage::eCamera, Translate("Auszuwaehlende Kamera"));
    SetupList();
}

void CVirtualWalkSheet::OnDeleteStep()
{
    QTreeWidgetItem* current = m_steps->currentItem();
    // A current item can be unselected, so both are required; -1 means there is nothing to delete.
    const int row = current && current->isSelected() ? m_steps->indexOfTopLevelItem(current) : -1;
    // The question is asked before the lock is taken, so the tree is not held while the user
    // decides.
    if (row >= 0 && askDelete()) {
        TreeLock lock(m_tree);
        if (CTreeNode* steps = commandList(m_tour))
            steps->removeChildAt(row);
    }
    SetupList();
}

// ---- Tour list dialog

CDialogVirtualWalkList::CDialogVirtualWalkList(CDataTree& tree, StepEditor stepEditor, QWidget* parent)
    : QDialog(parent)
    , m_tree(tree)
    , m_stepEditor(std::move(stepEditor))
    , m_list(new QListWidget(this))
    , m_new(new QPushButton(trText("Neu"), this))
    , m_edit(new QPushButton(trText("Bearbeiten"), this))
    , m_delete(new QPushButton(trText("Loeschen"), this))
    , m_close(new QPushButton(trText("Beenden"), this))
{
    setWindowTitle(trText("Virtueller Rundgang"));
    m_list->setSortingEnabled(true);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(trText("Rundgang:"), this));
    left->addWidget(m_list);
    layout->addLayout(left, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_new, m_edit, m_delete})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    FillList();

    // This handler only enables the two buttons; FillList is what disables them again.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const bool selected = m_list->currentItem() && m_list->currentItem()->isSelected();
        if (selected) {
            m_edit->setEnabled(true);
            m_delete->setEnabled(true);
        }
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    connect(m_new, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

void CDialogVirtualWalkList::FillList()
{
    fillTours(m_list, m_tree);
    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
}

// Runs a fresh sheet on the stack. Afterwards names and indices may have changed, even the set of
// tours, so the list is refilled whatever the outcome.
void CDialogVirtualWalkList::RunSheet(CTreeNode* tour, const char* title)
{
    CVirtualWalkSheet sheet(m_tree, Translate(title), m_stepEditor, this);
    sheet.onShown = onSheetShown;
    sheet.Run(tour);
    FillList();
}

void CDialogVirtualWalkList::OnNew()
{
    RunSheet(nullptr, "Neuen Virtuellen Rundgang erstellen");
}

// Finds the tour again by its name, since the tree may have changed after the list was filled. If
// the tour is gone, the list is refreshed instead of opening a sheet; passing null on would create
// a new tour.
void CDialogVirtualWalkList::OnEdit()
{
    const QListWidgetItem* entry = m_list->currentItem();
    if (!entry)
        return;
    CTreeNode* tour = nullptr;
    {
        TreeLock lock(m_tree);
        tour = findTour(m_tree, entry->text().toStdString());
    }
    if (tour)
        RunSheet(tour, "Virtuellen Rundgang bearbeiten");
    else
        FillList();
}

void CDialogVirtualWalkList::OnDelete()
{
    const QListWidgetItem* entry = m_list->currentItem();
    if (entry && askDelete()) {
        TreeLock lock(m_tree);
        CTreeNode* list = virtualWalkList(m_tree);
        CTreeNode* tour = list ? list->childAt(entry->data(Qt::UserRole).toInt()) : nullptr;
        // The stored index may be out of date. If it now leads to a tour with another name,
        // nothing is removed and the refill below shows the current state.
        if (tour && QString::fromUtf8(tour->name().c_str()) == entry->text())
            list->removeChild(tour);
    }
    FillList();
}
