// File mode of a port: opening and closing a stream file, the key-frame
// index and its thread, the index import and export and the key-frame
// lookups.
#include <algorithm>
#include <cstring>

#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/support/Trace.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Thread.h"

namespace morvik {
namespace {

constexpr uint32_t kMinFileBytes = 4096; // this size and below is refused

// The file-ends scan reads through the port's file.
class PortFileSource : public FileSource {
public:
    PortFileSource(PortFile& file, uint32_t size) : m_file(file), m_size(size) {}
    uint32_t size() override { return m_size; }
    uint32_t readAt(uint32_t position, uint8_t* destination, uint32_t count) override
    {
        uint32_t got = 0;
        if (!m_file.seekTo(position) || !m_file.read(destination, count, got))
            return 0;
        return got;
    }

private:
    PortFile& m_file;
    uint32_t m_size;
};

int32_t msToStamp(uint32_t ms)
{
    return int32_t(uint32_t(uint64_t(ms) * 64 / 1000));
}

} // namespace

bool FileIndexState::atOrBefore(uint32_t value, bool byFrame, KeyFrameEntry& out)
{
    std::lock_guard lock(entriesLock);
    if (entries.empty())
        return false;
    out = entries.front();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if ((byFrame ? it->frameNumber : it->stamp) <= value) {
            out = *it;
            break;
        }
    }
    return true;
}

std::shared_ptr<FileIndexState> CPlayPort::fileIndex() const
{
    std::lock_guard lock(m_indexLock);
    return m_index;
}

