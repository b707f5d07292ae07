// A playback port: one independent player of the library. It takes a pushed
// stream, finds its groups and frames on its decode thread, decodes them and
// hands pictures and sound to the caller's callbacks or queues them for the
// render tick.
//
// Lifetime: the stream resources (decoders, buffers, frame lists, events,
// locks) live in a StreamState shared by the port and its decode thread, so
// a thread that outlives Stop or a close (stuck in a caller's callback) keeps
// what it uses alive; its further callbacks are suppressed.
//
// Lock order: avMutex before displayMutex; the frame lists' own locks and the
// source ring's lock are innermost.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "morvik/port/support/TimedMutex.h"
#include <vector>

#include "morvik/Morvik.h"
#include "morvik/port/stream/DecoderBinding.h"
#include "morvik/port/stream/FileEnds.h"
#include "morvik/port/stream/FileMode.h"
#include "morvik/port/stream/FrameList.h"
#include "morvik/port/stream/SourceBuffer.h"
#include "morvik/port/stream/StreamFormat.h"
#include "platform/kernel/Event.h"

namespace oxp {
class Thread;
}

namespace morvik {

class IRenderTimer;
class CWaveOut;
class CDDrawDisplay;
struct RegionLook;

// A 64-byte aligned byte block, cleared when allocated. A released block
// is kept with its pages in for the next allocate of any stream (at most
// kKeptBlocks blocks of together kKeptBytes per process).
class AlignedBlock {
public:
    static constexpr size_t kKeptBlocks = 64;
    static constexpr size_t kKeptBytes = size_t(96) << 20;

    AlignedBlock() = default;
    ~AlignedBlock() { release(); }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;

    bool allocate(size_t size);
    void release();
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Blocks kept for the next allocate, and their bytes (for tests).
    static size_t keptBlocks(size_t* bytes = nullptr);

private:
    std::unique_ptr<uint8_t[]> m_raw;
    size_t m_capacity = 0;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// The key-frame index of an open file, shared with the index thread.
struct FileIndexState {
    std::mutex build;   // one build at a time
    std::mutex entriesLock; // guards entries
    std::vector<KeyFrameEntry> entries;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> building{false};
    // Fixed at OpenFile.
    int32_t port = 0;
    std::string fileName;
    FileFunctions functions;
    StreamHeader header;
    int32_t firstFrameNumber = 0;
    int32_t firstStamp = 0;
    MorvikFileRefCallback fileRefCallback = nullptr;
    uintptr_t fileRefUser = 0;
    std::unique_ptr<CheckSettings> check; // freed when a build completes

    // The last entry whose frame number (or stamp) is at most `value`, the
    // first when none is; false for an empty index.
    bool atOrBefore(uint32_t value, bool byFrame, KeyFrameEntry& out);
};

// Per-play flag shared with the decode thread: set when Stop gave up waiting.
struct PlayToken {
    std::atomic<bool> suppressed{false};
};

struct StreamState {
    ~StreamState();

    uint8_t headerBytes[kStreamHeaderBytes] = {};
    StreamHeader header;
    bool fileMode = false;
    int32_t streamOpenMode = 0;

    oxp::Event stopEvent{oxp::EventReset::eManual};
    oxp::Event resetEvent{oxp::EventReset::eManual};
    oxp::Event startEvent{oxp::EventReset::eManual};
    TimedMutex readMutex;    // one group's reading in buffered modes
    TimedMutex avMutex;      // audio decoding and sound against the render tick
    TimedMutex displayMutex; // moving nodes between the two frame lists

    // Decoders (created by the header check, re-created on size changes).
    VideoEntries video;
    AudioEntries audio;
    int32_t audioFormat = 0;
    int32_t audioBitRate = 0;
    void* videoDecoder = nullptr;
    int32_t appliedThrowLevel = 2; // what the video decoder was last given
    int32_t appliedDeflash = 0;
    AlignedBlock h264Memory;
    void* audioDecoder[2] = {nullptr, nullptr};
    std::atomic<bool> decodersReady{false};
    std::atomic<int32_t> paddedWidth{0};
    std::atomic<int32_t> paddedHeight{0};
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    int32_t assemblySize = 0;
    bool fieldMode = false;
    bool userDataEnabled = false;
    bool verifyUserData = false;
    bool hasSound = false;
    int32_t caps = 0;
    int32_t channels = 1;
    int32_t sampleRate = 0;
    int32_t audioBlockSize = 0;

