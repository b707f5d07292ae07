// COxlenApp: the program's start-up and shut-down around the start-up core,
// the split container, the main frame, the communication and serial
// threads, the plug-ins and the pictures of the splits. InitInstance and
// ExitInstance run on the GUI thread; the caller owns the QApplication, the
// window poster and the message presenter. Steps whose unit is not part of
// the program yet trace themselves as skipped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/frame/ProgramPictures.h"
#include "app/splits/SplitContainer.h"
#include "core/tree/TreeObserver.h"
#include "lib_communication/mgmt/AppStartup.h"

class CCommunicationThread;
class CSerialThread;
class CTreeSpace;

namespace ox {

class CContainerSplitOperations;
class CMainFrame;
class IDialogHost;
class CDecompressionThread;
class CSplitPicture;
class INetLiveSource;
class CNetLiveSource;
class CTrackPlayerFactory;
class CDisplayHostView;
class CPictureOutput;
class IStartupWindow;
class CInstanceInfo;
class CFrameSharedBlocks;
class IWaveletBoard;
namespace boards {
class CWaveletBoardThread;
}

// Hands Instance/Runtime/Protocoll/Typ and Message to the event-log writer
// and empties Message.
class CProtocolMessageObserver : public CTreeObserver {
public:
    void valuesChanged() override;
};

// The two trace lines of the processor features at start-up: our feature
// word with its bits 0 to 7, then the stream decoder's word with its bits 0 to 4.
std::string ProcessorFeatureTrace(uint32_t features);

// The settings that "NoPaths" empties before the settings are saved.
void ClearPathSettings();

class COxlenApp {
public:
    // Splits with a picture: the 32 windows and the print unit.
    static constexpr int kPictureCount = 33;
    static constexpr int kPrintUnit = 32;

    COxlenApp();
    ~COxlenApp();
    COxlenApp(const COxlenApp&) = delete;
    COxlenApp& operator=(const COxlenApp&) = delete;

    // The start-up; false when the program is to end (ExitInstance runs all
    // the same).
    bool InitInstance(int argc, const char* const* argv);
    // The main frame goes first, then the shut-down. 0, or 1 when the
    // settings could not be saved or the start-up failed.
    int ExitInstance();

    // Runs after the settings file was loaded, beside the units' own
    // checks; false fails the start as a unit that cannot be made (tests).
    std::function<bool()> unitCheck;
    // The dialog host the program installs with its main frame (not owned);
    // null: the host of the file and print dialogs only.
    IDialogHost* dialogs = nullptr;

    CSplitContainer& splitContainer() { return m_splits; }
    CMainFrame* mainFrame() const { return m_frame.get(); }
    // The settings file's space (export and import of the settings image).
    CTreeSpace& treeSpace();
    CCommunicationThread* communication() const { return m_communication.get(); }
    CPictureOutput* picture(int i) const;
    CDecompressionThread* decompression() const { return m_decompression.get(); }
    // A second instance ended at step 2.
    bool secondInstance() const { return m_secondInstance; }
    bool startFailed() const { return m_failed; }
    const std::string& errorText() const { return m_core.errorText(); }

    // The application object while one exists.
    static COxlenApp* instance();

    // Rewrites the instance information from the splits' settings and
    // announces it with code 2 when something changed. GUI thread.
    void UpdateInfoBlock();
    // Any thread: the rewrite runs on the GUI thread; posts that arrive
    // before it ran count as one.
    void PostInfoBlockUpdate();
    // Any thread: a command for the main frame. Posts go by the frame's
    // handle; once the frame is gone they are dropped.
    void PostFrameCommand(int32_t command);
    CInstanceInfo* instanceInfo() const { return m_info.get(); }

private:
    bool fail(const char* text, const char* caption);
    bool lockInstance();
    void writeDefaultFolders();
    void createSplitFolders();
    void readSwitches();
    bool createPictures();
    void showFrame();
    // The steps of InitInstance, in their order; a bool step that fails
    // ends the start.
    void reportEarlySteps();
    void openStartupWindow();
    void applyProgramSettings();
    bool prepareTreeAndLog();
    void prepareSplits();
    bool loadPlugins();
    bool createDecompression();
    bool createCommunication();
    bool createFrame();
    void startGraphicsAndSound();
    bool showFrameAndLiveSource();
    void startBoardThread();
    bool startThreads();
    // The installed dialogs, or the program's own when none was given.
    IDialogHost& programDialogs();
    void startupPreset();
    void saveBeforeStopping();
    void installSplitServices();
    void destroyFrame();
    // Removes the data folder's shared blocks and drops the single-instance lock.
    void releaseInstance();

    CAppStartup m_core;
    std::unique_ptr<CInstanceInfo> m_info;
    // The network live source outlives the split pictures that reach it.
    std::unique_ptr<CNetLiveSource> m_netLive;
    std::unique_ptr<CTrackPlayerFactory> m_trackPlayers; // stored H.264 tracks play on its ports
    // The split pictures (in the decompression thread's set) outlive the
    // split windows that show them.
    std::unique_ptr<CDecompressionThread> m_decompression;
    CSplitContainer m_splits;
    // The split operations of the dialog host, over m_splits.
    std::unique_ptr<CContainerSplitOperations> m_splitOperations;
    std::unique_ptr<CCommunicationThread> m_communication;
    std::unique_ptr<CSerialThread> m_serial;
    // The wavelet board thread and what the split pictures reach it through.
    std::unique_ptr<boards::CWaveletBoardThread> m_board;
    std::unique_ptr<IWaveletBoard> m_boardLink;
    std::unique_ptr<CMainFrame> m_frame;
    // The frame's window handle for posts from other threads; 0 without a frame.
    std::atomic<uint64_t> m_frameHandle{0};
    std::atomic<bool> m_infoUpdatePosted{false};
    std::unique_ptr<CFrameSharedBlocks> m_sharedBlocks;
    std::unique_ptr<IStartupWindow> m_startupWindow;
    CProtocolMessageObserver m_protocol;
    int m_lockFd = -1;
    bool m_secondInstance = false;
    bool m_failed = false;
    bool m_initRan = false;
    bool m_exitRan = false;
    bool m_communicationStarted = false;
    bool m_decompressionStarted = false;
    bool m_serialStarted = false;
    bool m_pluginsLoaded = false;
};

// The application's split container (valid while the application exists).
CSplitContainer& GetSplitContainer();

} // namespace ox
