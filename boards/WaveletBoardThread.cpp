/*
 * Passes pictures from callers to the board through three buffers. submitPicture copies into
 * m_pending under the lock; Run swaps that with m_work, and sendPicture checks the record and
 * fills m_shared, which the board or driver reads without the lock being held. open must succeed
 * before the loop starts, because it sizes the buffers and settles the mode that sendPicture
 * branches on. close undoes it on the same thread once the loop ends.
 */
#include "boards/WaveletBoardThread.h"

#include "boards/WaveletBackground.h"
#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Paths.h"
#include "platform/outside/boards/WaveDriverApi.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace ox::boards {

namespace {

// Reads byte by byte because the second part's length word can sit at any alignment. Bytes 10 27
// 00 00 (hex) give 10000.
uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class RealClock final : public IBoardClock {
public:
    void sleepMs(unsigned ms) override { oxp::sleepMs(ms); }
};

} // namespace

// m_options is declared before m_dsp and so is initialised first; m_dsp has to read m_options,
// since the parameter has been moved from by then.
CWaveletBoardThread::CWaveletBoardThread(Options options)
    : m_options(std::move(options)), m_dsp(m_options.dsp ? *m_options.dsp : dspBoard())
{
}

CWaveletBoardThread::~CWaveletBoardThread()
{
    // The loop uses this object; it closes the board itself before it ends.
    StopAndWait(kStopTimeoutMs);
}

void CWaveletBoardThread::submitPicture(const uint8_t* data, int length)
{
    Lock();
    // m_pending is empty before open has sized it and after close, so a picture submitted then
    // turns into a request for the background instead of overrunning the buffer. A length of
    // exactly kCapacity is refused too.
    if (data && length > 0 && length < kCapacity && m_pending.size() >= size_t(length)) {
        std::memcpy(m_pending.data(), data, size_t(length));
        m_pendingLength = length;
        m_blank = false;
    } else {
        m_pendingLength = 0;
        m_blank = true;
    }
    Unlock();
    Signal();
}

void CWaveletBoardThread::clearPicture()
{
    Lock();
    // Also drops a submitted picture that the loop has not taken yet, so the later of a submit and
    // a clear wins.
    m_blank = true;
    m_pendingLength = 0;
    Unlock();
    Signal();
}

void CWaveletBoardThread::pause()
{
    static RealClock real;
    (m_options.clock ? *m_options.clock : static_cast<IBoardClock&>(real)).sleepMs(kBoardPauseMs);
}

bool CWaveletBoardThread::openDriver()
{
    std::string path = m_options.driverPath.empty() ? oxp::findReadOnlyFile(kDriverFile) : m_options.driverPath;
    if (path.empty())
        return false;
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        Trace("Wavelet board: %s cannot be loaded: %s\n", path.c_str(), dlerror());
        return false;
    }
    auto openEntry = reinterpret_cast<ZdvOpenFn>(dlsym(m_library, oxp::plx::kZdvOpenName));
    m_messageEntry = dlsym(m_library, oxp::plx::kZdvMessageName);
    m_closeEntry = dlsym(m_library, oxp::plx::kZdvCloseName);
    if (!openEntry || !m_messageEntry || !m_closeEntry) {
        Trace("Wavelet board: %s lacks its entry points\n", path.c_str());
        // Each failure after loading unloads the library itself, because Run returns without
        // calling close when open fails.
        dlclose(m_library);
        m_library = nullptr;
        return false;
    }
    ZdvOpenBlock block{};
    block.size = sizeof block;
    block.type = oxp::plx::kZdvTypeCapture;
    block.version = 1;
    block.flags = kDriverFlags;
    m_driver = openEntry(&block);
    if (!m_driver) {
        Trace("Wavelet board: the picture driver refused to open (error %u)\n", block.error);
        dlclose(m_library);
        m_library = nullptr;
        return false;
    }
    return true;
}

