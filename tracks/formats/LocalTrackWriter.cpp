#include "tracks/formats/LocalTrackWriter.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/formats/TrackListenerList.h"

namespace {

constexpr uint32_t kTagName = ox::fourCC("NAME");
constexpr uint32_t kTagType = ox::fourCC("TYPE");
constexpr uint32_t kTagPictures = ox::fourCC("PICS");
constexpr uint32_t kTagBlockSize = ox::fourCC("PSIZ");
constexpr uint32_t kTagRing = ox::fourCC("RING");
constexpr uint32_t kTagSearchItem = ox::fourCC("SITM");
constexpr uint32_t kTagAppend = ox::fourCC("APPN");
constexpr uint32_t kFormatRecorder = ox::fourCC("WLET");
constexpr uint32_t kFormatMpeg = ox::fourCC("MPEG");
constexpr uint32_t kFormatH264 = ox::fourCC("H264");

constexpr int32_t kBlockHeadBytes = 8;
constexpr int64_t kRecordHeadBytes = 516; // picture header and data length
constexpr int32_t kCreateReservedValue = 0xFFFFFF;

uint32_t readU32(const uint8_t* data)
{
    ox::ByteReader r(data, 4);
    return r.u32();
}

} // namespace

CLocalTrackWriter::CLocalTrackWriter() = default;

CLocalTrackWriter::~CLocalTrackWriter()
{
    CloseWriter();
}

int64_t CLocalTrackWriter::CurrentTimeMs()
{
    return NowMs();
}

bool CLocalTrackWriter::PushCommands(const void* data, int32_t length)
{
    if (length < 0 || (!data && length > 0))
        return false;
    const int added = length > 0 ? m_commands.append(data, length) : 0;
    if (added < length)
        return false;
    if (m_commands.length() > kMaxQueuedBytes) {
        m_lastError = eWriterQueueFull;
        return false;
    }
    return true;
}

void CLocalTrackWriter::ReleaseListeners()
{
    if (m_listeners) {
        m_listeners->ReleaseTrack(&m_kest);
        m_listeners->ReleaseTrack(&m_mpeg);
        m_listeners->ReleaseTrack(&m_hdr);
    }
    m_handle = nullptr;
}

void CLocalTrackWriter::ShutTrack()
{
    ReleaseListeners();
    m_kest.Close();
    m_mpeg.Close();
    m_hdr.Close();
    m_open = nullptr;
    CWinFile::Close();
    m_state = eIdle;
}

void CLocalTrackWriter::CloseWriter()
{
    ReleaseListeners();
    m_commands.free();
    m_kest.Close();
    CWinFile::Close();
    m_mpeg.Close();
    m_hdr.Close();
    m_open = nullptr;
    m_state = eIdle;
    m_lastError = eWriterOk;
    m_finishPosition = 0;
    m_lastSaveMs = 0;
}

bool CLocalTrackWriter::Fail(int32_t error)
{
    m_lastError = error;
    return false;
}

bool CLocalTrackWriter::Process()
{
    for (;;) {
        if (m_state != ePreparing && m_state != eFinishing && m_commands.length() > 0) {
            if (!ExecuteNext())
                return false;
        }
        if (m_state == eOpen && m_commands.length() > 0)
            continue;
        if (m_state == ePreparing && !PrepareStep())
            return false;
        if (m_state == eFinishing && !FinishTrack())
            return false;
        break;
    }
    if ((m_state == ePreparing || m_state == eOpen) && m_open && m_open->IsDirty()) {
        const int64_t now = CurrentTimeMs();
        if (now - m_lastSaveMs > kSaveIntervalMs) {
            if (!m_open->SaveState())
                Trace("CLocalTrackWriter: saving the state of %s failed\n", GetName() ? GetName() : "");
            m_lastSaveMs = now;
        }
    }
    return true;
}

