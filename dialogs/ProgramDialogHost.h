// The program's dialog host: the file and print dialogs of CPrintDialogHost
// and the dialogs of this folder. The program installs it at start-up.
#pragma once

#include <functional>
#include <memory>

#include "dialogs/PrintPage.h"

class CTreeSpace;

namespace ox {


class CProgramDialogHost : public CPrintDialogHost {
public:
    CProgramDialogHost();
    ~CProgramDialogHost() override;

    bool Provides(HostDialog dialog) const override;
    int protocol() override;
    int login(std::string& user, std::string& password) override;
    int runUserManagementSheet(const std::string& title) override;
    int runConfigurationSheet(const std::string& title) override;

    // What the configuration sheet needs of the program: the main window's
    // language switch and the settings file's space.
    std::function<void()> applyLanguage;
    std::function<CTreeSpace*()> treeSpace;
    int dateTime(int64_t& timeMs, bool range, const std::string& title) override;
    int trackDateTime(DateTimeRequest& request) override;
    int backupSplit(CTreeNode* split, QWidget* splitWindow, QWidget* parent) override;
    int syncDelay(int& splitIndex) override;
    int quickSearch() override;
    int searchFilter() override;
    int rename(std::string& name, const std::string& caption) override;
    int pictureRegion() override;
    int setRecorderTime() override;
    int recorderRestart() override;
    int recorderFiles(int mode, std::string& localPath) override;
    int recorderDeleteTrack(const std::string& recorder) override;
    int enableTempTrackRecording(int mode, const std::string& recorder, int& track) override;
    int chooseScsiDevice(int& device) override;
    int autoBackup() override;
    IListViewDialog* createListView() override;
};

} // namespace ox
