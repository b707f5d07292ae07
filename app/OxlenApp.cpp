#include "app/OxlenApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "app/frame/ContainerSplitOperations.h"
#include "app/StopRequest.h"
#include "app/splits/DisplayHostView.h"
#include "ui/HotKeyTable.h"
#include "app/external/InfoBlockUpdate.h"
#include "app/external/InstanceInfo.h"
#include "app/external/SharedPublishers.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/external/PluginHost.h"
#include "app/splits/DisplayHostView.h"
#include "media/DecoderTrackPlayer.h"
#include "media/H264StreamDecoder.h"
#include "media/NetLiveSource.h"
#include "talnor/Talnor.h"
#include "dialogs/PrintPage.h"
#include "app/splits/SplitWnd.h"
#include "ui/StartupProgress.h"
#include "ui/ToolkitLanguage.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/PNGImage.h"
#include "codecs/output/OutputSwitches.h"
#include "core/data/ByteStream.h"
#include "core/data/CpuFeatures.h"
#include "media/zentrix/VideoDec.h"
#include "media/zentrix/ZentrixStreamDecoder.h"
#include "media/zentrix/ZentrixClient.h"
#include "media/zentrix/ZentrixSessionWorker.h"
#include "core/services/CommandQueue.h"
#include "platform/kernel/SharedMapping.h"
#include "boards/BridgeSetup.h"
#include "boards/WaveletBoardThread.h"
#include "render/codec/WaveletBoard.h"
#include "platform/kernel/DeviceConfig.h"
#include "codecs/SoundDevice.h"
#include "core/services/ApplicationServices.h"
#include "core/tree/DataTree.h"
#include "core/log/DebugSwitches.h"
#include "core/services/EventLogHook.h"
#include "core/eventlog/ProtocolFile.h"
#include "core/text/FileVersion.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "windowing/QtWindowPoster.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "lib_communication/mgmt/VMSClientCommunication.h"
#include "lib_communication/net/SerialChannel.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "morvik/Morvik.h"
#include "platform/display/GraphicOutput.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"
#include "windowing/DisplayHook.h"
#include "render/DecompressionThread.h"
#include "render/codec/InfoTextImage.h"
#include "render/stream/INetLiveSource.h"
#include "render/picture/PictureOutput.h"
#include "render/stream/SplitPicture.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

// In the data folder: the missing sound output has been reported once.
constexpr const char* kSoundWarningMarker = "SoundWarning.shown";


using TreeLock = oxp::ScopedLock<CDataTree>;

COxlenApp* g_app = nullptr;

constexpr unsigned kNoTimeLimit = 0xFFFFFFFFu;
constexpr unsigned kStopTimeoutMs = 5000;
// The tick that gathers the pictures presented by the decoders into one paint.
constexpr int kPaintTickMs = 10;
constexpr int32_t kPrintWidth = 768;
constexpr int32_t kPrintHeight = 576;
// The split pictures before the decompression thread gives them their size.
constexpr int32_t kStartPictureWidth = 704;
constexpr int32_t kStartPictureHeight = 576;
constexpr uint32_t kSplitColour = 0x2BC716;
constexpr uint32_t kNoBrindlColour = 0xFF0000;
constexpr int32_t kDefaultDirectDrawLevel = 5;
constexpr unsigned kDecompressionStopMs = 10000;
// A tree of this many nodes takes long to destroy at the end (some 100 ms a
// million nodes); a smaller one is destroyed as always.
constexpr size_t kLetGoOfTreesFromNodes = 500000;
constexpr int kStartupWindowDone = 2;
constexpr int kNarrowDesktop = 1600;
constexpr int kPresetWaitTests = 51;
constexpr int kPresetWaitMs = 10;
const char* const kResourceText = "Nicht genuegend Resourcen um das Programm zu starten!";
const char* const kLockFile = "OxlenME.lock";

CDataTree& tree()
{
    return CDataTree::instance();
}

CTreeNode* rootPath(const char* path)
{
    return tree().root() ? findNodeByPath(tree().root(), path) : nullptr;
}

void step(int n, const char* what)
{
    Trace("Start-up step %d: %s\n", n, what);
}

// A step whose unit is not part of the program yet.
void skipped(int n, const char* what)
{
    Trace("Start-up step %d: %s - skipped, not built yet\n", n, what);
}

void exitStep(int n, const char* what, bool built = true)
{
    Trace("Shut-down step %d: %s%s\n", n, what, built ? "" : " - skipped, not built yet");
}

// The split pictures reach the wavelet board thread through this.
class WaveletBoardLink final : public IWaveletBoard {
public:
    explicit WaveletBoardLink(boards::CWaveletBoardThread& board) : m_board(board) {}
    void submitPicture(int, const uint8_t* frame, size_t length) override
    {
        // Too long a record counts as none: the board shows its background.
        m_board.submitPicture(frame, length > size_t(boards::CWaveletBoardThread::kCapacity) ? -1 : int(length));
    }
    void clearPicture() override { m_board.clearPicture(); }
    bool active() const override { return m_board.isActive(); }

private:
    boards::CWaveletBoardThread& m_board;
};

// The application's services for lower code: commands go to the main frame
// as posted commands (any thread).
class CProgramServices : public IApplicationServices {
public:
    // Both run on worker threads too: they post to the GUI thread and never
    // touch the frame or the split windows.
    void PostMainFrameCommand(int32_t command) override
    {
        if (COxlenApp* app = COxlenApp::instance())
            app->PostFrameCommand(command);
    }
    void UpdateInfoBlock() override
    {
        if (COxlenApp* app = COxlenApp::instance())
            app->PostInfoBlockUpdate();
    }
    // The picture with its information panel is made on the command queue.
    void ExportPicture(PictureExportRequest request) override
    {
        if (!CCommandQueue::instance().post(MakeInfoTextImageJob(std::move(request))))
            Trace("Picture export dropped: the command queue refused the job\n");
    }
    // Told on the GUI thread, as the program's end tells it.
    void SettingsNotSaved(const std::string& text) override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [text] { CAppStartup::tellNotSaved(text); }, Qt::QueuedConnection);
    }
};

