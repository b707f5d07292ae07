// The message hook of the main frame: one application-wide filter hands
// every posted window message, and the key events of the program's windows
// as keyboard messages, to CMainFrame::HookMessage first. It answers the
// picture-information message of the splits, records Escape, keeps the
// modifier state and fires bound keys by their group and the current
// split's mode.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWindow>

#include "ui/HotKeyTable.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "windowing/VirtualKeys.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// The low word of a key message's lParam is its repeat count, so 1 stands for a single press.
constexpr int64_t kKeyDownParam = 1;
// Bits 30 and 31 mark a key that was down and is now released. The unsigned literal keeps the
// 64-bit value positive, 3221225473; recorded as int32_t for Escape it becomes -1073741823.
constexpr int64_t kKeyUpParam = static_cast<int64_t>(0xC0000001u);

// A dialog box is active: a modal window, or a dialog as the active window.
bool dialogActive()
{
    // A modal window counts whichever window is active, a non-modal dialog only while it is the
    // active window.
    return QApplication::activeModalWidget() != nullptr ||
           qobject_cast<QDialog*>(QApplication::activeWindow()) != nullptr;
}

// Posted window messages pass the hook before their window sees them; key
// events reach a top-level QWindow once before its widgets get them.
class CMessageHook : public QObject {
public:
    explicit CMessageHook(CMainFrame& frame) : m_frame(frame) {}

    // True ends the event's delivery, so the result of HookMessage decides whether the target
    // still gets it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == CWindowMessageEvent::eventType()) {
            const auto* m = static_cast<CWindowMessageEvent*>(event);
            return m_frame.HookMessage(m->message(), m->wParam(), m->lParam());
        }
        // This filter also sees the later delivery of the same key to a widget. Without the
        // QWindow test a bound key would fire twice.
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !qobject_cast<QWindow*>(watched))
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt gives a keypad digit the same key() as the digit row; the modifier tells them apart.
        const uint16_t vk = VirtualKeyOfQtKey(key->key(), (key->modifiers() & Qt::KeypadModifier) != 0);
        if (type == QEvent::KeyRelease)
            return m_frame.HookMessage(kWmKeyUp, vk, kKeyUpParam);
        // A key-down that was consumed produces no character message.
        if (m_frame.HookMessage(kWmKeyDown, vk, kKeyDownParam))
            return true;
        const QString text = key->text();
        // Only the first UTF-16 unit is sent, and the result is ignored: the key event goes on to
        // its window either way.
        if (!text.isEmpty())
            m_frame.HookMessage(kWmChar, text.at(0).unicode(), kKeyDownParam);
        return false;
    }

private:
    // Held by reference, so the frame has to outlive the hook.
    CMainFrame& m_frame;
};

} // namespace

// The caller owns the hook and ends the filtering by destroying it, as Qt drops a destroyed filter
// object by itself. The QApplication must exist before this call.
std::unique_ptr<QObject> MakeKeyHook(CMainFrame& frame)
{
    auto hook = std::make_unique<CMessageHook>(frame);
    qApp->installEventFilter(hook.get());
    return hook;
}

void CMainFrame::UpdateSplitCursors()
{
    for (int i = 0; i < kSplitWindowCount; ++i)
        if (CSplitWnd* split = m_splits.GetSplit(i))
            split->RefreshCursor();
}

