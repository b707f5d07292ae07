// StreamDecoder: plays the GOP stream of one split. The split's
// communication side (or a media source) fills the GOP slots of a decoder
// command queue and appends commands that open, position, play, stop and
// close; the decoder works through them in its turns on the "CCodecMPEG"
// thread and shows the pictures in the split picture: decoded in software
// (the GOP decoder), handed to the stream track player (H.264), or received
// over RTP by its two RTP video clients.
//
// Threads and locks: everything runs in turns on the "CCodecMPEG" thread,
// except attachStream and the setters, which the decompression thread calls
// under the tree lock, and the track player's calls on Morvik's display
// thread, which hold the track lock (below). attachStream and the command
// pass hold the MPEG decoder mutex (MpegDecoderMutex); the queue's own mutex
// is taken inside it only briefly. The setters leave their values in
// `m_settings` under `m_settingsMutex`; the next turn applies them. Lock
// order: the tree lock, the MPEG decoder mutex, the track lock, the queue's
// mutex; `m_settingsMutex` is taken alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/output/FrameOutput.h"
#include "codecs/GopDecoder.h"
#include "platform/display/GraphicOutput.h"
#include "render/stream/SplitPictureSet.h"
#include "render/stream/IStreamTrackPlayer.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/PictureInfo.h"

class CMp4Writer;
class CRtpVideoClient;
class CSoundChannel;
class IStreamSoundDevice;

namespace ox {

class CInfoOverlay;
class COsdCanvas;
class COsdFont;
class COsdImage;
class CSplitPicture;
class CSplitPictureSet;
class IMpegClock;
class INetLiveSource;
class IStreamTrackPlayer;
class StreamClockBridge;

// The mutex that attaching, detaching and every command pass hold.
std::mutex& MpegDecoderMutex();

// The two DualHead values (Programm/Configuration/Misc/DualHead), copied by
// the decompression thread under the tree lock, so that readers under the
// MPEG decoder mutex never wait for the tree lock.
void SetDualHeadValues(int32_t active, int32_t splitType);
// Activ nonzero and SplitTyp 12.
bool IsDualHeadActive();

// A picture information with the picture number at which its station texts
// were read.
struct StreamPictureInfo {
    CPictureInfo info;
    int64_t stationNumber = -1;
};

class StreamDecoder : private IStreamTrackHost {
public:
    // Command codes of the queue.
    enum Command : int32_t {
        kCmdOpen = 0,
        kCmdPosition = 1,
        kCmdPlay = 2,
        kCmdStop = 3,
        kCmdAddGop = 4,
        kCmdClose = 5,
        kCmdCopyPicture = 6,
        kCmdFieldMode = 7,
        kCmdStartNow = 8,
        kCmdPositionCoalescing = 9,
    };
    // Open modes (command 0).
    enum OpenMode : int32_t {
        kOpenIndex = 1,
        kOpenIndexQuiet = 2,
        kOpenSource = 4,
        kOpenSourceBuffer = 8,
    };
    // Sound states.
    enum SoundState : int32_t { kSoundOn = 0, kSoundOff = 1, kSoundResync = 2 };
    // Attach kinds of the "MPEGSCOM" frame.
    enum AttachKind : int32_t { kAttach = 1, kDetach = 2 };

    static constexpr int kSlotCount = CDecoderCommandQueue::kSlotCount;
    static constexpr int64_t kDefaultIntervalUs = 40000;
    static constexpr int64_t kIdleDueMs = 40;
    static constexpr int kCountdownStart = 10;
    static constexpr int kMaxPendingAfterFlush = 30;
    static constexpr int kStartPictures = 4;   // more than this many pictures start live play
    static constexpr int64_t kStartBufferMs = 1000;
    static constexpr int kCanvasWidth = 768;
    static constexpr int kCanvasHeight = 576;
    static constexpr int kCopyTargetCount = 33; // splits 0-31 and the print unit 32