    AlignedBlock decoderOutput; // padded width x padded height x 6
    AlignedBlock assembly;
    AlignedBlock userDataBuffer; // 1024
    AlignedBlock rebuildBuffer;
    AlignedBlock fieldLine;
    AlignedBlock secondField;
    std::vector<uint8_t> userDataBlock; // 64
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> channelPcm[2];
    std::vector<uint8_t> audioFrame; // 1024
    AlignedBlock original;           // original-frame buffer

    // Working window: valid bytes lie at the window's end, [workPos, 4096).
    // A few bytes before the window let a frame header be stepped back.
    static constexpr int32_t kWindowBytes = 4096;
    static constexpr int32_t kWindowHeadroom = 64;
    std::vector<uint8_t> workBlock;
    uint8_t* window = nullptr;
    int32_t workPos = kWindowBytes;
    std::atomic<bool> windowResetRequested{false};

    // Play state.
    CFrameList freeNodes;
    CFrameList displayQueue;
    // The set the nodes of both lists belong to; changed under displayMutex
    // when the nodes are made again.
    std::atomic<uint32_t> nodeGeneration{0};
    // Gives a node taken out of the lists back to the free list, or frees it
    // when its set was replaced meanwhile (takes displayMutex).
    void recycleNode(FrameNode* node);
    // Frees the nodes of both lists; a node held elsewhere is freed when it
    // comes back.
    void freeFrameNodes();
    int32_t nodeCount = 0;
    int32_t reservedNodes = 0;
    std::atomic<bool> waitForKey{true};
    bool needTimeBase = true;
    std::atomic<int32_t> firstFrameNumber{0};
    std::atomic<int32_t> firstStamp{0};
    int32_t expectedFrameNumber = 0;
    GroupHeader group;
    std::atomic<int32_t> groupRate{25};
    std::atomic<int32_t> frameRate{25};
    std::atomic<int32_t> lostBytes{0};
    std::atomic<int32_t> lostBlocks{0};
    std::atomic<bool> sourceFlowing{true};
    std::atomic<bool> endPosted{false};
    std::atomic<bool> videoActive{false};
    std::atomic<uint32_t> picturesDecoded{0};
    std::atomic<uint32_t> audioBlocks{0};
    std::atomic<uint32_t> groupsDecoded{0};
    std::atomic<uint32_t> groupsDropped{0}; // a frame did not fit the buffers
    std::atomic<uint32_t> picturesShown{0};
    std::atomic<int32_t> currentFrameNumber{0};
    std::thread::id decodeThreadId;
};

// A frame number relative to the time base as the stream counts it.
inline int32_t absoluteFrameNumber(const StreamState& s, int32_t relative)
{
    return wrapAdd(wrapSub(s.firstFrameNumber.load(), kBias), relative);
}

class CPlayPort {
public:
    explicit CPlayPort(int32_t port);
    ~CPlayPort();
    CPlayPort(const CPlayPort&) = delete;
    CPlayPort& operator=(const CPlayPort&) = delete;

    int32_t port() const { return m_port; }
    bool isOpen() const { return m_open.load(); }
    bool isPlaying() const { return m_playing.load(); }

    // Lifecycle (results as the exports give them; failures set the last error).
    int32_t OpenStream(const uint8_t* header, uint32_t headerLength, uint32_t bufferSize);
    int32_t InputFileHead(const uint8_t* header, uint32_t headerLength);
    int32_t Play(uint64_t window);
    int32_t Stop();
    int32_t CloseStream();
    int32_t SpeedNormal();
    // Passes the throw level or the deflash value to the video decoder: at
    // once when the port does not play, else before the decode thread's next
    // decode (the decoder is only called on that thread while it plays).
    int32_t ApplyThrowLevel(int32_t level);
    int32_t ApplyDeflash(int32_t value);

    // Capture file: the stream as received from the first key group on.
    int32_t StartCapFile(const char* fileName);
    int32_t StopCapFile();
    // Decode thread: a group begins (key groups start the writing); then its
    // bytes. Nothing happens without an open capture.
    void captureGroup(const GroupHeader& rebased);
    void captureBytes(const uint8_t* data, size_t length);

