/*
 * Requests the event list of a split, shows it and moves playback to a chosen event.
 * Request_GetIdxList attaches observers and writes the list command to the tree. Their changes
 * come back as window messages to event(), which calls FillEventList for a list or CheckEscape for
 * a key. Each split has its own SplitList with a pending mark, so requests can run for several
 * splits while the one list widget shows the split in m_shown. One keyboard observer is shared by
 * the pending splits and is removed with the last of them.
 */
#include "Panel/Tabs/OxP03TabPanelIdxSearch.h"

#include <QListWidget>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Panel/Host/OxP03PanelHost.h"
#include "protocol/SplitCommands.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/text/EventTypeName.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"

namespace ox {

namespace {

// Each value is the first of four consecutive pictures, so the three buttons use 16 to 19, 24 to
// 27 and 20 to 23.
constexpr int kPrevImages = 16;
constexpr int kListImages = 24;
constexpr int kNextImages = 20;
constexpr int kFlagCancel = 11;
constexpr int kFlagStop = 5;
constexpr int32_t kEscape = 27;

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

} // namespace

// Text "Tor", camera 3 and event 17 give the time and date, then "<Tor>", "3", "17" and the name
// of the event type.
std::string IndexEventRow(const IndexEvent& e)
{
    // Any 64-bit value may come from the recorder: shown within 1601 to 9999.
    constexpr int64_t kLast9999 = 253402300799999LL + CTimeStamp::kUnixEpochMs;
    const CTimeStamp stamp(std::clamp<int64_t>(e.timeMs, 0, kLast9999));
    const std::string type = EventTypeName(e.type);
    const std::string time = stamp.formatTime(false).c_str();
    const std::string date = stamp.formatDate(0).c_str();
    std::string row = time + " " + date + "   <" + e.text + ">  ";
    // Large enough for the extremes: 11 characters for the smallest camera number, 10 for the
    // largest event number, four spaces and the terminator make 26.
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%d  %u  ", e.camera, e.event);
    return row + numbers + type;
}

// Takes the first match in list order and does not sort. Pictures 10, 20, 30 with position 15 give
// row 1; position 31 gives -1, which drawShown treats as no selection.
int FirstEventAtOrAfter(const std::vector<IndexEvent>& events, int32_t trackPos)
{
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].picture >= trackPos)
            return static_cast<int>(i);
    return -1;
}

COxP03TabPanel_IdxSearch::COxP03TabPanel_IdxSearch(IOxPPanelHost& host) : m_host(host) {}

// The observers send to m_handle, so they are detached before the handle is unregistered.
COxP03TabPanel_IdxSearch::~COxP03TabPanel_IdxSearch()
{
    detachObservers();
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

bool COxP03TabPanel_IdxSearch::OnInit()
{
    // The handle has to be registered before the setTarget calls below, which store it in the
    // observers.
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_list.setParent(this);
    m_list.setGeometry(10, 5, 470, 85);
    m_list.SetDefaultFont();
    m_list.setFrameShape(QFrame::Box);
    m_list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list.setObjectName(QStringLiteral("index list"));
    m_list.setToolTip(tr8("Liste der verfuegbaren Indizes"));
    m_list.show();
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { GotoSelectedEvent(); });
    bool ok = CreateServerButton(m_prev, this, QPoint(485, 63), kPrevId, this, kPrevImages, false, "Letzter Index");
    m_prev.setObjectName(QStringLiteral("ID_BUTTON_PREV"));
    ok = ok && CreateServerButton(m_listButton, this, QPoint(537, 63), kListButtonId, this, kListImages, true,
                                  "Liste anfordern");
    m_listButton.setObjectName(QStringLiteral("ID_BUTTON_LIST"));
    ok = ok && CreateServerButton(m_next, this, QPoint(578, 63), kNextId, this, kNextImages, false,
                                  "Naechster Index");
    m_next.setObjectName(QStringLiteral("ID_BUTTON_NEXT"));
    for (size_t i = 0; i < m_splits.size(); ++i) {
        m_splits[i].pending = false;
        // The split's number travels as lParam and tells FillEventList which split's list has
        // changed.
        m_splits[i].observer.setTarget(m_handle, kMsgTreeChanged, kFromEventList, static_cast<int64_t>(i));
    }
    m_keyObserver.setTarget(m_handle, kMsgTreeChanged, kFromKeyboard, 0);
    UpdateTexts();
    return ok;
}