    explicit StreamDecoder(IMpegClock* clock = nullptr);
    virtual ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // --- sources and playback state ---
    bool init(int split, CSplitPicture* picture);
    // The program's font table (fonts are made anew on the decoder's canvas),
    // the logo and the icons.
    bool loadResources(const std::vector<SplitFont>& fonts, const SplitBitmap* logo,
                       const std::vector<SplitBitmap>& icons);
    bool setLiveSource(INetLiveSource* source);
    // Decompression thread: applied in the next turn.
    void selectFont(const std::string& resourceName);
    // Decompression thread: the split's Delay value, applied in the next turn.
    void setSpeed(int32_t level);
    // Decompression thread, under the tree lock: the 16-byte attach frame.
    void attachStream(const uint8_t* frame, size_t length);
    // One turn on the "CCodecMPEG" thread.
    void tick();
    // On the "CCodecMPEG" thread between turns: presents the picture the
    // last turn decoded when it is due, so that a lane presents its due
    // splits before it decodes for any of them; the next turn decodes.
    // False when nothing was presented.
    bool presentDue();
    // When presentDue can next present: the time the picture is due, or
    // the largest time while it cannot. Changes only in the decoder's turn.
    int64_t presentDueMs() const;
    // The clock has a first sound channel: the audio watchdog has work.
    bool hasSoundChannel() const;
    void processCommands();
    void setDueIn(int64_t ms);
    int64_t getSyncTime();
    void stopOutput(bool orphanCheck);
    int64_t computeGopDuration(int slot, int neighbour);
    void setPosition(int64_t index, bool present);
    void openSource();
    bool resetSurface();
    void copyPictureTo(CSplitPicture* target, bool info);
    void copyPictureFrom(CDecoderBase* video, bool fromGop, CSplitPicture* target, bool info);
    // Appends command 3 (keep picture 0) and command 5 to the queue, when
    // there is one; the application's shut-down does it for every decoder.
    void postCommands3And5();

    // Setters of the MPEG codec (decompression thread).
    void setSyncGroup(int32_t group, int32_t offsetMs);
    void setDisplaySettings(double brightness, double contrast, double colour, bool adjust, int32_t postFlags,
                            double strength);
    void setInfoText(int which, const std::string& text);
    void setInfoDisplay(int32_t mode);
    // Appends command 6 or 7 when the queue is attached and enabled; false
    // when it is not.
    bool postCopyPicture(int target, bool info);
    bool postFieldMode(int32_t mode);
    // Without an enabled queue: the field mode for the next video decoder.
    void setFieldModeDirect(int32_t mode);
    void setOutputFlag(int32_t flag);
    void setPictureSet(CSplitPictureSet* set) { m_pictureSet = set; }
    // The sound device of the clock (the program's when none is set); set
    // it before the first playback.
    void setSoundDevice(IStreamSoundDevice* device);

    // --- synchronisation and status ---
    void playStep();
    void computeFrameInterval(int neighbour);
    int showPicture(int64_t index, bool present, bool noDecode, bool exact);
    void feedAudio(int slot, bool start, int64_t pictureIndex);
    void feedQueuedAudio();
    void checkAudio();
    void checkAudioResync();
    void adjustNetworkAudio(int64_t nextIndex);
    int syncPosition();
    void showStatus(const OutputSurfaceDesc* surface, const char* text, bool publish);
    void showInfo(const OutputSurfaceDesc* surface);
    // Where the split stands after a step, a stop or a play's end: a trace
    // line names the picture its information shows, once, while it does
    // not play. The second form names the picture shown last.
    void traceStandingPicture(int64_t number, CPictureInfo& info);
    void traceStandingPicture();
    // The current picture information from entry `entry` of the current GOP.
    void fillPictureInfo(StreamPictureInfo& out, int entry);

    // State read by the MPEG codec's thread.
    bool attached() const { return m_attached.load(std::memory_order_acquire) != 0; }
    bool playing() const { return m_playing != 0; }
    bool forward() const { return m_forward != 0; }
    int32_t syncGroup() const { return m_syncGroup.load(std::memory_order_acquire); }
    int64_t dueMs() const { return m_dueMs; }
    uint8_t laggingForward = 0;
    uint8_t laggingBackward = 0;