CProgramServices g_programServices;

// The pictures the main frame's panel host reads, from the decompression
// thread of the living application.
class CAppPictures : public IProgramPictures {
public:
    CSplitPicture* splitPicture(int split) override
    {
        CDecompressionThread* thread = g_app ? g_app->decompression() : nullptr;
        return thread ? thread->getSplitPicture(split) : nullptr;
    }
    INetLiveSource* netStreamBackEnd() override
    {
        CDecompressionThread* thread = g_app ? g_app->decompression() : nullptr;
        return thread ? &thread->pictures().liveSource() : nullptr;
    }
};

CAppPictures g_appPictures;
// The program's own windows, the save-file and print dialogs of printing and
// picture export, the choosers and the tool dialogs.
CPrintDialogHost g_printDialogs;

void postFrameCommandHook(int32_t id)
{
    if (COxlenApp* app = COxlenApp::instance())
        app->PostFrameCommand(id);
}

void updateInfoBlockHook()
{
    if (COxlenApp* app = COxlenApp::instance())
        app->UpdateInfoBlock();
}

void updateInstanceInfoHook(int layoutType)
{
    if (COxlenApp* app = COxlenApp::instance(); app && app->instanceInfo())
        app->instanceInfo()->update(static_cast<uint32_t>(layoutType));
}

bool frameBorderlessHook()
{
    COxlenApp* app = COxlenApp::instance();
    return app && app->mainFrame() && app->mainFrame()->fullView();
}

void refreshMainPanelHook()
{
    COxlenApp* app = COxlenApp::instance();
    if (app && app->mainFrame() && app->mainFrame()->host() && app->mainFrame()->host()->panel())
        app->mainFrame()->host()->panel()->RefreshIfPending(true);
}

} // namespace

void CProtocolMessageObserver::valuesChanged()
{
    TreeLock lock(tree());
    CTreeNode* message = rootPath("Instance/Runtime/Protocoll/Message");
    CTreeNode* type = rootPath("Instance/Runtime/Protocoll/Typ");
    if (!message)
        return;
    const std::string text = textOf(message);
    const std::string kind = textOf(type);
    message->setText("");
    if (!text.empty())
        writeEventLog(kind.c_str(), text.c_str());
}

std::string ProcessorFeatureTrace(uint32_t features)
{
    auto bit = [features](int n) { return static_cast<int>((features >> n) & 1u); };
    // The stream decoder stand-in has no probe of its own: its word follows
    // from ours (MMX, 3DNow!, MMX2, SSE, SSE2 in bits 0 to 4; MMX2 comes
    // with SSE or AMD's MMX extensions, 3DNow! is never used).
    uint32_t decoder = 0;
    if (features & CPU_MMX)
        decoder |= 0x01;
    if (features & (CPU_SSE | CPU_AMD_MMX_EXT))
        decoder |= 0x04;
    if (features & CPU_SSE)
        decoder |= 0x08;
    if (features & CPU_SSE2)
        decoder |= 0x10;
    char text[256];
    std::snprintf(text, sizeof text,
                  "mwiX86Flags = %d (CHECK=%d CPUID=%d F1=%d FPU=%d MMX=%d SSE=%d MMX2=%d SSE2=%d)\n"
                  "mw_flags = %d (MMX=%d 3DNOW=%d MMX2=%d SSE=%d SSE2=%d)\n",
                  static_cast<int>(features), bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7),
                  static_cast<int>(decoder), static_cast<int>(decoder & 1), static_cast<int>((decoder >> 1) & 1),
                  static_cast<int>((decoder >> 2) & 1), static_cast<int>((decoder >> 3) & 1),
                  static_cast<int>((decoder >> 4) & 1));
    return text;
}

void ClearPathSettings()
{
    TreeLock lock(tree());
    for (const char* path : {"Programm/Paths/Logfiles", "Runtime/General/ProgramPath",
                             "Programm/Configuration/Misc/Language", "Programm/Configuration/Mirror/Path",
                             "Programm/Configuration/Shoot/Path"})
        if (CTreeNode* n = rootPath(path))
            n->setText("");
}

COxlenApp::COxlenApp()
    : m_info(std::make_unique<CInstanceInfo>()), m_splitOperations(std::make_unique<CContainerSplitOperations>(m_splits))
{
    g_app = this;
    setProgramPictures(&g_appPictures);
    SetProgramSplitOperations(m_splitOperations.get());
}

namespace {

// The values of one split folder the instance information carries.
CSplitInfoValues splitInfoValues(CTreeNode* split)
{
    CSplitInfoValues v;
    v.state = intAt(split, {"State"});
    v.mode = intAt(split, {"Mode"});
    v.commandEcho = intAt(split, {"CommandEcho"});
    v.trackId = intAt(split, {"Connection", "TrackID"});
    v.timeStart = int64At(split, {"TrackInfo", "TimeStart"});
    v.timeEnd = int64At(split, {"TrackInfo", "TimeEnd"});
    v.posTime = int64At(split, {"TrackInfo", "PosTime"});
    const int32_t cameras = intAt(split, {"Cameras"});
    // Live: the camera plus one.
    v.cameraWord = static_cast<uint32_t>(v.mode == kSplitModeLive ? cameras + 1 : cameras);
    if (CTreeNode* ip = childPath(split, {"Connection", "IP"}))
        v.ip = textOf(ip);
    return v;
}

} // namespace

