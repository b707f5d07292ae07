// The program's dialog host: the file and print dialogs of CPrintDialogHost
// and the dialogs of this folder. The program installs it at start-up.
#pragma once

#include <functional>

#include "app/PrintPage.h"

class CTreeSpace;

namespace ox {

class CProgramDialogHost : public CPrintDialogHost {
public:
    bool Provides(HostDialog dialog) const override;
    int protocol() override;
    int login(std::string& user, std::string& password) override;
    int runUserManagementSheet(const std::string& title) override;
    int runConfigurationSheet(const std::string& title) override;

    // What the configuration sheet needs of the program: the main window's
    // language switch and the settings file's space.
    std::function<void()> applyLanguage;
    std::function<CTreeSpace*()> treeSpace;
};

} // namespace ox
