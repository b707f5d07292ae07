// The program's dialog host: the file and print dialogs of CPrintDialogHost
// and the dialogs of this folder. The program installs it at start-up.
#pragma once

#include "app/PrintPage.h"

namespace ox {

class CProgramDialogHost : public CPrintDialogHost {
public:
    bool Provides(HostDialog dialog) const override;
    int protocol() override;
    int login(std::string& user, std::string& password) override;
    int runUserManagementSheet(const std::string& title) override;
};

} // namespace ox