    // File mode.
    int32_t OpenFile(const char* name);
    int32_t CloseFile();
    int32_t CreateRef();
    int32_t SetFileRefCallBack(MorvikFileRefCallback cb, uintptr_t user);
    int32_t SetVerifyCallBack(uint32_t firstMs, uint32_t lastMs, MorvikVerifyCallback cb, uintptr_t user);
    int32_t RegisterFileFun(MorvikFileOpen open, MorvikFileClose close, MorvikFileRead read, MorvikFileSeek seek);
    int32_t GetRefValue(uint8_t* buffer, uint32_t* size);
    int32_t SetRefValue(const uint8_t* buffer, uint32_t size);
    int32_t KeyFramePos(uint32_t value, uint32_t kind, MorvikFramePosition* out, bool atOrAfter);
    // Seeks of a playing file-mode port (caller's thread, between two groups).
    int32_t SetPlayPos(float position);
    float GetPlayPos();
    int32_t SetPlayedTimeEx(uint32_t ms);
    int32_t SetCurrentFrameNum(uint32_t number);
    // The open file (decode thread and seeks, under readMutex once playing).
    PortFile& file() { return m_file; }
    const FileEnds& fileEnds() const { return m_ends; }
    uint32_t fileSize() const { return m_fileSize; }
    std::shared_ptr<FileIndexState> fileIndex() const;
    static int32_t buildFileIndex(FileIndexState& index);
    // Values of the last file opened (0 before any).
    std::atomic<uint32_t> lastGroupStamp{0};
    std::atomic<uint32_t> lastGroupFrame{0};
    std::atomic<uint32_t> lastVersion{0};

    // Stream input.
    int32_t InputData(const uint8_t* data, int32_t length);
    int32_t ResetSourceBuffer();
    uint32_t SourceBufferRemain() { return m_source.held(); }
    CSourceBuffer& source() { return m_source; }

    std::shared_ptr<StreamState> stream() const;
    void fail(int32_t code);

    // Settings (atomic: the decode thread reads them while playing).
    std::atomic<int32_t> decodeFrameType{0};
    std::atomic<int32_t> decodeStream{3};
    std::atomic<int32_t> skipErrorData{1};
    std::atomic<int32_t> checkFrameNumbers{1};
    std::atomic<int32_t> decoderPaused{0};
    std::atomic<int32_t> throwLevel{2};
    std::atomic<int32_t> streamOpenMode{0};
    std::atomic<int32_t> displayBufferCount{10};
    std::atomic<int32_t> playMode{0};
    std::atomic<int32_t> timerType{2};
    std::atomic<int32_t> deflash{0};
    std::atomic<int32_t> syncToAudio{0};
    std::atomic<int32_t> postLevel{0};
    // Brightness, contrast, saturation and hue as last exported (0..128, 64 unchanged).
    std::atomic<int32_t> colorValues[4] = {64, 64, 64, 64};
    std::atomic<int32_t> deliverWithOriginal{1};
    std::atomic<int32_t> specialData[3] = {};
    std::atomic<int32_t> overrideBase{0};
    std::atomic<int32_t> overrideFrameNumber{0};
    std::atomic<int32_t> overrideStamp{0};
    std::atomic<uint64_t> encChangeWindow{0};
    std::atomic<uint32_t> encChangeMessage{0};
    // An encoding-change message was posted and the host has not asked for
    // the picture size since: no second one is posted.
    std::atomic<bool> encChangePending{false};
    std::atomic<uint64_t> fileEndWindow{0};
    std::atomic<uint32_t> fileEndMessage{0};
    std::atomic<int32_t> soundPlaying{0};
    std::atomic<int32_t> displayEnabled{1};
    std::atomic<uint64_t> displayWindow{0};

    // Callbacks and their user values.
    std::atomic<MorvikDecodeCallback> decodeCallback{nullptr};
    std::atomic<uintptr_t> decodeUser{0};
    std::atomic<MorvikDecodeCallback> decodeExCallback{nullptr};
    std::atomic<uint8_t*> decodeExBuffer{nullptr};
    std::atomic<int32_t> decodeExSize{0};
    std::atomic<uintptr_t> decodeExUser{0};
    std::atomic<MorvikThrowCallback> throwCallback{nullptr};
    std::atomic<uintptr_t> throwUser{0};
    std::atomic<MorvikIFrameCallback> iFrameCallback{nullptr};
    std::atomic<uintptr_t> iFrameUser{0};
    std::atomic<MorvikUserDataCallback> userDataCallback{nullptr};
    std::atomic<uintptr_t> userDataUser{0};
    std::atomic<MorvikWatermarkCallback> watermarkCallback{nullptr};
    std::atomic<uintptr_t> watermarkUser{0};
    std::atomic<MorvikOriginalFrameCallback> originalCallback{nullptr};
    std::atomic<uintptr_t> originalUser{0};
    std::atomic<MorvikAudioCallback> audioCallback{nullptr};
    std::atomic<uintptr_t> audioUser{0};
    std::atomic<MorvikDisplayCallback> displayCallback{nullptr};
    std::atomic<MorvikH264Callback> h264Callback{nullptr};