void COxlenApp::UpdateInfoBlock()
{
    if (!m_info)
        return;
    std::array<std::optional<CSplitInfoValues>, 32> splits;
    CCurrentSplitValues current;
    {
        TreeLock lock(tree());
        bool otherBackup = false;
        for (int i = 0; i < 32; ++i) {
            CTreeNode* node = m_splits.GetSplitNode(i);
            if (!node)
                continue;
            splits[static_cast<size_t>(i)] = splitInfoValues(node);
            if (i != m_splits.GetCurrentIndex() && intAt(node, {"Backup", "DoBackup"}) > 0)
                otherBackup = true;
        }
        current.index = m_splits.GetCurrentIndex();
        if (CTreeNode* node = m_splits.GetCurrentSplitNode()) {
            current.values = splitInfoValues(node);
            current.backupWord = intAt(node, {"Backup", "DoBackup"}) > 0 ? 3 : otherBackup ? 2 : 0;
            current.isMpeg = intAt(node, {"Connection", "isMPEG"}) != 0;
            if (CTreeNode* name = childPath(node, {"Connection", "Name"}))
                current.name = textOf(name);
            current.backupStartTime = int64At(node, {"Backup", "BackupStartTime"});
            current.backupEndTime = int64At(node, {"Backup", "BackupEndTime"});
        } else {
            current.backupWord = otherBackup ? 2 : 0;
        }
    }
    if (CSplitWnd* wnd = m_splits.GetCurrentSplit())
        current.operationMode = wnd->operationMode;
    std::vector<uint8_t> body(COxlenInfoBlock::kBodySize, 0);
    uint8_t header[COxlenInfoBlock::kHeaderSize] = {};
    m_info->ReadBody(body.data());
    ByteWriter(header + 96, 4).u32(COxlenInfoBlock::kHeaderSize);
    ByteWriter(header + 108, 4).u32(COxlenInfoBlock::kMagic);
    m_info->ReadHeader(header);
    const CInfoUpdateResult r = UpdateInfoBytes(splits, current, body.data(), header);
    // The body goes first: the header's announcement tells of it.
    if (r.writeBody)
        m_info->WriteBody(body.data());
    if (r.writeHeader)
        m_info->publish(CInstanceInfo::kRefreshed, header);
}

void COxlenApp::PostInfoBlockUpdate()
{
    const WindowHandle frame = m_frameHandle.load();
    if (frame == 0 || m_infoUpdatePosted.exchange(true))
        return;
    postToWindow(frame, kMsgUpdateInfoBlock, 0, 0);
}

void COxlenApp::PostFrameCommand(int32_t command)
{
    postToWindow(m_frameHandle.load(), kMsgCommand, static_cast<uint64_t>(static_cast<uint32_t>(command)), 0);
}

COxlenApp::~COxlenApp()
{
    if (m_initRan && !m_exitRan)
        ExitInstance();
    if (g_app == this) {
        g_app = nullptr;
        setProgramPictures(nullptr);
    }
    if (ProgramSplitOperations() == m_splitOperations.get())
        SetProgramSplitOperations(nullptr);
    // A block this program made goes with it; a process that maps it keeps
    // its view.
    if (m_info && m_info->Created()) {
        m_info.reset();
        oxp::NamedMapping::unlink("OxlenInfo");
        oxp::NamedMapping::unlink("OxlenInfoMutex");
    }
}

CTreeSpace& COxlenApp::treeSpace()
{
    return m_core.netClient().client().treeSpace();
}

COxlenApp* COxlenApp::instance()
{
    return g_app;
}

CSplitContainer& GetSplitContainer()
{
    return COxlenApp::instance()->splitContainer();
}

CPictureOutput* COxlenApp::picture(int i) const
{
    return m_decompression && i >= 0 && i < kPictureCount ? m_decompression->getSplitPicture(i) : nullptr;
}

bool COxlenApp::fail(const char* text, const char* caption)
{
    m_failed = true;
    CAppStartup::tell(Translate(text), Translate(caption), static_cast<int>(MsgIcon::eError));
    return false;
}

bool COxlenApp::lockInstance()
{
    const std::string path = oxp::dataFile(kLockFile);
    m_lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        return true; // the start-up core reports an unusable data folder
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(m_lockFd);
    m_lockFd = -1;
    return false;
}

void COxlenApp::releaseInstance()
{
    if (m_lockFd < 0)
        return;
    // The holder of the single-instance lock owns every shared block of its
    // data folder, also those a killed run left behind.
    const int removed = oxp::unlinkAllSharedObjects();
    Trace("Shared blocks of the data folder removed: %d\n", removed);
    ::close(m_lockFd);
    m_lockFd = -1;
}

bool COxlenApp::InitInstance(int argc, const char* const* argv)
{
    m_initRan = true;
    // A second instance on the same data folder ends silently.
    if (!lockInstance()) {
        m_secondInstance = true;
        return false;
    }
    if (!m_core.start(argc, argv)) {
        m_failed = true;
        return false;
    }
    reportEarlySteps();
    openStartupWindow();
    applyProgramSettings();
    if (!prepareTreeAndLog())
        return false;
    prepareSplits();
    if (!loadPlugins() || !createDecompression() || !createCommunication() || !createFrame())
        return false;
    startGraphicsAndSound();
    if (!showFrameAndLiveSource())
        return false;
    startBoardThread();
    return startThreads();
}