void COxP03TabPanel_IdxSearch::UpdateTexts()
{
    // Kept as a member because GotoSelectedEvent compares the selected row with this text.
    m_cancelled = tr8("Abgebrochen ...");
    m_idleTip = tr8("Liste anfordern");
    m_busyTip = tr8("Liste anfordern abbrechen (Esc)!");
    m_prev.SetToolTip(tr8("Letzter Index"), true);
    m_listButton.SetToolTip(IsBusy(m_shown) ? m_busyTip : m_idleTip, true);
    m_next.SetToolTip(tr8("Naechster Index"), true);
    m_list.setToolTip(tr8("Liste der verfuegbaren Indizes"));
}

int COxP03TabPanel_IdxSearch::currentSplit() const
{
    const int split = m_host.GetCurrentIndex();
    return split >= 0 && split < kSplitCount ? split : -1;
}

COxP03TabPanel_IdxSearch::SplitList* COxP03TabPanel_IdxSearch::listOf(int split)
{
    return split >= 0 && split < kSplitCount ? &m_splits[static_cast<size_t>(split)] : nullptr;
}

const COxP03TabPanel_IdxSearch::SplitList* COxP03TabPanel_IdxSearch::listOf(int split) const
{
    return split >= 0 && split < kSplitCount ? &m_splits[static_cast<size_t>(split)] : nullptr;
}

bool COxP03TabPanel_IdxSearch::IsPending() const
{
    return std::any_of(m_splits.begin(), m_splits.end(), [](const SplitList& l) { return l.pending; });
}

bool COxP03TabPanel_IdxSearch::IsBusy(int split) const
{
    const SplitList* l = listOf(split);
    return l && l->pending;
}

// Returns a reference, so the case without a shown split needs a static empty list that outlives
// the call. The reference follows the shown split's list, which a new request or a cancel empties.
const std::vector<int64_t>& COxP03TabPanel_IdxSearch::EventTimes() const
{
    static const std::vector<int64_t> kNone;
    const SplitList* l = listOf(m_shown);
    return l ? l->times : kNone;
}

void COxP03TabPanel_IdxSearch::OnDeactivate()
{
    // The page is left on the split it shows; a hide for another split that
    // became current keeps the request.
    if (m_shown >= 0 && m_shown == currentSplit())
        cancel(m_shown);
}

void COxP03TabPanel_IdxSearch::OnActivate()
{
    showSplit(currentSplit());
}

void COxP03TabPanel_IdxSearch::Refresh(int)
{
    showSplit(currentSplit());
}

void COxP03TabPanel_IdxSearch::listButtonIdle()
{
    m_listButton.SetCheck(false, true);
    m_listButton.SetToolTip(m_idleTip, true);
}

// Switches the widget to another split's list. The selected row of the old list is saved first,
// because drawShown clears the widget and would lose it. Asking for the split already shown does
// nothing, so a caller that changed its data must call drawShown itself.
void COxP03TabPanel_IdxSearch::showSplit(int split)
{
    if (split == m_shown)
        return;
    if (SplitList* old = listOf(m_shown); old && old->shown == Shown::kEvents)
        old->row = m_list.currentRow();
    m_shown = split;
    drawShown();
    // drawShown sets the button back only for a split that is not pending; for a pending one the
    // pressed look is restored here.
    if (IsBusy(split))
        m_listButton.SetCheck(true, true);
}

void COxP03TabPanel_IdxSearch::drawShown()
{
    m_list.clear();
    const SplitList* l = listOf(m_shown);
    const Shown shown = l ? l->shown : Shown::kNothing;
    if (shown == Shown::kWaiting) {
        m_list.addItem(tr8("Bitte warten ..."));
    } else if (shown == Shown::kCancelled) {
        m_list.addItem(m_cancelled);
    } else if (shown == Shown::kEvents) {
        for (const IndexEvent& e : l->events) {
            auto* item = new QListWidgetItem(QString::fromStdString(IndexEventRow(e)));
            // Keeps the event's picture number with the row.
            item->setData(Qt::UserRole, e.picture);
            m_list.addItem(item);
        }
        // The stored row may be -1 or no longer fit the list, in which case nothing is selected.
        if (l->row >= 0 && l->row < m_list.count())
            m_list.setCurrentRow(l->row);
        else
            m_list.clearSelection();
    }
    if (l && l->pending) {
        setCursor(Qt::WaitCursor);
        m_listButton.SetToolTip(m_busyTip, true);
    } else {
        unsetCursor();
        listButtonIdle();
    }
}

