// The dialog registry: one call per dialog that the program, the main frame
// and the split windows open but other parts of the program provide (the
// program's own windows, configuration and recorder management, users,
// event log and tool dialogs). Those parts
// install a host that overrides the calls they provide; every call not
// overridden records itself and answers "cancel" (2) without showing
// anything. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/StartupProgress.h"

class CTreeNode;
class QPrinter;
class QWidget;

namespace ox {

constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;

// The message box's style bits (as the system message box has them) and
// its answers.
constexpr uint32_t kMbYesNo = 0x04;
constexpr uint32_t kMbIconMask = 0xF0;
constexpr uint32_t kMbIconHand = 0x10;        // error
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr uint32_t kMbIconAsterisk = 0x40;    // information
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// A list of rows with two columns (dialog 534), made modeless by a split
// window.
class IListViewDialog {
public:
    virtual ~IListViewDialog() = default;
    virtual void insertRow(int row, const std::string& first, const std::string& second) = 0;
    virtual void setRow(int row, const std::string& first, const std::string& second) = 0;
    virtual int rowCount() const = 0;
    virtual void deleteRowsFrom(int row) = 0;
    virtual void setColumnWidths(int first, int second) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Whether the window is shown; a hidden one is made anew when asked for.
    virtual bool isVisible() const = 0;
    // Moves the window so that its centre is the centre of the given screen
    // rectangle.
    virtual void centreOver(int x, int y, int width, int height) = 0;
    // Time of the picture shown last (ms since 1601-01-01 UTC).
    int64_t lastPictureTimeMs = 0;
    // A text the window empties.
    std::string text;
};

// The dialogs of the host, for the question whether it shows one.
enum class HostDialog {
    ConfigurationSheet,
    UserManagementSheet,
    SetRecorderTime,
    RecorderRestart,
    RecorderDeleteTrack,
    ChooseScsiDevice,
    EnableTempTrackRecording,
    RecorderFiles,
    ChooseRecorder,
    ChooseTrack,
    Protocol,
    VirtualWalkList,
    ChooseVirtualWalk,
    SearchFilter,
    DateTime,
    SyncDelay,
    QuickSearch,
    Presets,
    SaveFile,
    PrintSetup,
    Rename,
    AutoBackup,
    BackupSplit,
};
const char* HostDialogName(HostDialog dialog);

// The dialog a frame command does nothing but open; false for other commands.
bool CommandDialog(int32_t command, HostDialog& dialog);

// The date and time dialog over a track: a time between the track's ends
// (dateMode) or a picture number between the lowest and highest.
struct DateTimeRequest {
    std::string caption;
    int64_t timeMs = 0;         // in and out (ms since 1601-01-01 UTC)
    int64_t currentTimeMs = 0;  // what "aktuell" puts back
    int64_t trackStartMs = 0;
    int64_t trackEndMs = 0;
    int64_t pictureNumber = 0;  // in and out
    int64_t lowestPicture = 0;
    int64_t highestPicture = 0;
    int64_t currentPicture = 0;
    bool dateMode = true;
};

// Credentials for a log-in: from the recorder list, another split or the
// password dialog.
struct RecorderCredentials {
    std::string user, password, secondUser, secondPassword;
};

// What the start-up warning tells: which outputs could not be set up. When
// nothing is missing, or the program is stopping, it closes unseen.
struct StartupWarning {
    bool directDrawAvailable = true;
    bool soundAvailable = true;
    bool programStopping = false;
    // Out: whether the warning was shown.
    bool shown = false;
};

struct RecorderChoice {
    std::string name;
    bool withoutAudio = false;
};

class IDialogHost {
public:
    virtual ~IDialogHost() = default;

    // Whether the host shows this dialog. A host that does not answers
    // "cancel" without a window: the frame greys out the commands that would
    // open it. The host of defaults shows none.
    virtual bool Provides(HostDialog) const { return true; }

