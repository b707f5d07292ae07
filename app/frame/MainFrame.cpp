/*
 * Runs the main window: it builds the menus and layout bar, places the splits, control panel and
 * side list, and routes commands. Tree observers, the print picture and other parts post window
 * messages to m_handle, which event() hands to the matching handler, so the work is done from the
 * frame's event loop. The size of the host widget is kept in m_client, and PlaceControlPanel
 * derives the positions from it, so m_client has to be refreshed before each placement that
 * follows a size change. Tree values are read under the tree lock, and the lock is let go before
 * layouts change or boxes open. Create must run before the frame is used; the destructor unhooks
 * what Create and SetPrintPicture connected.
 */
#include "app/frame/MainFrame.h"

#include <QSocketNotifier>

#include "platform/kernel/SharedMapping.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <string>

#include "ui/DialogHost.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/frame/SideListView.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitLayouts.h"
#include "app/splits/SplitWnd.h"
#include "ui/Translate.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "app/splits/SplitMenuModel.h"
#include "core/log/Trace.h"
#include "core/log/TraceLog.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr const char* kGeometryPath = "Programm/Configuration/Windowing/CMainFrame";
const QColor kHostBackground(174, 174, 180);
constexpr int32_t kSideListSplitTyp = 12;
constexpr int kLayoutIconWidth = 16;
constexpr int kLayoutIconHeight = 15;

CDataTree& tree()
{
    return CDataTree::instance();
}

CTreeNode* configNode(const char* path)
{
    return tree().root() ? findNodeByPath(tree().root(), path) : nullptr;
}

// Posts a frame message when the print unit has a picture.
class PrintPictureSink : public IPictureSink {
public:
    explicit PrintPictureSink(WindowHandle frame) : m_frame(frame) {}
    // Posted rather than handled here, so the code that delivers the picture does not wait for the
    // printing, which starts from the frame's event().
    void newPicture() override { postToWindow(m_frame, kMsgPrintPictureReady, 0, 0); }

private:
    WindowHandle m_frame;
};

// A tool-bar picture of a layout: the shown cells as frames.
QIcon layoutIcon(int type)
{
    QPixmap pixmap(kLayoutIconWidth, kLayoutIconHeight);
    pixmap.fill(QColor(236, 236, 236));
    QPainter painter(&pixmap);
    painter.setPen(QColor(40, 40, 96));
    painter.setBrush(QColor(150, 170, 210));
    for (const CSplitLayoutCell& c : BuiltInSplitLayout(type)) {
        if (!c.active)
            continue;
        // drawRect with a one-pixel pen covers one pixel more than its width and height, hence the
        // minus 1. A full cell with centre 0.5 and width 1 gives x 0 and width 15, which fills all
        // 16 columns.
        const double w = c.width * (kLayoutIconWidth - 1);
        // A cell has one size factor for both directions, so its width also scales the height.
        const double h = c.width * (kLayoutIconHeight - 1);
        const int x = static_cast<int>(c.centreX * (kLayoutIconWidth - 1) - w / 2 + 0.5);
        const int y = static_cast<int>(c.centreY * (kLayoutIconHeight - 1) - h / 2 + 0.5);
        painter.drawRect(x, y, std::max(static_cast<int>(w + 0.5), 1), std::max(static_cast<int>(h + 0.5), 1));
    }
    return QIcon(pixmap);
}

} // namespace

// Without a window poster the frame gets no handle here, and messages posted to it have no
// registered target.
CMainFrame::CMainFrame(CSplitContainer& splits) : m_splits(splits)
{
    setObjectName(QStringLiteral("CMainFrame"));
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
}

// The geometry is saved first, while the window still has it. Observers and the picture sink are
// removed before the handle is unregistered, because they post to that handle.
CMainFrame::~CMainFrame()
{
    saveGeometry();
    detachObservers();
    if (m_printPicture) {
        // The sink is taken out under the picture's lock, so it is not exchanged while another
        // holder of that lock uses it.
        m_printPicture->lock(true);
        m_printPicture->setEventSink(nullptr, false);
        m_printPicture->unlock(true);
    }
    if (CQtWindowPoster* poster = CQtWindowPoster::instance(); poster && m_handle)
        poster->unregisterWindow(m_handle);
    // The split windows belong to the container: they report to the frame
    // no more and leave the host before it goes.
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CSplitWnd* split = m_splits.GetSplit(i);
        if (!split)
            continue;
        if (m_sideList)
            split->SetEventListSink(nullptr);
        // Qt deletes the children of a widget together with it. Clearing the parent keeps the
        // container's splits alive when the host is destroyed.
        if (m_host && split->parentWidget() == m_host)
            split->setParent(nullptr);
    }
}

