#include "dialogs/ProgramDialogHost.h"

#include "core/ProtocolFile.h"
#include "dialogs/ConfigurationSheet.h"
#include "dialogs/DialogLogin.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/UserManagementSheet.h"

namespace ox {

bool CProgramDialogHost::Provides(HostDialog dialog) const
{
    return dialog == HostDialog::Protocol || dialog == HostDialog::ConfigurationSheet || dialog == HostDialog::UserManagementSheet || CPrintDialogHost::Provides(dialog);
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

int CProgramDialogHost::runConfigurationSheet(const std::string& title)
{
    ConfigurationServices services;
    services.applyLanguage = applyLanguage;
    services.treeSpace = treeSpace ? treeSpace() : nullptr;
    CConfigurationSheet sheet(title, nullptr, 0, std::move(services));
    sheet.Run();
    return kDialogOk;
}

} // namespace ox