// The steps the core start took: the command line, the timer period, the switches, the trace log.
void COxlenApp::reportEarlySteps()
{
    step(1, "command line parsed");
    step(2, "single instance");
    Trace("Timer period: %u ms\n", StartupTimerPeriodMs());
    step(3, "timer period");
    step(4, "switches");
    readSwitches();
    step(5, "version");
    step(6, "trace log");
    step(7, "logging");
    step(8, "program folder");
}

// The start-up window with the program's version.
void COxlenApp::openStartupWindow()
{
    CFileVersion version;
    const char* versionText = version.productVersion();
    const std::string productVersion = versionText ? versionText : "";
    {
        char text[128];
        std::snprintf(text, sizeof text, Translate("Version %s"), productVersion.c_str());
        m_startupWindow = programDialogs().startupWindow(text);
    }
    if (m_startupWindow)
        m_startupWindow->Create();
    step(9, "start-up window");
}

// The processor features in the trace, the program paths and the language in the tree.
void COxlenApp::applyProgramSettings()
{
    step(10, "settings replacement");
    skipped(11, "COM");
    Trace("%s", ProcessorFeatureTrace(QueryCpuFeatures()).c_str());
    step(12, "processor features");
    step(13, "tree script");
    step(14, "settings client");
    step(15, "settings file");
    step(16, "save key");
    {
        TreeLock lock(tree());
        if (CTreeNode* n = rootPath("Programm/Paths/Logfiles"))
            n->setText(oxp::dataFolder().c_str());
        if (CTreeNode* n = rootPath("Runtime/General/ProgramPath"))
            n->setText(oxp::programFolder().c_str());
    }
    step(17, "program paths, security defaults");
    {
        std::string language;
        {
            TreeLock lock(tree());
            if (CTreeNode* n = rootPath("Programm/Configuration/Misc/Language"))
                language = textOf(n);
        }
        Trace("Language: %s, date style %d\n", language.c_str(), CTimeStamp::dateStyle());
        ApplyToolkitLanguage(language);
    }
    step(18, "language");
}

// The default and split folders, the hot keys, the event log and its observer.
bool COxlenApp::prepareTreeAndLog()
{
    writeDefaultFolders();
    step(19, "default folders");
    createSplitFolders();
    step(20, "split folders");
    CHotKeyTable::instance().Load();
    step(21, "hot keys");
    {
        TreeLock lock(tree());
        SetUseDirectDraw(intAt(rootPath("Programm/Configuration/Misc"), {"UseDirectDraw"}) != 0);
    }
    if (!CProtocolFile::instance().start())
        return fail(kResourceText, "Fehler!");
    step(22, "event log"); // the start line follows the log-in
    {
        TreeLock lock(tree());
        if (CTreeNode* protocol = rootPath("Instance/Runtime/Protocoll"))
            tree().attachObserver(protocol, &m_protocol, true, nullptr, "COxlenApp::InitInstance");
    }
    step(23, "protocol-message observer");
    return true;
}

// The split container and its colours.
void COxlenApp::prepareSplits()
{
    COptionParser& options = COptionParser::instance();
    setSplitFolders(&m_splits);
    m_splits.InitDrawDib();
    const uint32_t colour = options.hasOption("NoSplitBrindl") ? kNoBrindlColour : kSplitColour;
    SetSplitColour(colour);
    SetBorderColour(colour);
    step(24, "split container");
}

// The plug-ins of the program folder, then the unit check.
bool COxlenApp::loadPlugins()
{
    {
        CPluginHost& host = CPluginHost::instance();
        host.LoadFolder(oxp::programFolder() + "/plugins");
        host.LoadPlugins();
        m_pluginsLoaded = true;
    }
    step(25, "plug-ins");
    if (unitCheck && !unitCheck())
        return fail(kResourceText, "Fehler!");
    return true;
}

