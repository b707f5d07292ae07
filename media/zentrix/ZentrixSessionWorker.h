// CZentrixSessionWorker: the one worker thread ("CodecMPEG4") of all Zentrix
// sessions. It owns the stream connections and polls their sockets with a
// socket container of its own; the client and the control connections talk
// to it only through command records, and it answers with the element
// manager's results. It also moves the sound that the outside phone process
// leaves in the shared mailbox "ZentrixGSM" into the mirror tracks being
// written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "core/log/WorkerThread.h"
#include "lib_communication/split/ElementManager.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "render/codec/Codec.h"

namespace ox {

class CSharedMailbox;

class CPictureOutput;
class COsdCanvas;
class COsdFont;
class CZentrixStreamConnection;

// Command codes of the worker.
enum ZentrixCommandCode : int32_t {
    kZxStartStream = 0,
    kZxConnect = 1,
    kZxClose = 2,
    kZxPostProcessing = 3,
    kZxFlush = 4,
    kZxDelay = 5,
    kZxOverlayText = 6,
    kZxOverlayFlags = 7,
    kZxCopyPicture = 8,
    kZxSplitText = 9,
    kZxPingInterval = 10,
    kZxStartMirror = 11,
    kZxStopMirror = 12,
    kZxStreamFlag = 13,
    kZxPictureLevels = 14,
};

// One command: typed fields in place of a value area that carried pointers.
struct ZentrixCommand {
    int32_t code = 0;
    int32_t handle = 0;
    std::string text;                          // 9: split text, 11: mirror path, 6: overlay text, 0: host
    CPictureOutput* display = nullptr;         // 0: the session's picture; 8: the picture to copy into
    std::atomic<int32_t>* stateWord = nullptr; // 0, 1, 2, 4: the session's stream-state word
    int32_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    double value = 0.0;                        // 3: strength
};

struct ZentrixResult {
    int32_t kind = 0;
    int32_t handle = 0;
    int32_t value = 0;
};

// The shared overlay canvas of the video pipelines.
COsdCanvas& ZentrixOverlayCanvas();
// Its default overlay font (the first font item's; null before loading).
COsdFont* ZentrixOverlayFont();

struct SplitFont;
// A picture for the overlay canvas: a BMP file with its file header.
struct ZentrixOverlayPicture {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t colour = 0; // set to 0xFF0000 by the loading
};
// Loads the fonts (tab width 100; the first item's font, even when it has
// no data, becomes the default overlay font) and pictures whose data is set
// into the overlay canvas. False when any of them was refused.
bool LoadZentrixOverlayResources(const SplitFont* fonts, int fontCount, const void* unused,
                                 ZentrixOverlayPicture* pictures, int pictureCount);

// Walks mailbox sound as chunks {uint32 length, uint32 kind, length bytes}
// (little-endian), each bounded by the bytes left; stops at a zero or an
// over-long length. Returns the chunks handed to `take`.
int WalkAudioChunks(const uint8_t* data, int32_t length,
                    const std::function<void(int32_t kind, const uint8_t* bytes, int32_t count)>& take);

// The worker is also a codec of the picture pipeline: decoding answers true
// and does nothing, the decode level is ignored, and open starts the worker.
// Its display settings are the picture levels of command 14.
class CZentrixSessionWorker : public CCodec, public CWorkerThread, public IZentrixSessionWorker {
public:
    using Clock = std::function<int64_t()>;

    CZentrixSessionWorker();
    ~CZentrixSessionWorker() override;

    // CCodec.
    bool decode(CFrameSlot&, CPictureInfo&) override { return true; }
    int setDecodeLevel(int, int, int) override { return 0; }
    bool open() override { return start(); }

    // Where connections connect (30002 unless set) and their clock.
    void setStreamPort(int port) { m_streamPort = port; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The mailbox's name ("ZentrixGSM"; tests use their own).
    void setMailboxName(const std::string& name) { m_mailboxName = name; }

    // IZentrixSessionWorker: start sets up and starts the thread.
    bool start() override;
    void shutdown() override;
    bool takeRecord(ZentrixRecord& record) override;

    // Sets up without starting the thread (tests drive step themselves).
    bool setUp();
    void postCommand(const ZentrixCommand& command);
    // Clears the state word from queued records before its session is freed.
    void forgetStateWord(const std::atomic<int32_t>* word);
    bool takeResult(ZentrixResult& out);
    void step();
    void drainCommands();

    // State, for tests and the client.
    CZentrixStreamConnection* connection(int32_t handle);
    size_t connectionCount() const { return m_connections.size(); }
    bool anyStreamFlag() const { return m_anyStream; }
    bool commandsPending() const { return m_commandsPending.load(); }
    CElementManager& elements() { return m_elements; }
    CSocketContainer& sockets() { return m_sockets; }
    int32_t brightness() const { return m_levels[0]; }
    int32_t contrast() const { return m_levels[1]; }
    int32_t colour() const { return m_levels[2]; }

protected:
    void Run() override;

private:
    void execute(const ZentrixCommand& c);
    void pushMailboxAudio(CZentrixStreamConnection& c, bool audioPresent);

    Clock m_clock;
    int m_streamPort = 30002;
    std::string m_mailboxName = "ZentrixGSM";
    CElementManager m_elements;
    std::unique_ptr<CSharedMailbox> m_mailbox;
    std::unique_ptr<CByteBuffer> m_audio;
    CSocketContainer m_sockets;
    std::vector<std::unique_ptr<CZentrixStreamConnection>> m_connections;
    std::vector<ZentrixCommand> m_commands;
    std::vector<ZentrixResult> m_results;
    std::atomic<bool> m_commandsPending{false};
    std::atomic<bool> m_resultsPending{false};
    bool m_busy = false;
    bool m_alternate = true;
    bool m_anyStream = false;
    bool m_elementsStarted = false;
    int32_t m_mailboxFlag = -1;
    int32_t m_levels[3] = {128, 128, 128};
};

} // namespace ox