bool CWaveletBoardThread::open()
{
    // The driver is tried only when BoardInit finds no board. A board that is found but fails
    // later is released and ends the open, with no fallback to the driver.
    const bool dsp = m_dsp.BoardInit() == 1;
    if (dsp) {
        pause();
        const int firmware = m_dsp.LoadFirmware(0, kPortBase);
        if (firmware != 1) {
            // A board whose firmware does not answer shows nothing.
            Trace("Wavelet board: firmware %s\n", firmware < 0 ? "has no board" : "did not answer");
            m_dsp.BoardRelease();
            return false;
        }
        const auto& background = waveletBackground();
        pause();
        if (m_dsp.SendFirstPicture(0, background.data(), int(background.size())) != 1) {
            Trace("Wavelet board: the first picture failed\n");
            m_dsp.BoardRelease();
            return false;
        }
        pause();
        m_dsp.SendPicture(0, background.data(), int(background.size()));
    } else if (!openDriver()) {
        return false;
    }
    // The driver is given m_shared's address below, so this buffer must not be resized or swapped
    // until the driver is closed. That is why the loop swaps m_pending with m_work and not with
    // m_shared.
    m_shared.assign(size_t(kCapacity), 0);
    m_work.assign(size_t(kCapacity), 0);
    Lock();
    m_pending.assign(size_t(kCapacity), 0);
    m_pendingLength = 0;
    Unlock();
    // Must come before the sendPicture call below, which reads the mode to choose between board
    // and driver.
    m_dspMode.store(dsp, std::memory_order_release);
    if (!dsp) {
        ZdvHeader header{};
        header.data = m_shared.data();
        header.bufferLength = uint32_t(kCapacity);
        auto message = reinterpret_cast<ZdvMessageFn>(m_messageEntry);
        message(m_driver, oxp::plx::kZdvPrepareHeader, &header, sizeof header);
        message(m_driver, oxp::plx::kZdvAddBuffer, &header, sizeof header);
    }
    const auto& background = waveletBackground();
    sendPicture(background.data(), background.size(), false);
    m_ready.store(true, std::memory_order_release);
    return true;
}

void CWaveletBoardThread::close()
{
    if (m_dspMode.load() && m_ready.load()) {
        const auto& background = waveletBackground();
        m_dsp.SendPicture(0, background.data(), int(background.size()));
        m_dsp.BoardRelease();
    }
    m_ready.store(false, std::memory_order_release);
    // The close entry is code inside the library, so it has to run before dlclose. The driver also
    // knows m_shared's address, so that buffer is cleared only afterwards.
    if (m_driver && m_closeEntry)
        reinterpret_cast<ZdvCloseFn>(m_closeEntry)(m_driver);
    m_driver = nullptr;
    if (m_library)
        dlclose(m_library);
    m_library = nullptr;
    m_shared.clear();
    m_work.clear();
    // Other threads may still submit; emptying m_pending under the lock makes submitPicture's size
    // check turn their data away.
    Lock();
    m_pending.clear();
    m_pendingLength = 0;
    Unlock();
}

