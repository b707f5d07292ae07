/*
 * Lets the user pick a recorder and connect to it, as a recorder or as Zentrix. A refresh reads
 * the recorder list and the user's rights from the data tree under its lock, shows the visible
 * recorders as a flat list or a folder tree, and resets the buttons. A selection then stores the
 * chosen name and derives the button states from the recorder's kind and the rights. Connect takes
 * the name and the kind of connection from those members, so the selection handler has to run
 * before it.
 */
#include "Panel/Tabs/OxP03TabPanelRecConnect.h"

#include <QListWidget>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

constexpr int kOpenImages = 0;
constexpr int kToggleImages = 4;
constexpr int kDisconnectImages = 76;
constexpr const char* kRightZentrix = "Recht - Zentrix Verbindung zulassen";
constexpr const char* kRightRecorder = "Recht - Zu Rekorder verbinden";

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

} // namespace

// Works out the cases without touching a widget. A Zentrix that is also hybrid, or a user with
// neither right, returns change false. For a plain Zentrix with only the Zentrix right the toggle
// is hidden but on, since there is nothing to choose; with both rights it is shown, enabled and
// off; with only the recorder right it is shown but disabled. Other recorders keep the toggle off
// and disabled, and openEnabled follows the recorder right.
ZentrixChoice ChooseZentrixToggle(bool isZentrix, bool isHybrid, bool mayZentrix, bool mayRecorder)
{
    ZentrixChoice c;
    if (isZentrix && isHybrid)
        return c;
    if (isZentrix) {
        if (!mayZentrix && !mayRecorder)
            return c;
        c.change = true;
        c.openEnabled = true;
        if (mayZentrix && !mayRecorder) {
            c.toggleShown = false;
            c.toggleOn = true;
            c.connectAsZentrix = true;
        } else {
            c.toggleEnabled = mayZentrix;
        }
        return c;
    }
    if (!mayZentrix && !mayRecorder)
        return c;
    c.change = true;
    c.openEnabled = mayRecorder;
    return c;
}

bool COxP03TabPanel_RecConnect::GroupFilter::ShowRecorder(const CTreeNode* entry)
{
    const CTreeNode* groups = entry ? entry->child("UserGroups") : nullptr;
    return recorderVisibleToGroup(ox::int64Of(groups, -1), group);
}

COxP03TabPanel_RecConnect::COxP03TabPanel_RecConnect(IOxPPanelHost& host) : m_host(host) {}

bool COxP03TabPanel_RecConnect::OnInit()
{
    m_list.setParent(this);
    // The list ends 2 pixels above the page's bottom edge.
    m_list.setGeometry(8, 5, 293, 88);
    m_list.SetDefaultFont();
    m_list.setSortingEnabled(true);
    m_list.setObjectName(QStringLiteral("recorder list"));
    m_list.show();
    QObject::connect(&m_list, &QListWidget::itemSelectionChanged, this, [this] { OnRecorderChosen(); });
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { Connect(); });
    m_tree.setParent(this);
    m_tree.setGeometry(8, 5, 293, 87);
    m_tree.setObjectName(QStringLiteral("recorder tree"));
    m_tree.setRootIsDecorated(true);
    SetPanelBackground(&m_tree);
    m_tree.show();
    QObject::connect(&m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { onTreeSelection(); });
    QObject::connect(&m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { onTreeDoubleClick(); });
    // The first control that cannot be created stops the creation of the rest, and OnInit returns
    // false.
    bool ok = CreateStaticLabel(m_zentrixLabel, tr8("Zentrix"), QRect(330, 8, 70, 20), this);
    ok = ok && CreateServerButton(m_zentrix, this, QPoint(310, 8), kZentrixId, this, kToggleImages, true, "Zentrix");
    ok = ok && CreateServerButton(m_open, this, QPoint(kOpenButtonX, kButtonY), kOpenId, this, kOpenImages, false,
                                  "Oeffnen");
    ok = ok && CreateServerButton(m_disconnect, this, QPoint(kStopButtonX, kButtonY), kDisconnectId, this,
                                  kDisconnectImages, false, "Nicht sichtbare Verbindungen trennen");
    m_zentrix.setObjectName(QStringLiteral("zentrix toggle"));
    m_open.setObjectName(QStringLiteral("open recorder"));
    m_disconnect.setObjectName(QStringLiteral("disconnect invisible"));
    return ok;
}

void COxP03TabPanel_RecConnect::RetranslateTexts()
{
    m_zentrix.SetToolTip(tr8("Zentrix"), true);
    m_open.SetToolTip(tr8("Oeffnen"), true);
    m_disconnect.SetToolTip(tr8("Nicht sichtbare Verbindungen trennen"), true);
}

QWidget* COxP03TabPanel_RecConnect::focusTarget()
{
    return m_useTree ? static_cast<QWidget*>(&m_tree) : static_cast<QWidget*>(&m_list);
}