    // For tests and the MPEG codec.
    int split() const { return m_split; }
    int attachCount() const { return m_attachCount; }
    bool started() const { return m_started != 0; }
    // The close command asked for the split's picture mode to be announced
    // again; the decompression thread takes the request.
    bool takeReannounce() { return m_reannounce.exchange(0, std::memory_order_acq_rel) != 0; }
    bool trackPlayerMode() const { return m_trackPlayerMode != 0; }
    bool rtpMode() const { return m_rtpMode != 0; }
    bool indexMode() const { return m_indexMode != 0; }
    bool quietMode() const { return m_quietMode != 0; }
    int currentSlot() const { return m_currentSlot; }
    const std::vector<int>& pendingSlots() const { return m_pending; }
    int64_t gopDurationMs(int slot) const { return m_gopDurationMs[static_cast<size_t>(slot)]; }
    bool slotHeld(int slot) const { return m_slotHeld[static_cast<size_t>(slot)] != 0; }
    int countdown() const { return m_countdown; }
    void setCountdown(int value) { m_countdown = value; }
    const std::string& infoText(int which) const { return m_infoTexts[static_cast<size_t>(which)]; }
    int32_t infoDisplay() const { return m_infoDisplay; }
    int32_t speed() const { return m_speed; }
    const std::string& lastStatusText() const { return m_lastStatusText; }
    int statusTextCount() const { return m_statusTextCount; }
    CGopDecoder& gopDecoder() { return *m_gop; }
    CSplitPicture* picture() const { return m_picture; }
    COsdCanvas* canvas() const { return m_canvas.get(); }
    CInfoOverlay* overlay() const { return m_overlay.get(); }
    COsdFont* selectedFont() const { return m_selectedFont; }
    const std::vector<SplitFont>& fonts() const { return m_fonts; }
    IStreamTrackPlayer* trackPlayer() const { return m_trackPlayer.get(); }
    CRtpVideoClient* rtpClient(int i) const { return m_rtp[i].get(); }
    std::shared_ptr<CDecoderCommandQueue> queue() const { return m_activeQueue; }
    int64_t startTimeMs() const { return m_startTimeMs; }
    int64_t playedUs() const { return m_playedUs; }
    int64_t baseIntervalUs() const { return m_baseIntervalUs; }
    int64_t effectiveIntervalUs() const { return m_effectiveIntervalUs; }
    int32_t dropCount() const { return m_dropCount; }
    int32_t soundState() const { return m_soundState; }
    int64_t lastPresentMs() const { return m_lastPresentMs; }
    // Position commands acted on so far.
    int positionCount() const { return m_positionCount; }

private:
    // What the track player sees of the decoder. Morvik's display thread
    // calls these while the player plays; each one holds the track lock.
    std::vector<int>& trackPendingSlots() override { return m_pending; }
    int trackCurrentSlot() override;
    const CResultEntry* trackSlotEntry(int slot) override;
    bool trackSelectSlot(int slot) override;
    void trackReleaseSlot(int slot) override;
    int64_t trackPosition() override;
    void trackSetPosition(int64_t index) override;
    bool trackPictureSize(int32_t* width, int32_t* height) override;
    void trackRequestNextGop() override;
    void trackOpenSource() override;
    void trackSyncPosition() override;
    void trackLockSlots() override;
    void trackUnlockSlots() override;
    bool trackSplitSelected() override;
    void trackShowPicture(CFrameOutput& output, uint8_t* const planes[3], const int pitches[3], int32_t width,
                          int32_t height) override;

    // Settings the decompression thread leaves for the next turn.
    struct PendingSettings {
        uint8_t speedChanged = 0;
        int32_t speed = 0;
        uint8_t displayChanged = 0;
        double levels[3] = {};
        uint8_t adjust = 0;
        int32_t postFlags = 0;
        double strength = 0.0;
        uint8_t fieldModeChanged = 0;
        int32_t fieldMode = 0;
        uint8_t outputFlagChanged = 0;
        int32_t outputFlag = 0;
        uint8_t textsChanged = 0;
        std::string texts[3];
        uint8_t infoDisplayChanged = 0;
        int32_t infoDisplay = 1;
        uint8_t fontChanged = 0;
        std::string fontName;
    };