// The decompression thread's units, the network live source and the track players.
bool COxlenApp::createDecompression()
{
    COptionParser& options = COptionParser::instance();
    // The MPEG-4 kinds and the GSM pair of Zentrix data in the decoder host.
    ox::RegisterZentrixDecoders();
    ox::ClearAudioAccelFlag();
    Trace("Zentrix decoder processor flags: 0x%08X\n", ox::ZentrixDecCpuFlags());
    m_decompression = std::make_unique<CDecompressionThread>(tree());
    m_decompression->plainBackground = options.hasOption("NoSplitBrindl");
    m_decompression->showWaveletErrors = options.hasOption("showwaveleterr");
    // The network live source and its decoder-card boards.
    m_netLive = std::make_unique<CNetLiveSource>();
    m_decompression->pictures().setLiveSource(m_netLive.get());
    m_decompression->decoderBoards = &m_netLive->cards();
    // The Zentrix overlay canvas takes the split fonts and the logo.
    m_decompression->resourcesLoaded = [](const std::vector<ox::SplitFont>& fonts, const ox::SplitBitmap* logo) {
        // The logo starts at its info header: a file header goes in front.
        std::vector<uint8_t> file;
        ox::ZentrixOverlayPicture picture;
        if (logo && logo->data) {
            file.assign(14, 0);
            file[0] = 'B';
            file[1] = 'M';
            const uint32_t size = static_cast<uint32_t>(file.size() + logo->size);
            for (int i = 0; i < 4; ++i)
                file[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(size >> (8 * i));
            file.insert(file.end(), logo->data, logo->data + logo->size);
            picture.data = file.data();
            picture.size = file.size();
        }
        if (!ox::LoadZentrixOverlayResources(fonts.data(), static_cast<int>(fonts.size()), nullptr, &picture, 1))
            Trace("Zentrix overlay: a font or picture was refused\n");
    };
    // H.264 GOPs decode on Morvik ports of the live source.
    ox::CH264StreamDecoder::Register(m_netLive.get());
    m_trackPlayers = std::make_unique<ox::CTrackPlayerFactory>(m_netLive.get());
    ox::SetStreamTrackPlayerFactory(m_trackPlayers.get());
    if (!m_decompression->init(kPictureCount))
        return fail(kResourceText, "Fehler!");
    step(26, "decompression thread units");
    return true;
}

// The communication thread's units and the debug switches.
bool COxlenApp::createCommunication()
{
    COptionParser& options = COptionParser::instance();
    m_communication = std::make_unique<CCommunicationThread>(tree(), m_core.netClient());
    // The remote-server client and its session worker.
    SetZentrixFactory(ox::MakeZentrixClient);
    if (!m_communication->init(kPictureCount))
        return fail(kResourceText, "Fehler!");
    skipped(26, "socket pool");
    step(26, "communication units");
    SetDebugSwitch(DebugSwitch::Object, options.hasOption("object"));
    SetDebugSwitch(DebugSwitch::MpegDebug, options.hasOption("mpegdebug"));
    SetDebugSwitch(DebugSwitch::ShowFps, options.hasOption("ShowFPS"));
    SetOutputSwitch(OutputSwitch::ForceDeinterlace, options.hasOption("ForceDeinterlace"));
    step(27, "debug switches");
    skipped(28, "registry key");
    return true;
}

// The split pictures and the main frame with its hooks and services.
bool COxlenApp::createFrame()
{
    if (!createPictures())
        return fail(kResourceText, "Fehler!");
    m_frame = std::make_unique<CMainFrame>(m_splits);
    m_sharedBlocks = std::make_unique<CFrameSharedBlocks>();
    m_frame->SetSharedBlocks(m_sharedBlocks.get(), m_info.get());
    m_frame->OpenMessageSocket();
    m_frame->hooks.updateInfoBlock = [this] {
        m_infoUpdatePosted = false;
        UpdateInfoBlock();
    };
    m_frameHandle = m_frame->handle();
    m_frame->hooks.applicationCommand = [this](int32_t id) {
        if (id == kCmdAbout) {
            dialogHost().about(m_frame.get());
            return true;
        }
        if (id != kCmdQuit)
            return false;
        QCoreApplication::quit();
        return true;
    };
    setStartupProgress(m_startupWindow.get());
    SetSkinProgressHook([] {
        if (IStartupProgress* progress = startupProgress())
            progress->Step();
    });
    if (!m_frame->Create())
        return fail(kResourceText, "Fehler!");
    m_frame->SetPrintPicture(picture(kPrintUnit));
    SetApplicationServices(&g_programServices);
    setDialogHost(&programDialogs());
    installSplitServices();
    step(29, "main frame");
    return true;
}

// The graphics manager and the sound device; the start-up warning when one is missing.
void COxlenApp::startGraphicsAndSound()
{
    COptionParser& options = COptionParser::instance();
    {
        const int32_t level = options.hasOption("UseDDraw") ? std::atoi(options.value("UseDDraw").c_str())
                                                            : kDefaultDirectDrawLevel;
        const GraphicWindow window = m_frame->handle();
        StartupWarning warning;
        warning.directDrawAvailable = GetGraphicManager()->init(&window, level, !options.hasOption("NoUseDeviceList"));
        // A picture a decoder presents makes its split window paint it; the
        // pictures of one tick are painted and sent to the X server together.
        InstallDisplayPresentHook(kMsgPaintPicture);
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->setCoalescing(kMsgPaintPicture, kPaintTickMs);
        warning.soundAvailable = GetSoundDevice()->Init(nullptr);
        Trace("Graphics %s, sound %s\n", warning.directDrawAvailable ? "ready" : "missing",
              warning.soundAvailable ? "ready" : "missing");
        // A missing sound output alone is shown once per data folder; the
        // trace above tells it at every start.
        const std::filesystem::path soundShown = std::filesystem::path(oxp::dataFolder()) / kSoundWarningMarker;
        std::error_code error;
        if (warning.directDrawAvailable && !warning.soundAvailable && std::filesystem::exists(soundShown, error)) {
            Trace("Sound warning not shown again: it was shown once for this data folder\n");
        } else {
            warning.programStopping = ProgramStopRequested();
            dialogHost().startupWarning(warning);
            if (warning.shown && warning.directDrawAvailable && !warning.soundAvailable)
                std::ofstream(soundShown) << "The missing sound output was reported once.\n";
        }
    }
    step(30, "graphics and sound");
}

// The main frame shown, the display host of Morvik and the network live source started.
bool COxlenApp::showFrameAndLiveSource()
{
    showFrame();
    step(31, "main window shown");
    // Pictures are stored top-down for the window's own painting.
    m_decompression->pictures().setDisplayFlag(false);
    step(32, "display flag of the split pictures");
    // Morvik shows pictures, posts messages and lists screens through the window layer.
    Vubo_Strova_SetDisplayHost(&WindowLayerDisplayHost());
    {
        // Talnor posts its notifications to the main frame, which hands them to the source.
        Talnor_ClientSetPoster(
            [](uintptr_t, uint64_t window, uint32_t message, int32_t code, int32_t index) {
                postToWindow(window, message, uint64_t(uint32_t(code)), index);
            },
            0);
        m_frame->hooks.remoteMessage = [this](uint64_t code, int64_t index) {
            if (m_netLive)
                m_netLive->readLastMessage(int32_t(code), int32_t(index));
        };
        // Morvik draws network sessions into a hidden window of the main frame.
        auto* hidden = new CDisplayHostView(m_frame.get());
        hidden->hide();
        m_netLive->setDisplayWindow(hidden->handle());
        if (!m_netLive->startup(kMsgRemoteMessage, m_frame->handle()))
            return fail(kResourceText, "Fehler!");
    }
    step(33, "network live source");
    return true;
}

// The PCI bridge and the wavelet board thread.
void COxlenApp::startBoardThread()
{
    if (const int boards = ox::boards::installBridgeDriver(oxp::DeviceConfig::load()))
        Trace("Simulated PCI bridge with %d boards\n", boards);
    {
        // The board thread picks its mode itself; without a board or a picture
        // driver it ends at once and the split pictures see it inactive.
        auto board = std::make_unique<ox::boards::CWaveletBoardThread>(
            ox::boards::CWaveletBoardThread::Options{&tree(), nullptr, nullptr, {}});
        if (board->Start("WaveletBoard")) {
            board->SetPriority(oxp::ThreadPriority::eTimeCritical);
            m_board = std::move(board);
            m_boardLink = std::make_unique<WaveletBoardLink>(*m_board);
            m_decompression->pictures().setThread(m_boardLink.get());
        }
    }
    step(34, "board thread");
}

// The serial, communication and decompression threads started, the preset applied.
bool COxlenApp::startThreads()
{
    // The communication thread opens transparent channels through the serial
    // thread, so it knows it before it starts.
    m_serial = std::make_unique<CSerialThread>();
    m_communication->setSerialThread(m_serial.get());
    // Splits 0 to 31 stream from their network session beside the recorder.
    for (int split = 0; split < 32 && m_netLive; ++split)
        if (CComElement* element = m_communication->elements().at(split))
            element->setMediaSource(m_netLive->session(split));
    if (!m_communication->Start(CCommunicationThread::kThreadName))
        return fail(kResourceText, "Fehler!");
    m_communicationStarted = true;
    m_decompression->SetPriority(oxp::ThreadPriority::eBelowNormal);
    if (!m_decompression->Start("Decompression"))
        return fail(kResourceText, "Fehler!");
    m_decompressionStarted = true;
    skipped(35, "thread MPEGCommunication");
    m_serialStarted = m_serial->Start();
    Trace("Serial channel %s and handed to the communication thread\n", m_serialStarted ? "started" : "not started");
    step(35, "threads");
    startupPreset();
    if (m_startupWindow)
        m_startupWindow->SetPosition(kStartupWindowDone);
    step(37, "start-up done");
    return true;
}

IDialogHost& COxlenApp::programDialogs()
{
    return dialogs ? *dialogs : g_printDialogs;
}

void COxlenApp::startupPreset()
{
    std::string name;
    {
        TreeLock lock(tree());
        CTreeNode* preset = rootPath("Programm/Configuration/Misc/AutoPreset");
        name = textOf(preset);
    }
    if (name.empty()) {
        step(36, "no start-up preset");
        return;
    }
    // The decompression and communication loops run and the log-in is done,
    // or about half a second passed.
    for (int i = 0; i < kPresetWaitTests; ++i) {
        if (m_decompression->IsAlive() && m_communication->IsAlive() && m_frame->loginDone())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPresetWaitMs));
    }
    if (m_frame->ApplyPreset(name, CMainFrame::PresetOrigin::eStartup)) {
        Trace("Start-up preset \"%s\"\n", name.c_str());
        step(36, "start-up preset");
        return;
    }
    TreeLock lock(tree());
    if (CTreeNode* preset = rootPath("Programm/Configuration/Misc/AutoPreset"))
        preset->setText("");
    Trace("Start-up preset \"%s\" does not exist and is forgotten\n", name.c_str());
    step(36, "start-up preset");
}