// Returns true to swallow the message. The order matters: the frame's own messages come first,
// then Escape is recorded, then an active dialog ends the handling, and only then are modifiers
// tracked and bindings looked up.
bool CMainFrame::HookMessage(uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (message == kMsgOxlenNotification) {
        OnExternalControlEvents();
        return false;
    }
    if (message == kMsgImageInfo) {
        // Compared at full width before the cast; 0x100000003 would otherwise narrow to split 3.
        if (wParam < static_cast<uint64_t>(kSplitWindowCount))
            if (CSplitWnd* split = m_splits.GetSplit(static_cast<int>(wParam)))
                split->UpdateSplitInfo();
        return false;
    }
    if (message < kWmKeyDown || message > kWmKeyLast)
        return false;
    // Comes before the dialog test, so Escape is recorded while a dialog is open too. It is not
    // consumed here.
    if (wParam == kVkEscape) {
        TreeLock lock(CDataTree::instance());
        if (CTreeNode* keyboard = findNodeByPath(CDataTree::instance().root(), "Runtime/Input/Keyboard")) {
            if (CTreeNode* n = keyboard->findChild("message"))
                n->setInt(static_cast<int32_t>(message));
            if (CTreeNode* n = keyboard->findChild("wParam"))
                n->setInt(kVkEscape);
            if (CTreeNode* n = keyboard->findChild("lParam"))
                n->setInt(static_cast<int32_t>(lParam));
            // The parent is notified once, after its values are set and still under the lock, so a
            // listener does not meet a half-written record.
            keyboard->notifyChanged();
            CDataTree::instance().flushChanges();
        }
    }
    // A modifier released inside a dialog is not tracked below. Without the reset, Ctrl held while
    // a dialog opens would still count as held after it closes.
    if (dialogActive()) {
        m_modifiers = 0;
        UpdateSplitCursors();
        return false;
    }
    bool down = false;
    // The values 4 higher are the system-key variants, which Windows sends for keys pressed while
    // Alt is held.
    if (message == kWmKeyDown || message == kWmKeyDown + 4) {
        down = true;
        // Auto-repeat sends more key-downs for a held modifier; the bit test keeps them from
        // refreshing the cursors again. The message is swallowed in both cases.
        const auto press = [this](uint16_t bit, bool cursors) {
            if ((m_modifiers & bit) == 0) {
                m_modifiers |= bit;
                if (cursors)
                    UpdateSplitCursors();
            }
            return true;
        };
        if (wParam == kVkShift)
            return press(CHotKeyTable::kShift, true);
        if (wParam == kVkControl)
            return press(CHotKeyTable::kCtrl, true);
        if (wParam == kVkMenu)
            return press(CHotKeyTable::kAlt, false);
    } else if (message == kWmKeyUp || message == kWmKeyUp + 4) {
        const auto release = [this](uint16_t bit, bool cursors) {
            if ((m_modifiers & bit) != 0) {
                m_modifiers &= static_cast<uint16_t>(~bit);
                if (cursors)
                    UpdateSplitCursors();
            }
            return true;
        };
        if (wParam == kVkShift)
            return release(CHotKeyTable::kShift, true);
        if (wParam == kVkControl)
            return release(CHotKeyTable::kCtrl, true);
        if (wParam == kVkMenu)
            return release(CHotKeyTable::kAlt, false);
    } else {
        // Character messages end here, unconsumed, so that only key-down and key-up reach the
        // bindings.
        return false;
    }
    int32_t group = 0;
    int32_t command = 0;
    if (!CHotKeyTable::instance().Find(static_cast<uint16_t>(wParam), m_modifiers, group, command))
        return false;
    CSplitWnd* current = m_splits.GetCurrentSplit();
    // Without a current split the mode is 0.
    const int32_t mode = current ? current->operationMode : 0;
    IMainPanel* panel = m_host ? m_host->panel() : nullptr;
    // A key found in the table is swallowed even when its case does nothing, such as a backup key
    // outside backup mode.
    switch (group) {
    case kHotKeyProgram:
    case kHotKeyRecorder:
    case kHotKeySplit:
        if (down)
            PostFrameCommand(command);
        break;
    case kHotKeyAction:
        // Camera control is told of press and release; other actions are posted on the press
        // alone.
        if (command == kCmdCameraControl) {
            if (panel)
                panel->DoButtonCommand(command, down);
        } else if (down) {
            PostFrameCommand(command);
        }
        break;
    case kHotKeyMainPanel:
        // The audio command is exempt from the mode test and works in any mode.
        if ((mode == kModeNormal || mode == kModeZentrixTrack || command == kCmdAudio) && panel)
            panel->DoButtonCommand(command, down);
        break;
    case kHotKeyCamera:
        if (mode == kModeCameraControl) {
            // Leaving goes to the main panel, the other camera commands to the sub panel. The
            // backup group below is split the same way by its cancel command.
            if (command == kCmdLeaveCamera) {
                if (panel)
                    panel->DoButtonCommand(command, down);
            } else {
                subPanels().CameraDoButtonCommand(command, down);
            }
        }
        break;
    case kHotKeyBackup:
        if (mode == kModeBackup) {
            if (command == kCmdCancelBackup) {
                if (panel)
                    panel->DoButtonCommand(command, down);
            } else {
                subPanels().BackupDoButtonCommand(command, down);
            }
        }
        break;
    default:
        break;
    }
    return true;
}

} // namespace ox