void COxP03TabPanel_IdxSearch::detach(CTreeObserver* observer)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    tree.removeInterface(observer);
    tree.flushChanges();
}

// The list observers are attached only while their split is pending, so the others need no
// removal. The keyboard observer is removed in either case.
void COxP03TabPanel_IdxSearch::detachObservers()
{
    for (SplitList& l : m_splits)
        if (l.pending)
            detach(&l.observer);
    detach(&m_keyObserver);
}

// Starts a request for the current split, whichever one is shown. The old list is dropped at once
// and the waiting text takes its place until FillEventList or cancel ends the request.
void COxP03TabPanel_IdxSearch::Request_GetIdxList()
{
    const int index = currentSplit();
    SplitList* l = listOf(index);
    if (!l)
        return;
    // A repeated request first removes the observer of the earlier one, so that it is not attached
    // twice.
    if (l->pending)
        detach(&l->observer);
    l->pending = true;
    l->shown = Shown::kWaiting;
    l->events.clear();
    l->times.clear();
    l->row = -1;
    // showSplit returns early for the split already shown, so that case has to be redrawn
    // directly.
    if (index == m_shown)
        drawShown();
    else
        showSplit(index);
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetSplitNode(index);
        // The observer is attached before the command is written, so that a quick answer is not
        // missed.
        if (CTreeNode* list = nodeAt(split, "TrackInfo/EventList"))
            tree.attachObserver(list, &l->observer, false, nullptr,
                                "COxP03TabPanel_IdxSearch::Request_GetIdxList/Eventlist");
        if (CTreeNode* command = nodeAt(split, "Command"))
            command->setIntNotify(moxial::eCmdEventList);
        // One keyboard observer for every pending split.
        tree.removeInterface(&m_keyObserver);
        if (CTreeNode* keyboard = tree.root() ? findNodeByPath(tree.root(), "Runtime/Input/Keyboard") : nullptr)
            tree.attachObserver(keyboard, &m_keyObserver, false, nullptr,
                                "COxP03TabPanel_IdxSearch::Request_GetIdxList/Keyboardinput");
        tree.flushChanges();
    }
}

// Copies the list out of the tree under the lock and ends the request there, then stores and draws
// the copy after the lock is released. Later messages for the same request find pending false and
// are ignored, so a request is answered once.
void COxP03TabPanel_IdxSearch::FillEventList(int index)
{
    SplitList* l = listOf(index);
    // A change posted before a cancel is not a list any more.
    if (!l || !l->pending)
        return;
    std::vector<IndexEvent> events;
    int32_t trackPos = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The list of the split it was asked of, whichever split is current.
        CTreeNode* split = m_host.GetSplitNode(index);
        trackPos = intAt(split, "TrackInfo/TrackPos");
        CTreeNode* list = nodeAt(split, "TrackInfo/EventList");
        for (int i = 0; list && i < list->childCount(); ++i) {
            CTreeNode* e = list->childAt(i);
            IndexEvent ev;
            ev.camera = intAt(e, "CamID");
            ev.event = static_cast<uint32_t>(intAt(e, "Event"));
            ev.text = textAt(e, "EventText");
            ev.timeMs = int64At(e, "EventTime");
            ev.type = intAt(e, "EventType");
            ev.picture = intAt(e, "Picture");
            events.push_back(std::move(ev));
        }
        tree.removeInterface(&l->observer);
        l->pending = false;
        // Tested after this split's own mark is cleared; otherwise IsPending would still count it
        // and the keyboard observer would stay attached.
        if (!IsPending())
            tree.removeInterface(&m_keyObserver);
        tree.flushChanges();
    }
    // times runs parallel to events and to the rows of the widget, so a row number can index it
    // directly.
    l->times.assign(events.size(), 0);
    for (size_t i = 0; i < events.size(); ++i)
        l->times[i] = events[i].timeMs;
    // Selects the event at or after the track's present position, so stepping starts from where
    // playback stands.
    l->row = FirstEventAtOrAfter(events, trackPos);
    l->events = std::move(events);
    l->shown = Shown::kEvents;
    if (index == m_shown)
        drawShown();
}