// Holds the tree lock for the whole fill, because the entries are read in place. The list node is
// kept in a member for OnRecorderChosen, which looks the chosen name up below it.
void COxP03TabPanel_RecConnect::FillRecorders()
{
    m_list.clear();
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    m_useTree = false;
    const int group = intAt(tree.root(), "Runtime/CurrentUser/UserGroups", -1);
    m_recorderListNode = nodeAt(tree.root(), "Programm/RecorderList");
    m_mayConnectZentrix = m_host.HasRight(kRightZentrix);
    m_mayConnectRecorder = m_host.HasRight(kRightRecorder);
    // The group has to be set before the loop below and the tree's Setup use the filter.
    m_groupFilter.group = group;
    struct Visible {
        std::string name;
        int index;
    };
    std::vector<Visible> visible;
    for (int i = 0; m_recorderListNode && i < m_recorderListNode->childCount(); ++i) {
        CTreeNode* entry = m_recorderListNode->childAt(i);
        if (!m_groupFilter.ShowRecorder(entry))
            continue;
        // The index is the entry's place among all children, hidden ones included: with three
        // entries and the middle one filtered out, the visible ones carry 0 and 2.
        visible.push_back({textAt(entry, "Name"), i});
        // One backslash in a visible name, as in North\Gate, is enough to switch the page to the
        // tree; names the filter rejected do not count.
        if (visible.back().name.find('\\') != std::string::npos)
            m_useTree = true;
    }
    if (m_useTree) {
        m_tree.Setup(RecorderTreeKind::eRecorders, false, &m_groupFilter);
        m_tree.show();
        m_list.hide();
    } else {
        for (const Visible& v : visible) {
            auto* item = new QListWidgetItem(QString::fromStdString(v.name));
            item->setData(Qt::UserRole, v.index);
            m_list.addItem(item);
        }
        m_tree.hide();
        m_list.show();
    }
    m_zentrix.show();
    m_zentrix.SetCheck(false, true);
    EnableButton(m_zentrix, false);
    m_zentrixLabel.show();
    EnableButton(m_open, false);
    m_connectAsZentrix = false;
    m_connectFlag = true;
    EnableButton(m_disconnect, m_host.HasHiddenConnections());
}

// Serves both views. In list mode the name comes from the selected row; in tree mode
// onTreeSelection has to store m_chosenName before calling. The recorder's flags are copied under
// the lock, and the widgets are changed after it is released.
void COxP03TabPanel_RecConnect::OnRecorderChosen()
{
    bool isZentrix = false, isHybrid = false, multi = false;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        if (!m_useTree) {
            const QList<QListWidgetItem*> chosen = m_list.selectedItems();
            if (chosen.isEmpty())
                return;
            m_chosenName = chosen.front()->text().toStdString();
        }
        CTreeNode* entry =
            m_recorderListNode ? tree.findItemByText(m_recorderListNode, "Name", m_chosenName.c_str()) : nullptr;
        isZentrix = intAt(entry, "isZentrix") != 0;
        isHybrid = intAt(entry, "isHybrid") != 0;
        multi = m_host.HasMultipleSelected();
    }
    const ZentrixChoice c = ChooseZentrixToggle(isZentrix, isHybrid, m_mayConnectZentrix, m_mayConnectRecorder);
    if (c.change) {
        m_zentrix.setVisible(c.toggleShown);
        m_zentrix.SetState(COxPButtonLogic::kNormal, false);
        m_zentrix.SetCheck(c.toggleOn, false);
        EnableButton(m_zentrix, c.toggleEnabled);
        m_zentrix.Redraw();
        if (c.labelShown)
            m_zentrixLabel.show();
        m_connectAsZentrix = c.connectAsZentrix;
        EnableButton(m_open, c.openEnabled);
    }
    // Has to come last, because it overrides the choice above. A Zentrix with only the Zentrix
    // right, for example, has just hidden the toggle and set m_connectAsZentrix; here the toggle
    // is shown again, off and disabled, and the flag is cleared.
    if (multi) {
        m_zentrix.show();
        m_zentrix.SetState(COxPButtonLogic::kNormal, false);
        m_zentrix.SetCheck(false, false);
        EnableButton(m_zentrix, false);
        m_zentrix.Redraw();
        m_connectAsZentrix = false;
    }
}

void COxP03TabPanel_RecConnect::onTreeSelection()
{
    const QList<QTreeWidgetItem*> chosen = m_tree.selectedItems();
    if (chosen.isEmpty())
        return;
    if (chosen.front()->childCount() > 0) {
        EnableButton(m_open, false);
        EnableButton(m_zentrix, false);
        return;
    }
    // Enabled before OnRecorderChosen, which may disable the button again through openEnabled; the
    // other order would undo its decision.
    EnableButton(m_open, true);
    if (m_tree.GetSelectedRecorder()) {
        m_chosenName = m_tree.SelectedRecorder();
        OnRecorderChosen();
    }
}

bool COxP03TabPanel_RecConnect::treeHasRecorder()
{
    return m_useTree && m_tree.GetSelectedRecorder();
}

void COxP03TabPanel_RecConnect::onTreeDoubleClick()
{
    if (!treeHasRecorder())
        return;
    EnableButton(m_open, true);
    Connect();
}

void COxP03TabPanel_RecConnect::Connect()
{
    // The selection is checked in the view in use, since m_chosenName keeps its last value after
    // the selection is gone.
    const bool listChosen = !m_useTree && !m_list.selectedItems().isEmpty();
    const bool treeChosen = m_useTree && !m_tree.selectedItems().isEmpty();
    if (!listChosen && !treeChosen)
        return;
    if (m_connectAsZentrix)
        m_host.ConnectZentrix(m_chosenName, m_connectFlag);
    else
        m_host.ConnectRecorder(m_chosenName, m_connectFlag);
    refreshMainPanel();
}

void COxP03TabPanel_RecConnect::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOpenId) {
        // Connect only checks that something is selected, so in the tree a folder has to be turned
        // away here.
        if (!m_useTree || treeHasRecorder())
            Connect();
    } else if (ctrlId == kDisconnectId) {
        m_host.DisconnectInvisible();
        // Stays disabled until the next FillRecorders asks the host again.
        EnableButton(m_disconnect, false);
    }
}

void COxP03TabPanel_RecConnect::OnSwitchedOn(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kZentrixId)
        m_connectAsZentrix = true;
}

void COxP03TabPanel_RecConnect::OnSwitchedOff(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kZentrixId)
        m_connectAsZentrix = false;
}

} // namespace ox