bool CLocalTrackWriter::ExecuteNext()
{
    const int32_t queued = m_commands.length();
    if (queued < kBlockHeadBytes) {
        Trace("CLocalTrackWriter: %d bytes left over that make no block; dropped\n", queued);
        m_commands.clear();
        return Fail(eWriterBadChunk);
    }
    CChunkReader reader;
    const uint32_t tag = reader.Attach(m_commands.data(), queued);
    const int32_t blockBytes = reader.ReadableLength();
    if (tag == 0) {
        Trace("CLocalTrackWriter: block with tag 0 dropped\n");
        m_commands.consume(blockBytes);
        return Fail(eWriterBadChunk);
    }
    // No command touches the buffer; the block goes after it ran, whatever
    // the result.
    const uint8_t* block = m_commands.data();
    bool ok = true;
    switch (tag) {
    case kCreate: ok = CreateTrack(block, blockBytes); break;
    case kOpen: ok = OpenTrack(block, blockBytes); break;
    case kDelete: ok = DeleteTrack(block, blockBytes); break;
    case kRestart:
        if (m_state != eOpen)
            ok = Fail(eWriterWrongState);
        else
            m_open->Restart();
        break;
    case kCloseTrack:
        if (m_state != eOpen)
            ok = Fail(eWriterWrongState);
        else
            ShutTrack();
        break;
    case kAppendFixed: ok = AppendPictures(block, blockBytes, false); break;
    case kAppendGrow: ok = AppendPictures(block, blockBytes, true); break;
    case kFinish: ok = FinishTrack(); break;
    default: break;
    }
    m_commands.consume(blockBytes);
    return ok;
}

bool CLocalTrackWriter::ReadName(const uint8_t* data, uint32_t length, std::string& name)
{
    const void* nul = data ? std::memchr(data, 0, length) : nullptr;
    const size_t textBytes = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length;
    if (textBytes > static_cast<size_t>(kMaxNameBytes)) {
        Trace("CLocalTrackWriter: name of %zu bytes is longer than %d\n", textBytes, kMaxNameBytes);
        return false;
    }
    name.assign(reinterpret_cast<const char*>(data), textBytes);
    return !name.empty();
}

bool CLocalTrackWriter::CreateTrack(const uint8_t* block, int32_t length)
{
    m_lastError = eWriterOk;
    if (m_state != eIdle)
        return Fail(eWriterNotIdle);

    TrackCreateParams params;
    std::string name;
    bool nameOk = true;
    CChunkReader reader;
    reader.Attach(block, length);
    for (; reader.HasChunk(); reader.Next()) {
        const uint32_t chunkLength = reader.GetLength();
        const uint8_t* data = reader.GetData();
        switch (reader.GetTag()) {
        case kTagName: nameOk = ReadName(data, chunkLength, name); break;
        case kTagType:
            if (chunkLength == 4)
                params.formatCode = readU32(data);
            break;
        case kTagPictures:
            if (chunkLength == 4)
                params.pictureCount = static_cast<int32_t>(readU32(data));
            break;
        case kTagBlockSize:
            if (chunkLength == 4)
                params.blockSizeKb = static_cast<int32_t>(readU32(data));
            break;
        case kTagRing:
            if (chunkLength == 1)
                params.ring = data[0];
            break;
        case kTagSearchItem:
            if (chunkLength > 16) {
                ox::ByteReader r(data, chunkLength);
                TrackSearchItemParam item;
                item.identifier = r.i32();
                for (int32_t& value : item.values)
                    value = r.i32();
                const char* text = reinterpret_cast<const char*>(data + 16);
                const void* nul = std::memchr(text, 0, chunkLength - 16);
                item.text.assign(text, nul ? static_cast<const char*>(nul) - text : chunkLength - 16);
                params.searchItems.push_back(std::move(item));
            }
            break;
        default: break;
        }
    }
    if (!nameOk || name.empty() || params.pictureCount <= 0 || params.blockSizeKb <= 0)
        return Fail(eWriterBadChunk);
    CTrackAccess* track = nullptr;
    if (params.formatCode == kFormatRecorder)
        track = &m_kest;
    else if (params.formatCode == kFormatMpeg)
        track = &m_mpeg;
    else if (params.formatCode == kFormatH264)
        track = &m_hdr;
    else
        return Fail(eWriterBadChunk);

    m_open = track;
    if (m_listeners) {
        m_handle = m_listeners->Register(name.c_str(), 1, track);
        if (!m_handle) {
            m_open = nullptr;
            return Fail(eWriterListenerRefused);
        }
    }
    if (!Open(name.c_str(), eModeCreate)) {
        ShutTrack();
        return Fail(eWriterOpenFailed);
    }
    params.reservedValue = kCreateReservedValue;
    params.disorder = 0;
    params.extendedHeader = 1;
    if (!track->Create(this, params)) {
        Trace("CLocalTrackWriter: creating track %s failed\n", name.c_str());
        ShutTrack();
        return Fail(eWriterWriteFailed);
    }
    m_state = ePreparing;
    m_lastSaveMs = CurrentTimeMs();
    return true;
}

