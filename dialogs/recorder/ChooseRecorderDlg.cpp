/*
 * Lets the user pick a recorder from a flat list or a tree, or a track of the current split's
 * recorder. The two recorder choosers share the button rows and the step that disconnects hidden
 * splits, and are filled once, in the constructor. The track chooser stays live: outside remote
 * server mode Fill attaches an observer and requests the track list, the observer posts a window
 * message, and event hands it to Refill. Between calls it keeps names and ids, not node pointers.
 * The chosen values are stored just before accept, so they are to be read after an accepted
 * dialog.
 */
#include "dialogs/recorder/ChooseRecorderDlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/RecorderTreeCtrl.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/SplitFolders.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "protocol/SplitCommands.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Remote servers from this protocol version keep their own track list.
constexpr int32_t kRemoteServerTrackListVersion = 6;

QString trText(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

QPushButton* button(const char* german, QWidget* parent)
{
    return new QPushButton(trText(german), parent);
}

// "Trennen" with its warning, then OK and "Abbrechen", below the content.
// Both are enabled only while hidden connections exist.
void addButtons(QDialog* dlg, QVBoxLayout* layout, const HiddenConnections& hidden, QPushButton* disconnect,
                QLabel* warning, QPushButton* ok)
{
    auto* row = new QHBoxLayout;
    row->addWidget(disconnect);
    row->addWidget(warning, 1);
    layout->addLayout(row);
    disconnect->setEnabled(hidden.present);
    warning->setEnabled(hidden.present);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    QPushButton* cancel = button("Abbrechen", dlg);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    ok->setDefault(true);
    // OK is the default button but starts disabled, so Enter does nothing until a selection
    // enables it.
    ok->setEnabled(false);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

// "Trennen": the hidden splits are disconnected, and the button is done.
void disconnectHidden(const HiddenConnections& hidden, QPushButton* disconnect)
{
    // Calling an empty std::function throws, so a caller may leave the callback unset.
    if (hidden.disconnectInvisible)
        hidden.disconnectInvisible();
    disconnect->setEnabled(false);
}

} // namespace

// ---- CChooseRecorderDlg

CChooseRecorderDlg::CChooseRecorderDlg(CDataTree& tree, bool remoteServerOnly, const HiddenConnections& hidden,
                                       QWidget* parent)
    : QDialog(parent), m_hidden(hidden)
{
    setWindowTitle(trText("Rekorder auswaehlen"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list);
    m_withoutAudioCheck = new QCheckBox(trText("Ohne Audio"), this);
    // The box stays hidden here, so WithoutAudio() remains false unless the owner shows or checks
    // it through withoutAudioCheck().
    m_withoutAudioCheck->hide();
    layout->addWidget(m_withoutAudioCheck);
    m_disconnect = button("Trennen", this);
    m_warning = new QLabel(trText("Es gibt nicht sichtbare Verbindungen!"), this);
    m_ok = button("OK", this);
    addButtons(this, layout, m_hidden, m_disconnect, m_warning, m_ok);

    for (const ox::RecorderChoiceRow& row : ox::recorderChoices(tree, remoteServerOnly)) {
        auto* item = new QListWidgetItem(QString::fromStdString(row.name), m_list);
        // The list is sorted by name, so the row number says nothing about the recorder's place in
        // the tree; that index travels with the item and OnOK reads it back.
        item->setData(Qt::UserRole, row.index);
    }
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_ok->setEnabled(true); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { OnDisconnect(); });
}

// Reached from the OK button and from a double click. Without a selection the dialog stays open
// and the results keep their old values.
void CChooseRecorderDlg::OnOK()
{
    const QList<QListWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return;
    m_name = items.front()->text().toStdString();
    m_index = items.front()->data(Qt::UserRole).toInt();
    m_withoutAudio = m_withoutAudioCheck->isChecked();
    accept();
}

void CChooseRecorderDlg::OnDisconnect()
{
    disconnectHidden(m_hidden, m_disconnect);
    m_warning->setEnabled(false);
}

// ---- CChooseRecorderTreeDlg

CChooseRecorderTreeDlg::CChooseRecorderTreeDlg(CDataTree& tree, bool remoteServerOnly,
                                               const HiddenConnections& hidden, QWidget* parent)
    : QDialog(parent), m_hidden(hidden)
{
    setWindowTitle(trText("Rekorder auswaehlen"));
    auto* layout = new QVBoxLayout(this);
    m_tree = new CRecorderTreeCtrl(this);
    m_tree->SetTree(tree);
    layout->addWidget(m_tree);
    m_disconnect = button("Trennen", this);
    m_warning = new QLabel(trText("Es gibt nicht sichtbare Verbindungen!"), this);
    m_ok = button("OK", this);
    addButtons(this, layout, m_hidden, m_disconnect, m_warning, m_ok);
    m_tree->Setup(ox::RecorderTreeKind::eRecorders, remoteServerOnly, nullptr);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { OnOK(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { OnDisconnect(); });
}

void CChooseRecorderTreeDlg::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> items = m_tree->selectedItems();
    // A node with children is a folder, not a recorder. A childless folder would pass this test,
    // but OnOK asks the tree control again before it accepts.
    m_ok->setEnabled(!items.isEmpty() && items.front()->childCount() == 0);
}

void CChooseRecorderTreeDlg::OnOK()
{
    // A double click on a folder also lands here; without a selected recorder the dialog stays
    // open.
    if (!m_tree->GetSelectedRecorder())
        return;
    m_ok->setEnabled(true);
    m_name = m_tree->SelectedRecorder();
    accept();
}

void CChooseRecorderTreeDlg::OnDisconnect()
{
    // The warning stays.
    disconnectHidden(m_hidden, m_disconnect);
}

// ---- CChooseTrackDlg

CChooseTrackDlg::CChooseTrackDlg(CDataTree& tree, ISplitFolders& splits, bool remoteServerMode, QWidget* parent)
    : QDialog(parent), m_dataTree(tree), m_splits(splits), m_remoteServerMode(remoteServerMode)
{
    setWindowTitle(trText("Spur auswaehlen"));
    auto* layout = new QVBoxLayout(this);
    auto* kinds = new QHBoxLayout;
    // The order must match the values of ox::TrackFilter, because OnFilter and filterButton() turn
    // the button's index into the enum and back.
    const char* const filterTexts[] = {"Longplay", "S-Track", "Saved"};
    for (int i = 0; i < 3; ++i) {
        m_filters[i] = new QRadioButton(trText(filterTexts[i]), this);
        kinds->addWidget(m_filters[i]);
        connect(m_filters[i], &QRadioButton::clicked, this, [this] { OnFilter(); });
    }
    layout->addLayout(kinds);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list);
    m_monitorACheck = new QCheckBox(trText("Auf Monitor A aufschalten"), this);
    layout->addWidget(m_monitorACheck);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = button("OK", this);
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    QPushButton* cancel = button("Abbrechen", this);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!m_list->selectedItems().isEmpty()); });

    // Registered before Fill, which gives this handle to the observer as its target. Without a
    // poster the handle stays 0 and the destructor has nothing to unregister.
    if (ox::CQtWindowPoster* poster = ox::CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    // setChecked does not emit clicked, so OnFilter does not run here and the first Fill has to be
    // called explicitly.
    m_filters[0]->setChecked(true);
    m_ok->setEnabled(false);
    Fill();
}

