#include "ui/DialogHost.h"

#include "ui/FrameCommand.h"

#include <atomic>

namespace ox {

namespace {

std::atomic<IDialogHost*> g_host{nullptr};

// Until a host is installed: no dialog at all.
class CNoDialogs : public IDialogHost {
public:
    bool Provides(HostDialog) const override { return false; }
};

} // namespace

const char* HostDialogName(HostDialog dialog)
{
    switch (dialog) {
    case HostDialog::ConfigurationSheet: return "configuration";
    case HostDialog::UserManagementSheet: return "user management";
    case HostDialog::SetRecorderTime: return "recorder time";
    case HostDialog::RecorderRestart: return "recorder restart";
    case HostDialog::RecorderDeleteTrack: return "delete track";
    case HostDialog::ChooseScsiDevice: return "SCSI devices";
    case HostDialog::EnableTempTrackRecording: return "track recording";
    case HostDialog::RecorderFiles: return "recorder files";
    case HostDialog::ChooseRecorder: return "recorder choice";
    case HostDialog::ChooseTrack: return "track choice";
    case HostDialog::Protocol: return "event log";
    case HostDialog::VirtualWalkList: return "virtual tours";
    case HostDialog::ChooseVirtualWalk: return "virtual tour choice";
    case HostDialog::SearchFilter: return "search filter";
    case HostDialog::DateTime: return "date and time";
    case HostDialog::SyncDelay: return "synchronisation delay";
    case HostDialog::QuickSearch: return "quick search";
    case HostDialog::Presets: return "presets";
    case HostDialog::SaveFile: return "save file";
    case HostDialog::PrintSetup: return "print";
    case HostDialog::Rename: return "rename";
    case HostDialog::AutoBackup: return "automatic backup";
    case HostDialog::BackupSplit: return "backup splitting";
    }
    return "?";
}

bool CommandDialog(int32_t command, HostDialog& dialog)
{
    static constexpr struct {
        int32_t command;
        HostDialog dialog;
    } kCommands[] = {
        {kCmdConfiguration, HostDialog::ConfigurationSheet}, {kCmdUserManagement, HostDialog::UserManagementSheet},
        {kCmdVirtualWalk, HostDialog::VirtualWalkList},      {kCmdProtocol, HostDialog::Protocol},
        {kCmdConnect, HostDialog::ChooseRecorder},       {kCmdChooseTrack, HostDialog::ChooseTrack},
        {kCmdScsiDevice, HostDialog::ChooseScsiDevice},     {kCmdQuickSearch, HostDialog::QuickSearch},
        {kCmdFilter, HostDialog::SearchFilter},         {kCmdSyncEditOffset, HostDialog::SyncDelay},
        {kCmdSetTime, HostDialog::DateTime},             {kCmdStartVirtualWalk, HostDialog::ChooseVirtualWalk},
        {kCmdSetRecorderTime, HostDialog::SetRecorderTime},      {kCmdRecorderRestart, HostDialog::RecorderRestart},
        {kCmdRequestFile, HostDialog::RecorderFiles},        {kCmdSendFile, HostDialog::RecorderFiles},
        {kCmdRequestProtocol, HostDialog::RecorderFiles},        {kCmdRequestConfig, HostDialog::RecorderFiles},
        {kCmdSendConfig, HostDialog::RecorderFiles},        {kCmdDeleteTrack, HostDialog::RecorderDeleteTrack},
        {kCmdRecordTrack, HostDialog::EnableTempTrackRecording}, {kCmdStopTrack, HostDialog::EnableTempTrackRecording},
        {kCmdLoadPreset, HostDialog::Presets},              {kCmdSavePreset, HostDialog::Presets},
        {kCmdDeletePreset, HostDialog::Presets},              {kCmdAutoBackup, HostDialog::AutoBackup},
    };
    for (const auto& c : kCommands)
        if (c.command == command) {
            dialog = c.dialog;
            return true;
        }
    return false;
}

IDialogHost& dialogHost()
{
    static CNoDialogs defaults;
    IDialogHost* host = g_host.load();
    return host ? *host : defaults;
}

void setDialogHost(IDialogHost* host)
{
    g_host.store(host);
}

int IDialogHost::recordDefault(const char* name)
{
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(name);
    return kDialogCancel;
}

std::vector<std::string> IDialogHost::defaultCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void IDialogHost::clearDefaultCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::unique_ptr<IStartupWindow> IDialogHost::startupWindow(const std::string&)
{
    recordDefault("startupWindow");
    return nullptr;
}
int IDialogHost::startupWarning(StartupWarning& warning)
{
    warning.shown = false;
    return recordDefault("startupWarning");
}
int IDialogHost::about(QWidget*) { return recordDefault("about"); }
int IDialogHost::message(const std::string&, const std::string&, uint32_t) { return recordDefault("message"); }
int IDialogHost::leaveMenu(QWidget*, int&) { return recordDefault("leaveMenu"); }
int IDialogHost::recorderPassword(QWidget*, int32_t, RecorderCredentials&, const std::string&)
{
    return recordDefault("recorderPassword");
}
int IDialogHost::runConfigurationSheet(const std::string&) { return recordDefault("runConfigurationSheet"); }
int IDialogHost::setRecorderTime() { return recordDefault("setRecorderTime"); }
int IDialogHost::recorderRestart() { return recordDefault("recorderRestart"); }
int IDialogHost::recorderDeleteTrack(const std::string&) { return recordDefault("recorderDeleteTrack"); }
int IDialogHost::chooseScsiDevice(int&) { return recordDefault("chooseScsiDevice"); }
int IDialogHost::enableTempTrackRecording(int, const std::string&, int&)
{
    return recordDefault("enableTempTrackRecording");
}
int IDialogHost::recorderFiles(int, std::string&) { return recordDefault("recorderFiles"); }
int IDialogHost::chooseRecorder(bool, RecorderChoice&) { return recordDefault("chooseRecorder"); }
int IDialogHost::chooseRecorderTree(std::string&) { return recordDefault("chooseRecorderTree"); }
int IDialogHost::chooseTrack(const std::string&, bool, int&, bool&) { return recordDefault("chooseTrack"); }
int IDialogHost::runUserManagementSheet(const std::string&) { return recordDefault("runUserManagementSheet"); }
int IDialogHost::login(std::string&, std::string&) { return recordDefault("login"); }
int IDialogHost::protocol() { return recordDefault("protocol"); }
int IDialogHost::virtualWalkList() { return recordDefault("virtualWalkList"); }
int IDialogHost::chooseVirtualWalk(int&, std::string&) { return recordDefault("chooseVirtualWalk"); }
int IDialogHost::searchFilter() { return recordDefault("searchFilter"); }
int IDialogHost::dateTime(int64_t&, bool, const std::string&) { return recordDefault("dateTime"); }
int IDialogHost::trackDateTime(DateTimeRequest&) { return recordDefault("trackDateTime"); }
int IDialogHost::backupSplit(CTreeNode*, QWidget*, QWidget*) { return recordDefault("backupSplit"); }
int IDialogHost::syncDelay(int&) { return recordDefault("syncDelay"); }
int IDialogHost::rename(std::string&, const std::string&) { return recordDefault("rename"); }
int IDialogHost::autoBackup() { return recordDefault("autoBackup"); }
int IDialogHost::quickSearch() { return recordDefault("quickSearch"); }
int IDialogHost::presets(int, std::string&) { return recordDefault("presets"); }
int IDialogHost::pictureRegion() { return recordDefault("pictureRegion"); }

int IDialogHost::saveFile(const std::string&, const std::string&, std::string&) { return recordDefault("saveFile"); }
int IDialogHost::printSetup(QPrinter&) { return recordDefault("printSetup"); }

IListViewDialog* IDialogHost::createListView()
{
    recordDefault("createListView");
    return nullptr;
}

} // namespace ox
