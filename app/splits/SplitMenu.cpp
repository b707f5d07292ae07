// The split context menu of the split container.
#include <QMenu>

#include "app/splits/SplitContainer.h"
#include "app/splits/SplitMenuModel.h"
#include "app/splits/SplitWnd.h"
#include "ui/Translate.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/security/Security.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

// Turns the menu model into Qt actions, calling itself for submenus. An entry with id 0 is a
// submenu; its enabled state comes from the model and is not derived from its children here.
void addEntries(QMenu* menu, const std::vector<SplitMenuEntry>& entries)
{
    for (const SplitMenuEntry& e : entries) {
        if (e.id == 0) {
            QMenu* sub = menu->addMenu(TrText(e.text.c_str()));
            addEntries(sub, e.items);
            sub->setEnabled(e.enabled);
            sub->menuAction()->setEnabled(e.enabled);
            if (e.checked) {
                sub->menuAction()->setCheckable(true);
                sub->menuAction()->setChecked(true);
            }
            continue;
        }
        QAction* action = menu->addAction(TrText(e.text.c_str()));
        action->setData(e.id);
        action->setEnabled(e.enabled);
        // Only a ticked entry is made checkable, so the others show no empty check box.
        action->setCheckable(e.checked);
        action->setChecked(e.checked);
        // The id is captured by value because the entries are a temporary that is gone by the time
        // the user clicks.
        const int32_t id = e.id;
        QObject::connect(action, &QAction::triggered, [id] {
            if (splitContainerHooks().postFrameCommand)
                splitContainerHooks().postFrameCommand(id);
        });
    }
}

} // namespace

QMenu* CSplitContainer::BuildSplitMenu()
{
    // The container owns the menu, and the next call destroys it; callers must not keep the
    // returned pointer beyond that.
    m_menu = std::make_unique<QMenu>();
    FillSplitMenu(m_menu.get());
    return m_menu.get();
}

// Gathers the state of the container, the rights and the tree values of the selected splits,
// reduces the splits to flags and fills the menu from the resulting model. The order matters,
// because the linked-track lookup depends on both the flags and the context read before it.
void CSplitContainer::FillSplitMenu(QMenu* menu)
{
    menu->clear();
    SplitMenuContext c;
    c.several = HasMultipleSelected();
    // The model ticks "Auf diesen Split" for 1 and "Zeitversetzung beibehalten" for 2; 0 ticks
    // neither.
    c.syncState = UpdateSelectionCount();
    c.borderless = splitContainerHooks().frameBorderless && splitContainerHooks().frameBorderless();
    c.multi = m_multiSelection;
    c.layoutType = m_layoutType;
    c.currentIndex = m_current;
    c.currentOperationMode = m_splits[static_cast<size_t>(m_current)]->operationMode;
    CSecurity& security = CSecurity::instance();
    c.rightLocalTrack = security.hasRight("Recht - Spur von Festplatte oeffnen");
    c.rightPrint = security.hasRight("Recht - Drucken");
    c.rightExport = security.hasRight("Recht - In Datei exportieren");
    c.rightBackup = security.hasRight("Recht - Backup erstellen");
    std::vector<SplitMenuSplit> selected;
    {
        // One lock spans all the tree reads up to the finished menu, so the flags and the context
        // describe the same state of the tree.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        // The current split is read on its own, whether or not it is among the selected ones
        // collected below.
        c.currentState = splitInt(m_current, "State");
        c.currentSensorGrid = splitInt(m_current, "View/SensorGrid") != 0;
        for (int i = 0; i < kSplitWindowCount; ++i) {
            if (!m_splits[static_cast<size_t>(i)]->selected())
                continue;
            SplitMenuSplit s;
            s.state = splitInt(i, "State");
            s.mode = splitInt(i, "Mode");
            s.operationMode = m_splits[static_cast<size_t>(i)]->operationMode;
            s.isMpeg = splitInt(i, "Connection/isMPEG") != 0;
            s.isH264 = splitInt(i, "Connection/isH264") != 0;
            s.localTrackFlags = splitInt(i, "LocalTrackFlags");
            s.useCog = splitInt(i, "useCOG") != 0;
            s.zentrixSlave = splitInt(i, "Zentrix/isSlaveConnection") != 0;
            s.zentrixVersion = splitInt(i, "Zentrix/Version");
            s.zentrixTankLogin = splitInt(i, "Zentrix/isTankLogin") != 0;
            s.zentrixViewMode = splitInt(i, "Zentrix/SplitViewMode");
            // Without a recorder entry hasRecorder is left alone, and folding then ignores the
            // search flags and protocol version.
            if (CTreeNode* entry = GetRecorderEntry(i, false)) {
                s.hasRecorder = true;
                s.searchFlags = intAt(entry, {"iSearchFlags"});
                s.protocolVersion = intAt(entry, {"ProtocolVersion"});
            }
            selected.push_back(s);
        }
        c.currentSynced = splitInt(m_current, "View/DecomSyncID") != 0;
        const SplitMenuFlags flags = FoldSplitMenuFlags(selected);
        // The test reads borderless and several from the context, so those must already be set.
        if (SplitMenuNeedsLinkedTrack(flags, c)) {
            int32_t id = 0;
            int32_t low = 0;
            c.linkedTrack = FindLinkedTrack(id, low);
            // The low marker counts only when a linked track was found.
            c.currentIsLow = c.linkedTrack && low == 1;
        }
        addEntries(menu, BuildSplitMenuModel(flags, c));
    }
    // Runs after the lock's scope has ended.
    if (splitContainerHooks().refreshMainPanel)
        splitContainerHooks().refreshMainPanel();
}

} // namespace ox