void COxlenApp::readSwitches()
{
    COptionParser& options = COptionParser::instance();
    SetOutputSwitch(OutputSwitch::MpegPostProcessing, options.hasOption("MPEGPostProcessing"));
    if (options.hasOption("CVBSInsertions")) {
        SetOutputSwitch(OutputSwitch::CvbsInsertions, true);
        SetCvbsInsertionCount(std::atoi(options.value("CVBSInsertions").c_str()));
    }
}

// The camera command files shipped in Cameras/ beside the program go into
// the data folder's Cameras/, where the user may change them; a file of the
// same name already there is kept.
static void installCameraFiles()
{
    const std::filesystem::path shipped = std::filesystem::path(oxp::programFolder()) / "Cameras";
    const std::filesystem::path target = std::filesystem::path(oxp::dataFolder()) / "Cameras";
    std::error_code error;
    if (!std::filesystem::is_directory(shipped, error) || std::filesystem::equivalent(shipped, target, error))
        return;
    if (!oxp::makePrivateFolders(target.string() + "/", error)) {
        Trace("The camera folder %s cannot be made: %s\n", target.c_str(), error.message().c_str());
        return;
    }
    for (const auto& file : std::filesystem::directory_iterator(shipped, error)) {
        const std::filesystem::path to = target / file.path().filename();
        if (file.path().extension() != ".ini" || !file.is_regular_file(error) || std::filesystem::exists(to, error))
            continue;
        std::error_code copied;
        std::filesystem::copy_file(file.path(), to, copied);
        if (copied)
            Trace("Camera command file %s not installed: %s\n", to.c_str(), copied.message().c_str());
        else
            std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         copied);
    }
}