// Builds the window in dependent steps: the host comes before the splits that live in it, the
// splits before the first layout, and the layout before the observers, so that the observers are
// attached to a frame that is already set up.
bool CMainFrame::Create()
{
    // Saved geometry, raised to the minimum size.
    int32_t x = 0, y = 0, cx = 1024, cy = 768;
    {
        TreeLock lock(tree());
        CTreeNode* g = configNode(kGeometryPath);
        x = intAt(g, {"x"}, 0);
        y = intAt(g, {"y"}, 0);
        cx = intAt(g, {"cx"}, 1024);
        cy = intAt(g, {"cy"}, 768);
    }
    ClampWindowSize(cx, cy);
    applyMinimumSize();
    setGeometry(x, y, cx, cy);

    m_host = new CMainPanelHost(this, m_splits);
    m_host->SetFrameHandle(m_handle);
    m_host->SetBackgroundColour(kHostBackground);
    // The handler is a plain function without captures, so the frame travels as the extra pointer.
    // The index -1 asks for full screen without choosing a split.
    m_host->SetDoubleClickHandler([](void* frame) { static_cast<CMainFrame*>(frame)->ToggleFullScreenSplit(-1); },
                                  this);
    setCentralWidget(m_host);
    setWindowTitle(QStringLiteral("Trevalis Pro"));
    buildMenus();
    buildLayoutBar();
    m_host->SetBackgroundPicture(QImage(QStringLiteral(":/app/bitmap523.png")));

    // With "SplitOutside" the splits are windows of their own on the screen.
    const bool outside = COptionParser::instance().hasOption("SplitOutside");
    for (int i = 0; i < kSplitWindowCount; ++i) {
        m_splits.GetSplit(i)->Create(m_host, i, nullptr, outside);
        m_splits.GetSplit(i)->frameHandle = m_handle;
    }
    // The client area is known before the first layout.
    m_host->resize(cx, cy);
    m_client = {0, 0, m_host->width(), m_host->height()};
    SetOperationMode(kModeNormal);
    m_splits.SetLayout(0, false);
    PlaceControlPanel();
    attachObservers();
    m_keyHook = MakeKeyHook(*this);

    // The saved recorder entries stay; those a management server mirrors
    // replace the ones beyond the first once it sends them (net client).
    {
        TreeLock lock(tree());
        // The side list needs both the matching split type and a nonzero Activ. It is decided once
        // here, so a later change of these settings does not add or remove the list.
        m_sideList = ox::intAt(tree().root(), "Programm/Configuration/Misc/DualHead/SplitTyp") == kSideListSplitTyp
                     && ox::intAt(tree().root(), "Programm/Configuration/Misc/DualHead/Activ") != 0;
    }
    // Posted, so the login is handled from the event loop after Create has finished and not in the
    // middle of building the window.
    postToWindow(m_handle, kMsgLoginRequest, 1, 0);
    if (m_sideList) {
        m_sideListView = new CSideListView(m_host);
        for (int i = 0; i < kSplitWindowCount; ++i)
            m_splits.GetSplit(i)->sideListShown = true;
        refreshEventListSink();
        // The list is placed only when its view exists, which was not yet so at the first call
        // above.
        PlaceControlPanel();
        m_sideListView->show();
    }
    UpdateCommandStates();
    // From here on saveGeometry may write. A frame destroyed without Create would otherwise
    // overwrite the saved geometry with default values.
    m_created = true;
    return true;
}