bool CLocalTrackWriter::PrepareStep()
{
    const int64_t begin = CurrentTimeMs();
    while (m_state == ePreparing) {
        if (m_open->GetPosition() >= int64_t(m_open->GetSlotCount()) - 1) {
            ShutTrack();
            break;
        }
        const int64_t position = m_open->GetPosition();
        if (!m_open->Preallocate()) {
            Trace("CLocalTrackWriter: preallocating %s failed\n", GetName() ? GetName() : "");
            ShutTrack();
            return Fail(eWriterWriteFailed);
        }
        // A format that sizes nothing ahead is ready as it is.
        if (m_open->GetPosition() == position) {
            ShutTrack();
            break;
        }
        if (CurrentTimeMs() - begin >= kPrepareSliceMs)
            break;
    }
    return true;
}

bool CLocalTrackWriter::OpenTrack(const uint8_t* block, int32_t length)
{
    m_lastError = eWriterOk;
    if (m_state != eIdle)
        return Fail(eWriterWrongState);
    CChunkReader reader;
    reader.Attach(block, length);
    std::string name;
    if (!reader.HasChunk() || reader.GetTag() != kTagName || !ReadName(reader.GetData(), reader.GetLength(), name))
        return Fail(eWriterBadChunk);
    if (!Open(name.c_str(), eModeReadWrite))
        return Fail(eWriterOpenFailed);
    CTrackAccess* probes[] = {&m_kest, &m_mpeg, &m_hdr};
    for (CTrackAccess* track : probes) {
        if (track->Open(this, 0)) {
            m_open = track;
            break;
        }
        // A failed probe leaves the file open and unowned; reopen it should
        // a track have closed it anyway.
        track->Close();
        if (!IsOpen() && !Open(name.c_str(), eModeReadWrite))
            break;
    }
    if (!m_open) {
        ShutTrack();
        return Fail(eWriterOpenFailed);
    }
    if (!m_open->CanAppend()) {
        ShutTrack();
        return Fail(eWriterCannotAppend);
    }
    if (m_listeners) {
        m_handle = m_listeners->Register(name.c_str(), 1, m_open);
        if (!m_handle) {
            ShutTrack();
            return Fail(eWriterListenerRefused);
        }
    }
    m_state = eOpen;
    m_lastSaveMs = CurrentTimeMs();
    return true;
}

bool CLocalTrackWriter::DeleteTrack(const uint8_t* block, int32_t length)
{
    if (m_state != eIdle)
        return Fail(eWriterWrongState);
    CChunkReader reader;
    reader.Attach(block, length);
    std::string name;
    if (!reader.HasChunk() || reader.GetTag() != kTagName || !ReadName(reader.GetData(), reader.GetLength(), name))
        return Fail(eWriterBadChunk);
    if (std::remove(name.c_str()) != 0)
        return Fail(eWriterDeleteFailed);
    return true;
}

