/*
 * Runs every Zentrix stream on one thread. Each pass of step polls the sockets, executes queued
 * commands, copies the element manager's results to the result queue, fetches mailbox sound, then
 * lets each connection process what it received and writes that sound into its mirror track.
 * Callers reach the connections through postCommand and read back through takeResult; both queues
 * share the worker's lock, while the connection list belongs to the worker thread. setUp has to
 * succeed before the first pass, and shutdown stops the thread before it takes anything apart.
 */
#include "media/zentrix/ZentrixSessionWorker.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/services/SharedBlocks.h"
#include "core/data/TimeStamp.h"
#include "media/zentrix/ZentrixMirrorTrackWriter.h"
#include "media/zentrix/ZentrixStreamConnection.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/stream/SplitPictureSet.h"

namespace ox {

namespace {

// Sizes both the mapped mailbox and the buffer its contents are received into, so that a full
// mailbox fits.
constexpr int kMailboxBytes = 849;

// Assembled byte by byte, so neither alignment nor host byte order matters: 10 01 00 00 (hex)
// gives 272.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

COsdCanvas& ZentrixOverlayCanvas()
{
    static COsdCanvas canvas;
    return canvas;
}

namespace {
// Atomic because the worker reads it when it starts a stream, while another thread may be loading
// resources.
std::atomic<COsdFont*> g_overlayFont{nullptr};
} // namespace

COsdFont* ZentrixOverlayFont()
{
    return g_overlayFont.load();
}

// A refused item does not end the loading: the rest is still tried, so false can mean a partly
// loaded canvas. Items without data are skipped and do not count as refused.
bool LoadZentrixOverlayResources(const SplitFont* fonts, int fontCount, const void*, ZentrixOverlayPicture* pictures,
                                 int pictureCount)
{
    COsdCanvas& canvas = ZentrixOverlayCanvas();
    bool ok = true;
    for (int i = 0; fonts && i < fontCount; ++i) {
        COsdFont* font = nullptr;
        if (fonts[i].data != nullptr) {
            font = canvas.addFont(fonts[i].data, fonts[i].size, false);
            if (font)
                canvas.setFontTabWidth(font, 100);
            else
                ok = false;
        }
        // A refused first font also lands here as null and replaces the default of an earlier
        // load.
        if (i == 0)
            g_overlayFont = font;
    }
    for (int i = 0; pictures && i < pictureCount; ++i) {
        pictures[i].colour = 0xFF0000;
        if (pictures[i].data != nullptr && !canvas.addDib(false, pictures[i].data, pictures[i].size, 0, 0, 255))
            ok = false;
    }
    return ok;
}

// With 30 bytes and a first length of 10, the second header starts at 18, which leaves at most 4
// bytes for its payload. A tail shorter than a header is ignored. The bytes given to take point
// into data and are not copied.
int WalkAudioChunks(const uint8_t* data, int32_t length,
                    const std::function<void(int32_t, const uint8_t*, int32_t)>& take)
{
    if (!data || length <= 0)
        return 0;
    int chunks = 0;
    int64_t at = 0;
    while (at + 8 <= length) {
        const uint32_t n = le32(data + at);
        const int32_t kind = static_cast<int32_t>(le32(data + at + 4));
        // The lengths come from another process: a zero or one past the
        // bytes left ends the walk.
        if (n == 0 || n > static_cast<uint64_t>(length - (at + 8)))
            break;
        take(kind, data + at + 8, static_cast<int32_t>(n));
        ++chunks;
        at += 8 + static_cast<int64_t>(n);
    }
    return chunks;
}

CZentrixSessionWorker::CZentrixSessionWorker() = default;

CZentrixSessionWorker::~CZentrixSessionWorker()
{
    shutdown();
}

// May run again before start: the canvas surface and a started element manager are kept, while the
// mailbox and its buffer are made anew.
bool CZentrixSessionWorker::setUp()
{
    const unsigned period = TimerPeriodMs();
    // A period of 0 gives 10, a period of 1 is raised to 5, and 16 stays 16.
    m_sockets.setPollTimeout(period == 0 ? 10 : static_cast<int>(std::max(period, 5u)));
    m_busy = false;
    COsdCanvas& canvas = ZentrixOverlayCanvas();
    if (!canvas.surface() &&
        !canvas.create(768, 576, 768, nullptr, kOsdFormat32, 0xFF0000, 0xFF00, 0xFF, 0, 4))
        return false;
    m_mailbox = std::make_unique<CSharedMailbox>(m_mailboxName, kMailboxBytes);
    if (!m_mailbox->IsMapped()) {
        m_mailbox.reset();
        return false;
    }
    m_audio = std::make_unique<CByteBuffer>();
    if (!m_audio->reserve(kMailboxBytes)) {
        m_audio.reset();
        return false;
    }
    if (!m_elementsStarted)
        m_elementsStarted = m_elements.Start(nullptr);
    return m_elementsStarted;
}

bool CZentrixSessionWorker::start()
{
    if (!setUp())
        return false;
    return Start("CodecMPEG4");
}

void CZentrixSessionWorker::Run()
{
    SetAlive(true);
    while (!IsStopRequested()) {
        if (m_connections.empty()) {
            // The stop request is tested again after the wait, because the wake may be for
            // stopping. Commands other than kZxStartStream do not wake the thread; posted while it
            // sleeps here, they stay queued and run in order once it wakes.
            WaitSignal(kInfinite);
            if (IsStopRequested())
                break;
        }
        step();
    }
    SetAlive(false);
}

// The pending flag changes under the same lock as the queue, so drainCommands cannot clear it for
// a command it has not seen.
void CZentrixSessionWorker::postCommand(const ZentrixCommand& command)
{
    Lock();
    m_commands.push_back(command);
    m_commandsPending = true;
    Unlock();
    // Only a new stream wakes a worker that sleeps for lack of connections.
    if (command.code == kZxStartStream)
        Signal();
}

// Clears queued commands only. A prepared connection holds its own pointer to the word and stores
// to it even while being destroyed, so the word must outlive that connection.
void CZentrixSessionWorker::forgetStateWord(const std::atomic<int32_t>* word)
{
    Lock();
    for (ZentrixCommand& c : m_commands)
        if (c.stateWord == word)
            c.stateWord = nullptr;
    Unlock();
}

// The flag is read first without the lock, so polling an empty queue costs little; a result added
// at that moment is found by the next call. Results come out oldest first.
bool CZentrixSessionWorker::takeResult(ZentrixResult& out)
{
    if (!m_resultsPending)
        return false;
    Lock();
    const bool any = !m_results.empty();
    if (any) {
        out = m_results.front();
        m_results.erase(m_results.begin());
    }
    if (m_results.empty())
        m_resultsPending = false;
    Unlock();
    return any;
}

// Drops the result's value, so an error code is available only through takeResult.
bool CZentrixSessionWorker::takeRecord(ZentrixRecord& record)
{
    ZentrixResult r;
    if (!takeResult(r))
        return false;
    record.kind = r.kind;
    record.key = r.handle;
    return true;
}

CZentrixStreamConnection* CZentrixSessionWorker::connection(int32_t handle)
{
    for (auto& c : m_connections)
        if (c->handle() == handle)
            return c.get();
    return nullptr;
}

// The lock is held while the commands execute, so forgetStateWord and postCommand wait until the
// whole queue is done. Nothing called from execute may therefore wait for a thread that is posting
// a command.
void CZentrixSessionWorker::drainCommands()
{
    Lock();
    while (!m_commands.empty()) {
        const ZentrixCommand c = m_commands.front();
        m_commands.erase(m_commands.begin());
        execute(c);
    }
    m_commandsPending = false;
    Unlock();
}

// Runs on the worker thread between polling and processing, so connections can be added or erased
// here without disturbing the loop in step. Most commands for an unknown handle are ignored.
void CZentrixSessionWorker::execute(const ZentrixCommand& c)
{
    CZentrixStreamConnection* conn = connection(c.handle);
    // The handle doubles as the element id, matching the owner set on the writer in
    // kZxStartMirror.
    auto closeMirror = [&] {
        ElementCommand close;
        close.kind = ElementCommand::eClose;
        close.elementId = c.handle;
        m_elements.postCommand(close);
    };
    switch (c.code) {
    case kZxStartStream: {
        auto made = std::make_unique<CZentrixStreamConnection>();
        made->setPort(m_streamPort);
        if (m_clock)
            made->setClock(m_clock);
        made->pipeline().setOverlayCanvas(&ZentrixOverlayCanvas(), ZentrixOverlayFont());
        if (!made->prepare(&m_sockets, c.handle, c.display, c.text, c.w4, c.stateWord)) {
            // Destroyed before the store below, because the destructor writes kStreamIdle to a
            // word that prepare has taken; 0 is thus the final value. With an empty host prepare
            // never takes the word, and this store is the only report.
            made.reset();
            if (c.stateWord)
                c.stateWord->store(0);
            break;
        }
        m_connections.push_back(std::move(made));
        break;
    }
    case kZxConnect:
        if (conn)
            conn->connect();
        else if (c.stateWord)
            c.stateWord->store(5);
        break;
    // The connection goes before the mirror's close is posted, so it can no longer push into a
    // writer that is closing. The close is posted even without a connection.
    case kZxClose:
        if (conn) {
            conn->disconnect();
            m_connections.erase(std::find_if(m_connections.begin(), m_connections.end(),
                                             [&](const auto& p) { return p.get() == conn; }));
        }
        closeMirror();
        break;
    case kZxPostProcessing:
        if (conn)
            conn->setPostProcessing(c.w1, c.value);
        break;
    case kZxFlush:
        if (conn)
            conn->flush();
        break;
    case kZxDelay:
        if (conn)
            conn->setDelay(c.w4);
        break;
    case kZxOverlayText:
        if (conn)
            conn->setOverlayText(c.text, c.w2);
        break;
    case kZxOverlayFlags:
        if (conn)
            conn->setOverlayFlags(c.w1);
        break;
    case kZxCopyPicture:
        if (conn)
            conn->copyPicture(c.display);
        break;
    case kZxSplitText:
        if (conn)
            conn->setSplitText(c.text.substr(0, 26));
        break;
    case kZxPingInterval:
        if (conn)
            conn->setPingInterval(c.w1);
        break;
    case kZxStartMirror:
        if (conn) {
            auto writer = std::make_unique<CZentrixMirrorTrackWriter>();
            writer->setStreamNumber(c.handle);
            writer->setSoundFlag(m_mailbox && m_mailbox->GetPeerFlag() != 0);
            writer->SetOwner(c.handle);
            // The connection only borrows the writer; the element manager owns it from the next
            // line on. The raw pointer has to be taken before the move empties the unique_ptr.
            conn->setMirror(writer.get());
            m_elements.addElement(std::move(writer));
            ElementCommand open;
            open.kind = ElementCommand::eOpen;
            open.elementId = c.handle;
            open.text = c.text;
            open.value = c.w1;
            m_elements.postCommand(open);
        }
        break;
    // The borrowed pointer is cleared before the close is posted, since the manager decides how
    // long the writer lives.
    case kZxStopMirror:
        if (conn)
            conn->setMirror(nullptr);
        closeMirror();
        break;
    case kZxStreamFlag:
        if (conn) {
            conn->streamFlag = c.w1 != 0;
            if (c.w1 != 0) {
                m_anyStream = true;
            } else {
                // Clearing one stream's flag must not hide another that is still set, so the rest
                // are searched.
                m_anyStream = std::any_of(m_connections.begin(), m_connections.end(),
                                          [](const auto& p) { return p->streamFlag; });
            }
        }
        break;
    case kZxPictureLevels:
        m_levels[0] = c.w1;
        // Scales 108 to 128 and caps at 255: 100 gives 118, 215 gives 254, and 216 would give 256
        // and becomes 255.
        m_levels[1] = std::min(c.w2 * 128 / 108, 255);
        m_levels[2] = c.w3;
        // The codec part's levels; the connection's pipeline takes their factors.
        setDisplaySettings(m_levels[0], m_levels[1], m_levels[2], postFlags(), strength());
        if (conn)
            conn->setPictureAdjustments(brightness(), contrast(), colour(), adjustmentsActive(), 0, 0.0);
        break;
    default:
        break;
    }
}

// Each connection whose output is selected and whose writer is in state 2 gets the same sound. The
// sound flag is refreshed even when no bytes arrived, and all chunks of a pass carry one receive
// time.
void CZentrixSessionWorker::pushMailboxAudio(CZentrixStreamConnection& c, bool audioPresent)
{
    CZentrixMirrorTrackWriter* writer = c.mirror();
    if (!writer || !c.pipeline().isOutputSelected() || writer->GetState() != 2)
        return;
    writer->setSoundFlag(audioPresent);
    if (!m_audio || m_audio->length() == 0)
        return;
    const int64_t now = NowMs();
    WalkAudioChunks(m_audio->data(), m_audio->length(), [&](int32_t kind, const uint8_t* bytes, int32_t n) {
        writer->pushData(kind, bytes, n, now);
    });
}

void CZentrixSessionWorker::step()
{
    // Uses m_busy from the previous pass. While idle the second argument is true; over successive
    // busy passes it goes false, true, false and so on.
    m_sockets.poll(false, !(m_busy && m_alternate));
    m_alternate = m_busy ? !m_alternate : true;
    if (m_commandsPending)
        drainCommands();
    ElementResult r;
    while (m_elements.takeResult(r)) {
        Lock();
        m_results.push_back({r.kind, r.elementId, r.kind == ElementResult::eError ? r.errorCode : 0});
        m_resultsPending = true;
        Unlock();
    }
    // The stream flags give the starting value. Received sound turns it on, and a peer flag of 0
    // with nothing received turns it off.
    bool audioPresent = m_anyStream;
    if (m_mailbox) {
        const int32_t flag = m_elements.elementCount() > 0 ? 1 : 0;
        // Written only on a change; the initial -1 makes the first pass write it.
        if (flag != m_mailboxFlag) {
            m_mailbox->SetFlag(flag);
            m_mailboxFlag = flag;
        }
        if (flag && m_audio) {
            m_audio->clear();
            int length = 0;
            if (m_mailbox->GetLength() > 0 && m_mailbox->Receive(m_audio->data(), m_audio->capacity(), length)) {
                m_audio->addLength(length);
                audioPresent = true;
            } else if (m_mailbox->GetPeerFlag() == 0) {
                audioPresent = false;
            }
        }
    }
    m_busy = false;
    int index = 0;
    for (auto& c : m_connections) {
        // A failed connection is closed but stays in the list, so its handle can still be
        // connected again or closed by command.
        if (!c->process())
            c->disconnect();
        else if (c->pipeline().quality != 0)
            m_busy = true;
        pushMailboxAudio(*c, audioPresent);
        // With more than four connections the thread yields after each, and sleeps 10 ms after
        // every seventh: 15 connections give two sleeps a pass, 5 or 6 give none.
        if (m_connections.size() > 4) {
            std::this_thread::yield();
            if (++index % 7 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Without this, a later pass that skips the mailbox would write the same sound again.
    if (m_audio)
        m_audio->clear();
}

// The thread stops first, because the connections are then touched without a lock. They are
// destroyed before the element manager stops, since they may still point to its writers. Queued
// results are kept and can still be taken.
void CZentrixSessionWorker::shutdown()
{
    Stop(5000);
    for (auto& c : m_connections)
        c->disconnect();
    m_connections.clear();
    Lock();
    m_commands.clear();
    Unlock();
    if (m_elementsStarted) {
        m_elements.stop();
        m_elementsStarted = false;
    }
    m_mailbox.reset();
    m_audio.reset();
    m_alternate = true;
    m_busy = false;
    m_anyStream = false;
    m_commandsPending = false;
}

} // namespace ox