namespace {

// An opened menu's items and their places, traced once it is painted: on
// the screen, where a click reaches them.
class CMenuItemsTrace : public QObject {
public:
    // The menu is the parent, so it deletes this object along with itself and m_menu stays valid.
    explicit CMenuItemsTrace(QMenu* menu) : QObject(menu), m_menu(menu) { menu->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            m_shown = true;
        else if (event->type() == QEvent::Paint && m_shown) {
            // Clearing the flag limits the trace to one per opening; later repaints, for instance
            // while the mouse moves over items, add nothing.
            m_shown = false;
            // The zero timer lets the current paint finish first. The menu may be closed again by
            // then, which trace() checks.
            QTimer::singleShot(0, this, [this] { trace(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void trace() const
    {
        if (!m_menu->isVisible())
            return;
        for (QAction* action : m_menu->actions()) {
            const QRect r = m_menu->actionGeometry(action);
            if (action->isSeparator() || !action->isVisible() || r.isEmpty())
                continue;
            const QPoint at = m_menu->mapToGlobal(r.topLeft());
            Trace("Menu item \"%s\" at %d,%d %dx%d\n", action->text().toUtf8().constData(), at.x(), at.y(),
                  r.width(), r.height());
        }
    }
    QMenu* m_menu;
    bool m_shown = false;
};

} // namespace

// The program and split menus are filled when they open, by a hook if one is set, while the help
// menu is filled once here. Each opening ends with UpdateCommandStates, because freshly built
// items do not yet show which commands are unavailable.
void CMainFrame::buildMenus()
{
    QMenuBar* bar = menuBar();
    m_programMenu = bar->addMenu(TrText("Programm"));
    m_splitMenu = bar->addMenu(TrText("Aktion"));
    m_helpMenu = bar->addMenu(QStringLiteral("?"));
    m_documentation = m_helpMenu->addAction(TrText("Dokumentation"), this, [this] { OnCommand(kCmdDocumentation); });
    m_helpMenu->addSeparator();
    m_about = m_helpMenu->addAction(TrText("Inf&o ueber Trevalis Pro..."), this, [this] { OnCommand(kCmdAbout); });
    for (QMenu* menu : {m_programMenu, m_splitMenu, m_helpMenu})
        TranslateMenu(menu);
    // Linux has no system menu: "stay on top" ends the "?" menu.
    m_helpMenu->addSeparator();
    m_stayOnTop = m_helpMenu->addAction(TrText("Immer im Vordergrund"));
    m_stayOnTop->setCheckable(true);
    connect(m_stayOnTop, &QAction::triggered, this, [this] { OnCommand(kCmdStayOnTop); });
    // The hook is looked up when the menu opens, not now, so it may be set after Create. Without
    // one the frame builds its own program menu; the split menu has no such substitute.
    connect(m_programMenu, &QMenu::aboutToShow, this, [this] {
        if (hooks.buildProgramMenu)
            hooks.buildProgramMenu(m_programMenu);
        else
            BuildProgramMenu(m_programMenu);
        UpdateCommandStates();
    });
    connect(m_splitMenu, &QMenu::aboutToShow, this, [this] {
        if (hooks.buildSplitMenu)
            hooks.buildSplitMenu(m_splitMenu);
        UpdateCommandStates();
    });
    connect(m_helpMenu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    // With the trace window, an opened menu says where its items are.
    if (CTraceLog::instance().hasTraceWindow())
        for (QMenu* menu : {m_programMenu, m_splitMenu, m_helpMenu})
            new CMenuItemsTrace(menu);
}

void CMainFrame::buildLayoutBar()
{
    m_layoutBar = addToolBar(QStringLiteral("Split"));
    m_layoutBar->setObjectName(QStringLiteral("LayoutBar"));
    m_layoutBar->setMovable(false);
    m_layoutBar->setIconSize(QSize(kLayoutIconWidth, kLayoutIconHeight));
    for (const LayoutCommand& c : kLayoutCommands) {
        QAction* action = m_layoutBar->addAction(layoutIcon(c.type), TrText(c.name));
        action->setCheckable(true);
        // The command id is kept in the action's data as well as in m_layoutActions. The handler
        // captures the id by value, so it does not depend on the loop variable.
        action->setData(c.id);
        const int32_t id = c.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_layoutActions.emplace_back(c.id, action);
    }
}

QAction* CMainFrame::layoutAction(int32_t id) const
{
    for (const auto& [actionId, action] : m_layoutActions)
        if (actionId == id)
            return action;
    return nullptr;
}

// Offers a command to its handlers in turn: the host, the checks that refuse it, the layouts, the
// split commands, the frame's own commands and last the application hook. True means that the
// command needs no further handling, which includes one that was refused; false means nobody knew
// it.
bool CMainFrame::OnCommand(int32_t id)
{
    if (m_host && m_host->OnCommand(id))
        return true;
    // The menu greys these while a split is busy; a hot key or a control
    // event gets no more.
    if (NeedsIdleSplits(id) && SplitsBusy()) {
        Trace("CMainFrame: command %d waits until every split is disconnected\n", id);
        return true;
    }
    // A hot key or a panel button may still ask for a greyed command.
    if (HostDialog dialog; CommandDialog(id, dialog) && !dialogHost().Provides(dialog)) {
        Trace("CMainFrame: command %d needs the %s dialog, which is not available\n", id, HostDialogName(dialog));
        return true;
    }
    if (const LayoutCommand* layout = FindLayoutCommand(id)) {
        selectSplitLayout(layout->type);
        return true;
    }
    if (OnSplitCommand(id))
        return true;
    switch (id) {
    case kCmdStayOnTop:
        toggleStayOnTop();
        return true;
    case kCmdPlaceControlPanel:
        PlaceControlPanel();
        return true;
    default:
        break;
    }
    if (hooks.applicationCommand && hooks.applicationCommand(id))
        return true;
    Trace("CMainFrame: command %d is not handled\n", id);
    return false;
}

void CMainFrame::PostFrameCommand(int32_t id)
{
    // Going through uint32_t stops sign extension into the upper half: -1 travels as 0xFFFFFFFF,
    // and the cast to int32_t in event() makes it -1 again.
    postToWindow(m_handle, kMsgCommand, static_cast<uint64_t>(static_cast<uint32_t>(id)), 0);
}

// The panel and splits are placed after SetLayout, since the container has to know the new cells
// first. The operation mode is then taken from the split that is current in the new layout.
void CMainFrame::selectSplitLayout(int type)
{
    m_splits.SetLayout(type, false);
    PlaceControlPanel();
    CSplitWnd* current = m_splits.GetCurrentSplit();
    SetOperationMode(current ? current->operationMode : kModeNormal);
    UpdateCommandStates();
    TraceLayout();
}

// Writes the places of the menus, layout buttons, panel and visible splits to the trace. Positions
// are mapped to the frame's own coordinates, so they can be compared with one another whichever
// widget an item belongs to.
void CMainFrame::TraceLayout()
{
    if (QMenuBar* bar = menuBar())
        for (QAction* menu : bar->actions()) {
            const QRect r = bar->actionGeometry(menu).translated(bar->mapTo(this, QPoint(0, 0)));
            if (!r.isEmpty())
                Trace("Menu \"%s\" at %d,%d %dx%d\n", menu->text().toUtf8().constData(), r.x(), r.y(), r.width(),
                      r.height());
        }
    for (const auto& [id, action] : m_layoutActions)
        if (QWidget* button = m_layoutBar ? m_layoutBar->widgetForAction(action) : nullptr) {
            const QRect r(button->mapTo(this, QPoint(0, 0)), button->size());
            const LayoutCommand* c = FindLayoutCommand(id);
            Trace("Layout button %d \"%s\" at %d,%d %dx%d\n", id, c ? c->name : "", r.x(), r.y(), r.width(),
                  r.height());
        }
    if (!m_host)
        return;
    const QPoint host = m_host->mapTo(this, QPoint(0, 0));
    Trace("Layout %d: split area at %d,%d %dx%d\n", m_splits.layoutType(), host.x(), host.y(), m_client.width(),
          m_client.height());
    // A host may have no panel, and a panel no widget; both give null here and the line is left
    // out.
    if (QWidget* panel = m_host->panel() ? m_host->panel()->widget() : nullptr) {
        const QRect r(panel->mapTo(this, QPoint(0, 0)), panel->size());
        Trace("Control panel at %d,%d %dx%d\n", r.x(), r.y(), r.width(), r.height());
    }
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CSplitWnd* split = m_splits.GetSplit(i);
        if (!split || split->isHidden())
            continue;
        const QRect r(split->mapTo(this, QPoint(0, 0)), split->size());
        Trace("Split %d at %d,%d %dx%d\n", i, r.x(), r.y(), r.width(), r.height());
    }
    if (m_host->panel())
        TracePanelControls(m_host->panel()->widget());
}

void CMainFrame::UpdateCommandStates()
{
    for (const auto& [id, action] : m_layoutActions) {
        const LayoutCommand* c = FindLayoutCommand(id);
        // Compares the command's checkedType, not its type, with the current layout, so the table
        // decides which button appears pressed.
        action->setChecked(c && c->checkedType == m_splits.layoutType());
    }
    if (m_stayOnTop)
        m_stayOnTop->setChecked((windowFlags() & Qt::WindowStaysOnTopHint) != 0);
    // A command whose dialog is not there yet is greyed, never silent.
    greyCommandsWithoutDialog(m_programMenu);
    greyCommandsWithoutDialog(m_splitMenu);
}

// Works down through submenus and disables commands whose dialog the host does not provide. It
// never enables anything: whoever builds or fills the menu has to supply enabled items.
void CMainFrame::greyCommandsWithoutDialog(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            greyCommandsWithoutDialog(sub);
            continue;
        }
        bool isCommand = false;
        // An action without a number in its data, such as a separator, leaves isCommand false and
        // is passed over, so that it is not taken for command 0.
        const int32_t id = action->data().toInt(&isCommand);
        HostDialog dialog;
        if (!isCommand || !CommandDialog(id, dialog) || dialogHost().Provides(dialog))
            continue;
        action->setEnabled(false);
        // insert reports true only for a new id, so each greyed command is traced once and not at
        // each opening of a menu.
        if (m_greyedTraced.insert(id).second)
            Trace("CMainFrame: command %d greyed: the %s dialog is not available\n", id, HostDialogName(dialog));
    }
}

// Sets the texts again from their source strings after a change of language. Only menu titles,
// help items and layout buttons are covered; the items of the other two menus are made when those
// menus open. Needs the menus, so Create must have run.
void CMainFrame::RetranslateMenus()
{
    m_programMenu->setTitle(TrText("Programm"));
    m_splitMenu->setTitle(TrText("Aktion"));
    m_documentation->setText(TrText("Dokumentation"));
    m_about->setText(TrText("Inf&o ueber Trevalis Pro..."));
    m_stayOnTop->setText(TrText("Immer im Vordergrund"));
    for (const auto& [id, action] : m_layoutActions)
        if (const LayoutCommand* c = FindLayoutCommand(id))
            action->setText(TrText(c->name));
}

void CMainFrame::toggleStayOnTop()
{
    const bool on = !(windowFlags() & Qt::WindowStaysOnTopHint);
    // Visibility is remembered first, because a frame that was hidden before the change must not
    // be shown by it.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown)
        show(); // changing the flags hides the window
    m_stayOnTop->setText(TrText("Immer im Vordergrund"));
    UpdateCommandStates();
}

// Places the panel, the splits and the side list from m_client, in that order. It changes no
// layout and may be called repeatedly; callers refresh m_client first when the host's size has
// changed.
void CMainFrame::PlaceControlPanel()
{
    if (!m_host)
        return;
    QWidget* panel = m_host->panel() ? m_host->panel()->widget() : nullptr;
    bool dualHead = false;
    {
        // Held just for the one value, so the widgets below are moved without the tree lock.
        TreeLock lock(tree());
        dualHead = ox::intAt(tree().root(), "Programm/Configuration/Misc/DualHead/Activ") != 0;
    }
    // The y position is measured from the bottom edge: with a client height of 768 the panel's top
    // is at 768 - kPanelHeightAboveBottom.
    if (panel)
        panel->move(ControlPanelX(m_client, panel->width(), dualHead), m_client.bottom - kPanelHeightAboveBottom);
    FrameRect screenRect;
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        // FrameRect holds right and bottom as left plus width and top plus height. QRect::right()
        // and bottom() would be one less, so they are not used.
        screenRect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    const bool outside = COptionParser::instance().hasOption("SplitOutside");
    const FrameRect area = SplitArea(m_client, m_splitFullScreen, outside, screenRect);
    for (int i = 0; i < kSplitWindowCount; ++i)
        if (CSplitWnd* split = m_splits.GetSplit(i))
            split->PlaceInFrame(area.left, area.top, area.right, area.bottom, !m_splitFullScreen, outside);
    if (m_sideList && m_sideListView) {
        const int32_t rows = SideListRowCount(m_client.height(), m_sideListView->lineHeight());
        // The list starts from the rightmost edge of the splits, so this loop has to follow the
        // one that places them.
        int32_t rightEdge = 0;
        for (int i = 0; i < kSplitWindowCount; ++i) {
            CSplitWnd* split = m_splits.GetSplit(i);
            split->maxEventLines = rows;
            rightEdge = std::max(rightEdge, split->rightEdge());
        }
        const SideListLayout list = PlaceSideList(m_client.width(), m_client.height(), rightEdge, 0, {});
        m_sideListView->setGeometry(list.area.left, list.area.top, list.area.width(), list.area.height());
        m_sideListView->raise();
    }
}

void CMainFrame::applyMinimumSize()
{
    // The usual minimum would stop a borderless window from taking a smaller size, so it is lifted
    // in full screen.
    if (m_splitFullScreen)
        setMinimumSize(0, 0);
    else
        setMinimumSize(kFrameMinWidth, kFrameMinHeight);
}

// Switches the full screen state, hides or shows the bars and the panel, and then arranges the
// splits. If the index names a split, that split takes the whole area; otherwise the current
// layout stays and just the area grows. Leaving full screen brings back the layout type noted on
// entry.
void CMainFrame::ToggleFullScreenSplit(int index)
{
    m_splitFullScreen = !m_splitFullScreen;
    if (m_host) {
        m_host->SetSplitFullScreen(m_splitFullScreen);
        if (QWidget* panel = m_host->panel() ? m_host->panel()->widget() : nullptr)
            panel->setVisible(!m_splitFullScreen);
    }
    menuBar()->setVisible(!m_splitFullScreen);
    if (m_layoutBar)
        m_layoutBar->setVisible(!m_splitFullScreen);
    applyMinimumSize();
    CSplitWnd* current = m_splits.GetCurrentSplit();
    SetOperationMode(current ? current->operationMode : kModeNormal);

    CSplitWnd* chosen = m_splits.GetSplit(index);
    if (m_splitFullScreen) {
        if (chosen) {
            // Layout 0 supplies the position and size of a cell that fills the area. The split
            // keeps its own head.
            const CSplitLayoutCell& full = BuiltInSplitLayout(0)[0];
            chosen->SetLayout(full.centreX, full.centreY, full.width, chosen->secondHead());
            chosen->show();
            for (int i = 0; i < kSplitWindowCount; ++i) {
                CSplitWnd* other = m_splits.GetSplit(i);
                // Only splits on the same head are hidden; those on the other one remain visible.
                if (other != chosen && other->secondHead() == chosen->secondHead())
                    other->hide();
            }
        }
        // The type is unchanged by the direct SetLayout on the split above, which does not go
        // through the container.
        m_layoutBeforeFullScreen = m_splits.layoutType();
        {
            TreeLock lock(tree());
            for (int i = 0; i < kSplitWindowCount; ++i) {
                // With a chosen split only its own picture mode is looked at; without one, all
                // splits are checked.
                if (chosen && i != index)
                    continue;
                CTreeNode* mode = findNodeByPath(m_splits.GetSplitNode(i), "View/PictureMode");
                // A split left in single-step mode is set to the frame mode. Other modes stay
                // untouched.
                if (mode && (intOf(mode) == moxial::ePictureModeStepForward ||
                             intOf(mode) == moxial::ePictureModeStepBackward))
                    mode->setIntNotify(moxial::ePictureModeFrame);
            }
            // Delivers the mode changes together after the loop instead of one by one.
            tree().flushChanges();
        }
    } else {
        m_splits.SetLayout(m_layoutBeforeFullScreen, true);
    }
    // The client area changes with the bars.
    m_client = {0, 0, m_host ? m_host->width() : width(), m_host ? m_host->height() : height()};
    PlaceControlPanel();
    UpdateCommandStates();
}

// Moves the window between normal and borderless and gives it a new rectangle. Full screen is
// toggled first, as it changes the bars and the minimum size that the new geometry depends on, and
// the old geometry is read after that.
void CMainFrame::SetWindowMode(bool borderless, int x, int y, int cx, int cy)
{
    if (borderless != m_splitFullScreen)
        ToggleFullScreenSplit(-1);
    const QRect old = geometry();
    // The values may come from another process: a size is cut to the
    // screens, so no window grows beyond what can be shown.
    QRect screens;
    // The union spans all screens, so a window across two monitors of 1920x1080 side by side may
    // be up to 3840 wide.
    for (QScreen* s : QGuiApplication::screens())
        screens |= s->geometry();
    if (screens.isEmpty())
        screens = QRect(0, 0, 1024, 768);
    bool refused = false;
    const FrameRect r = ExternalWindowRect({old.left(), old.top(), old.left() + old.width(), old.top() + old.height()}, x,
                                           y, cx, cy,
                                           {screens.left(), screens.top(), screens.left() + screens.width(),
                                            screens.top() + screens.height()},
                                           !borderless, &refused);
    if (refused)
        Trace("Window mode: the size %d x %d is refused, the size is kept\n", cx, cy);
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, borderless);
    flags.setFlag(Qt::Tool, borderless);
    flags.setFlag(Qt::WindowStaysOnTopHint, borderless);
    // Setting window flags hides a visible window and may recreate its native one, so it is
    // skipped when nothing changes. The show() below brings the window back.
    if (flags != windowFlags())
        setWindowFlags(flags);
    setGeometry(QRect(r.left, r.top, r.width(), r.height()));
    show();
    raise();
    activateWindow();
    m_fullView = borderless;
    if (m_host)
        m_host->SetFullView(borderless);
    update();
}

// Works in full view only and switches between the whole screen and the rectangle the window had
// before. For a window of 800x600 at 100,50 the first call stores that rectangle and fills the
// screen, and the second one restores it.
void CMainFrame::OnToggleScreenMode()
{
    if (!m_fullView)
        return;
    if (m_screenFilling) {
        SetWindowMode(true, m_savedRect.x(), m_savedRect.y(), m_savedRect.width(), m_savedRect.height());
        m_screenFilling = false;
        return;
    }
    // Stored before SetWindowMode, which overwrites the geometry.
    m_savedRect = geometry();
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect all = s ? s->geometry() : QRect(0, 0, 1024, 768);
    SetWindowMode(true, 0, 0, all.width(), all.height());
    m_screenFilling = true;
}

void CMainFrame::SetOperationMode(int32_t mode)
{
    m_splits.SetCurrentOperationMode(mode);
    // As if the current split's folder had changed.
    postToWindow(m_handle, kMsgSplitChanged, static_cast<uint64_t>(m_splits.GetCurrentIndex()), 0);
}

void CMainFrame::OnSelectSplit(bool add, int index)
{
    if (add)
        m_splits.ToggleSelectSplit(index);
    else
        m_splits.SelectSplit(index);
    // The side list shows the events of the current split, which the selection may just have
    // changed.
    if (m_sideList)
        refreshEventListSink();
    CSplitWnd* current = m_splits.GetCurrentSplit();
    SetOperationMode(current ? current->operationMode : kModeNormal);
}

// Handles a posted change of one split's folder. One reserved index stands for the request to set
// a whole split mode instead. It runs later than the change itself, so the state is read afresh
// from the container.
void CMainFrame::OnSplitChanged(int64_t index)
{
    if (index == kSplitChangedSetSplitMode) {
        applySetSplitMode();
        return;
    }
    const int i = static_cast<int>(index);
    CSplitWnd* split = m_splits.GetSplit(i);
    if (split) {
        const bool valid = m_splits.ValidateOperationMode(i);
        if (split->selected()) {
            if (!valid) {
                CSplitWnd* current = m_splits.GetCurrentSplit();
                // Goes to the container directly. The frame's SetOperationMode would post another
                // split change, which would lead back here.
                m_splits.SetCurrentOperationMode(current ? current->operationMode : kModeNormal);
            }
            if (m_host && m_host->panel())
                m_host->panel()->UpdatePanelState(false);
        }
        m_splits.RunTourStep(i, 0);
    }
    // The observer of the error node posts as split 0, so a new error also arrives through this
    // function.
    showPendingError();
}

void CMainFrame::showPendingError()
{
    // While the box is open, further split changes may still be delivered. The flag keeps them
    // from opening a second box, and their text stays in the tree for a later call.
    if (m_errorBoxOpen)
        return;
    std::string text;
    {
        TreeLock lock(tree());
        CTreeNode* error = configNode("Runtime/General/Error");
        if (!error)
            return;
        text = textOf(error);
        // Read and cleared under one hold of the lock, so a text written in between cannot be lost
        // and the same error is not shown twice.
        error->setText("");
    }
    if (text.empty())
        return;
    m_errorBoxOpen = true;
    showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    m_errorBoxOpen = false;
}

// Applies a layout, a number of splits and a sync state requested through the tree. All three
// values are read in one hold of the lock so that they belong together. With a count of 3, splits
// 0 to 2 end up selected and the rest are disconnected and deselected.
void CMainFrame::applySetSplitMode()
{
    int32_t type = 0, count = 0, sync = 0;
    {
        TreeLock lock(tree());
        type = ox::intAt(tree().root(), "Runtime/GUI/SetSplitMode");
        count = ox::intAt(tree().root(), "Runtime/GUI/SetValidSplits");
        sync = ox::intAt(tree().root(), "Runtime/GUI/SetSyncState");
    }
    m_splits.SetLayout(type, false);
    PlaceControlPanel();
    for (int i = 0; i < kSplitWindowCount && i < count; ++i)
        if (!m_splits.GetSplit(i)->selected())
            m_splits.ToggleSelectSplit(i);
    // A negative count starts at 0, which disconnects all splits; a count above kSplitWindowCount
    // disconnects none.
    for (int i = std::max(count, 0); i < kSplitWindowCount; ++i) {
        CSplitWnd* split = m_splits.GetSplit(i);
        splitRequests().Disconnect(*split);
        if (split->selected())
            m_splits.Deselect(i);
    }
    m_splits.SyncSplits(sync, false);
    UpdateCommandStates();
}

// Connects the side list to the current split and takes it off the others, so entries of two
// splits do not mix. It has to run again whenever the current split changes.
void CMainFrame::refreshEventListSink()
{
    const int current = m_splits.GetCurrentIndex();
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CSplitWnd* split = m_splits.GetSplit(i);
        if (i != current) {
            split->SetEventListSink(nullptr);
            continue;
        }
        split->SetEventListSink([this, split](const std::vector<SplitEventEntry>& entries) {
            if (!m_sideListView)
                return;
            // Each line shows the name of its search item.
            m_sideListView->setEntries(entries, [split](int32_t tag) {
                TreeLock lock(tree());
                CTreeNode* items = split->GetSearchItemList();
                CTreeNode* item = items ? items->FindNodeByChildInt("ID", tag) : nullptr;
                CTreeNode* name = item ? item->findChild("Name") : nullptr;
                return textOf(name);
            });
        });
    }
}

// Gives the picture a sink that posts to this frame. The pointer is kept because the destructor
// has to take the sink out again, so the picture must still exist then or have been replaced by
// null here.
void CMainFrame::SetPrintPicture(CPictureOutput* picture)
{
    m_printPicture = picture;
    if (!picture)
        return;
    picture->lock(true);
    picture->setEventSink(new PrintPictureSink(m_handle), true);
    picture->unlock(true);
}

void CMainFrame::attachObservers()
{
    TreeLock lock(tree());
    for (int i = 0; i < kSplitWindowCount; ++i) {
        auto& observer = m_splitObservers[static_cast<size_t>(i)];
        observer = std::make_unique<CTreeWindowObserver>();
        // The split's index is part of the message, so one handler can tell the splits apart. The
        // observer covers the whole folder below the split's node.
        observer->setTarget(m_handle, kMsgSplitChanged, static_cast<uint64_t>(i), 0);
        if (CTreeNode* node = m_splits.GetSplitNode(i)) {
            const std::string name = "CMainFrame::OnCreate - Split " + std::to_string(i);
            tree().attachObserver(node, observer.get(), true, nullptr, name.c_str());
        }
    }
    if (CTreeNode* error = configNode("Runtime/General/Error"))
        tree().attachObserver(error, m_splitObservers[0].get(), false, nullptr, "CMainFrame::OnCreate");
    m_setSplitModeObserver = std::make_unique<CTreeWindowObserver>();
    // The reserved index is sent as an unsigned word and cast back to int64_t in event(), so the
    // value survives unchanged even if it is negative.
    m_setSplitModeObserver->setTarget(m_handle, kMsgSplitChanged, static_cast<uint64_t>(kSplitChangedSetSplitMode),
                                      0);
    if (CTreeNode* mode = configNode("Runtime/GUI/SetSplitMode"))
        tree().attachObserver(mode, m_setSplitModeObserver.get(), false, nullptr, "CMainFrame::OnCreate");
}

void CMainFrame::detachObservers()
{
    TreeLock lock(tree());
    // All at once: one pass over the tree, however many observers.
    std::vector<CTreeObserver*> observers;
    for (auto& observer : m_splitObservers)
        observers.push_back(observer.get());
    observers.push_back(m_setSplitModeObserver.get());
    // The tree must let go of the observers before they are deleted below; otherwise it would keep
    // pointers to freed objects.
    tree().removeInterfaces(observers);
    for (auto& observer : m_splitObservers)
        observer.reset();
    m_setSplitModeObserver.reset();
}

// Called both on closing and from the destructor; the flag makes the first call count. A frame
// that is destroyed without a close event is therefore saved as well.
void CMainFrame::saveGeometry()
{
    if (!m_created || m_geometrySaved)
        return;
    m_geometrySaved = true;
    if (isMinimized())
        showNormal();
    const QRect g = geometry();
    TreeLock lock(tree());
    CTreeNode* node = configNode(kGeometryPath);
    const struct {
        const char* name;
        int value;
    } values[] = {{"x", g.x()}, {"y", g.y()}, {"cx", g.width()}, {"cy", g.height()}};
    for (const auto& v : values)
        if (CTreeNode* n = node ? node->findChild(v.name) : nullptr)
            n->setInt(v.value);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    saveGeometry();
    QMainWindow::closeEvent(event);
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!m_host)
        return;
    // The base class has run by now, so the host's size is read after the main window handled its
    // own resize.
    m_client = {0, 0, m_host->width(), m_host->height()};
    PlaceControlPanel();
}

