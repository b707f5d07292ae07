/*
 * Presents an MP4 file as a track of GOPs. Open lets m_reader parse the file and keeps one video
 * and, if there is one, one audio reader; both pointers belong to m_reader. ReadGop then collects
 * a key picture and those depending on it, appends the audio chunks of the same time span and
 * describes the pictures in entries. The writing half only checks and unpacks GOP messages into
 * m_gopBuffer and m_gopEntries, and the finish calls merely move flags. A successful Open has to
 * come before ReadGop, which otherwise returns an empty summary.
 */
#include "tracks/formats/Mp4TrackAccess.h"

#include <algorithm>
#include <cstring>

#include "core/data/Buffer.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/data/MediaFormat.h"
#include "core/log/Trace.h"
#include "tracks/drives/DataSource.h"
#include "tracks/records/GopMessage.h"
#include "tracks/records/ResultEntry.h"

namespace {

constexpr int32_t kFinishReserveBytes = 0x40000;

} // namespace

CMp4TrackAccess::CMp4TrackAccess() = default;

CMp4TrackAccess::~CMp4TrackAccess()
{
    CMp4TrackAccess::Close();
}

// This group reports success without acting, so callers that go through the common track steps
// carry on.
bool CMp4TrackAccess::WriteSlot(int32_t) { return true; }
bool CMp4TrackAccess::ReadPicture() { return true; }
bool CMp4TrackAccess::ReadPictureSized(int32_t) { return true; }
bool CMp4TrackAccess::ReadHeader() { return true; }
bool CMp4TrackAccess::ReadHeaderSized(int32_t) { return true; }
bool CMp4TrackAccess::Preallocate() { return true; }
bool CMp4TrackAccess::SaveState() { return true; }

bool CMp4TrackAccess::Restart()
{
    m_first = 0;
    m_current = 0;
    // A last picture below the first marks an empty range.
    m_last = -1;
    m_dirty = 1;
    return true;
}

// Open calls this first, so it also has to work on an object that never opened anything.
void CMp4TrackAccess::Close()
{
    if (m_dirty) SaveState();
    CloseBase();
    m_gopBuffer.clear();
    m_gopEntries.clear();
    m_audio = nullptr;
    m_video = nullptr;
    m_finished = false;
    m_finishPending = false;
    m_description.cameraName = CRefString();
    m_writer.Close();
}

bool CMp4TrackAccess::Open(CDataSource* source, int32_t)
{
    Close();
    if (!source || !source->GetName()) return false;
    if (!m_reader.Open(source->GetName())) return false;
    // GetTracks parses the file on its first call, so the camera and track names used further down
    // have to be read after it.
    const auto& readers = m_reader.GetTracks();
    CMp4TrackReader* video = nullptr;
    CMp4TrackReader* audio = nullptr;
    // Of several tracks with the same handler type the last one wins. Readers without a format are
    // passed over, which is why ReadGop can use GetFormat() unchecked.
    for (CMp4TrackReader* r : readers) {
        if (!r || !r->GetFormat()) continue;
        if (std::strcmp(r->GetHandlerType(), "vide") == 0) video = r;
        else if (std::strcmp(r->GetHandlerType(), "soun") == 0) audio = r;
    }
    // Video is required, audio is optional: m_audio may stay null.
    if (!video) {
        Trace("MP4 track: %s has no video track\n", source->GetName());
        return false;
    }
    m_video = video;
    m_audio = audio;
    m_description = GopDescription();
    m_description.cameraNumber = 0;
    m_description.cameraName = CRefString(m_reader.GetCameraName());
    m_entry.Set(0, m_reader.GetTrackName(), 0);
    m_first = 0;
    m_current = 0;
    // Picture numbers are the video sample indexes: 300 samples give first 0, last 299 and 300
    // slots.
    m_last = video->GetSampleCount() - 1;
    m_slotCount = video->GetSampleCount();
    m_buffer.reset();
    m_capacity = 0;
    m_length = 0;
    m_source = source;
    return true;
}

bool CMp4TrackAccess::Create(CDataSource* source, const TrackCreateParams&)
{
    if (source && source->GetName()) m_writer.Open(source->GetName());
    return true;
}

void CMp4TrackAccess::SetDisplayOrder(std::vector<GopFrameEntry>& entries)
{
    CGopMessage::SetDisplayOrder(entries);
}

bool CMp4TrackAccess::parseGopMessage(const uint8_t* data, int32_t length)
{
    if (!data || length < 0)
        return false;
    const int result = CGopMessage::Parse(data, length, m_lastGop, m_gopBuffer, m_gopEntries);
    if (result != eGopMessageOk) {
        Trace("MP4 track: GOP message refused: %s\n", CGopMessage::ResultText(result));
        return false;
    }
    return true;
}

int32_t CMp4TrackAccess::WritePicture(const void* data, int32_t length, bool, int32_t* wrappedOut,
                                      int32_t* writtenOut)
{
    if (wrappedOut) *wrappedOut = 0;
    if (writtenOut) *writtenOut = 0;
    if (!parseGopMessage(static_cast<const uint8_t*>(data), length)) {
        // The null and length test refuses before touching these two, so they are emptied here to
        // keep an earlier message's pictures from passing as this one's.
        m_gopBuffer.clear();
        m_gopEntries.clear();
        return eTrackNoRoom;
    }
    return eTrackWriteOk;
}

