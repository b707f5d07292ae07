/*
 * Gives the program one place to ask for dialogs, whichever host is installed. dialogHost() hands
 * out the host last stored by setDialogHost or, while that is null, a built-in object whose
 * methods open nothing. Those default methods go through recordDefault, which notes the method's
 * name and answers kDialogCancel, so a caller takes the same path as for a cancelled dialog. The
 * noted names can be read and emptied again, under the same mutex that guards the noting.
 */
#include "app/DialogHost.h"

#include <atomic>

namespace ox {

namespace {

// Not owned: whoever installs a host keeps it alive until another one or null is stored. The
// atomic covers the pointer only, not the host behind it.
std::atomic<IDialogHost*> g_host{nullptr};

} // namespace

IDialogHost& dialogHost()
{
    // Built at the first call and kept until the program ends, so the reference stays valid when
    // no host was ever set.
    static IDialogHost defaults;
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
    // The list is copied while the lock is held, so the caller can walk its copy while other
    // threads go on recording.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void IDialogHost::clearDefaultCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int IDialogHost::runConfigurationSheet(const std::string&) { return recordDefault("runConfigurationSheet"); }
int IDialogHost::setRecorderTime() { return recordDefault("setRecorderTime"); }
int IDialogHost::recorderRestart() { return recordDefault("recorderRestart"); }
int IDialogHost::recorderDeleteTrack(const std::string&) { return recordDefault("recorderDeleteTrack"); }
int IDialogHost::chooseScsiDevice(int&) { return recordDefault("chooseScsiDevice"); }
// Like the other defaults, this leaves its reference arguments untouched; a caller that sets its
// track to -1 beforehand still finds -1.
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
int IDialogHost::syncDelay(int&) { return recordDefault("syncDelay"); }
int IDialogHost::quickSearch() { return recordDefault("quickSearch"); }
int IDialogHost::presets(int, std::string&) { return recordDefault("presets"); }
int IDialogHost::pictureRegion() { return recordDefault("pictureRegion"); }

int IDialogHost::saveFile(const std::string&, const std::string&, std::string&) { return recordDefault("saveFile"); }
int IDialogHost::printSetup(QPrinter&) { return recordDefault("printSetup"); }

IListViewDialog* IDialogHost::createListView()
{
    // The cancel code has no use here: null is what tells the caller that there is no list view.
    recordDefault("createListView");
    return nullptr;
}

} // namespace ox
