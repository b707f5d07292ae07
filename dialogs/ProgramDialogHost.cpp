/*
 * Runs the program's dialogs for callers that reach them through the host interface. A typical
 * method builds its dialog on the stack, copies the caller's values in, runs it modally and
 * translates the outcome into the host's result codes. The dialogs work on the shared CDataTree
 * instance and the split operations, and take the active window as parent where they need one.
 * Values travel back through reference parameters, in general only after OK. The constructor also
 * installs two callbacks outside the object, which the destructor takes out again.
 */
#include "dialogs/ProgramDialogHost.h"

#include <QApplication>
#include <QLineEdit>

#include "core/tree/DataTree.h"
#include "core/eventlog/ProtocolFile.h"
#include "dialogs/backup/AutoBackupDlg.h"
#include "dialogs/backup/BackupSplitDlg.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/users/DialogLogin.h"
#include "dialogs/eventlog/DialogProtocol.h"
#include "dialogs/tools/DialogQuickSearch.h"
#include "dialogs/tools/DialogSearchFilter.h"
#include "dialogs/tools/PictureDialogs.h"
#include "dialogs/recorder/RecorderCommandDlgs.h"
#include "dialogs/recorder/ScsiDevicesDlg.h"
#include "ui/SplitOperations.h"
#include "dialogs/tools/ToolDialogs.h"
#include "dialogs/users/UserManagementSheet.h"
#include "dialogs/config/NewRecorderSheet.h"
#include "dialogs/config/PageConfigRecorder.h"
#include "dialogs/recorder/RecorderDataRequestDlg.h"
#include "dialogs/config/RecorderImportDlg.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace ox {

// Installs the callbacks that the recorder page uses. The first one captures this, so it must not
// outlive the host; the destructor clears it.
CProgramDialogHost::CProgramDialogHost()
{
    // The recorder page's data request and its "Letzter Rekorder Import:" text.
    SetRecorderDataRequest([this](QWidget* parent, const std::string& entryItem) {
        // The name is copied out while the tree is locked, and the lock ends with the inner block.
        // The modal dialog below therefore runs without holding the tree.
        std::string name;
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            if (CTreeNode* entry = RecorderEntryByItem(entryItem))
                if (CTreeNode* n = entry->findChild("Name"))
                    name = textOf(n);
        }
        // Still empty when the entry is missing, has no Name node or has an empty one; each of
        // these counts as a cancel and no dialog appears.
        if (name.empty())
            return kDialogCancel;
        CDialogRequestRecorderData dialog(CDataTree::instance(), splitOperations(), name, parent);
        return dialog.DoModal() == CDialogRequestRecorderData::kAnswered ? kDialogOk : kDialogCancel;
    });
    SetLastImportTextSource([] { return formatLastRecorderUpdate(CDataTree::instance()); });
}

// Removes both callbacks before the host goes away, as a later call would otherwise run a lambda
// with a dangling this.
CProgramDialogHost::~CProgramDialogHost()
{
    SetRecorderDataRequest(nullptr);
    SetLastImportTextSource(nullptr);
}

// Answers true for the dialogs listed here and passes every other value to the base class. A
// dialog added to this class needs its own case, or the base class decides for it.
bool CProgramDialogHost::Provides(HostDialog dialog) const
{
    switch (dialog) {
    case HostDialog::Protocol:
    case HostDialog::ConfigurationSheet:
    case HostDialog::UserManagementSheet:
    case HostDialog::DateTime:
    case HostDialog::SyncDelay:
    case HostDialog::QuickSearch:
    case HostDialog::SearchFilter:
    case HostDialog::Rename:
    case HostDialog::SetRecorderTime:
    case HostDialog::RecorderRestart:
    case HostDialog::RecorderFiles:
    case HostDialog::RecorderDeleteTrack:
    case HostDialog::EnableTempTrackRecording:
    case HostDialog::ChooseScsiDevice:
    case HostDialog::AutoBackup:
    case HostDialog::BackupSplit:
        return true;
    default:
        return CPrintDialogHost::Provides(dialog);
    }
}

int CProgramDialogHost::protocol()
{
    CDialogProtocol dialog(CProtocolFile::instance());
    return dialog.DoModal();
}

int CProgramDialogHost::login(std::string& user, std::string& password)
{
    CDialogLogin dialog;
    return dialog.Run(user, password);
}

int CProgramDialogHost::runUserManagementSheet(const std::string& title)
{
    CUserManagementSheet sheet(title);
    return sheet.Run();
}

// Returns kDialogOk however the sheet was closed; the result of Run is not passed on.
int CProgramDialogHost::runConfigurationSheet(const std::string& title)
{
    ConfigurationServices services;
    services.applyLanguage = applyLanguage;
    // Both hooks are read at each call, so they may be set after construction. An unset treeSpace
    // gives the sheet a null pointer instead of calling an empty function, which would throw.
    services.treeSpace = treeSpace ? treeSpace() : nullptr;
    CConfigurationSheet sheet(title, nullptr, 0, std::move(services));
    sheet.Run();
    return kDialogOk;
}