bool CLocalTrackWriter::WriteItem(const uint8_t* data, int32_t length, bool grow)
{
    if (!grow && length > m_open->GetCapacity())
        return Fail(eWriterNoRoom);
    int32_t wrapped = 0;
    int32_t written = 0;
    const int32_t result = m_open->WritePicture(data, length, grow, &wrapped, &written);
    if (result != eTrackWriteOk)
        return Fail(result);
    if (m_handle)
        m_handle->NotifyReaders(wrapped, written, *m_open);
    return true;
}

bool CLocalTrackWriter::AppendPictures(const uint8_t* block, int32_t length, bool grow)
{
    if (m_state != eOpen)
        return Fail(eWriterWrongState);
    CChunkReader reader;
    reader.Attach(block, length);
    if (!reader.HasChunk() || reader.GetTag() != kTagAppend)
        return Fail(eWriterBadChunk);
    if (!m_open->GetBuffer())
        return Fail(eWriterNothingOpen);
    const uint8_t* data = reader.GetData();
    const int64_t total = reader.GetLength(); // within the block, checked by HasChunk

    if (m_open == &m_kest && total >= kRecordHeadBytes) {
        CPictureInfo first;
        if (first.parse(data, static_cast<size_t>(total)) == kPictureParsed) {
            const int64_t firstBytes = kRecordHeadBytes + readU32(data + 512);
            if (firstBytes + kRecordHeadBytes < total) {
                const uint8_t* second = data + firstBytes;
                const int64_t rest = total - firstBytes;
                const int64_t secondBytes = kRecordHeadBytes + readU32(second + 512);
                CPictureInfo next;
                if (secondBytes <= rest && next.parse(second, static_cast<size_t>(rest)) == kPictureParsed) {
                    const bool secondFirst = next.timeMs < first.timeMs;
                    const uint8_t* a = secondFirst ? second : data;
                    const int64_t aBytes = secondFirst ? secondBytes : firstBytes;
                    const uint8_t* b = secondFirst ? data : second;
                    const int64_t bBytes = secondFirst ? firstBytes : secondBytes;
                    return WriteItem(a, static_cast<int32_t>(aBytes), grow) &&
                           WriteItem(b, static_cast<int32_t>(bBytes), grow);
                }
            }
        }
    }
    return WriteItem(data, static_cast<int32_t>(total), grow);
}

bool CLocalTrackWriter::FinishTrack()
{
    if (m_state == eOpen) {
        if (!m_open->BeginFinish())
            return Fail(eWriterNothingOpen);
        m_state = eFinishing;
        m_finishPosition = static_cast<int32_t>(m_open->GetPosition());
    }
    if (m_state != eFinishing)
        return Fail(eWriterWrongState);
    if (!m_open->FinishStep()) {
        // Closing keeps what the track has on disk (side files included), so
        // the recording can be finished later; the writer takes new commands.
        Trace("CLocalTrackWriter: finishing %s failed; track closed unfinished\n", GetName() ? GetName() : "");
        ShutTrack();
        return Fail(eWriterWriteFailed);
    }
    if (m_open->IsFinished()) {
        if (m_listeners && m_handle)
            m_handle->NotifyReaders(0, 0, *m_open);
        ShutTrack();
    }
    return true;
}

std::string CLocalTrackWriter::GetTrackName() const
{
    return m_open ? m_open->GetEntry().GetName() : std::string();
}

int32_t CLocalTrackWriter::GetOpenCapacity() const
{
    return m_open ? m_open->GetCapacity() : 0;
}

int64_t CLocalTrackWriter::GetWrittenSize()
{
    if (!m_open)
        return 0;
    if (m_open == &m_kest)
        return int64_t(m_open->GetCapacity()) * m_open->GetPosition();
    return Tell();
}
