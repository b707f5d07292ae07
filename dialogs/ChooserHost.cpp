// The recorder and track choosers of the program's dialog host, centred over
// the current split window.
#include <QDialog>

#include "app/OxlenApp.h"
#include "app/PrintPage.h"
#include "app/SplitContainer.h"
#include "app/SplitWnd.h"
#include "core/DataTree.h"
#include "core/SplitFolders.h"
#include "dialogs/ChooseRecorderDlg.h"

namespace ox {

namespace {

CSplitContainer& container(CSplitContainer* splits)
{
    return splits ? *splits : GetSplitContainer();
}

// Runs the dialog modally over the middle of the current split.
bool runOverSplit(QDialog& dlg, CSplitContainer& splits)
{
    if (QWidget* split = splits.GetCurrentSplit(); split && split->isVisible()) {
        dlg.adjustSize();
        dlg.move(split->mapToGlobal(split->rect().center()) - dlg.rect().center());
    }
    return dlg.exec() == QDialog::Accepted;
}

HiddenConnections hiddenOf(CSplitContainer& splits, bool present)
{
    return {present, [&splits] { splits.DisconnectInvisible(); }};
}

} // namespace

int CPrintDialogHost::chooseRecorder(bool hiddenConnections, RecorderChoice& choice)
{
    CSplitContainer& box = container(splits);
    CChooseRecorderDlg dlg(CDataTree::instance(), false, hiddenOf(box, hiddenConnections), box.GetCurrentSplit());
    if (!runOverSplit(dlg, box))
        return kDialogCancel;
    choice.name = dlg.ChosenName();
    choice.withoutAudio = dlg.WithoutAudio();
    return kDialogOk;
}

int CPrintDialogHost::chooseRecorderTree(std::string& name)
{
    CSplitContainer& box = container(splits);
    CChooseRecorderTreeDlg dlg(CDataTree::instance(), false, hiddenOf(box, box.HasHiddenConnections()),
                               box.GetCurrentSplit());
    if (!runOverSplit(dlg, box))
        return kDialogCancel;
    name = dlg.ChosenName();
    return kDialogOk;
}

int CPrintDialogHost::chooseTrack(const std::string& /*recorder*/, bool oldMode, int& trackId, bool& option)
{
    CSplitContainer& box = container(splits);
    CChooseTrackDlg dlg(CDataTree::instance(), box, oldMode, box.GetCurrentSplit());
    if (!runOverSplit(dlg, box))
        return kDialogCancel;
    trackId = dlg.ChosenTrackId();
    option = dlg.OnMonitorA();
    return kDialogOk;
}

} // namespace ox