int CProgramDialogHost::dateTime(int64_t& timeMs, bool range, const std::string& title)
{
    ISplitOperations& ops = splitOperations();
    CDialogDateTime dialog(&ops, QApplication::activeWindow());
    dialog.caption = title;
    dialog.timeMs = timeMs;
    // The check starts as the caller asked and is dropped below when no usable track range is at
    // hand. A track from 5000 to 5000, for example, has no length and turns it off.
    dialog.rangeCheck = range;
    // An empty range is none: the track has not reported it.
    if (range && (!ops.selectedTimeRange(dialog.trackStartMs, dialog.trackEndMs) ||
                  dialog.trackEndMs <= dialog.trackStartMs))
        dialog.rangeCheck = false;
    if (dialog.DoModal() != kDialogOk)
        return kDialogCancel;
    // Written only after OK, so a cancelled dialog leaves the caller's time as it was.
    timeMs = dialog.timeMs;
    return kDialogOk;
}

// Unlike dateTime, this takes the track limits and picture numbers from the request instead of
// asking the split operations. Only the time and the picture number are copied back, and only
// after OK.
int CProgramDialogHost::trackDateTime(DateTimeRequest& request)
{
    CDialogDateTime dialog(&splitOperations(), QApplication::activeWindow());
    dialog.caption = request.caption;
    dialog.timeMs = request.timeMs;
    dialog.currentTimeMs = request.currentTimeMs;
    dialog.trackStartMs = request.trackStartMs;
    dialog.trackEndMs = request.trackEndMs;
    dialog.pictureNumber = request.pictureNumber;
    dialog.lowestPicture = request.lowestPicture;
    dialog.highestPicture = request.highestPicture;
    dialog.currentPicture = request.currentPicture;
    dialog.dateMode = request.dateMode;
    if (dialog.DoModal() != kDialogOk)
        return kDialogCancel;
    request.timeMs = dialog.timeMs;
    request.pictureNumber = dialog.pictureNumber;
    return kDialogOk;
}

int CProgramDialogHost::backupSplit(CTreeNode* split, QWidget* splitWindow, QWidget* parent)
{
    CBackupSplitDlg dialog(split, splitWindow, parent);
    return dialog.exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

// splitIndex receives the split shown last even when the dialog was cancelled, so callers must
// look at the result and not at a changed index.
int CProgramDialogHost::syncDelay(int& splitIndex)
{
    CDialogSyncDelay dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    const int result = dialog.DoModal();
    splitIndex = dialog.shownSplit();
    return result;
}

int CProgramDialogHost::quickSearch()
{
    CDialogQuickSearch dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    return dialog.DoModal();
}

int CProgramDialogHost::searchFilter()
{
    CDialogSearchFilter dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    return dialog.DoModal();
}

int CProgramDialogHost::rename(std::string& name, const std::string& caption)
{
    CDialogRename dialog(QApplication::activeWindow());
    dialog.name = name;
    dialog.caption = caption;
    if (dialog.DoModal() != kDialogOk)
        return kDialogCancel;
    name = dialog.name;
    return kDialogOk;
}

int CProgramDialogHost::pictureRegion()
{
    CDialogPictureRegion dialog(QApplication::activeWindow());
    return dialog.DoModal();
}

int CProgramDialogHost::setRecorderTime()
{
    CDialogSetRecorderTime dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    return dialog.DoModal();
}

int CProgramDialogHost::recorderRestart()
{
    CDialogRecorderRestart dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    return dialog.DoModal();
}

int CProgramDialogHost::recorderFiles(int mode, std::string& localPath)
{
    CDialogRecorderFiles dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    const int result = dialog.DoModalFor(mode);
    // The path is read from the dialog's edit field after the modal loop has ended. That works
    // because the dialog object lives until this method returns.
    if (result == kDialogOk)
        localPath = dialog.localPath()->text().toStdString();
    return result;
}

int CProgramDialogHost::recorderDeleteTrack(const std::string&)
{
    CDialogRecorderDeleteTrack dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    return dialog.DoModal();
}

int CProgramDialogHost::enableTempTrackRecording(int mode, const std::string&, int& track)
{
    CEnableTempTrackRecordingDlg dialog(CDataTree::instance(), splitOperations(), QApplication::activeWindow());
    // Mode 1 switches the recording on; any other value switches it off.
    dialog.switchOn = mode == 1;
    if (dialog.DoModal() != kDialogOk)
        return kDialogCancel;
    track = dialog.chosenTrack;
    return kDialogOk;
}

int CProgramDialogHost::chooseScsiDevice(int& device)
{
    CDialogScsiDevices dialog(splitOperations(), QApplication::activeWindow());
    // A negative row means that nothing is selected. OK without a selection is therefore reported
    // as a cancel, and device keeps its old value.
    if (dialog.DoModal() != kDialogOk || dialog.chosenRow < 0)
        return kDialogCancel;
    device = dialog.chosenRow;
    return kDialogOk;
}

int CProgramDialogHost::autoBackup()
{
    CAutoBackupDlg dialog(CDataTree::instance(), QApplication::activeWindow());
    return dialog.DoModal();
}

// The one dialog here that is created on the heap. The host keeps no pointer to it, so releasing
// it is up to the caller.
IListViewDialog* CProgramDialogHost::createListView()
{
    return new CListViewDialog;
}

} // namespace ox
