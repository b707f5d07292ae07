/*
 * Runs the connect tab with its three pages for recorders, presets and virtual tours. The preset
 * and tour pages list the children of a tree folder and enable their open button by the selection.
 * A preset is handed to the host at once, but a tour starts in two steps: StartTour remembers the
 * choice, disconnects and starts a timer, and FinishTourStart writes the tour into the current
 * split when the timer fires. Tree access happens in short locked blocks that end before the host
 * is told to change modes or disconnect.
 */
#include "Panel/Tabs/OxP03TabCtrlConnect.h"

#include <QListWidget>

#include "Panel/Host/OxP03PanelHost.h"
#include "ui/SplitOperationMode.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr int kOpenImages = 0;
constexpr int kStopImages = 76;
constexpr const char* kTabNames[3] = {"Rekorder", "Voreinstellung", "Virtueller Rundgang"};

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

void makeList(COxPListBox& list, QWidget* parent, const char* name)
{
    list.setParent(parent);
    // The list ends 2 pixels above the page's bottom edge.
    list.setGeometry(8, 5, 293, 88);
    list.SetDefaultFont();
    list.setObjectName(QString::fromLatin1(name));
    list.show();
}

// The list's selected row: its text and item data.
bool selectedRow(const COxPListBox& list, std::string& text, int& data)
{
    // Returns false without a selection and then leaves text and data as they were, so callers
    // have to test the result before using them.
    const QList<QListWidgetItem*> chosen = list.selectedItems();
    if (chosen.isEmpty())
        return false;
    text = chosen.front()->text().toStdString();
    data = chosen.front()->data(Qt::UserRole).toInt();
    return true;
}

// Every child of the folder by name, its index as item data.
void fillNames(COxPListBox& list, const char* folder)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    list.clear();
    CTreeNode* node = nodeAt(tree.root(), folder);
    // A missing folder simply leaves the list empty. The stored index is the child's position at
    // the time of filling, which FinishTourStart later uses to find the tour again.
    for (int i = 0; node && i < node->childCount(); ++i) {
        auto* item = new QListWidgetItem(QString::fromUtf8(node->childAt(i)->name().c_str()));
        item->setData(Qt::UserRole, i);
        list.addItem(item);
    }
}

} // namespace

// Ends a tour according to what the split is showing. In the recorder state the split receives a
// series cancel command through the tree and returns to normal mode; in any other state the host
// disconnects the selection.
void StopTourOnCurrentSplit(IOxPPanelHost& host)
{
    // Kept outside the locked block, since the choice between the two host calls is made after the
    // lock is released.
    bool live;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = host.GetCurrentSplitNode();
        live = intAt(split, "State") == kSplitStateRecorder;
        if (live) {
            // The command and its mode are both in place before the notifications below go out, so
            // whoever reacts to the first one can read the pair.
            if (CTreeNode* n = nodeAt(split, "Command"))
                n->setInt(moxial::eCmdSeries);
            if (CTreeNode* n = nodeAt(split, "MoxialData/InvalidateMode"))
                n->setInt(moxial::eSeriesCancel);
            // State, Mode and Cameras are announced as well, although their values are not changed
            // here. Keys the split does not have are skipped.
            for (const char* key : {"MoxialData/InvalidateMode", "Command", "State", "Mode", "Cameras"})
                if (CTreeNode* n = nodeAt(split, key))
                    n->notifyChanged();
            tree.flushChanges();
        }
    }
    if (live)
        host.SetCurrentSplitOperationMode(kModeNormal);
    else
        host.DisconnectSelected();
}

// ---- Presets

COxP03TabPanel_Presets::COxP03TabPanel_Presets(IOxPPanelHost& host) : m_host(host) {}

bool COxP03TabPanel_Presets::OnInit()
{
    makeList(m_list, this, "preset list");
    // The open button follows the selection, including its loss when the list is cleared.
    QObject::connect(&m_list, &QListWidget::itemSelectionChanged, this,
                     [this] { EnableButton(m_open, !m_list.selectedItems().isEmpty()); });
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { ApplySelected(); });
    const bool ok =
        CreateServerButton(m_open, this, QPoint(kOpenButtonX, kButtonY), kOpenId, this, kOpenImages, false, "Oeffnen");
    m_open.setObjectName(QStringLiteral("open preset"));
    return ok;
}

void COxP03TabPanel_Presets::RetranslateTexts()
{
    m_open.SetToolTip(tr8("Oeffnen"), true);
}

void COxP03TabPanel_Presets::FillList()
{
    fillNames(m_list, "Programm/PreSetsList");
    // A freshly filled list has no selected row, so there is nothing to open yet.
    EnableButton(m_open, false);
}

// Reached by a double click as well as by the open button, hence its own test for a selection.
void COxP03TabPanel_Presets::ApplySelected()
{
    int index = -1;
    if (!selectedRow(m_list, m_chosen, index))
        return;
    m_host.ApplyPreset(m_chosen);
    refreshMainPanel();
}

void COxP03TabPanel_Presets::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOpenId)
        ApplySelected();
}

// ---- Virtual tours

COxP03TabPanel_VirtualWalk::COxP03TabPanel_VirtualWalk(IOxPPanelHost& host) : m_host(host)
{
    // Single shot, so each start leads to at most one FinishTourStart. Starting it again while it
    // runs restarts the wait, and the later choice replaces the earlier one.
    m_wait.setSingleShot(true);
    m_wait.setInterval(kDisconnectWaitMs);
    QObject::connect(&m_wait, &QTimer::timeout, this, [this] { FinishTourStart(); });
}