void COxlenApp::writeDefaultFolders()
{
    // Tracks lie in the data folder: the program folder is read-only.
    const std::string tracks = oxp::dataFolder() + "/Tracks/";
    // The local writers make their tracks there: the folder must exist.
    std::error_code error;
    if (!oxp::makePrivateFolders(tracks, error))
        Trace("The track folder %s cannot be made: %s\n", tracks.c_str(), error.message().c_str());
    installCameraFiles();
    TreeLock lock(tree());
    const struct {
        const char* path;
        std::string value;
        bool announce;
    } folders[] = {
        {"Programm/Configuration/Mirror/Path", tracks + "Mirror.trk", true},
        {"Programm/Configuration/Shoot/Path", tracks + "Shoot.trk", true},
        {"Programm/Configuration/Backup/BackupAutoPath", tracks, false},
        {"Programm/Configuration/Export/ExportAutoPath", tracks, false},
        {"Programm/Configuration/ZentrixRecording/ZentrixAutoPath", tracks, false},
    };
    for (const auto& f : folders) {
        CTreeNode* n = rootPath(f.path);
        if (!n || !textOf(n).empty())
            continue;
        if (f.announce)
            n->setTextNotify(f.value.c_str());
        else
            n->setText(f.value.c_str());
    }
}

void COxlenApp::createSplitFolders()
{
    TreeLock lock(tree());
    for (int i = 0; i < kPictureCount; ++i)
        if (CTreeNode* split = tree().createNumberedChildByPath("Runtime/SplitList", i))
            if (CTreeNode* mode = findNodeByPath(split, "View/PictureMode"))
                mode->setInt(moxial::ePictureModeNone);
}

bool COxlenApp::createPictures()
{
    for (int i = 0; i < kPictureCount; ++i) {
        CPictureOutput* p = picture(i);
        if (!p)
            return false;
        const bool print = i == kPrintUnit;
        const int32_t w = print ? kPrintWidth : kStartPictureWidth;
        const int32_t h = print ? kPrintHeight : kStartPictureHeight;
        p->lock(false);
        p->setSize(w, h, 32);
        p->setSourceSize(w, h, 32);
        p->splitNumber = i;
        const bool painted = p->paintStartPicture();
        p->unlock(false);
        if (!painted)
            return false;
        if (!print)
            m_splits.GetSplit(i)->SetPicture(p);
    }
    return true;
}

void COxlenApp::showFrame()
{
    bool dualHead = false, maximise = false;
    {
        TreeLock lock(tree());
        CTreeNode* misc = rootPath("Programm/Configuration/Misc");
        dualHead = intAt(misc, {"DualHead", "Activ"}) != 0;
        maximise = intAt(misc, {"DoMaximizeOnStartup"}) != 0;
    }
    if (!dualHead && maximise) {
        m_frame->showMaximized();
    } else {
        m_frame->show();
        if (dualHead && maximise) {
            QScreen* screen = QGuiApplication::primaryScreen();
            const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
            const int w = desk.width() < kNarrowDesktop ? desk.width() * 2 : desk.width();
            m_frame->setGeometry(0, 0, w, desk.height());
        }
    }
    m_frame->repaint();
    m_frame->TraceLayout();
}

void COxlenApp::installSplitServices()
{
    InstallSplitWndRequests();
    splitContainerHooks().postFrameCommand = postFrameCommandHook;
    splitContainerHooks().frameBorderless = frameBorderlessHook;
    splitContainerHooks().refreshMainPanel = refreshMainPanelHook;
    splitContainerHooks().updateInstanceInfo = updateInstanceInfoHook;
    splitContainerHooks().updateInfoBlock = updateInfoBlockHook;
    m_frame->hooks.buildSplitMenu = [this](QMenu* menu) { m_splits.FillSplitMenu(menu); };
    SplitWndServices& services = splitWndServices();
    services.severalSelected = [this] { return m_splits.HasMultipleSelected(); };
    services.releaseSerialChannel = [this](CTreeNode* serialAnswer) {
        if (m_serial)
            tree().detachFromSubtree(serialAnswer, &m_serial->observer());
    };
    services.zoomSwitch = [this] {
        return m_frame && m_frame->host() && m_frame->host()->panel() && m_frame->host()->panel()->ZoomSwitch();
    };
    services.frameFullView = [this] { return m_frame && m_frame->fullView(); };
    services.toggleFullScreenSplit = [this](int32_t split) {
        if (m_frame)
            m_frame->ToggleFullScreenSplit(split);
    };
    services.setCurrentSplit = [this](int32_t split) { m_splits.SetCurrentSplit(split); };
    services.selectSplitAlone = [this](int32_t split) {
        if (m_frame)
            m_frame->OnSelectSplit(false, split);
    };
    services.buildSplitMenu = [this] { return m_splits.BuildSplitMenu(); };
    services.resetSplitMarks = [this](int32_t split) {
        if (m_frame && m_frame->host() && m_frame->host()->panel())
            m_frame->host()->panel()->ResetSplitMarks(split);
    };
}

void COxlenApp::destroyFrame()
{
    SetApplicationServices(nullptr);
    setDialogHost(nullptr);
    splitWndServices() = SplitWndServices();
    setSplitRequests(nullptr);
    splitContainerHooks().postFrameCommand = nullptr;
    splitContainerHooks().frameBorderless = nullptr;
    splitContainerHooks().refreshMainPanel = nullptr;
    splitContainerHooks().updateInstanceInfo = nullptr;
    splitContainerHooks().updateInfoBlock = nullptr;
    // Posts of other threads are dropped from here on.
    m_frameHandle = 0;
    if (m_frame)
        m_frame->SetSharedBlocks(nullptr, nullptr);
    m_sharedBlocks.reset();
    m_frame.reset();
}