    // The H.264 rebuild registers this as the original-frame callback.
    static void rebuildOriginal(int32_t port, const MorvikOriginalFrame* record, uintptr_t user);

    // Render tick and speed (the tick reads them on each call).
    std::atomic<int32_t> renderEnabled{0};
    std::atomic<int32_t> flushDisplay{0};
    std::atomic<int32_t> paused{0};
    std::atomic<int32_t> frameStepMode{0};
    std::atomic<int32_t> speedLevel{0}; // -4..4, 4096 single steps
    std::atomic<double> speedFactor{1.0};
    std::atomic<int32_t> soundOn{0};
    std::atomic<int32_t> audioWaiting{1};
    // The stamp of the sound being heard (1/64 s); set by the sound output.
    std::atomic<int32_t> soundClock{0};
    std::atomic<int32_t> timerPeriod{40};
    std::atomic<int32_t> frameInterval{40};
    std::atomic<int32_t> frameCounter{0};
    std::atomic<int32_t> regionDrawn[4] = {};
    std::atomic<uint64_t> regionWindow[4] = {}; // windows of regions 1 to 3
    std::atomic<MorvikDrawCallback> drawCallback{nullptr};
    std::atomic<uintptr_t> drawUser{0};
    // The display objects of the regions (made with the port); region 0's
    // also keeps the overlay mode, colour key and display type.
    std::unique_ptr<CDDrawDisplay> display[4];
    // What the regions draw with (adjustments, draw callback) and where.
    RegionLook regionLook() const;
    uint64_t regionWindowOf(int32_t region) const;
    std::atomic<uint32_t> picturesDrawn{0};
    std::atomic<int32_t> shownFrameNumber{0};
    std::atomic<int32_t> shownStamp{0};
    std::atomic<int32_t> repeatRequest{0}; // +1 show the next picture twice, -1 drop it
    std::atomic<int32_t> audioSkipCount{0}; // the same for one audio block
    std::atomic<int32_t> fieldToggle{0};
    std::atomic<uint32_t> soundPauses{0}; // pauses and restarts asked of the sound output

    // Speed, stepping and pause (buffered ports: file mode or buffered stream).
    bool buffered() const;
    int32_t Pause(int32_t on);
    int32_t Fast();
    int32_t Slow();
    int32_t OneByOne();
    int32_t OneByOneBack();
    int32_t SetDisplayRate(double factor);

    // Sound output (the port's wave output, open while soundOn).
    int32_t StartSound();
    int32_t StopSound();
    int32_t SetVolume(uint32_t value);
    CWaveOut& sound() { return *m_sound; }
    std::atomic<uint32_t> volume{0};
    // Blocks the sound output refused (its ring was full).
    std::atomic<uint32_t> soundBlocksDropped{0};
    // Decode thread, under avMutex: queues one PCM block at the sound output
    // and starts a held output.
    void queueSound(uint8_t* pcm, int32_t stamp);
    // Decodes one audio frame into s.pcm (two channels interleaved).
    static bool decodePcm(StreamState& s, const uint8_t* frame, int32_t length, int32_t type, int32_t& outBytes);

    // Separate video and audio input: audio goes into its own ring, read by
    // an audio decode thread while the port's sound is on.
    int32_t OpenStreamEx(const uint8_t* header, uint32_t headerLength, uint32_t bufferSize);
    int32_t CloseStreamEx();
    int32_t InputAudioData(const uint8_t* data, int32_t length);
    CSourceBuffer& audioRing() { return m_audioRing; }
    std::atomic<bool> separateInput{false};

    // Render timer (at Play when the port shows video itself, until Stop).
    bool StartRenderTimer(const std::shared_ptr<StreamState>& s);
    int32_t StopRenderTimer();
    int32_t SetTimerPeriod(int32_t period);
    void AdjustTimerPeriod();
    // One tick: presents the display queue's head (more when late against
    // the sound clock).
    void RenderTick(StreamState& s);
    // The render period for a picture interval at the current speed.
    int32_t renderPeriodFor(int32_t interval) const;

    // Decode thread body.
    static void decodeThreadMain(CPlayPort* port, std::shared_ptr<StreamState> s, std::shared_ptr<PlayToken> token);

    // Header check and decoders (also used on size changes).
    bool createDecoders(StreamState& s, int32_t& error);
    static void destroyDecoders(StreamState& s);
    bool allocFrameNodes(StreamState& s);