void COxP03TabPanel_IdxSearch::GotoSelectedEvent()
{
    const SplitList* l = listOf(m_shown);
    // The waiting and cancelled texts are rows of the widget too, but no events; only a finished
    // list may be used for a jump.
    if (!l || l->pending || l->shown != Shown::kEvents)
        return;
    const QList<QListWidgetItem*> chosen = m_list.selectedItems();
    if (chosen.isEmpty() || chosen.front()->text() == m_cancelled)
        return;
    const int row = m_list.row(chosen.front());
    if (row < 0 || static_cast<size_t>(row) >= l->times.size())
        return;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetSplitNode(m_shown);
    // The target time is written before the command that uses it, and both are flushed together.
    if (CTreeNode* n = nodeAt(split, "TrackInfo/TimePosition"))
        n->setInt64Notify(l->times[static_cast<size_t>(row)]);
    if (CTreeNode* n = nodeAt(split, "Command"))
        n->setIntNotify(moxial::eCmdGoToTime);
    tree.flushChanges();
}

// Moves the selection by one row and jumps there. Stepping past either end requests the list again
// instead: with five rows, row 4 plus 1 is 5, and row 0 minus 1 is -1. Nothing happens while a
// request runs or when no row is selected.
void COxP03TabPanel_IdxSearch::StepEvent(int direction)
{
    if (IsBusy(m_shown) || m_list.selectedItems().isEmpty())
        return;
    const int row = m_list.currentRow() + direction;
    if (row < 0 || row >= m_list.count()) {
        Request_GetIdxList();
        return;
    }
    m_list.setCurrentRow(row);
    GotoSelectedEvent();
}

// The key is read under the lock, but the requests are cancelled after it is released, as cancel
// takes the lock itself where needed. Escape ends the requests of all splits, not just the one
// shown.
void COxP03TabPanel_IdxSearch::CheckEscape()
{
    int32_t key = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        key = tree.root() ? intAt(tree.root(), "Runtime/Input/Keyboard/wParam") : 0;
    }
    if (key == kEscape)
        ResetSplitMark(-1);
}

// Does nothing unless the split is pending, so callers need not check first. The mark is cleared
// before IsPending decides whether another split still needs the keyboard observer. A list message
// already queued is then ignored by FillEventList.
void COxP03TabPanel_IdxSearch::cancel(int index)
{
    SplitList* l = listOf(index);
    if (!l || !l->pending)
        return;
    l->pending = false;
    detach(&l->observer);
    if (!IsPending())
        detach(&m_keyObserver);
    m_host.SendCommandToSplit(index, moxial::eCmdCancel, kFlagCancel);
    l->shown = Shown::kCancelled;
    l->events.clear();
    l->times.clear();
    l->row = -1;
    if (index == m_shown)
        drawShown();
}

void COxP03TabPanel_IdxSearch::CancelRequest()
{
    cancel(m_shown);
}

void COxP03TabPanel_IdxSearch::ResetSplitMark(int split)
{
    if (split != -1) {
        cancel(split);
        return;
    }
    // -1 stands for every split; those without a request are passed over by cancel.
    for (int i = 0; i < kSplitCount; ++i)
        cancel(i);
}

void COxP03TabPanel_IdxSearch::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kPrevId)
        StepEvent(-1);
    else if (ctrlId == kNextId)
        StepEvent(1);
}

void COxP03TabPanel_IdxSearch::OnSwitchedOn(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId != kListButtonId)
        return;
    // The stop goes to the selected splits, while the list is requested for the current split
    // only. It is sent first so that it does not follow the list command.
    m_host.SendCommandSelected(moxial::eCmdStop, kFlagStop);
    Request_GetIdxList();
}

void COxP03TabPanel_IdxSearch::OnSwitchedOff(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kListButtonId)
        CancelRequest();
}

// The observers' messages arrive here as Qt events. wParam tells a list change from a key, and
// lParam carries the split for a list. Window messages of other kinds are consumed as well; the
// remaining events go to the base class.
bool COxP03TabPanel_IdxSearch::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        auto* msg = static_cast<CWindowMessageEvent*>(event);
        if (msg->message() == kMsgTreeChanged) {
            if (msg->wParam() == kFromEventList)
                FillEventList(static_cast<int>(msg->lParam()));
            else if (msg->wParam() == kFromKeyboard)
                CheckEscape();
        }
        return true;
    }
    return COxP03TabPage::event(event);
}

} // namespace ox