CChooseTrackDlg::~CChooseTrackDlg()
{
    // The observer is a member and posts to this window's handle, so it leaves the tree before the
    // handle is given up and before the member is destroyed.
    Detach();
    if (ox::CQtWindowPoster* poster = ox::CQtWindowPoster::instance(); poster && m_handle)
        poster->unregisterWindow(m_handle);
}

void CChooseTrackDlg::Detach()
{
    if (!m_attached)
        return;
    TreeLock lock(m_dataTree);
    m_dataTree.removeInterface(&m_observer);
    m_attached = false;
}

// Returns null when Fill found no current recorder, or when the named entry is no longer in the
// list. The pointer is good only while the caller's lock is held.
CTreeNode* CChooseTrackDlg::RecorderEntry()
{
    if (m_entryName.empty())
        return nullptr;
    CTreeNode* list = ox::recorderList(m_dataTree);
    return list ? list->findChild(m_entryName.c_str()) : nullptr;
}

void CChooseTrackDlg::ShowRows()
{
    // Clearing the list also drops the selection, so Fill and Refill both disable OK.
    m_list->clear();
    for (const ox::TrackRow& row : m_rows.rows()) {
        auto* item = new QListWidgetItem(QString::fromStdString(row.text), m_list);
        item->setData(Qt::UserRole, row.id);
    }
}

