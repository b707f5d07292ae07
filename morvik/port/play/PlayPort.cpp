/*
 * Runs a playback port from opening a stream to closing it. OpenStream builds a shared StreamState
 * through headerCheck and createDecoders, InputData fills the source buffer, Play starts the
 * decode thread and the render timer, and Stop and CloseStream take them down again. The decode
 * thread holds its own reference to the state, so the state lives until its last user lets go. A
 * thread that outlives its stop is parked in m_lingering, and the next Play must see it end before
 * it resets the stream.
 */
#include "morvik/port/play/PlayPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "morvik/port/play/Library.h"
#include "morvik/port/play/DDrawDisplay.h"
#include "morvik/port/devices/RenderTimer.h"
#include "morvik/port/support/Trace.h"
#include "morvik/port/devices/WaveOut.h"
#include "platform/kernel/Thread.h"

namespace morvik {
namespace {

constexpr uint32_t kMinSourceBytes = 51200;
constexpr uint32_t kMaxSourceBytes = 102400000;
constexpr int32_t kMaxAudioBlockBytes = 2560;
constexpr int32_t kAssemblyDefault = 307200;
constexpr int32_t kAssemblyDouble = 614400;
constexpr int32_t kAssemblyD1 = 1228800;
constexpr int32_t kFieldLineBytes = 405504;
constexpr int32_t kUserDataBlockBytes = 64;
constexpr int32_t kGroupBufferBytes = 1024;
constexpr int32_t kMaxFramesPerGroup = int32_t(kFrameCountLimit) - kBias - 1;
// Largest PCM a decoder call can give: G.729 of a whole audio frame payload.
constexpr int32_t kPcmScratchBytes = (kGroupBufferBytes / 10) * 160 + 2 * 1280;
// Stop waits for the decode thread for about 250 x 2 = 500 ms, and before that, when the source
// has run dry, 50 x 10 = 500 ms for queued pictures.
constexpr unsigned kStopRounds = 250;
constexpr unsigned kStopRoundMs = 2;
constexpr unsigned kDrainRounds = 50;
constexpr unsigned kDrainRoundMs = 10;
constexpr int32_t kKernelSse2 = 0x10002;
constexpr int32_t kKernelSse = 0x10001;

// The count is cut to 32 bits and wraps after about 49.7 days, so two ticks should be compared by
// their unsigned difference.
uint32_t tickMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Rounds up to a multiple of 16: 120 becomes 128, and 352 stays 352.
int32_t roundUp16(int32_t v)
{
    return (v + 15) & ~15;
}

// Turns a failed allocation into false, so that callers can report it as an error code. The
// elements are reset to zero even when the vector already had the size.
template <class T>
bool resizeVector(std::vector<T>& v, size_t n)
{
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

namespace {

// Released blocks with their capacities, taken best fit.
class KeptBlocks {
public:
    // Finds the smallest kept block that holds `bytes`; `best` equal to the list's size means none
    // was found. For 1000 bytes a block of 2001 is still taken, since 2001 / 2 is 1000, but one of
    // 2002 is left. On null, `capacity` is not written.
    std::unique_ptr<uint8_t[]> take(size_t bytes, size_t& capacity)
    {
        std::lock_guard lock(m_mutex);
        size_t best = m_kept.size();
        for (size_t i = 0; i < m_kept.size(); ++i) {
            if (m_kept[i].second >= bytes && (best == m_kept.size() || m_kept[i].second < m_kept[best].second))
                best = i;
        }
        // A block over twice the size stays for a larger stream.
        if (best == m_kept.size() || m_kept[best].second / 2 > bytes)
            return nullptr;
        std::unique_ptr<uint8_t[]> block = std::move(m_kept[best].first);
        // The caller gets the block's real size, not the size it asked for, so that m_bytes goes
        // up by the same amount when the block is given back.
        capacity = m_kept[best].second;
        m_bytes -= capacity;
        m_kept.erase(m_kept.begin() + std::ptrdiff_t(best));
        return block;
    }

    // When the pool has its full number of blocks, or the bytes would pass the limit, the function
    // returns and the parameter's destructor frees the block.
    void give(std::unique_ptr<uint8_t[]> block, size_t capacity)
    {
        std::lock_guard lock(m_mutex);
        if (m_kept.size() >= AlignedBlock::kKeptBlocks || m_bytes + capacity > AlignedBlock::kKeptBytes)
            return;
        m_bytes += capacity;
        m_kept.emplace_back(std::move(block), capacity);
    }

    size_t kept(size_t* bytes)
    {
        std::lock_guard lock(m_mutex);
        if (bytes)
            *bytes = m_bytes;
        return m_kept.size();
    }

private:
    std::mutex m_mutex; // guards m_kept and m_bytes
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, size_t>> m_kept;
    size_t m_bytes = 0;
};

// Never destroyed: a port's stream may end after the statics at exit.
KeptBlocks& keptBlockPool()
{
    static KeptBlocks* const pool = new KeptBlocks;
    return *pool;
}

} // namespace

size_t AlignedBlock::keptBlocks(size_t* bytes)
{
    return keptBlockPool().kept(bytes);
}

// The old block goes to the pool first, so the same memory may be taken again at once. On failure
// the object is left empty with size 0.
bool AlignedBlock::allocate(size_t size)
{
    release();
    size_t capacity = 0;
    m_raw = keptBlockPool().take(size + 64, capacity);
    if (!m_raw) {
        // The 64 extra bytes leave room to move the start up to a 64-byte boundary.
        capacity = size + 64;
        m_raw.reset(new (std::nothrow) uint8_t[capacity]);
    }
    if (!m_raw)
        return false;
    m_capacity = capacity;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(m_raw.get());
    // An address that ends in 0x10 moves up by 48 bytes; the outer mask turns a step of 64 into 0
    // for one that is already aligned.
    m_data = m_raw.get() + ((64 - (raw & 63)) & 63);
    m_size = size;
    // Pool blocks still hold the bytes of their former use, so the part handed out is cleared.
    std::memset(m_data, 0, size);
    return true;
}

// A second call does nothing more, because m_raw is null after the first.
void AlignedBlock::release()
{
    if (m_raw)
        keptBlockPool().give(std::move(m_raw), m_capacity);
    m_raw.reset();
    m_capacity = 0;
    m_data = nullptr;
    m_size = 0;
}

// Runs when the last owner lets go, which may be the decode thread rather than the port. It copes
// with a state whose setup stopped halfway, since each pointer is tested before use.
StreamState::~StreamState()
{
    CPlayPort::destroyDecoders(*this);
    for (void*& d : audioDecoder) {
        if (d && audio.free)
            audio.free(d);
        d = nullptr;
    }
}

CPlayPort::CPlayPort(int32_t port) : m_port(port), m_sound(std::make_unique<CWaveOut>())
{
    static std::atomic<int32_t> constructed{0};
    // The counter is shared by all CPlayPort objects: the first 16 built get timer type 1, later
    // ones type 2. As portAt's table builds in index order, ports 0 to 15 get type 1 when nothing
    // else was built before.
    timerType.store(constructed++ < 16 ? 1 : 2);
    for (auto& d : display)
        d = std::make_unique<CDDrawDisplay>();
}

CPlayPort::~CPlayPort()
{
    try {
        if (m_playing.load())
            Stop();
        if (m_open.load())
            CloseStream();
        // A thread object still running after the wait is given up instead of destroyed. The catch
        // below keeps exceptions from leaving the destructor, which would end the program.
        if (m_lingering && !m_lingering->waitForEnd(kLingerDeadlineMs))
            (void)m_lingering.release(); // never killed; left to end on its own
    } catch (...) {
    }
}

// The returned copy keeps the state alive even if releaseStream takes it from the port meanwhile.
std::shared_ptr<StreamState> CPlayPort::stream() const
{
    std::lock_guard lock(m_streamLock);
    return m_stream;
}

void CPlayPort::fail(int32_t code)
{
    setLastError(m_port, code);
}

// True inside a callback that the decode thread runs. Stop and CloseStream must not wait for the
// thread then, as it would be waiting for itself.
bool CPlayPort::onOwnThread() const
{
    return m_decodeThreadId.load() == std::this_thread::get_id();
}

// Also true when nothing lingers. After a timeout m_lingering is kept, so a later call can wait
// again.
bool CPlayPort::waitForLingering(unsigned timeoutMs)
{
    if (!m_lingering)
        return true;
    if (!m_lingering->waitForEnd(timeoutMs))
        return false;
    m_lingering->join();
    m_lingering.reset();
    return true;
}

int32_t CPlayPort::OpenStream(const uint8_t* header, uint32_t headerLength, uint32_t bufferSize)
{
    if (m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    // Both limits are allowed values: a buffer may have from 51200 to 102400000 bytes.
    if (bufferSize > kMaxSourceBytes || bufferSize < kMinSourceBytes || !header ||
        headerLength < uint32_t(kStreamHeaderBytes)) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    auto s = std::make_shared<StreamState>();
    std::memcpy(s->headerBytes, header, kStreamHeaderBytes);
    s->header = StreamHeader::parse(s->headerBytes);
    s->fileMode = false;
    s->streamOpenMode = streamOpenMode.load();
    m_fileMode.store(false);
    // Set before the checks; a failure below goes through releaseStream, which clears it again
    // together with whatever was taken by then.
    m_open.store(true);
    for (auto& v : colorValues)
        v.store(64);
    {
        std::lock_guard lock(m_streamLock);
        m_stream = s;
    }
    int32_t error = 0;
    bool ok = headerCheck(*s, error);
    if (ok && !m_source.allocate(bufferSize, m_port)) {
        error = MORVIK_ERR_MEMORY;
        ok = false;
    }
    if (!ok) {
        const StreamHeader& h = s->header;
        trace("PORT:%02d,Open stream[ver:%x,sm:%x,pm:%x,am:%x,vm:%x] failed. Error code:%d !!\r\n", m_port,
              h.version, h.systemFormat, h.pictureFormat, h.audioFormat, h.videoStandard, error);
        releaseStream();
        // Some checks fail without a code, such as an audio block that is too large; the port's
        // last error then stays as it was.
        if (error)
            fail(error);
        return 0;
    }
    return 1;
}

// Fills the state from the header and creates the decoders, stopping at the first failure. It does
// not undo its own steps: the caller runs releaseStream, which returns the timer share, and the
// state's destructor frees the decoders made so far.
bool CPlayPort::headerCheck(StreamState& s, int32_t& error)
{
    const StreamHeader& h = s.header;
    m_sendHeaderFirst = true;
    s.lostBytes.store(0);
    s.lostBlocks.store(0);
    s.firstFrameNumber.store(0);
    s.firstStamp.store(0);
    s.currentFrameNumber.store(0);
    for (auto& v : specialData)
        v.store(0);
    // Ports of timer type 2 take no share. The flag records what was really taken, so that
    // releaseStream gives back the right number even if timerType changes while the stream is
    // open.
    if (timerType.load() != 2) {
        if (!beginTimerResolution()) {
            error = MORVIK_ERR_TIMER_RESOLUTION;
            return false;
        }
        m_timerResolutionTaken = true;
    }
    s.caps = capabilities();
    if (!(s.caps & kCapDisplay)) {
        error = MORVIK_ERR_UNSUPPORTED;
        return false;
    }
    // Ten buffers for a real-time stream, nine for a file or open mode 1. Play works out its
    // number of frame nodes from this.
    displayBufferCount.store(!s.fileMode && s.streamOpenMode != 1 ? 10 : 9);
    if (h.version < kVersionFirst || h.version > kVersionLast) {
        // File mode tells older files apart through the file-ends scan.
        error = MORVIK_ERR_VERSION;
        return false;
    }
    s.stopEvent.reset();
    s.resetEvent.reset();
    // A header without an audio format is taken as ADPCM, and the switch below sends unlisted
    // formats to the ADPCM decoder too.
    s.audioFormat = h.audioFormat ? int32_t(h.audioFormat) : kAudioAdpcm;

    const DecoderSet& set = decoderEntries();
    if (h.magic == kMagicH264) {
        s.video = set.h264;
    } else if (h.magic == kMagicMpeg4) {
        s.video = set.mpeg4;
    } else {
        error = MORVIK_ERR_MAGIC;
        return false;
    }
    switch (s.audioFormat) {
    case kAudioG729:
        s.audio = set.g729;
        s.audioBitRate = 0;
        break;
    case kAudioG7221_16k:
    case kAudioG7221_24k:
    case kAudioG7221_32k:
        s.audio = set.g7221;
        s.audioBitRate = s.audioFormat == kAudioG7221_16k ? 16000 : s.audioFormat == kAudioG7221_24k ? 24000 : 32000;
        break;
    default:
        s.audio = set.adpcm;
        s.audioBitRate = 0;
        break;
    }
    s.audioDecoder[0] = s.audio.create(s.audioBitRate);
    if (!s.audioDecoder[0])
        return false;
    s.hasSound = h.systemFormat == kSystemAudio || h.systemFormat == kSystemVideoAudio;
    // The header field carries a bias. After it is taken off, 2 means stereo and other values
    // count as mono.
    s.channels = h.channelsField - kBias == 2 ? 2 : 1;
    if (s.channels == 2) {
        s.audioDecoder[1] = s.audio.create(s.audioBitRate);
        if (!s.audioDecoder[1])
            return false;
    }
    // PCM of 40 ms: block align x sample rate / 25.
    const int64_t blockAlign = int64_t(h.bitsPerSample) * s.channels / 8;
    // 16-bit mono at 8000 Hz gives 2 x 8000 / 25 = 640 bytes; 16-bit stereo at 16000 Hz gives
    // 2560, the largest block accepted. The product is made in 64 bits so that large header values
    // meet the limit test before the cast to 32 bits.
    const int64_t blockBytes = blockAlign * int64_t(h.sampleRate) / 25;
    if (blockBytes > kMaxAudioBlockBytes || blockBytes < 0) {
        trace("PORT:%02d,Audio frame size is:%d\r\n", m_port, int(blockBytes));
        return false;
    }
    s.audioBlockSize = int32_t(blockBytes);
    s.sampleRate = int32_t(h.sampleRate);
    // The PCM buffers take the largest block a decoder call can give, whatever
    // the header says the block is.
    if (!resizeVector(s.workBlock, size_t(StreamState::kWindowHeadroom + StreamState::kWindowBytes + 64)) ||
        !resizeVector(s.pcm, size_t(std::max(kPcmScratchBytes, s.audioBlockSize & ~1))) ||
        !resizeVector(s.channelPcm[0], size_t(kPcmScratchBytes)) ||
        !resizeVector(s.channelPcm[1], size_t(kPcmScratchBytes)) ||
        !resizeVector(s.audioFrame, size_t(kGroupBufferBytes))) {
        error = MORVIK_ERR_MEMORY;
        return false;
    }
    {
        uint8_t* base = s.workBlock.data() + StreamState::kWindowHeadroom;
        const uintptr_t raw = reinterpret_cast<uintptr_t>(base);
        // Moves the window up to a 64-byte boundary; the 64 spare bytes of workBlock cover the
        // shift. The position at the window's end means that it holds no data yet.
        s.window = base + ((64 - (raw & 63)) & 63);
        s.workPos = StreamState::kWindowBytes;
    }
    return createDecoders(s, error);
}

// Works out picture size and kernel, creates the video decoder, then allocates the buffers that
// depend on the size. The caller must have set s.caps and s.video first. A failure may leave some
// parts made, which destroyDecoders can free.
bool CPlayPort::createDecoders(StreamState& s, int32_t& error)
{
    StreamHeader& h = s.header;
    s.decodersReady.store(false);
    int32_t assembly = kAssemblyDefault;
    const bool pal = h.videoStandard == kStandardPal;
    int32_t w = 352;
    int32_t ht = pal ? 288 : 240;
    bool oldQcif = false;
    // Older versions give only a format code, from which the size follows; later ones carry width
    // and height in the header.
    if (h.version < kVersionSizeInHeader) {
        switch (h.pictureFormat) {
        case kPictureBase:
            break;
        // Half of the base size: 176x144 for PAL, else 176x120, whose height is later padded to
        // 128. The decoder is told about one particular version through kOldQcif.
        case kPictureHalf:
            w = 176;
            ht /= 2;
            oldQcif = h.version == kVersionOldQcif;
            break;
        case kPictureDouble:
            w = 704;
            ht *= 2;
            assembly = kAssemblyD1;
            break;
        case kPictureDoubleWidth:
            w = 704;
            assembly = kAssemblyDouble;
            break;
        // 88x72 for PAL, padded to 96x80; otherwise 88x60, padded to 96x64.
        case kPictureQuarter:
            w = 88;
            ht /= 4;
            break;
        case kPicture320x240:
            w = 320;
            ht = 240;
            break;
        case kPicture160x120:
            w = 160;
            ht = 120;
            break;
        case kPicture528:
            w = 528;
            ht = pal ? 384 : 320;
            assembly = kAssemblyDouble;
            break;
        default:
            error = MORVIK_ERR_UNSUPPORTED;
            return false;
        }
    } else {
        w = h.width();
        ht = h.height();
        if (w < 1 || w > 704 || ht < 1 || ht > 576) {
            error = MORVIK_ERR_UNSUPPORTED;
            return false;
        }
        // At width 704 the height picks the assembly size: 704x576 and 704x480 get 1228800 bytes,
        // 704x288 gets 614400. Narrower pictures keep the default.
        if (w == 704)
            assembly = (ht == 576 || ht == 480) ? kAssemblyD1 : kAssemblyDouble;
    }
    int32_t kernel = 0;
    if (s.caps & kCapSse2)
        kernel = kKernelSse2;
    else if (s.caps & kCapSse)
        kernel = kKernelSse;
    else {
        error = MORVIK_ERR_UNSUPPORTED;
        return false;
    }
    // The decoder and the frame nodes work with the padded size, while s.width and s.height keep
    // the true one.
    const int32_t pw = roundUp16(w);
    const int32_t ph = roundUp16(ht);
    s.width.store(w);
    s.height.store(ht);
    s.assemblySize = assembly;

    DecoderCreateParams params;
    params.words[DecoderCreateParams::kParamA] = 15;
    params.words[DecoderCreateParams::kParamB] = 15;
    params.words[DecoderCreateParams::kParamC] = 20;
    params.words[DecoderCreateParams::kFramesPerSecond] = 25;
    params.words[DecoderCreateParams::kOldQcif] = oldQcif ? 1 : 0;
    params.words[DecoderCreateParams::kOption1] = 1;
    params.words[DecoderCreateParams::kPaddedWidth] = pw;
    params.words[DecoderCreateParams::kPaddedHeight] = ph;
    params.words[DecoderCreateParams::kKernelSelector] = kernel;
    params.words[DecoderCreateParams::kOption2] = 0;

    const bool isH264 = s.video.getMemSize != nullptr;
    s.fieldMode = false;
    if (isH264) {
        // In this version the field mode follows from the picture size, and kFieldFlag is not
        // written. Other versions take it from a header flag and pass it on to the decoder.
        if (h.version == kVersionD1Fields) {
            s.fieldMode = w == 704 && (ht == 576 || ht == 480);
        } else {
            s.fieldMode = (h.flags & kFlagInterlaced) != 0;
            params.words[DecoderCreateParams::kFieldFlag] = s.fieldMode ? 1 : 0;
        }
        // The decoder works in memory that the port owns: it first writes the size it needs into
        // the parameters, then gets the block's address through the same struct for create.
        s.video.getMemSize(&params);
        const int32_t memBytes = params.words[DecoderCreateParams::kMemorySize];
        if (memBytes <= 0 || !s.h264Memory.allocate(size_t(memBytes))) {
            error = MORVIK_ERR_MEMORY;
            return false;
        }
        params.memory = s.h264Memory.data();
        // The second field needs room for a whole padded picture at one and a half bytes per
        // pixel: 704x576 takes 608256 bytes.
        if (s.fieldMode && (!s.fieldLine.allocate(kFieldLineBytes) ||
                            !s.secondField.allocate(size_t(pw) * size_t(ph) * 3 / 2))) {
            error = MORVIK_ERR_MEMORY;
            return false;
        }
        if (h.flags & kFlagUserData) {
            if (!resizeVector(s.userDataBlock, kUserDataBlockBytes)) {
                error = MORVIK_ERR_MEMORY;
                return false;
            }
            s.userDataEnabled = true;
            s.verifyUserData = (h.flags & kFlagSignedUserData) != 0;
        } else {
            s.userDataEnabled = false;
            s.verifyUserData = false;
        }
    }
    s.videoDecoder = s.video.create(&params);
    if (!s.videoDecoder) {
        error = MORVIK_ERR_VIDEO_DECODER;
        return false;
    }
    // A level chosen before the stream was open reaches the decoder here; the deflash value below
    // follows the same way.
    s.appliedThrowLevel = throwLevel.load();
    if (s.video.throwLevel)
        s.video.throwLevel(s.videoDecoder, s.appliedThrowLevel);
    if (s.userDataEnabled && s.video.userDataOn)
        s.video.userDataOn(s.videoDecoder, 1); // so that the first key group's block is kept too
    s.appliedDeflash = deflash.load();
    if (s.video.option2)
        s.video.option2(s.videoDecoder, s.appliedDeflash);
    s.paddedWidth.store(pw);
    s.paddedHeight.store(ph);
    // The original-frame buffer takes a whole group: its header, every frame
    // header, the video and the audio payloads.
    const size_t originalBytes = size_t(kGroupHeaderBytes) + size_t(kMaxFramesPerGroup) * kFrameHeaderBytes +
                                 size_t(assembly) + size_t(kMaxFramesPerGroup) * kGroupBufferBytes;
    if (!s.decoderOutput.allocate(size_t(pw) * size_t(ph) * 6) || !s.assembly.allocate(size_t(assembly)) ||
        !s.userDataBuffer.allocate(kGroupBufferBytes) || !s.rebuildBuffer.allocate(size_t(assembly)) ||
        !s.original.allocate(originalBytes)) {
        error = MORVIK_ERR_MEMORY;
        return false;
    }
    // Set after the last allocation, so the flag is never true for a half-made set of decoders and
    // buffers.
    s.decodersReady.store(true);
    return true;
}

void CPlayPort::destroyDecoders(StreamState& s)
{
    s.rebuildBuffer.release();
    s.userDataBuffer.release();
    s.assembly.release();
    s.decoderOutput.release();
    // The decoder goes before h264Memory, because it lives in that block until it is destroyed.
    if (s.videoDecoder && s.video.destroy)
        s.video.destroy(s.videoDecoder);
    s.videoDecoder = nullptr;
    s.h264Memory.release();
    s.fieldLine.release();
    s.secondField.release();
    s.fieldMode = false;
    s.decodersReady.store(false);
}

// Replaces the nodes by nodeCount new ones. freeFrameNodes locks displayMutex again on the same
// thread, so that mutex has to stay recursive.
bool CPlayPort::allocFrameNodes(StreamState& s)
{
    std::lock_guard lock(s.displayMutex);
    s.freeFrameNodes();
    // Read after freeFrameNodes has raised the number; with the older value recycleNode would
    // delete these nodes instead of returning them to the free list.
    const uint32_t generation = s.nodeGeneration.load();
    // One and a half bytes per pixel: 352x288 gives 152064 bytes.
    const int32_t size = s.paddedWidth.load() * s.paddedHeight.load() * 3 / 2;
    bool ok = true;
    for (int32_t i = 0; i < s.nodeCount; ++i) {
        FrameNode* n = FrameNode::make(size, i);
        if (!n) {
            ok = false;
            break;
        }
        n->width = s.paddedWidth.load();
        n->height = s.paddedHeight.load();
        n->generation = generation;
        s.freeNodes.addTail(n);
    }
    // False means that fewer nodes were made; those already in the list stay usable, and Play goes
    // on with them.
    return ok;
}

// Empties both lists and raises the generation, so that a node held by another thread at this
// moment is recognised as old when it comes back.
void StreamState::freeFrameNodes()
{
    std::lock_guard lock(displayMutex);
    freeNodes.removeAll();
    displayQueue.removeAll();
    ++nodeGeneration;
}

void StreamState::recycleNode(FrameNode* node)
{
    if (!node)
        return;
    std::lock_guard lock(displayMutex);
    // A node made in generation 3 that returns in generation 4 is deleted, which keeps buffers of
    // a former size out of the new list.
    if (node->generation == nodeGeneration.load())
        freeNodes.addTail(node);
    else
        delete node;
}

// Takes the state out under the lock but lets go of it at the end of the function, so decoders are
// not destroyed while m_streamLock is held.
void CPlayPort::releaseStream()
{
    std::shared_ptr<StreamState> s;
    {
        std::lock_guard lock(m_streamLock);
        s.swap(m_stream);
    }
    if (m_timerResolutionTaken) {
        endTimerResolution();
        m_timerResolutionTaken = false;
    }
    m_open.store(false);
    m_fileMode.store(true);
    trace("PORT:%02d,Close Stream!\r\n", m_port);
    m_source.free();
    m_audioRing.free();
    separateInput.store(false);
    // A decode thread that outlived its stop still holds `s`; the last owner frees it.
}

// Takes one header while the port is closed and refuses a second; stopping a play clears the flag
// again.
int32_t CPlayPort::InputFileHead(const uint8_t* header, uint32_t headerLength)
{
    if (m_open.load() || m_headerGiven || !header || headerLength < uint32_t(kStreamHeaderBytes)) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    std::memcpy(m_givenHeader, header, kStreamHeaderBytes);
    m_headerGiven = true;
    return 1;
}

int32_t CPlayPort::SpeedNormal()
{
    if (!buffered()) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0;
    }
    auto s = stream();
    std::unique_lock<TimedMutex> lock;
    // The changes below are made under avMutex, so that another holder of the lock does not see
    // speed, sound and drawing flags half changed. Without a stream the lock object stays empty.
    if (s)
        lock = std::unique_lock(s->avMutex);
    speedLevel.store(0);
    if (soundOn.load())
        soundPlaying.store(1);
    flushDisplay.store(0);
    renderEnabled.store(1);
    frameStepMode.store(0);
    return 1;
}

// The level is always stored, but the decoder is called from here only when no decode thread can
// be using it. While a play runs or a thread lingers, the result is 1 and nothing more is done
// here.
int32_t CPlayPort::ApplyThrowLevel(int32_t level)
{
    throwLevel.store(level);
    auto s = stream();
    if (!s || m_playing.load() || m_lingering || !s->videoDecoder || !s->video.throwLevel)
        return 1;
    s->appliedThrowLevel = level;
    if (s->video.throwLevel(s->videoDecoder, level) != 1) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    return 1;
}

// Follows the rule of ApplyThrowLevel, but returns the decoder's own result and sets no error
// code.
int32_t CPlayPort::ApplyDeflash(int32_t value)
{
    deflash.store(value);
    auto s = stream();
    if (!s || m_playing.load() || m_lingering || !s->videoDecoder || !s->video.option2)
        return 1;
    s->appliedDeflash = value;
    return s->video.option2(s->videoDecoder, value);
}

int32_t CPlayPort::Play(uint64_t window)
{
    if (!m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    // On a port that already plays, Play means a return to normal speed, and it fails when
    // SpeedNormal does.
    if (m_playing.load())
        return SpeedNormal();
    trace("PORT:%02d,Play.\r\n", m_port);
    // The timer and the thread of the former play must both have ended before the state they use
    // is reset below. If either is still busy after its deadline, the play is refused and the
    // stream stays open.
    if (m_lingeringTimer) {
        if (m_lingeringTimer->waitIdle(kLingerDeadlineMs))
            m_lingeringTimer.reset();
    }
    if (m_lingeringTimer || !waitForLingering(kLingerDeadlineMs)) {
        trace("PORT:%02d,Play failed!, Error code is:%d\r\n", m_port, MORVIK_ERR_RESOURCE);
        fail(MORVIK_ERR_RESOURCE);
        return 0;
    }
    auto s = stream();
    if (!s) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    // Play state.
    s->freeFrameNodes();
    s->picturesDecoded.store(0);
    s->audioBlocks.store(0);
    s->groupsDecoded.store(0);
    s->groupsDropped.store(0);
    s->picturesShown.store(0);
    s->frameRate.store(25);
    s->sourceFlowing.store(true);
    s->needTimeBase = true;
    s->waitForKey.store(true);
    s->expectedFrameNumber = 0;
    s->endPosted.store(false);
    s->streamOpenMode = streamOpenMode.load();
    timerPeriod.store(40);
    frameInterval.store(40);
    encChangePending.store(false);
    frameCounter.store(0);
    picturesDrawn.store(0);
    shownFrameNumber.store(0);
    shownStamp.store(0);
    fieldToggle.store(0);
    renderEnabled.store(1);
    flushDisplay.store(0);
    audioWaiting.store(1);
    speedLevel.store(0);
    paused.store(0);
    frameStepMode.store(0);
    const bool realTime = !s->fileMode && s->streamOpenMode != 1;
    const bool fieldPlay = playMode.load() && s->fieldMode;
    const int32_t buffers = displayBufferCount.load();
    if (realTime) {
        // With 10 buffers a real-time play gets 11 nodes, or 22 when it shows fields. A file with
        // 9 buffers gets 15 or 30, of which 3 or 6 are reserved.
        s->nodeCount = fieldPlay ? 2 * buffers + 2 : buffers + 1;
        s->reservedNodes = 0;
    } else {
        s->nodeCount = fieldPlay ? 2 * buffers + 12 : buffers + 6;
        s->reservedNodes = fieldPlay ? 6 : 3;
    }
    if (!allocFrameNodes(*s))
        fail(MORVIK_ERR_MEMORY); // plays on with the nodes it got
    s->startEvent.reset();
    s->stopEvent.reset();

    // Hand the stream header over once when an original-frame callback waits for it.
    if (MorvikOriginalFrameCallback cb = originalCallback.load(); cb && m_sendHeaderFirst) {
        std::memcpy(s->original.data(), s->headerBytes, kStreamHeaderBytes);
        MorvikOriginalFrame record{s->original.data(), kStreamHeaderBytes, 1, 0};
        // Cleared before the callback runs, so the header goes out once per opened stream and not
        // again on the next Play.
        m_sendHeaderFirst = false;
        cb(m_port, &record, originalUser.load());
    }

    if (s->fileMode) {
        if (!m_file.seekTo(m_ends.dataStart))
            trace("PORT:%02d,seek to the data start failed\r\n", m_port);
        s->workPos = StreamState::kWindowBytes;
    }
    // Window 0 plays without a display: display object 0 is not set up, but the video still counts
    // as active.
    displayEnabled.store(window != 0 ? 1 : 0);
    displayWindow.store(window);
    s->videoActive.store(false);
    for (auto& r : regionDrawn)
        r.store(0); // refreshing needs a picture shown since this play
    if (s->header.systemFormat == kSystemVideo || s->header.systemFormat == kSystemVideoAudio) {
        // Display object 0 shows on the window.
        if (!decodeCallback.load() && window != 0) {
            display[0]->Release();
            if (!display[0]->Init(window, m_port)) {
                trace("PORT:%02d,Play failed!, Error code is:%d\r\n", m_port, MORVIK_ERR_DISPLAY_INIT);
                fail(MORVIK_ERR_DISPLAY_INIT);
                return 0;
            }
        }
        s->videoActive.store(true);
    }

    // A source reset made while no decode thread ran is applied now, to
    // the window as it stands; the data fed since the reset is kept.
    if (!s->fileMode && s->windowResetRequested.exchange(false))
        s->workPos = StreamState::kWindowBytes;

    // Belongs to this play alone. If the thread outlives its stop, Stop marks this token, and a
    // later play with a new token is not affected.
    auto token = std::make_shared<PlayToken>();
    auto thread = std::make_unique<oxp::Thread>();
    // Set before the thread starts, so the thread cannot find the port not playing while Play is
    // still at work.
    m_playing.store(true);
    const bool started = thread->start(
        "MorvikDecode", [this, s, token] { decodeThreadMain(this, s, token); }, oxp::ThreadPriority::eLowest);
    if (!started) {
        // Undo what this play made, so the port is open and not playing.
        m_playing.store(false);
        s->freeFrameNodes();
        display[0]->Release();
        trace("PORT:%02d,Play failed!, Error code is:%d\r\n", m_port, MORVIK_ERR_RESOURCE);
        fail(MORVIK_ERR_RESOURCE);
        return 0;
    }
    m_thread = std::move(thread);
    m_token = token;
    // The thread already runs here, so a failure needs a full Stop and not just the few steps
    // undone above. With a decode callback no render timer is started.
    if (s->videoActive.load() && !decodeCallback.load() && !StartRenderTimer(s)) {
        Stop();
        trace("PORT:%02d,Play failed!, Error code is:%d\r\n", m_port, MORVIK_ERR_TIMER);
        fail(MORVIK_ERR_TIMER);
        return 0;
    }
    // Signalled last, when m_thread, m_token and any render timer are in place.
    s->startEvent.set();
    trace("PORT:%02d,Play ok!\r\n", m_port);
    return 1;
}

int32_t CPlayPort::Stop()
{
    // A port that does not play may still own the exclusive sound, which is given up here too.
    if (!m_playing.load()) {
        if (exclusiveSoundPort() == m_port)
            setExclusiveSoundPort(-1);
        return 1;
    }
    if (soundOn.load())
        StopSound();
    if (exclusiveSoundPort() == m_port)
        setExclusiveSoundPort(-1);
    auto s = stream();
    // Cleared before the stop event is set, so a thread woken by the event already sees the play
    // as over.
    m_playing.store(false);
    for (auto& r : regionDrawn)
        r.store(0);
    StopCapFile();
    if (s)
        s->stopEvent.set();
    // Applies when the source has stopped flowing and the render timer shows the pictures. The
    // loop sleeps for its full 500 ms, and never on the decode thread itself.
    if (s && !s->sourceFlowing.load() && !decodeCallback.load() && !onOwnThread()) {
        // Let the render tick present what is still queued.
        flushDisplay.store(0);
        renderEnabled.store(1);
        for (unsigned i = 0; i < kDrainRounds; ++i) {
            trace("PORT:%02d,Sleep for remain video image!\r\n", m_port);
            oxp::sleepMs(kDrainRoundMs);
        }
    }
    if (onOwnThread()) {
        // Called from inside one of this port's callbacks: the thread ends
        // when the callback returns; the next Play or close waits for it.
        if (m_thread) {
            m_lingering = std::move(m_thread);
        }
        m_token.reset();
        return StopRenderTimer();
    }
    bool ended = true;
    if (m_thread) {
        // Play started the thread at the lowest priority; raised to normal, it gets processor time
        // to notice the stop.
        m_thread->setPriority(oxp::ThreadPriority::eNormal);
        ended = waitForThreadEnd(*m_thread, s ? &s->stopEvent : nullptr);
        if (ended) {
            m_thread->join();
            m_thread.reset();
        } else {
            trace("PORT:%02d,TernminateTread :DecodeThread\r\n", m_port);
            if (m_token)
                m_token->suppressed.store(true);
            // The thread object is kept, because the thread still runs. The next Play, CloseStream
            // or the destructor waits for it.
            m_lingering = std::move(m_thread);
        }
    }
    m_token.reset();
    // Per-play callbacks and settings are forgotten.
    decodeCallback.store(nullptr);
    decodeUser.store(0);
    decodeExCallback.store(nullptr);
    decodeExBuffer.store(nullptr);
    decodeExSize.store(0);
    decodeExUser.store(0);
    originalCallback.store(nullptr);
    audioCallback.store(nullptr);
    iFrameCallback.store(nullptr);
    watermarkCallback.store(nullptr);
    throwCallback.store(nullptr);
    throwUser.store(0);
    overrideBase.store(0);
    overrideFrameNumber.store(0);
    overrideStamp.store(0);
    deliverWithOriginal.store(1);
    m_headerGiven = false;
    playMode.store(0);
    paused.store(0);
    frameStepMode.store(0);
    for (auto& v : specialData)
        v.store(0);
    decodeFrameType.store(0);
    // The timer stops before display object 0 is released, because its ticks present pictures
    // there.
    const int32_t result = StopRenderTimer();
    display[0]->Release();
    // A thread or timer that is still busy may be using a node, so the nodes are then left alone;
    // the next Play or the end of the state frees them.
    if (s && ended && !m_lingeringTimer)
        s->freeFrameNodes();
    trace("PORT:%02d,Stop ok!\r\n", m_port);
    return result;
}

// Returns 0 without an error code when nothing is open. On the decode thread it does not wait, and
// a lingering thread stays for the next Play to collect.
int32_t CPlayPort::CloseStream()
{
    if (!m_open.load())
        return 0;
    if (m_playing.load())
        Stop();
    if (!onOwnThread() && m_lingering && !waitForLingering(kLingerDeadlineMs)) {
        // The thread keeps the stream's resources until it ends on its own.
        trace("PORT:%02d,decode thread still busy at close\r\n", m_port);
        (void)m_lingering.release();
    }
    releaseStream();
    // A port closed without a play since its callbacks were set forgets
    // them too: the port's next user must not find them.
    decodeCallback.store(nullptr);
    decodeUser.store(0);
    throwCallback.store(nullptr);
    throwUser.store(0);
    return 1;
}

// Writes the stream header at once, or zeros when no stream is open; groups follow from the next
// key group on. A capture already running is left untouched and the call returns 0.
int32_t CPlayPort::StartCapFile(const char* fileName)
{
    std::lock_guard lock(m_captureLock);
    if (!fileName || m_captureFile)
        return 0;
    // stream() locks m_streamLock while m_captureLock is held, so no code may take the two in the
    // opposite order.
    auto s = stream();
    std::FILE* file = std::fopen(fileName, "wb");
    if (!file)
        return 0;
    uint8_t header[kStreamHeaderBytes] = {};
    if (s)
        std::memcpy(header, s->headerBytes, kStreamHeaderBytes);
    std::fwrite(header, 1, sizeof header, file);
    m_captureFile = file;
    m_captureStarted = false;
    return 1;
}

int32_t CPlayPort::StopCapFile()
{
    std::lock_guard lock(m_captureLock);
    if (m_captureFile)
        std::fclose(m_captureFile);
    m_captureFile = nullptr;
    m_captureStarted = false;
    return 1;
}

void CPlayPort::captureGroup(const GroupHeader& rebased)
{
    std::lock_guard lock(m_captureLock);
    if (!m_captureFile)
        return;
    // Writing begins at a key group, because the groups before it depend on pictures that the file
    // would not contain.
    if (rebased.type == kGroupKey)
        m_captureStarted = true;
    if (!m_captureStarted)
        return;
    // The biases are put back in a copy, so the file holds the header as it was received and the
    // caller's header stays rebased.
    GroupHeader out = rebased;
    out.restoreBiases();
    uint8_t bytes[kGroupHeaderBytes];
    out.store(bytes);
    std::fwrite(bytes, 1, sizeof bytes, m_captureFile);
}

void CPlayPort::captureBytes(const uint8_t* data, size_t length)
{
    std::lock_guard lock(m_captureLock);
    if (m_captureFile && m_captureStarted && length)
        std::fwrite(data, 1, length, m_captureFile);
}

bool CPlayPort::inputAccepted(const uint8_t* data, int32_t length)
{
    if (!m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return false;
    }
    // A length of 0 is accepted as long as the pointer is not null.
    if (!data || length < 0) {
        fail(MORVIK_ERR_ARGUMENT);
        return false;
    }
    return true;
}

int32_t CPlayPort::InputData(const uint8_t* data, int32_t length)
{
    if (!inputAccepted(data, length))
        return 0;
    m_lastInputTick.store(tickMs());
    const auto result = m_source.put(data, uint32_t(length));
    if (result == CSourceBuffer::PutResult::eStored)
        return 1;
    // A full buffer is emptied in real-time mode, yet the call still fails and its data is not
    // stored. In other modes the buffer keeps its contents, and the caller can offer the same data
    // again later.
    if (result == CSourceBuffer::PutResult::eFull && !m_fileMode.load() && streamOpenMode.load() == 0)
        m_source.reset(); // real-time: the caller's next data starts fresh
    fail(MORVIK_ERR_BUFFER_FULL);
    return 0;
}

// Drops the data not yet decoded and the pictures not yet shown, and makes decoding wait for a key
// group. The reset event stays set while the buffer and the queue are emptied.
int32_t CPlayPort::ResetSourceBuffer()
{
    auto s = stream();
    if (s)
        s->resetEvent.set();
    m_source.reset();
    if (s) {
        s->waitForKey.store(true);
        // The window is the decode thread's to change, so the reset is only requested here; Play
        // carries out a request still pending when it starts.
        s->windowResetRequested.store(true);
        std::lock_guard lock(s->displayMutex);
        // Dropped pictures return to the free list and count as shown, so picturesShown does not
        // fall behind through a reset.
        while (FrameNode* n = s->displayQueue.removeHead()) {
            s->freeNodes.addTail(n);
            ++s->picturesShown;
        }
        s->resetEvent.reset();
    }
    if (!audioWaiting.load())
        m_sound->Reset(); // the queued sound belongs to the dropped data
    return 1;
}

// Returns true once the thread has ended; joining it is left to the caller. The event is set again
// in each round, in case an earlier signal was used up before the thread acted on it.
bool waitForThreadEnd(oxp::Thread& thread, oxp::Event* nudge)
{
    // Rounds of 2 ms, bounded by their total time: a loaded machine
    // stretches each round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopRounds * kStopRoundMs);
    for (unsigned round = 0; round < kStopRounds; ++round) {
        if (thread.waitForEnd(kStopRoundMs))
            return true;
        if (nudge)
            nudge->set();
        // If each wait took 20 ms instead of 2, 250 rounds would last 5 s; the deadline ends the
        // loop after about 500 ms.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return false;
}

// The index is not checked, so callers must pass 0 to 99. The table is built once, on the first
// call, even if several threads make it together.
CPlayPort& portAt(int32_t port)
{
    struct Table {
        std::unique_ptr<CPlayPort> ports[kPortCount];
        Table()
        {
            for (int32_t i = 0; i < kPortCount; ++i)
                ports[i] = std::make_unique<CPlayPort>(i);
        }
        ~Table()
        {
            // The highest port goes first; each port's destructor stops and closes what is still
            // running.
            for (int32_t i = kPortCount - 1; i >= 0; --i)
                ports[i].reset();
        }
    };
    static Table table;
    return *table.ports[port];
}

// Builds the table when the library is loaded.
namespace {
[[maybe_unused]] const bool g_tableBuilt = (portAt(0), true);
}

} // namespace morvik