int32_t CPlayPort::SetFileRefCallBack(MorvikFileRefCallback cb, uintptr_t user)
{
    if (m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    m_fileRefCallback = cb;
    m_fileRefUser = user;
    return 1;
}

int32_t CPlayPort::SetVerifyCallBack(uint32_t firstMs, uint32_t lastMs, MorvikVerifyCallback cb, uintptr_t user)
{
    if (m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    if (!cb) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    auto check = std::make_unique<CheckSettings>();
    try {
        check->buffer.assign(kCheckBufferBytes, 0);
    } catch (const std::bad_alloc&) {
        fail(MORVIK_ERR_MEMORY);
        return 0;
    }
    check->callback = cb;
    check->user = user;
    check->firstStamp = uint32_t(msToStamp(firstMs));
    check->lastStamp = uint32_t(msToStamp(lastMs));
    m_check = std::move(check);
    return 1;
}

int32_t CPlayPort::RegisterFileFun(MorvikFileOpen open, MorvikFileClose close, MorvikFileRead read,
                                   MorvikFileSeek seek)
{
    if (m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    if (!open || !close || !read || !seek)
        return 0;
    m_fileFunctions = {open, close, read, seek};
    return 1;
}

bool CPlayPort::openFileSteps(const char* name, int32_t& error)
{
    const intptr_t handle = m_fileFunctions.open(name);
    if (handle == 0 || handle == -1) {
        error = MORVIK_ERR_FILE;
        return false;
    }
    m_file = PortFile(m_fileFunctions, handle);
    auto s = std::make_shared<StreamState>();
    if (m_headerGiven) {
        std::memcpy(s->headerBytes, m_givenHeader, kStreamHeaderBytes);
    } else {
        uint32_t got = 0;
        if (!m_file.read(s->headerBytes, kStreamHeaderBytes, got) || got < uint32_t(kStreamHeaderBytes)) {
            error = MORVIK_ERR_FILE;
            return false;
        }
        std::memcpy(m_givenHeader, s->headerBytes, kStreamHeaderBytes);
        m_headerGiven = true;
    }
    uint32_t dataStart = 0;
    uint32_t size = 0;
    if (!m_file.position(dataStart) || !m_file.size(size) || size <= kMinFileBytes) {
        trace("PORT:%02d,The file[max:%u,hiWord:%d] is too large or too little!\r\n", m_port, size, 0);
        error = MORVIK_ERR_FILE;
        return false;
    }
    m_fileSize = size;
    s->header = StreamHeader::parse(s->headerBytes);
    s->fileMode = true;
    s->streamOpenMode = streamOpenMode.load();
    {
        std::lock_guard lock(m_streamLock);
        m_stream = s;
    }
    m_file.seekTo(dataStart);
    PortFileSource source(m_file, size);
    const bool audioOnly = s->header.systemFormat == kSystemAudio;
    if (!headerCheck(*s, error)) {
        if (error == MORVIK_ERR_VERSION || error == MORVIK_ERR_MAGIC) {
            // Tell an older file apart from an unknown one.
            FileEnds ends;
            scanFileEnds(source, dataStart, audioOnly, ends);
            error = ends.olderKeyKind ? MORVIK_ERR_FILE_OLD_KEY : MORVIK_ERR_FILE_UNKNOWN;
        }
        return false;
    }
    if (const int32_t scan = scanFileEnds(source, dataStart, audioOnly, m_ends)) {
        error = scan;
        return false;
    }
    s->firstFrameNumber.store(m_ends.firstFrameNumber);
    s->firstStamp.store(m_ends.firstStamp);
    s->needTimeBase = false;
    lastGroupStamp.store(uint32_t(m_ends.lastStamp));
    lastGroupFrame.store(uint32_t(m_ends.lastFrameNumber));
    lastVersion.store(s->header.version);
    if (!m_file.seekTo(m_ends.dataStart)) {
        error = MORVIK_ERR_FILE;
        return false;
    }

    auto index = std::make_shared<FileIndexState>();
    index->port = m_port;
    index->fileName = name;
    index->functions = m_fileFunctions;
    index->header = s->header;
    index->firstFrameNumber = m_ends.firstFrameNumber;
    index->firstStamp = m_ends.firstStamp;
    index->fileRefCallback = m_fileRefCallback;
    index->fileRefUser = m_fileRefUser;
    index->check = std::move(m_check);
    {
        std::lock_guard lock(m_indexLock);
        m_index = index;
    }
    if (m_fileRefCallback) {
        auto thread = std::make_unique<oxp::Thread>();
        if (thread->start("MorvikIndex", [index] { buildFileIndex(*index); }))
            m_indexThread = std::move(thread);
    }
    return true;
}

int32_t CPlayPort::OpenFile(const char* name)
{
    if (m_open.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    if (!name) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    m_open.store(true);
    m_fileMode.store(true);
    int32_t error = 0;
    if (!openFileSteps(name, error)) {
        CloseFile();
        if (error)
            fail(error);
        return 0;
    }
    return 1;
}

int32_t CPlayPort::CloseFile()
{
    if (!m_open.load())
        return 1;
    if (m_playing.load())
        Stop();
    m_headerGiven = false;
    auto index = fileIndex();
    if (index)
        index->stop.store(true);
    if (m_indexThread) {
        if (waitForThreadEnd(*m_indexThread, nullptr)) {
            m_indexThread->join();
            m_indexThread.reset();
        } else {
            // The thread owns its index state and handle; it ends on its own.
            trace("PORT:%02d,TernminateTread :m_hThreadCheckFile\r\n", m_port);
            (void)m_indexThread.release();
        }
    }
    if (!onOwnThread() && m_lingering && !waitForLingering(kLingerDeadlineMs))
        (void)m_lingering.release();
    releaseStream();
    m_file.close();
    {
        std::lock_guard lock(m_indexLock);
        m_index.reset();
    }
    m_ends = FileEnds{};
    m_fileSize = 0;
    trace("PORT:%02d,Close file!\r\n", m_port);
    return 1;
}

int32_t CPlayPort::buildFileIndex(FileIndexState& index)
{
    std::lock_guard build(index.build);
    if (index.ready.load(std::memory_order_acquire))
        return 1;
    index.building.store(true);
    const intptr_t handle = index.functions.open(index.fileName.c_str());
    if (handle == 0 || handle == -1) {
        index.building.store(false);
        return 0;
    }
    PortFile file(index.functions, handle);
    const auto started = std::chrono::steady_clock::now();
    CheckSettings* check = index.check && index.check->callback ? index.check.get() : nullptr;
    GroupSearch search(index.port, index.header, index.firstFrameNumber, index.firstStamp, check);
    std::vector<KeyFrameEntry> entries;
    const bool complete = buildIndex(file, search, entries, check != nullptr, [&] { return index.stop.load(); });
    file.close();
    {
        std::lock_guard lock(index.entriesLock);
        index.entries.insert(index.entries.end(), entries.begin(), entries.end());
    }
    index.building.store(false);
    if (!complete)
        return 0;
    index.ready.store(true, std::memory_order_release);
    trace("PORT:%02d,The file total key frame is %d, check use %d second\r\n", index.port, int(entries.size()),
          int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
    if (index.fileRefCallback)
        index.fileRefCallback(index.port, index.fileRefUser);
    index.check.reset(); // a check runs once
    return 1;
}

int32_t CPlayPort::CreateRef()
{
    auto index = fileIndex();
    if (!index)
        return 0;
    return buildFileIndex(*index);
}

int32_t CPlayPort::GetRefValue(uint8_t* buffer, uint32_t* size)
{
    auto index = fileIndex();
    if (!size) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    if (!index || !index->ready.load(std::memory_order_acquire)) {
        *size = 0;
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    std::lock_guard lock(index->entriesLock);
    const uint64_t needed = uint64_t(index->entries.size()) * kKeyFrameEntryBytes;
    if (needed > 0xFFFFFFFFu) {
        fail(MORVIK_ERR_MEMORY);
        return 0;
    }
    if (!buffer || *size < needed) {
        *size = uint32_t(needed);
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    *size = uint32_t(needed);
    uint8_t* p = buffer;
    for (const KeyFrameEntry& e : index->entries) {
        putLe32(p, e.position);
        putLe32(p + 4, e.stamp);
        putLe32(p + 8, e.frameNumber);
        p += kKeyFrameEntryBytes;
    }
    return 1;
}

int32_t CPlayPort::SetRefValue(const uint8_t* buffer, uint32_t size)
{
    auto index = fileIndex();
    if (!m_open.load() || !index || index->ready.load(std::memory_order_acquire)) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    if (!buffer || size == 0 || size % kKeyFrameEntryBytes != 0) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    // Refused while a build runs: it would append to the same list.
    std::unique_lock build(index->build, std::try_to_lock);
    if (!build || index->ready.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    {
        std::lock_guard lock(index->entriesLock);
        try {
            for (uint32_t at = 0; at < size; at += kKeyFrameEntryBytes)
                index->entries.push_back({le32(buffer + at), le32(buffer + at + 4), le32(buffer + at + 8)});
        } catch (const std::bad_alloc&) {
            fail(MORVIK_ERR_MEMORY);
            return 0;
        }
    }
    index->ready.store(true, std::memory_order_release);
    return 1;
}

int32_t CPlayPort::KeyFramePos(uint32_t value, uint32_t kind, MorvikFramePosition* out, bool atOrAfter)
{
    auto index = fileIndex();
    if (!index || !index->ready.load(std::memory_order_acquire)) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    if (!out) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    *out = MorvikFramePosition{};
    if (kind == 2)
        value = uint32_t(uint64_t(value) * 64 / 1000);
    KeyFrameEntry found;
    bool any = false;
    const bool known = kind == 1 || kind == 2;
    if (!atOrAfter && known) {
        any = index->atOrBefore(value, kind == 1, found);
    } else {
        // At or after; any other kind takes the first entry (at or before)
        // or the last one (at or after).
        std::lock_guard lock(index->entriesLock);
        const auto& list = index->entries;
        any = !list.empty();
        if (any)
            found = atOrAfter ? list.back() : list.front();
        if (any && atOrAfter && known) {
            for (const KeyFrameEntry& e : list) {
                if ((kind == 1 ? e.frameNumber : e.stamp) >= value) {
                    found = e;
                    break;
                }
            }
        }
    }
    if (!any) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    out->filePosition = int32_t(found.position);
    out->frameNumber = int32_t(found.frameNumber);
    out->timeMs = int32_t(uint64_t(found.stamp) * 1000 / 64);
    return 1;
}

} // namespace morvik
