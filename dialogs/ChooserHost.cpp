// The recorder and track choosers of the program's dialog host, centred over
// the current split window.
#include <QDialog>

#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "dialogs/PrintPage.h"
#include "dialogs/recorder/ChooseRecorderDlg.h"
#include "ui/SplitOperations.h"

namespace ox {

namespace {

// Runs the dialog modally over the middle of the current split.
bool runOverSplit(QDialog& dlg, ISplitOperations& splits)
{
    // The size must be settled before the move, since rect().center() depends on it. A 300 x 200
    // dialog over a split centred at global (960, 540) moves by its centre (149, 99) to (811,
    // 441). Without a visible split window the placing is left to Qt.
    if (QWidget* split = splits.currentSplitWindow(); split && split->isVisible()) {
        dlg.adjustSize();
        dlg.move(split->mapToGlobal(split->rect().center()) - dlg.rect().center());
    }
    return dlg.exec() == QDialog::Accepted;
}

// The callback keeps a reference to splits, so the split operations must outlive the dialog that
// receives it.
HiddenConnections hiddenOf(ISplitOperations& splits, bool present)
{
    return {present, [&splits] { splits.disconnectInvisible(); }};
}

} // namespace

// choice is written after OK alone; on cancel the caller's values stay as they were.
int CPrintDialogHost::chooseRecorder(bool hiddenConnections, RecorderChoice& choice)
{
    ISplitOperations& box = splitOperations();
    CChooseRecorderDlg dlg(CDataTree::instance(), false, hiddenOf(box, hiddenConnections), box.currentSplitWindow());
    if (!runOverSplit(dlg, box))
        return kDialogCancel;
    choice.name = dlg.ChosenName();
    choice.withoutAudio = dlg.WithoutAudio();
    return kDialogOk;
}

// Unlike chooseRecorder, this asks the split operations itself whether hidden connections exist.
int CPrintDialogHost::chooseRecorderTree(std::string& name)
{
    ISplitOperations& box = splitOperations();
    CChooseRecorderTreeDlg dlg(CDataTree::instance(), false, hiddenOf(box, box.hasHiddenConnections()),
                               box.currentSplitWindow());
    if (!runOverSplit(dlg, box))
        return kDialogCancel;
    name = dlg.ChosenName();
    return kDialogOk;
}

// The recorder's name is ignored: the dialog works from the data tree and the split folders. Both
// outputs stay untouched on cancel.
int CPrintDialogHost::chooseTrack(const std::string& /*recorder*/, bool oldMode, int& trackId, bool& option)
{
    ISplitOperations& box = splitOperations();
    CChooseTrackDlg dlg(CDataTree::instance(), box.folders(), oldMode, box.currentSplitWindow());
    if (!runOverSplit(dlg, box))
        return kDialogCancel;
    trackId = dlg.ChosenTrackId();
    option = dlg.OnMonitorA();
    return kDialogOk;
}

} // namespace ox