void CChooseTrackDlg::Fill()
{
    {
        TreeLock lock(m_dataTree);
        CTreeNode* entry = m_splits.GetCurrentRecorderEntry(false);
        // The name is copied because the node pointer must not be used after the lock is released;
        // RecorderEntry finds the node again from it.
        m_entryName = entry ? entry->name().str() : std::string();
    }
    m_observer.setTarget(m_handle, kTrackListChanged, 0, 0);
    m_rows.clear();
    if (m_remoteServerMode) {
        TreeLock lock(m_dataTree);
        // A remote server's list is read once as it stands: no observer is attached and no command
        // is sent. Its items carry their id under "ID" instead of "TrackID".
        m_rows.addAll(findNodeByPath(m_splits.GetCurrentSplitNode(), "Zentrix/TrackList"), "ID");
        ShowRows();
    } else {
        TreeLock lock(m_dataTree);
        CTreeNode* tracks = RecorderEntry() ? RecorderEntry()->child("TrackList") : nullptr;
        if (tracks) {
            // Fill runs again at each filter click, so the observer is taken off first and is not
            // attached to the tree twice.
            if (m_attached)
                m_dataTree.removeInterface(&m_observer);
            m_dataTree.attachObserver(tracks, &m_observer, true, nullptr, "TabPanelRecTrack/filllist");
            m_attached = true;
            // The recorder is asked once per list node. A filter click on the same list just sorts
            // out the rows already in the tree, while a different list node leads to a new
            // request.
            if (tracks->id() != m_requestedList) {
                m_requestedList = tracks->id();
                if (CTreeNode* command = findNodeByPath(m_splits.GetCurrentSplitNode(), "Command"))
                    command->setIntNotify(moxial::eCmdTrackList);
            }
        }
        m_list->clear();
        // The waiting line lasts only until ShowRows clears the list below. Rows already in the
        // tree appear at once, and later ones arrive through Refill.
        m_list->addItem(trText("Bitte warten ..."));
        m_list->repaint();
        m_rows.addAll(tracks, "TrackID");
        ShowRows();
        m_list->repaint();
        m_dataTree.flushChanges();
    }
    m_ok->setEnabled(false);
}

// Runs when the observer reports a change. Unlike Fill it neither attaches the observer nor sends
// the command, so an answer cannot set off another request.
void CChooseTrackDlg::Refill()
{
    TreeLock lock(m_dataTree);
    if (m_remoteServerMode) {
        const CTreeNode* split = m_splits.GetCurrentSplitNode();
        if (ox::intAt(split, "Zentrix/Version") >= kRemoteServerTrackListVersion &&
            ox::intAt(split, "Zentrix/isInitialized") == 0)
            return;
    }
    m_ok->setEnabled(false);
    m_rows.clear();
    CTreeNode* entry = RecorderEntry();
    // A missing entry or list adds nothing, which leaves the chooser empty.
    m_rows.addAll(entry ? entry->child("TrackList") : nullptr, "TrackID");
    ShowRows();
}

bool CChooseTrackDlg::event(QEvent* event)
{
    if (event->type() == ox::CWindowMessageEvent::eventType()) {
        // Posted window messages end here whether or not the number is known; other events go on
        // to QDialog.
        if (static_cast<ox::CWindowMessageEvent*>(event)->message() == kTrackListChanged)
            Refill();
        return true;
    }
    return QDialog::event(event);
}

void CChooseTrackDlg::OnFilter()
{
    // The checked button's index is the filter value. The filter must be set before Fill, because
    // rows are chosen while they are added and cannot be refiltered afterwards.
    for (int i = 0; i < 3; ++i)
        if (m_filters[i]->isChecked())
            m_rows.setFilter(static_cast<ox::TrackFilter>(i));
    Fill();
}

void CChooseTrackDlg::OnOK()
{
    const QList<QListWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return;
    m_trackId = items.front()->data(Qt::UserRole).toInt();
    // This is the text as listed, so for S-Track and Saved the name comes without its first two
    // characters; the id is what identifies the track.
    m_name = items.front()->text().toStdString();
    m_monitorA = m_monitorACheck->isChecked();
    accept();
}
