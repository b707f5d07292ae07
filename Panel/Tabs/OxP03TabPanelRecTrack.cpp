/*
 * Lists the tracks of the current split's recorder, one kind at a time, and opens the chosen one.
 * Refresh reads the split's state, sets the mode flags and calls FillList, which takes the tracks
 * from the recorder entry or from the split itself and can attach an observer. Changes in the
 * observed track list come back as window messages through event to OnTreeChanged, which lists the
 * tracks again. OnInit has to register the window before the first fill, because the observer is
 * pointed at that handle.
 */
#include "Panel/Tabs/OxP03TabPanelRecTrack.h"

#include <QListWidget>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr int kOpenImages = 0;
constexpr int kToggleImages = 4;
// The index is the kind: it is compared with a track's Sort value and is also the button's place
// in the group.
constexpr const char* kKindNames[3] = {"Longplay", "Sicherung", "Gesichert"};

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

} // namespace

// An empty result means the track is not listed. Kind 0 keeps the whole name; kinds 1 and 2 drop
// the first two bytes, so "S Gate" with sort 1 gives "Gate" for kind 1 and nothing for kind 0. The
// min keeps substr from throwing on a one-byte name; in kinds 1 and 2 names of one or two bytes
// end up empty and are left out.
std::string TrackRowText(const std::string& name, int sort, int kind)
{
    if (name.empty() || sort != kind || kind < 0 || kind > 2)
        return {};
    return kind == 0 ? name : name.substr(std::min<size_t>(2, name.size()));
}

COxP03TabPanel_RecTrack::COxP03TabPanel_RecTrack(IOxPPanelHost& host) : m_host(host) {}

COxP03TabPanel_RecTrack::~COxP03TabPanel_RecTrack()
{
    // The observer goes first, so that no change is sent to a handle already given back.
    detachObserver();
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

bool COxP03TabPanel_RecTrack::OnInit()
{
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_list.setParent(this);
    // The list ends 2 pixels above the page's bottom edge.
    m_list.setGeometry(8, 3, 293, 90);
    m_list.SetDefaultFont();
    m_list.setObjectName(QStringLiteral("recorder track list"));
    m_list.rightClickHook = this;
    m_list.show();
    QObject::connect(&m_list, &QListWidget::itemSelectionChanged, this, [this] { onSelectionChanged(); });
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
    bool ok =
        CreateServerButton(m_open, this, QPoint(kOpenButtonX, kButtonY), kOpenId, this, kOpenImages, false, "Oeffnen");
    m_open.setObjectName(QStringLiteral("open recorder track"));
    for (int k = 0; ok && k < 3; ++k) {
        const int y = 5 + 20 * k;
        ok = CreateStaticLabel(m_labels[static_cast<size_t>(k)], tr8(kKindNames[k]), QRect(330, y, 50, 13), this);
        COxPButton& b = KindButton(k);
        ok = ok && CreateServerButton(b, this, QPoint(310, y), kFirstKindId + k, this, kToggleImages, true,
                                      kKindNames[k]);
        b.setObjectName(QString::fromLatin1(kKindNames[k]));
        m_kindGroup.Add(&b);
    }
    if (ok)
        m_kindGroup.SelectOnly(&KindButton(0));
    m_kind = 0;
    return ok;
}

void COxP03TabPanel_RecTrack::RetranslateTexts()
{
    m_open.SetToolTip(tr8("Oeffnen"), true);
    for (int k = 0; k < 3; ++k) {
        KindButton(k).SetToolTip(tr8(kKindNames[k]), true);
        m_labels[static_cast<size_t>(k)].SetText(tr8(kKindNames[k]));
    }
}

void COxP03TabPanel_RecTrack::Refresh(int)
{
    // Without its tab the page lists nothing and asks the recorder nothing.
    if (!ownTabEnabled()) {
        detachObserver();
        m_list.clear();
        EnableButton(m_open, false);
        return;
    }
    int state;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        state = intAt(split, "State");
        // Up to version 5 the tracks come from the split's own list. From version 6 on this flag
        // is off and the recorder entry's list is used, while m_zentrixServer is true for both.
        if (state == kSplitStateZentrix)
            m_zentrixMode = intAt(split, "Zentrix/Version") <= 5;
    }
    if (state == kSplitStateZentrix) {
        m_zentrixServer = true;
        FillList();
    } else if (state == kSplitStateRecorder) {
        m_zentrixMode = false;
        m_zentrixServer = false;
        FillList();
    }
}