    // Seek helpers, used after one group was decoded for a seek (the caller
    // holds readMutex, so the decode thread is between groups).
    // Puts decoded picture `index` of the current group into a node at the
    // tail of the free list (the node from the display queue's tail, or the
    // free list's head).
    void RefillPicture(StreamState& s, int32_t index);
    enum class SeekKind { eFrameNumber, eTime };
    // Places the `count` decoded pictures of the current group: by frame
    // number, pictures before `target` are only refilled, later ones queued
    // for display, and the target's node is returned; by time, all are
    // refilled when the group lies before `target` (result null), else all
    // are queued and the display queue's head is returned. The returned node
    // belongs to the caller until it gives it back to a list.
    FrameNode* QueuePicturesForSeek(StreamState& s, int32_t count, int32_t target, SeekKind kind);

    // How long Play and close wait for a thread that outlived Stop.
    static constexpr unsigned kLingerDeadlineMs = 2000;

private:
    bool headerCheck(StreamState& s, int32_t& error);
    void releaseStream();
    bool waitForLingering(unsigned timeoutMs);
    bool onOwnThread() const;

    const int32_t m_port;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_fileMode{true};
    bool m_headerGiven = false;
    bool m_sendHeaderFirst = false;
    uint8_t m_givenHeader[kStreamHeaderBytes] = {};
    std::atomic<uint32_t> m_lastInputTick{0};
    bool m_timerResolutionTaken = false;

    std::mutex m_captureLock;       // guards the two capture fields
    std::FILE* m_captureFile = nullptr;
    bool m_captureStarted = false;

    CSourceBuffer m_source;
    mutable std::mutex m_streamLock; // guards m_stream (the pointer)
    std::shared_ptr<StreamState> m_stream;
    std::unique_ptr<oxp::Thread> m_thread; // decode thread of the current play
    std::shared_ptr<PlayToken> m_token;
    std::unique_ptr<oxp::Thread> m_lingering; // a decode thread that outlived Stop
    std::atomic<std::thread::id> m_decodeThreadId{};

    void presentNode(StreamState& s, FrameNode* node);
    bool openFileSteps(const char* name, int32_t& error);
    // The next key group from `from` on and its position (the port's file
    // handle is left anywhere).
    bool findKeyGroup(StreamState& s, uint32_t from, GroupHeader& g, uint32_t& position);
    bool timeSearch(StreamState& s, uint32_t target, uint32_t& groupPosition);
    // The stream of a playing file-mode port; null with error 2 or 14.
    std::shared_ptr<StreamState> playingFile();
    // An open port and usable input bytes; false with error 2 or 1.
    bool inputAccepted(const uint8_t* data, int32_t length);
    // Seeks the file to the index entry at or before `number` and decodes up
    // to it; the node belongs to the caller. Null without an index or picture.
    FrameNode* decodeToFrame(StreamState& s, uint32_t number);
    void clearDisplayQueue(StreamState& s);
    int32_t stepSpeed(int32_t delta);
    int32_t StepBack(StreamState& s, bool field);

    // File mode (changed by the controlling thread only).
    FileFunctions m_fileFunctions = FileFunctions::posix();
    PortFile m_file;
    uint32_t m_fileSize = 0;
    FileEnds m_ends;
    MorvikFileRefCallback m_fileRefCallback = nullptr;
    uintptr_t m_fileRefUser = 0;
    std::unique_ptr<CheckSettings> m_check;
    mutable std::mutex m_indexLock; // guards m_index (the pointer)
    std::shared_ptr<FileIndexState> m_index;
    std::unique_ptr<oxp::Thread> m_indexThread;
    // Guards m_renderTimer against re-arms from the tick while the
    // controlling thread starts or stops it.
    std::mutex m_timerLock;
    std::unique_ptr<IRenderTimer> m_renderTimer;
    std::unique_ptr<IRenderTimer> m_lingeringTimer; // a timer whose tick outlived Stop
    std::unique_ptr<CWaveOut> m_sound;
    void startAudioThread();
    void stopAudioThread();
    CSourceBuffer m_audioRing;
    struct AudioThreadState;
    std::shared_ptr<AudioThreadState> m_audioThread;
};

// Waits for a thread of a port to end: 250 rounds of 2 ms, setting `nudge`
// again after each; false when it still runs (it is never killed).
bool waitForThreadEnd(oxp::Thread& thread, oxp::Event* nudge);

// The port table, built at load in ascending order.
CPlayPort& portAt(int32_t port);

} // namespace morvik