int64_t CMp4TrackAccess::FindKeyPicture(int64_t position, bool)
{
    return m_reader.FindKeySample(position);
}

double CMp4TrackAccess::GetPictureTime(int32_t position)
{
    return m_reader.GetCurrentTime(position);
}

void CMp4TrackAccess::DescribeTo(CListCursor& cursor)
{
    DescribeEntryAndItems(cursor);
}

// Starts the sequence BeginFinish, FinishStep, IsFinished. One FinishStep is enough to complete
// it.
bool CMp4TrackAccess::BeginFinish()
{
    m_gopBuffer.clear();
    m_gopBuffer.reserve(kFinishReserveBytes);
    SaveState();
    m_finishStart = m_source ? m_source->Tell() : 0;
    m_finished = false;
    m_finishPending = false;
    return true;
}

bool CMp4TrackAccess::FinishStep()
{
    // Nothing is stored in the file, so there is nothing left to finish.
    m_finished = true;
    return true;
}

bool CMp4TrackAccess::IsFinished() { return m_finished; }

namespace {

// An MPEG-4 picture that starts without the visual object sequence, visual
// object or object layer header.
bool startsWithoutHeaders(const uint8_t* data, int32_t length)
{
    // Data too short for a start code, or not beginning with 00 00 01, counts as lacking headers;
    // the length is tested first so that no byte beyond it is read.
    if (length < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return true;
    const uint8_t code = data[3];
    // 00 00 01 B0 or 00 00 01 20 gives false, while a picture start code, 00 00 01 B6, gives true.
    return !(code == 0xB0 || code == 0xB5 || code <= 0x2F);
}

} // namespace

bool CMp4TrackAccess::NeedsMpeg4Config(const uint8_t* data, int32_t length) const
{
    // The codec is not tested here; ReadGop does that before it calls.
    return m_video && !m_video->Record().decoderConfig.empty() && startsWithoutHeaders(data, length);
}

GopSummary CMp4TrackAccess::ReadGop(int64_t position, CResultEntry& gop, bool keyOnly)
{
    GopSummary summary;
    gop.data.clear();
    gop.entries.clear();
    // Stays 0 on every early return and becomes 1 only at the end, so a partly filled result can
    // be told from a complete one.
    gop.loaded = 0;
    if (!m_video) return summary;

    gop.description = m_description;
    gop.description.firstFrame = m_current;
    gop.description.lastFrame = m_last;
    gop.description.firstNumber = 0;
    const int32_t code = m_video->GetFormat()->GetCode();
    if (code == kMediaMpeg2Video) gop.description.fourCC = ox::fourCC(m_audio ? "MP2V" : "MPG2");
    else if (code == kMediaMpeg4Video) gop.description.fourCC = ox::fourCC(m_audio ? "MP4V" : "MPG4");

    const int64_t count = m_video->GetSampleCount();
    const int64_t f = m_reader.FindKeySample(position);
    if (f < 0 || f >= count) return summary;
    // The GOP runs as long as FindKeySample returns the same key. If pictures 12 to 23 share key
    // 12, position 15 gives f 12 and end 24, or end 13 with keyOnly.
    int64_t end = f + 1;
    if (!keyOnly)
        while (end < count && m_reader.FindKeySample(end) == f) ++end;

    // Video pictures.
    int64_t total = 0;
    for (int64_t j = f; j < end; ++j) total += m_video->GetSampleSize(j);
    // The limit also keeps the cast to int in range.
    if (total > INT32_MAX / 2 || !gop.data.reserve(static_cast<int>(total))) {
        Trace("MP4 track: GOP at %lld of %lld bytes refused\n", static_cast<long long>(f), static_cast<long long>(total));
        return summary;
    }
    // The mark is never reset within the GOP: once one picture fails its checksum, it and all
    // later ones carry 1. A mismatch of the file's tables marks every picture from the start.
    int32_t mark = m_reader.ChecksumMismatch() ? 1 : 0;
    const bool haveSampleCrcs = !m_video->Record().sampleCrcs.empty();
    CBuffer buffer;
    for (int64_t j = f; j < end; ++j) {
        m_video->SetTarget(j);
        const int32_t size = m_video->GetSampleSize(j);
        gop.data.reserve(size);
        // Taken after the reserve, because growing may move the block.
        buffer.data = gop.data.end();
        buffer.capacity = gop.data.capacity() - gop.data.length();
        m_video->ReadSample(buffer);
        if (buffer.length > 0 && buffer.data != gop.data.end()) {
            // The reader used its own block: copy the picture over.
            gop.data.append(buffer.data, buffer.length);
        } else if (buffer.length > 0) {
            // The picture was read straight into place behind the data; only the length has to
            // follow.
            gop.data.addLength(buffer.length);
        }
        // The decoder gets the configuration stored apart from the pictures
        // before the GOP's key picture, unless the picture carries it.
        int32_t configBytes = 0;
        // Only the first picture qualifies, so gop.data holds nothing else yet and the
        // configuration can go in front of it.
        if (j == f && code == kMediaMpeg4Video && buffer.length >= 0 &&
            NeedsMpeg4Config(gop.data.data(), gop.data.length())) {
            const std::vector<uint8_t>& config = m_video->Record().decoderConfig;
            std::vector<uint8_t> joined(config);
            joined.insert(joined.end(), gop.data.data(), gop.data.data() + gop.data.length());
            gop.data.clear();
            if (!gop.data.reserve(static_cast<int32_t>(joined.size()))) return summary;
            gop.data.append(joined.data(), static_cast<int32_t>(joined.size()));
            configBytes = static_cast<int32_t>(config.size());
        }
        GopFrameEntry entry;
        if (buffer.flags & CBuffer::kSync) entry.kind = GopFrameEntry::kKey;
        else if (buffer.flags & CBuffer::kBPicture) entry.kind = GopFrameEntry::kOther;
        else entry.kind = GopFrameEntry::kPredicted;
        // A failed read with a negative length counts as 0 but still gets an entry. The
        // configuration counts towards the key picture: 20 bytes plus a picture of 5000 give 5020.
        // The lengths therefore add up to the offset where the audio begins.
        entry.length = static_cast<uint32_t>(std::max(0, buffer.length) + configBytes);
        entry.timeMs = buffer.timeMs;
        entry.frameNumber = j;
        entry.position = 0;
        if (haveSampleCrcs && buffer.length >= 0) {
            // Counted back from the end to leave out a configuration put in front: the stored
            // checksum covers the sample alone.
            const uint8_t* bytes = gop.data.data() + gop.data.length() - buffer.length;
            if (CCrc32().compute(bytes, static_cast<size_t>(buffer.length)) != m_video->GetSampleCrc(j)) mark = 1;
        }
        entry.crcMismatch = mark;
        gop.entries.push_back(entry);
    }

    // The audio of the GOP's span: from the chunk at its first picture up to
    // the chunk at the picture after it.
    if (m_audio) {
        // Turns a picture into the audio chunk playing at its time, milliseconds becoming seconds
        // (2500 gives 2.5). A time before the audio gives chunk 0; a picture behind the last gives
        // the chunk count, so the final GOP takes all remaining audio.
        auto chunkAt = [this](int64_t picture) -> int64_t {
            if (picture >= m_video->GetSampleCount()) return m_audio->GetChunkCount();
            const int32_t sample = m_audio->TimeToSample(static_cast<double>(m_video->GetSampleTime(picture)) * 0.001);
            if (sample < 0) return 0;
            const int64_t chunk = m_audio->SampleToChunk(sample);
            return chunk < 0 ? m_audio->GetChunkCount() : chunk;
        };
        const int64_t a = chunkAt(f);
        // Chunk b is excluded and is where a GOP starting at end begins, so neighbouring full GOPs
        // neither repeat nor skip a chunk.
        const int64_t b = chunkAt(end);
        int64_t audioBytes = 0;
        for (int64_t c = a; c < b; ++c) audioBytes += std::max<int64_t>(0, m_audio->ChunkSize(c));
        // Audio that is too large or finds no room is left out, and the GOP is still delivered
        // with its pictures.
        if (b > a && audioBytes + gop.data.length() < INT32_MAX / 2 && gop.data.reserve(static_cast<int>(audioBytes))) {
            // Sets the starting chunk once; each ReadSample below moves on to the next, and c only
            // counts them.
            m_audio->SetStart(a, 0);
            for (int64_t c = a; c < b; ++c) {
                buffer.data = gop.data.end();
                buffer.capacity = gop.data.capacity() - gop.data.length();
                m_audio->ReadSample(buffer);
                if (buffer.length <= 0) continue;
                if (buffer.data != gop.data.end()) gop.data.append(buffer.data, buffer.length);
                else gop.data.addLength(buffer.length);
            }
        }
    }
    buffer.data = nullptr;

    SetDisplayOrder(gop.entries);
    // Replaces the 0 set above with the byte length of everything: configuration, pictures and
    // audio.
    gop.description.firstNumber = static_cast<uint32_t>(gop.data.length());

    summary.first = f;
    summary.end = end;
    // There is at least one entry, since end is never below f + 1.
    summary.firstTime = gop.entries.front().timeMs;
    // The last picture is found by its number, so the result does not depend on the order of the
    // entries after SetDisplayOrder.
    for (const GopFrameEntry& e : gop.entries)
        if (e.frameNumber + 1 == end) summary.lastTime = e.timeMs;
    summary.meanInterval = GopMeanInterval(summary.firstTime, summary.lastTime, static_cast<int64_t>(gop.entries.size()));
    summary.keyOnly = keyOnly ? 1 : 0;
    // The track moves to the requested position, not to the key f, and only after a complete read.
    SetPosition(static_cast<int32_t>(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX)));
    gop.loaded = 1;
    return summary;
}