    int64_t now() const;
    // When the played picture is due for presentDue (INT64_MAX: it presents nothing).
    int64_t playedDueMs() const;
    // Changes the pending settings under their mutex; change returns
    // whether anything changed.
    template <class F> void leaveSettings(F&& change);
    bool postIfEnabled(const CDecoderCommand& c);
    void applySettings();
    void applyFont(const std::string& resourceName);
    void takeQueuedCommands();
    bool popCommand(CDecoderCommand& out);
    void runCommand(const CDecoderCommand& c, bool& startNow);
    void commandOpen(const CDecoderCommand& c);
    void commandPosition(const CDecoderCommand& c);
    void commandPlay(const CDecoderCommand& c);
    void commandStop(const CDecoderCommand& c);
    void commandAddGop(const CDecoderCommand& c);
    void commandClose(const CDecoderCommand& c);
    void commandCopy(const CDecoderCommand& c);
    void commandFieldMode(const CDecoderCommand& c);
    void playbackPath(bool startNow);
    void nameRtpClient();
    void showOpenStatus();
    // The last status text again as the whole page, at the output's size.
    void showStatusPage();
    // GOP slots.
    bool validSlot(int slot) const { return slot >= 0 && slot < kSlotCount; }
    const CResultEntry* slotEntry(int slot) const;
    int entryCount(int slot) const;
    // Selects the GOP of a slot (-1: none) on the GOP decoder; false on failure.
    bool selectGop(int slot);
    void releaseSlot(int slot);
    void setSlotInUse(int slot, bool inUse);
    void releaseCurrentGop();
    void setNeedData(bool needData);
    void releaseSound();
    void closeRtpClients();
    void leaveTrackPlayer();
    // The track lock: the split picture's lock (without a picture, the
    // decoder's own), recursive. While the track player plays, Morvik's
    // display thread changes the GOP decoder, the current slot, the held
    // marks and the pending slots under it; this thread changes them under
    // it too, or closes the player first. Never held while the player
    // closes or opens (closing waits for the display thread).
    void lockTrack();
    void unlockTrack();
    class TrackHold {
    public:
        explicit TrackHold(StreamDecoder& d) : m_d(d) { m_d.lockTrack(); }
        ~TrackHold() { m_d.unlockTrack(); }
        TrackHold(const TrackHold&) = delete;
        TrackHold& operator=(const TrackHold&) = delete;

    private:
        StreamDecoder& m_d;
    };
    OutputSurfaceDesc ownBufferSurface(CSplitPicture& target);
    // Sizes the split's own buffer to the picture output at 32 bits and
    // describes it (the split picture's lock held).
    OutputSurface prepareOwnBuffer(CSplitPicture& p);
    // Draws the decoded picture into the split picture's frame (of `rect`
    // when `hasRect`) with its status layer, and presents or finishes it;
    // `drawAhead`: drawn now for the next presentation, at `index`.
    void drawFrame(CSplitPicture& p, int64_t index, const GraphicRect& rect, bool hasRect, bool bltQueue,
                   bool drawAhead, bool publish);
    // Under the shared 4:2:0 buffer's mutex: `fill` puts the width x height
    // picture into the buffer, the status is drawn on that copy, and
    // `output` converts the copy into `target`. False when the buffer cannot
    // take the picture.
    bool statusThroughPostBuffer(int32_t width, int32_t height,
                                 const std::function<void(const PostFrameCopy&)>& fill, CFrameOutput* output,
                                 const OutputSurface& target, bool progressive);
    static OutputSurface decoderSurface(const OutputSurfaceDesc& d);
    void countNewPicture(CSplitPicture& target);
    void beginStatusLayer();

