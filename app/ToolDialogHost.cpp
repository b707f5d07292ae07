// The tool dialogs of the program's dialog host, over the active window.
#include <QApplication>

#include "app/PrintPage.h"
#include "core/DataTree.h"
#include "dialogs/PresetsDlg.h"

namespace ox {

int CPrintDialogHost::presets(int mode, std::string& presetName)
{
    CDialogPresets dlg(CDataTree::instance(), mode, QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted)
        return kDialogCancel;
    presetName = dlg.ResultName();
    return kDialogOk;
}

} // namespace ox