void COxP03TabPanel_RecTrack::AddTrack(const std::string& name, int32_t id, int sort)
{
    const std::string text = TrackRowText(name, sort, m_kind);
    if (text.empty())
        return;
    const int row = m_list.InsertSorted(QString::fromStdString(text));
    if (QListWidgetItem* item = m_list.item(row))
        item->setData(Qt::UserRole, id);
}

// The caller holds the tree lock; a null list adds nothing. The id key depends on the source:
// TrackID in a recorder entry, ID in the split's own Zentrix list.
void COxP03TabPanel_RecTrack::addAll(CTreeNode* trackList, const char* idKey)
{
    for (int i = 0; trackList && i < trackList->childCount(); ++i) {
        CTreeNode* t = trackList->childAt(i);
        AddTrack(textAt(t, "Name"), intAt(t, idKey), intAt(t, "Sort"));
    }
}

// Detaches first, so there is one attachment at most, and a null list leaves none. FillList calls
// this while it already holds the tree lock, so that lock has to be re-entrant.
void COxP03TabPanel_RecTrack::attachObserver(CTreeNode* trackList, const char* description)
{
    detachObserver();
    if (!trackList)
        return;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    tree.attachObserver(trackList, &m_observer, true, nullptr, description);
    m_observerAttached = true;
}

void COxP03TabPanel_RecTrack::detachObserver()
{
    if (!m_observerAttached)
        return;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    tree.removeInterface(&m_observer);
    m_observerAttached = false;
}

CTreeNode* COxP03TabPanel_RecTrack::recorderEntry() const
{
    return m_recorderName.empty() ? nullptr : findRecorderEntry(CDataTree::instance(), m_recorderName.c_str());
}

void COxP03TabPanel_RecTrack::FillList()
{
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* entry = m_host.GetCurrentRecorderEntry();
        m_recorderName = entry ? textAt(entry, "Name") : std::string();
    }
    m_observer.setTarget(m_handle, kMsgTreeChanged, 0, 0);
    // A monitor choice does not outlast a refill; OpenSelected then goes by m_zentrixServer again.
    m_monitorA = 0;
    if (m_zentrixMode) {
        m_list.clear();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        const int version = intAt(split, "Zentrix/Version");
        CTreeNode* entry = recorderEntry();
        if (version > 5 && entry) {
            if (version < 6 || intAt(split, "Zentrix/isInitialized")) {
                addAll(entry->findChild("TrackList"), "TrackID");
            } else {
                m_list.addItem(tr8("Die Geraetedaten werden ermittelt."));
                m_list.addItem(tr8("Bitte warten ..."));
                attachObserver(entry->findChild("TrackList"), "CChooseTrackDlg/oninit");
                tree.flushChanges();
            }
        } else {
            addAll(nodeAt(split, "Zentrix/TrackList"), "ID");
        }
    } else {
        // Without a recorder entry the list stays empty.
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* entry = recorderEntry();
        CTreeNode* trackList = entry ? entry->findChild("TrackList") : nullptr;
        const int64_t now = NowMs();
        // Attached before the request below, so that the answer finds the observer in place.
        attachObserver(trackList, "TabPanelRecTrack/filllist");
        // The recorder is asked once while its name stays the same; a refill for another kind only
        // rereads the tree. Only the last name is remembered: fills for A, A, B, A ask at the
        // first, third and fourth.
        if (trackList && (!m_asked || m_askedRecorder != m_recorderName)) {
            m_asked = true;
            m_askedRecorder = m_recorderName;
            m_requestTime = now;
            if (CTreeNode* command = nodeAt(m_host.GetCurrentSplitNode(), "Command")) {
                command->setInt(moxial::eCmdTrackList);
                command->notifyChanged();
            }
        }
        m_list.clear();
        // Visible only while the tracks are read: repaint draws at once, and the clear after it
        // keeps the text from standing among the tracks.
        m_list.addItem(tr8("Bitte warten ..."));
        m_list.repaint();
        m_list.clear();
        addAll(trackList, "TrackID");
        m_list.repaint();
        tree.flushChanges();
    }
    EnableButton(m_open, false);
}

