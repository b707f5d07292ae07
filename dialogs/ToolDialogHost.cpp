// The tool dialogs of the program's dialog host, over the active window.
#include <QApplication>

#include "dialogs/PrintPage.h"
#include "core/tree/DataTree.h"
#include "dialogs/tours/PresetsDlg.h"
#include "dialogs/tours/VirtualStepDlg.h"
#include "dialogs/tours/VirtualWalkDlg.h"

namespace ox {

// presetName is written only when the dialog was accepted, so a cancel keeps the caller's text.
int CPrintDialogHost::presets(int mode, std::string& presetName)
{
    CDialogPresets dlg(CDataTree::instance(), mode, QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted)
        return kDialogCancel;
    presetName = dlg.ResultName();
    return kDialogOk;
}

// Reports kDialogCancel however the list was closed: it hands no chosen walk back, unlike
// chooseVirtualWalk.
int CPrintDialogHost::virtualWalkList()
{
    CDialogVirtualWalkList dlg(CDataTree::instance(), virtualStepEditor(CDataTree::instance()),
                               QApplication::activeWindow());
    dlg.exec();
    return kDialogCancel;
}

// Index and name are set together, and only on acceptance; after a cancel neither may be taken as
// a choice.
int CPrintDialogHost::chooseVirtualWalk(int& index, std::string& name)
{
    CDialogChooseVirtualWalk dlg(CDataTree::instance(), QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted)
        return kDialogCancel;
    index = dlg.ChosenIndex();
    name = dlg.ChosenName();
    return kDialogOk;
}

} // namespace ox