int COxlenApp::ExitInstance()
{
    if (m_exitRan)
        return 0;
    m_exitRan = true;
    // No paint may reach a split picture that a later step releases.
    destroyFrame();
    m_startupWindow.reset();
    if (m_secondInstance)
        return 0;
    exitStep(1, "instance information with code 3");
    if (m_info) {
        uint8_t header[COxlenInfoBlock::kHeaderSize] = {};
        ByteWriter(header + 96, 4).u32(COxlenInfoBlock::kHeaderSize);
        ByteWriter(header + 108, 4).u32(COxlenInfoBlock::kMagic);
        m_info->ReadHeader(header);
        m_info->publish(CInstanceInfo::kEnding, header);
    }
    exitStep(2, "split partners stop receiving");
    if (m_communication)
        Trace("Shut-down step 2: %d stream channels detached\n", m_communication->elements().stopPartnerProcessing());
    Trace("Exit initiated.\n");
    bool haveTree = false;
    {
        TreeLock lock(tree());
        haveTree = tree().root() != nullptr;
    }
    if (!haveTree) {
        Trace("EXIT - No Tree no futher process necessary\n");
        m_core.endTraceAndTimer();
        releaseInstance();
        return m_failed ? 1 : 0;
    }
    {
        TreeLock lock(tree());
        for (const char* key : {"Command", "State"}) {
            for (int i = 0; i < kSplitWindowCount; ++i)
                if (CTreeNode* n = findNodeByPath(m_splits.GetSplitNode(i), key))
                    n->setIntNotify(0);
            tree().flushChanges();
            Trace(key[0] == 'C' ? "Stop 1.\n" : "Stop 2.\n");
        }
    }
    if (m_decompression)
        m_decompression->postStreamStops();
    exitStep(6, "stream decoders stopped");
    {
        INetLiveSource* source = GetNetStreamBackEnd();
        const bool told = source && source->beginShutdown();
        Trace("Shut-down step 6: network live source %s\n",
              told ? "told to stop" : "has nothing to stop (the program has no network stream library yet)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Trace("Stop 3.\n");
    {
        TreeLock lock(tree());
        tree().removeAllInterfaces();
    }
    exitStep(7, "observers removed");
    if (m_pluginsLoaded)
        CPluginHost::instance().ReleasePlugins();
    exitStep(8, "plug-ins released");
    if (m_communication)
        m_communication->stopRemoteSessions();
    exitStep(9, "Zentrix keep-alive and session worker");
    // The thread releases the split pictures when it ends: no split window
    // may keep one.
    for (int i = 0; i < kSplitWindowCount; ++i)
        if (CSplitWnd* split = m_splits.GetSplit(i); split && split->picture()) {
            split->picture()->setWindow(0);
            split->SetPicture(nullptr);
        }
    if (m_decompression && m_decompressionStarted)
        m_decompression->Stop(kDecompressionStopMs);
    RemoveDisplayPresentHook();
    exitStep(10, "decompression thread stopped");
    if (m_board) {
        m_decompression->pictures().setThread(nullptr);
        m_board->Stop(ox::boards::CWaveletBoardThread::kStopTimeoutMs);
        m_board.reset();
    }
    exitStep(10, "board thread");
    Trace("--- EXIT ---\n");
    if (COptionParser::instance().hasOption("NoPaths")) {
        ClearPathSettings();
        Trace("NoPaths: the path and language settings are emptied\n");
    }
    exitStep(12, "path settings");
    // Saved once the splits, decoders and boards have stopped (each within a
    // time limit) and before the threads without one: the save at the end
    // then finds the tree as this one wrote it and makes no second image. A
    // start that failed half way leaves the saving to the end, as before.
    if (!m_failed)
        saveBeforeStopping();
    if (m_serial && m_serialStarted)
        m_serial->Stop(kStopTimeoutMs);
    if (m_communication && m_communicationStarted)
        m_communication->Stop(kNoTimeLimit);
    exitStep(13, "serial and communication threads stopped");
    ox::ClearAudioAccelFlag();
    if (m_netLive) {
        m_netLive->cleanup();
        Talnor_ClientSetPoster(nullptr, 0);
        ox::CH264StreamDecoder::Register(nullptr);
        ox::SetStreamTrackPlayerFactory(nullptr);
    }
    writeEventLog("INF", Translate("Programmende"));
    CProtocolFile::instance().stop();
    Trace("EXIT - mark 1\n");
    // A start that failed half way saves nothing: the tree may hold defaults
    // or a file that was never loaded, and the user's file stays as it is.
    bool saved = true;
    if (m_failed) {
        m_core.netClient().client().treeSpace().forgetFile();
        Trace("Settings not saved: the start-up failed\n");
    } else
        saved = m_core.saveSettings();
    Trace("EXIT - mark 2\n");
    if (m_communication) {
        TreeLock lock(tree());
        m_communication->shutdown();
    }
    Trace("EXIT - mark 3\n");
    setSplitFolders(nullptr);
    {
        // The process ends next: a large tree (a big recorder list) is let
        // go of after its last save, not destroyed node by node.
        TreeLock lock(tree());
        tree().letGoOfLargeTreesAtEnd(kLetGoOfTreesFromNodes);
    }
    m_core.netClient().reset();
    releaseInstance();
    Trace("EXIT - mark 4\n");
    m_core.endTraceAndTimer();
    return saved && !m_failed ? 0 : 1;
}

void COxlenApp::saveBeforeStopping()
{
    // Saved before the threads with no time limit are stopped, so that no
    // hang further down loses the settings; the save at the end runs as well.
    // Without the tree lock: a save of the communication thread between the
    // slices of its image is waited for instead of made twice.
    if (!m_core.netClient().client().saveTree())
        Trace("Settings not saved before the communication threads stop\n");
    else
        Trace("Settings saved before the communication threads stop\n");
}

} // namespace ox