bool COxP03TabPanel_VirtualWalk::OnInit()
{
    makeList(m_list, this, "tour list");
    QObject::connect(&m_list, &QListWidget::itemSelectionChanged, this,
                     [this] { EnableButton(m_open, !m_list.selectedItems().isEmpty()); });
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { StartTour(); });
    bool ok =
        CreateServerButton(m_open, this, QPoint(kOpenButtonX, kButtonY), kOpenId, this, kOpenImages, false, "Oeffnen");
    // The stop button is attempted only if the open button was made; either failure makes the
    // result false.
    ok = ok && CreateServerButton(m_stop, this, QPoint(kStopButtonX, kButtonY), kStopId, this, kStopImages, false,
                                  "Virtuellen Rundgang beenden");
    m_open.setObjectName(QStringLiteral("open tour"));
    m_stop.setObjectName(QStringLiteral("stop tour"));
    return ok;
}

void COxP03TabPanel_VirtualWalk::RetranslateTexts()
{
    m_open.SetToolTip(tr8("Oeffnen"), true);
    m_stop.SetToolTip(tr8("Virtuellen Rundgang beenden"), true);
}

void COxP03TabPanel_VirtualWalk::FillList()
{
    m_stop.hide();
    fillNames(m_list, "Programm/VirtualWalkList");
    // The split's operation mode decides whether stop is enabled, not whether a tour was started
    // from this page.
    EnableButton(m_stop, m_host.CurrentSplitOperationMode() == kModeTour);
    EnableButton(m_open, false);
}

void COxP03TabPanel_VirtualWalk::StartTour()
{
    // The choice is taken now: the disconnection may refill the list.
    if (!selectedRow(m_list, m_tourName, m_tourIndex))
        return;
    m_host.DisconnectSelected();
    // The timer returns control to the event loop, so the disconnection can be worked through
    // before the tour data is written.
    m_wait.start();
}

void COxP03TabPanel_VirtualWalk::FinishTourStart()
{
    if (m_tourIndex < 0)
        return;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* tours = nodeAt(tree.root(), "Programm/VirtualWalkList");
        // The folder may have changed during the wait, so the index is checked again: with three
        // children, index 3 yields no tour. The name written below is the one remembered by
        // StartTour, while the command is looked up only now.
        CTreeNode* tour = tours && m_tourIndex < tours->childCount() ? tours->childAt(m_tourIndex) : nullptr;
        const std::string lastCommand = textAt(tour, "LastCommand");
        // This is the split that is current when the timer fires.
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (CTreeNode* n = nodeAt(split, "VirtualWalk/Name"))
            n->setTextNotify(m_tourName.c_str());
        if (CTreeNode* n = nodeAt(split, "VirtualWalk/CommandLine"))
            n->setTextNotify(lastCommand.c_str());
        // Set after the name and the command line, so that a reaction to it finds both already
        // written.
        if (CTreeNode* n = nodeAt(split, "InvalidateMe"))
            n->setIntNotify(1);
        tree.flushChanges();
    }
    // The lock has been released by now. The split enters tour mode before step 0 is run.
    m_host.SetCurrentSplitOperationMode(kModeTour);
    m_host.RunTourStep(m_host.GetCurrentIndex(), 0);
    refreshMainPanel();
}

void COxP03TabPanel_VirtualWalk::StopTour()
{
    StopTourOnCurrentSplit(m_host);
    EnableButton(m_stop, false);
}

void COxP03TabPanel_VirtualWalk::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOpenId)
        StartTour();
    else if (ctrlId == kStopId)
        StopTour();
}

// ---- The tab control

COxP03TabCtrlConnect::COxP03TabCtrlConnect(IOxPPanelHost& host) : m_recConnect(host), m_presets(host), m_tours(host)
{
}

bool COxP03TabCtrlConnect::Create(QWidget* parent, COxPButton* owner, IMainPanel* mainPanel)
{
    // The pages get the main panel before the tabs are created, so it is already set when
    // CreatePageTabs works with them.
    for (COxP03TabPage* p : std::initializer_list<COxP03TabPage*>{&m_recConnect, &m_presets, &m_tours})
        p->SetMainPanel(mainPanel);
    return CreatePageTabs(*this, m_pageSet, parent, owner, kCtrlId, QPoint(kTabControlX, 0),
                          QStringLiteral("COxP03TabCtrlConnect"),
                          {{&m_recConnect, kTabNames[0], "Panel for recorder connect"},
                            {&m_presets, kTabNames[1], "Panel for presets"},
                            {&m_tours, kTabNames[2], "Panel for virtual walk"}});
}

bool COxP03TabCtrlConnect::OnInit()
{
    // Only a failure of the base class is reported here; its result is passed on either way.
    if (COxPTabCtrl::OnInit())
        return true;
    ReportTabInitFailure("COxP03TabCtrlConnect::OnInit", "Panel\\Entities\\OxP03TabCtrlConnect", 202);
    return false;
}

// The argument is ignored: all three pages are refreshed, not just the visible one.
void COxP03TabCtrlConnect::RefreshAllPages(int)
{
    m_recConnect.Refresh(0);
    m_presets.Refresh(0);
    m_tours.Refresh(0);
}

void COxP03TabCtrlConnect::RetranslateTexts()
{
    // The names have to stay in the order in which Create added the pages, or a tab would carry
    // another page's name.
    RetranslateTabNames(*this, {kTabNames[0], kTabNames[1], kTabNames[2]});
    m_recConnect.RetranslateTexts();
    m_presets.RetranslateTexts();
    m_tours.RetranslateTexts();
}

} // namespace ox