void COxP03TabPanel_RecTrack::OnTreeChanged()
{
    CDataTree& tree = CDataTree::instance();
    if (m_zentrixMode) {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (intAt(split, "Zentrix/Version") >= 6 && intAt(split, "Zentrix/isInitialized") == 0)
            return;
    }
    // Qt can have a current row without a selection, so both are saved. The selection returns by
    // row number: row 4 in a list that shrank to 4 rows is out of range and stays unselected.
    const int row = m_list.currentRow();
    const bool selected = !m_list.selectedItems().isEmpty();
    m_list.clear();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* entry = recorderEntry();
        addAll(entry ? entry->findChild("TrackList") : nullptr, "TrackID");
    }
    if (selected && row >= 0 && row < m_list.count())
        m_list.setCurrentRow(row);
}

void COxP03TabPanel_RecTrack::onSelectionChanged()
{
    if (m_list.selectedItems().isEmpty()) {
        EnableButton(m_open, false);
        m_redirectionAllowed = false;
        return;
    }
    EnableButton(m_open, true);
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* entry = m_host.GetCurrentRecorderEntry();
    m_recorderName = entry ? textAt(entry, "Name") : std::string();
    m_redirectionAllowed = intAt(entry, "AllowRedirection") != 0 && !m_zentrixMode;
}

void COxP03TabPanel_RecTrack::OnListRightClick(Qt::MouseButtons, Qt::KeyboardModifiers, int screenX, int screenY)
{
    // popup returns at once, so the menu has to live in a member; assigning a new one deletes the
    // one before.
    m_menu = std::make_unique<QMenu>(this);
    QAction* a = m_menu->addAction(tr8("Monitor A aufschalten"));
    a->setData(kMonitorACommand);
    a->setEnabled(m_redirectionAllowed);
    QObject::connect(a, &QAction::triggered, this, [this] { ChooseMonitorA(); });
    m_menu->popup(QPoint(screenX, screenY));
}

void COxP03TabPanel_RecTrack::OpenSelected()
{
    const QList<QListWidgetItem*> chosen = m_list.selectedItems();
    if (chosen.isEmpty() || !ownTabEnabled())
        return;
    const int32_t id = chosen.front()->data(Qt::UserRole).toInt();
    if (m_zentrixMode) {
        CDataTree& tree = CDataTree::instance();
        bool open = false;
        {
            oxp::ScopedLock<CDataTree> lock(tree);
            CTreeNode* split = m_host.GetCurrentSplitNode();
            if (intAt(split, "Zentrix/Version") > 5) {
                open = true;
            } else {
                // Version 5 or lower is opened by writing the mode and the track id into the split
                // and flushing, without a call to the host.
                if (CTreeNode* n = nodeAt(split, "Mode"))
                    n->setIntNotify(kSplitModePlayback);
                if (CTreeNode* n = nodeAt(split, "Connection/TrackID"))
                    n->setInt(id);
                tree.flushChanges();
            }
        }
        if (open && id >= 0)
            m_host.OpenTrackById(id, true);
    } else {
        // With a monitor chosen the flag is true; otherwise it follows the split: false for a
        // plain recorder, true for a Zentrix of version 6.
        m_host.OpenTrackById(id, m_monitorA ? true : m_zentrixServer);
    }
    // After opening, the list no longer follows the tree until a later fill attaches again.
    detachObserver();
    refreshMainPanel();
}

void COxP03TabPanel_RecTrack::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOpenId)
        OpenSelected();
}

// Keeps the kind buttons exclusive and refills only when the kind has changed. With the tab
// disabled the new kind is still stored, and the next fill uses it.
void COxP03TabPanel_RecTrack::OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage&)
{
    if (ctrlId < kFirstKindId || ctrlId > kFirstKindId + 2)
        return;
    m_kindGroup.SelectOnly(static_cast<COxPButton*>(control));
    const int kind = m_kindGroup.IndexOfChecked();
    if (kind != m_kind) {
        m_kind = kind;
        if (ownTabEnabled())
            FillList();
    }
}

bool COxP03TabPanel_RecTrack::event(QEvent* event)
{
    // Window messages of any number are consumed here, though only kMsgTreeChanged has an effect;
    // other events go to the base page.
    if (event->type() == CWindowMessageEvent::eventType()) {
        if (static_cast<CWindowMessageEvent*>(event)->message() == kMsgTreeChanged)
            OnTreeChanged();
        return true;
    }
    return COxP03TabPage::event(event);
}

} // namespace ox