// With twoPart, data holds up to two parts, each a 512-byte header, a 4-byte length and that many
// bytes. For two parts of 30000 bytes, the first starts at 516, the second's length word is at
// 30516 + 512 = 31028 and its data at 31032, which gives 60000 joined bytes. A malformed record
// returns false before any board call.
bool CWaveletBoardThread::sendPicture(const uint8_t* data, size_t length, bool twoPart)
{
    const bool dsp = m_dspMode.load();
    size_t used = 0;
    if (twoPart) {
        size_t p = 0;
        for (int part = 0; part < 2; ++part) {
            // A missing part is skipped, not an error, so a record may carry just one.
            if (p + kPartHeaderBytes >= length) { // no part here
                p += kPartHeaderBytes;
                continue;
            }
            if (p + kPartHeaderBytes + 4 > length) {
                Trace("Wavelet board: part %d has no whole length word\n", part);
                return false;
            }
            const uint32_t partLength = readLe32(data + p + kPartHeaderBytes);
            // The subtractions cannot wrap: the checks above put p + 516 within length, and
            // submitPicture keeps length below kCapacity.
            if (partLength < kMinPartBytes || partLength > kCapacity - (p + kPartHeaderBytes) ||
                partLength > length - (p + kPartHeaderBytes + 4) || used + partLength > m_shared.size()) {
                Trace("Wavelet board: part %d of %u bytes refused\n", part, partLength);
                return false;
            }
            std::memcpy(m_shared.data() + used, data + p + kPartHeaderBytes + 4, partLength);
            used += partLength;
            p += kPartHeaderBytes + 4 + partLength;
        }
        if (!dsp) {
            // The driver gets the whole record with its headers, so this overwrites the joined
            // parts; for it the loop above serves only as validation.
            std::memcpy(m_shared.data(), data, length);
            used = length;
        }
    }
    // The destructor counts on every return below, after the board or driver call has come back.
    struct Count {
        std::atomic<int>& calls;
        ~Count() { ++calls; }
    } count{m_boardCalls};
    if (dsp) {
        const auto& background = waveletBackground();
        // The limits apply to the joined parts without headers: 10000 bytes still gives the
        // background, 10001 to 62000 are sent, 62001 is replaced.
        if (used <= kDspMinBytes) {
            m_dsp.SendPicture(0, background.data(), int(background.size()));
            return false;
        }
        if (used > kDspMaxBytes) {
            // The board takes no more; a cut picture would show garbage.
            Trace("Wavelet board: picture of %zu bytes replaced by the background\n", used);
            m_dsp.SendPicture(0, background.data(), int(background.size()));
            return false;
        }
        return m_dsp.SendPicture(0, m_shared.data(), int(used)) == 1;
    }
    ZdvHeader header{};
    header.data = m_shared.data();
    header.bufferLength = uint32_t(kCapacity);
    header.bytesUsed = uint32_t(used);
    // The driver reports success as 0, the board layer as 1.
    return reinterpret_cast<ZdvMessageFn>(m_messageEntry)(m_driver, oxp::plx::kZdvPicture, &header,
                                                          sizeof header) == 0;
}

void CWaveletBoardThread::setActive()
{
    CDataTree* tree = m_options.tree;
    if (!tree)
        return;
    // The lock covers the lookup, the change and the flush; a tree without the node is left as it
    // is.
    tree->lock();
    if (CTreeNode* node = findNodeByPath(tree->root(), kActivePath))
        node->setIntNotify(1);
    tree->flushChanges();
    tree->unlock();
}

void CWaveletBoardThread::Run()
{
    const bool ok = open();
    // The tree says active before anyone learns the open has finished.
    if (ok)
        setActive();
    m_openDone.store(true, std::memory_order_release);
    if (!ok) {
        Trace("Wavelet board: no board and no picture driver\n");
        return;
    }
    while (!IsStopRequested()) {
        SetAlive(true);
        // Only a submit, a clear or a stop wakes the thread.
        WaitSignal(kInfinite);
        // A stop wins over a waiting picture, which is then dropped.
        if (IsStopRequested())
            break;
        ++m_wakeUps;
        // Take the latest submit under the lock; send it outside.
        size_t length = 0;
        bool blank = false;
        Lock();
        if (m_pendingLength > 0) {
            // Swapping takes the picture without copying, so submitters wait only briefly, and
            // they can fill m_pending while the slow send reads m_work.
            std::swap(m_pending, m_work);
            length = size_t(m_pendingLength);
            m_pending.resize(size_t(kCapacity));
        } else {
            blank = m_blank;
        }
        m_pendingLength = 0;
        m_blank = false;
        Unlock();
        if (length > 0) {
            sendPicture(m_work.data(), length, true);
        } else if (blank) {
            const auto& background = waveletBackground();
            sendPicture(background.data(), background.size(), false);
        }
        // Counted after the send, so handled() equal to wakeUps() means the loop has finished the
        // wake-ups it counted, including those that found nothing to send.
        ++m_handled;
    }
    SetAlive(false);
    close();
}

} // namespace ox::boards