    IMpegClock* m_clock;
    CSplitPicture* m_picture = nullptr;
    uint8_t m_border = 0;
    int32_t m_countdown = kCountdownStart;
    uint8_t m_firstPosition = 0;
    int32_t m_split = 0;
    std::vector<CDecoderCommand> m_commands;
    uint8_t m_network = 0;
    int32_t m_videoPort = -1;
    int32_t m_audioPort = 0;
    uint8_t m_playing = 0;
    uint8_t m_forward = 1;
    std::atomic<int32_t> m_syncGroup{0};
    std::atomic<int32_t> m_syncOffsetMs{0};
    uint8_t m_dualHead = 0;
    std::atomic<uint8_t> m_attached{0};
    std::atomic<uint8_t> m_reannounce{0};
    int32_t m_attachCount = 0;                     // under the MPEG decoder mutex
    std::shared_ptr<CDecoderCommandQueue> m_queue; // under the MPEG decoder mutex
    std::shared_ptr<CDecoderCommandQueue> m_activeQueue; // the turn's copy of m_queue
    std::unique_ptr<CGopDecoder> m_gop;
    std::unique_ptr<CRtpVideoClient> m_rtp[2];
    std::unique_ptr<CMp4Writer> m_mp4;
    std::vector<int> m_pending;                    // slots, in arrival order
    int m_currentSlot = -1;
    std::array<GopInput, kSlotCount> m_inputs{};
    std::array<std::vector<int32_t>, kSlotCount> m_kinds;
    std::array<int64_t, kSlotCount> m_gopDurationMs{};
    std::array<uint8_t, kSlotCount> m_audioFed{};
    std::array<uint8_t, kSlotCount> m_slotHeld{};
    StreamPictureInfo m_infos[2];
    StreamPictureInfo* m_currentInfo = &m_infos[0];
    StreamPictureInfo* m_previousInfo = &m_infos[1];
    std::array<std::string, 3> m_infoTexts;       // track name, connection name, connection address
    int32_t m_infoDisplay = 1;
    std::unique_ptr<CInfoOverlay> m_overlay;
    std::unique_ptr<COsdCanvas> m_canvas;
    std::string m_cameraName;
    std::unique_ptr<IStreamTrackPlayer> m_trackPlayer;
    uint8_t m_trackPlayerMode = 0;
    // The track player showed pictures the video decoder never decoded: its
    // frame is older than the picture at the position.
    bool m_frameStale = false;
    // The picture (index in the GOP of slot) drawn when it was decoded, for
    // the presentation that shows it; -1: none.
    int64_t m_drawnAheadIndex = -1;
    int m_drawnAheadSlot = -1;
    std::recursive_mutex m_trackMutex; // the track lock without a split picture
    uint8_t m_rtpMode = 0;
    uint8_t m_indexMode = 0;
    uint8_t m_quietMode = 0;
    uint8_t m_sourceMode = 0;
    uint8_t m_bufferMode = 0;
    std::vector<SplitFont> m_fonts;
    COsdImage* m_logo = nullptr;
    COsdFont* m_selectedFont = nullptr;
    CSplitPictureSet* m_pictureSet = nullptr;
    int32_t m_speed = 0;
    int64_t m_dueMs = 0;
    std::string m_lastStatusText;
    // The output size the last status page was drawn at.
    int32_t m_pageWidth = 0;
    int32_t m_pageHeight = 0;
    int m_statusTextCount = 0;
    std::mutex m_settingsMutex; // guards m_settings and m_textsSet
    std::array<std::string, 3> m_textsSet; // the info texts as last set
    PendingSettings m_settings;
    std::atomic<uint8_t> m_settingsChanged{0};

    // Playback clock, sound and statistics.
    int64_t m_startTimeMs = 0;
    int64_t m_playedUs = 0;
    int64_t m_effectiveIntervalUs = kDefaultIntervalUs;
    int64_t m_baseIntervalUs = kDefaultIntervalUs;
    int64_t m_lastPresentMs = 0;
    int64_t m_lastDecodeMs = -1;
    CSoundChannel* m_sound[2] = {nullptr, nullptr};
    int32_t m_soundState = kSoundOn;
    int64_t m_resyncStartMs = 0;
    int64_t m_soundOffsetMs = 0;
    int64_t m_previousSoundClockMs = 0;
    int64_t m_lastSoundPositionMs = 0;
    int32_t m_stallCount = 0;
    int32_t m_noAudioCount = 0;
    uint8_t m_soundRunning = 0;
    uint8_t m_soundPaused = 0;
    uint8_t m_started = 0;
    uint8_t m_gopSwitched = 0;
    int32_t m_dropCount = 0;
    int64_t m_netAdjustTimeMs = 0;
    int64_t m_netLastAdjustMs = 0;
    int32_t m_netBufferedPictures = 0;
    uint8_t m_presentedAhead = 0;
    int64_t m_aheadLeadMs = 0;
    int64_t m_fpsLastMs = 0;
    double m_fpsWeightedCount = 0.0;
    double m_fpsWeightedTime = 0.0;
    int64_t m_lastGopNumber = -1;
    int32_t m_scalingLevel = 0;
    uint8_t m_regionsDrawn = 0;
    // The picture the split was last traced to stand on.
    int64_t m_tracedPicture = -1;
    // The picture whose information was shown last (m_currentInfo); -1 none.
    int64_t m_infoPicture = -1;
    int m_positionCount = 0;

    // The rules of the playback clock and sound (StreamDecoderSync.cpp),
    // made on first use; m_clockDepth counts the calls into them in progress.
    friend class StreamClockBridge;
    StreamClockBridge& clockBridge();
    void markDecoded();
    std::shared_ptr<StreamClockBridge> m_clockBridge;
    int m_clockDepth = 0;
    IStreamSoundDevice* m_soundDevice = nullptr;
};

} // namespace ox