// Keeps the placement in step with Qt's layout and dispatches the messages posted to the frame's
// handle. Other events go to the base class.
bool CMainFrame::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        const bool result = QMainWindow::event(event);
        // Showing or hiding a bar resizes the host while the frame keeps its size, so resizeEvent
        // is not enough. Comparing sizes first avoids placing everything again at each layout
        // request.
        if (m_host && (m_client.width() != m_host->width() || m_client.height() != m_host->height())) {
            m_client = {0, 0, m_host->width(), m_host->height()};
            PlaceControlPanel();
        }
        return result;
    }
    if (event->type() != CWindowMessageEvent::eventType())
        return QMainWindow::event(event);
    const auto* message = static_cast<CWindowMessageEvent*>(event);
    switch (message->message()) {
    case kMsgSelectSplit:
        OnSelectSplit(message->wParam() != 0, static_cast<int>(message->lParam()));
        break;
    case kMsgLoginRequest:
        OnLoginRequest(message->wParam());
        break;
    case kMsgSplitChanged:
        OnSplitChanged(static_cast<int64_t>(message->wParam()));
        break;
    case kMsgPrintPictureReady:
        // A hook replaces the frame's own printing; exactly one of the two runs.
        if (hooks.printOrExport)
            hooks.printOrExport(0, 0);
        else
            PrintOrExportPicture(kPrintUnitReady, 0);
        break;
    case kMsgRemoteMessage:
        if (hooks.remoteMessage)
            hooks.remoteMessage(message->wParam(), message->lParam());
        break;
    case kMsgToggleScreenMode:
        OnToggleScreenMode();
        break;
    case kMsgCommand:
        OnCommand(static_cast<int32_t>(message->wParam()));
        break;
    case kMsgUpdateInfoBlock:
        if (hooks.updateInfoBlock)
            hooks.updateInfoBlock();
        break;
    default:
        break;
    }
    // Window messages count as handled even when no case or hook matches, so they are not passed
    // on to the base class.
    return true;
}

} // namespace ox