    // The program's own windows.
    // The start-up window with its version line, shown by Create; null when
    // there is none.
    virtual std::unique_ptr<IStartupWindow> startupWindow(const std::string& versionText); // dialog 542
    // The warning about a missing picture or sound output; the dialog's
    // result (1 when it closed unseen).
    virtual int startupWarning(StartupWarning& warning);                       // dialog 510
    virtual int about(QWidget* parent);                                         // dialog 511
    // A message box of the style bits above; its answer: kIdOk, kIdCancel,
    // kIdYes or kIdNo.
    virtual int message(const std::string& text, const std::string& caption, uint32_t style);
    // Leaving a camera's on-screen menu: choice 0 leaves without saving, 1
    // saves the settings.
    virtual int leaveMenu(QWidget* parent, int& choice);                       // dialog 537
    // The password of `recorder` and, by the password mode, user names and a
    // second password.
    virtual int recorderPassword(QWidget* parent, int32_t passwordMode, RecorderCredentials& credentials,
                                 const std::string& recorder);                  // dialog 352

    // Configuration and recorder management.
    virtual int runConfigurationSheet(const std::string& title);
    virtual int setRecorderTime();                                              // dialog 411
    virtual int recorderRestart();                                              // dialog 412
    virtual int recorderDeleteTrack(const std::string& recorder);              // dialog 422
    virtual int chooseScsiDevice(int& device);                                  // dialog 398
    // mode 1 enable, 0 disable; track -1 for none.
    virtual int enableTempTrackRecording(int mode, const std::string& recorder, int& track); // dialog 448
    // mode 0 send file, 1 fetch file, 2 send configuration, 3 fetch
    // configuration (localPath: the fetched file), 4 fetch log.
    virtual int recorderFiles(int mode, std::string& localPath);               // dialog 414
    // hiddenConnections: offer "Trennen" for connections not shown.
    virtual int chooseRecorder(bool hiddenConnections, RecorderChoice& choice); // dialog 345
    virtual int chooseRecorderTree(std::string& name);                          // dialog 423
    virtual int chooseTrack(const std::string& recorder, bool oldMode, int& trackId, bool& option); // dialog 355

    // Users, event log and tool dialogs.
    virtual int runUserManagementSheet(const std::string& title);
    virtual int login(std::string& user, std::string& password);              // dialog 383
    virtual int protocol();                                                     // dialog 384
    virtual int virtualWalkList();                                              // dialog 386
    virtual int chooseVirtualWalk(int& index, std::string& name);              // dialog 394
    virtual int searchFilter();                                                 // dialog 367
    // timeMs: start time in, chosen time out (ms since 1601-01-01 UTC).
    virtual int dateTime(int64_t& timeMs, bool range, const std::string& title); // dialog 368
    virtual int trackDateTime(DateTimeRequest& request);                       // dialog 368
    virtual int syncDelay(int& splitIndex);                                     // dialog 421
    virtual int quickSearch();                                                  // dialog 445
    // name: the old name in, the new one (trimmed, not empty) out; a
    // non-empty caption replaces the dialog's.
    virtual int rename(std::string& name, const std::string& caption);         // dialog 396
    // mode 0 load, 1 save, 2 delete; presetName: the preset chosen or saved.
    virtual int presets(int mode, std::string& presetName);                    // dialog 410
    virtual int autoBackup();                                                   // dialog 429
    virtual int pictureRegion();                                                // dialog 508
    // The backup splitting of split folder `split`, centred on `splitWindow`.
    virtual int backupSplit(CTreeNode* split, QWidget* splitWindow, QWidget* parent); // dialog 487
    // A new list view (dialog 534), or null.
    virtual IListViewDialog* createListView();

    // Printing and picture export.
    // A save-file dialog: filter "Name|*.ext|...||", the default extension
    // added to a name without one, an overwrite prompt, no read-only box.
    // path: the chosen file.
    virtual int saveFile(const std::string& defaultExtension, const std::string& filter, std::string& path);
    // The print dialog over the printer: no selection, no print-to-file box,
    // copies kept by the printer; page numbers only when the printer holds a
    // range (QPrinter::setFromTo), offered from 1 to its last page.
    virtual int printSetup(QPrinter& printer);

    // Calls that reached the default, by name, oldest first.
    std::vector<std::string> defaultCalls() const;
    void clearDefaultCalls();

protected:
    int recordDefault(const char* name);

private:
    mutable std::mutex m_mutex; // guards m_calls
    std::vector<std::string> m_calls;
};

// The installed host; until one is installed, a host of defaults.
IDialogHost& dialogHost();
// Installs a host; null restores the defaults. Not owned.
void setDialogHost(IDialogHost* host);

} // namespace ox
