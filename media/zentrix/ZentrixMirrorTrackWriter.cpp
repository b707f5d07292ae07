/*
 * Queued video and audio are turned into GOPs of a track file. pushData puts packets in the
 * inherited queue; ProcessQueued takes them out, gathers pictures and sound as tagged records in
 * the GOP buffer, and has flush write that buffer whenever a segment is complete. StartRecording
 * must succeed first, and FinishRecording drains the queue, writes the last segment and completes
 * the track. The state runs 0 idle, 1 creating, 2 recording, 3 finishing, and a stored error stops
 * further queue processing until it is cleared.
 */
#include "media/zentrix/ZentrixMirrorTrackWriter.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/data/ByteBuffer.h"
#include "core/data/ByteStream.h"

namespace ox {

namespace {

constexpr int32_t kRingBytes = 1024;
constexpr int32_t kRecordHeader = 8;
// 2,000,000 ms is a little over 33 minutes.
constexpr int64_t kSegmentLimitMs = 2000000;
constexpr int32_t kMppPicturesPerGop = 25;

// Type word of a picture entry.
constexpr uint32_t kTypeGopStart = 1;
constexpr uint32_t kTypePicture = 2;
constexpr uint32_t kTypeShort = 8;
constexpr uint32_t kTypeAfterFlush = 16;

// Only the first four bytes count: 00 00 01 20 is a start, 00 00 01 B6 is not, and a start code
// further into the packet is not seen. The length test comes first, so an empty packet is never
// read.
bool isGopStart(const uint8_t* p, int32_t length)
{
    if (length < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1)
        return false;
    return p[3] <= 0x2F || p[3] == 0xB0 || p[3] == 0xB3;
}

// A steady clock keeps segment lengths, and the filler counts derived from them, unaffected by
// changes to the system time.
int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CZentrixMirrorTrackWriter::CZentrixMirrorTrackWriter() = default;

// FinishRecording returns early when nothing is being recorded or a step fails, so the track and
// the file are closed here as well.
CZentrixMirrorTrackWriter::~CZentrixMirrorTrackWriter()
{
    Release();
    FinishRecording();
    CMpegTrackAccess::Close();
    if (m_file)
        m_file->Close();
}

int64_t CZentrixMirrorTrackWriter::now() const
{
    return m_clock ? m_clock() : monotonicMs();
}

bool CZentrixMirrorTrackWriter::pushData(int32_t kind, const void* data, int32_t length, int64_t receiveMs)
{
    DataQueueRecord record;
    record.byteCount = length;
    record.values[0] = kind;
    // The record carries 32-bit values, so the time travels as low and high halves: 0x100000002
    // becomes 2 and 1. ProcessQueued joins them again.
    record.values[1] = static_cast<int32_t>(static_cast<uint64_t>(receiveMs) & 0xFFFFFFFFu);
    record.values[2] = static_cast<int32_t>(static_cast<uint64_t>(receiveMs) >> 32);
    return Push(data, record);
}

void CZentrixMirrorTrackWriter::resetSegment()
{
    m_gopStarts = 0;
    m_videoCount = 0;
    m_audio[0] = m_audio[1] = 0;
    m_segmentStart = -1;
    // -1 marks a segment that has not begun; the first GOP start sets the time.
    m_lastGopStart = -1;
    m_afterForcedFlush = false;
    m_keep = false;
}

bool CZentrixMirrorTrackWriter::StartRecording(const char* name, const void* options, int32_t optionBytes)
{
    m_mpr4 = options && optionBytes > 0 && (static_cast<const uint8_t*>(options)[0] & 1) != 0;
    SetError(kMirrorOk);
    if (GetState() != 0) {
        SetError(kMirrorBusy);
        return false;
    }
    if (!name || !*name) {
        SetError(kMirrorCannotOpen);
        return false;
    }
    if (!CDataQueue::Create(kRingBytes)) {
        SetError(kMirrorFinishFailed);
        return false;
    }
    if (!m_file)
        m_file = m_fileMaker ? m_fileMaker() : std::make_unique<CWinFile>();
    if (!m_file) {
        SetError(kMirrorFinishFailed);
        return false;
    }
    m_fileName = name;
    if (!m_file->Open(name, CDataSource::eModeCreate)) {
        SetError(kMirrorCannotOpen);
        return false;
    }
    TrackCreateParams params;
    params.blockSizeKb = 1;
    params.pictureCount = 1;
    params.reservedValue = 0xFFFFFF;
    params.formatCode = fourCC("ZENT");
    if (!CMpegTrackAccess::Create(m_file.get(), params)) {
        m_file->Close();
        SetError(kMirrorWriteFailed);
        return false;
    }
    // State 1 covers only the creation. The new track is closed and opened again for reading and
    // writing before recording begins.
    SetState(1);
    CMpegTrackAccess::Close();
    m_file->Close();
    SetState(0);
    if (!m_file->Open(name, CDataSource::eModeReadWrite) || !Open(m_file.get(), 0)) {
        m_file->Close();
        SetError(kMirrorCannotOpen);
        return false;
    }
    if (!Preallocate()) {
        SetError(kMirrorPrepareFailed);
        return false;
    }
    resetSegment();
    gopEntries().clear();
    gopBuffer().clear();
    SetState(2);
    return true;
}

// Each record is 00 00 01, the code, and the payload length in four bytes, high byte first: 300 is
// stored as 00 00 01 2C.
void CZentrixMirrorTrackWriter::appendRecord(uint8_t code, const uint8_t* payload, int32_t length)
{
    const uint8_t header[kRecordHeader] = {0, 0, 1, code, static_cast<uint8_t>(uint32_t(length) >> 24),
                                           static_cast<uint8_t>(uint32_t(length) >> 16),
                                           static_cast<uint8_t>(uint32_t(length) >> 8),
                                           static_cast<uint8_t>(length)};
    gopBuffer().append(header, kRecordHeader, payload, length);
    // A picture's entry already counts its own record, so only sound records are added to the
    // latest entry. A 1000-byte picture followed by one filler gives 1008 + 8 = 1016.
    if (code != 0xD0 && !gopEntries().empty())
        gopEntries().back().length += static_cast<uint32_t>(kRecordHeader + length);
}

void CZentrixMirrorTrackWriter::writeFillers(int channel, int32_t count)
{
    // A filler is a bare header with length 0, standing in for one missing sound block.
    for (int32_t i = 0; i < count; ++i)
        appendRecord(static_cast<uint8_t>(0xD0 + channel), nullptr, 0);
}

int32_t CZentrixMirrorTrackWriter::flush()
{
    // Sound is reckoned at 50 blocks a second. A segment of 1000 ms gives 1010 * 0.05 = 50.5, cut
    // to 50.
    const int64_t expected =
        static_cast<int64_t>(std::trunc(double(m_lastGopStart - m_segmentStart + 10) * 50 * 0.001));
    for (int c = 1; c <= 2; ++c) {
        // With sound on, a shortfall of up to a tenth is accepted: of 50 expected, 45 blocks get
        // no fillers, while 44 get 6. With sound off, the count is filled up completely.
        const int32_t count = m_audio[c - 1];
        if ((!m_sound || int64_t(count) * 10 < expected * 9) && expected > count)
            writeFillers(c, static_cast<int32_t>(expected - count));
    }
    m_segmentStart = m_lastGopStart;
    m_audio[0] = m_audio[1] = 0;
    // m_keep is still false until a GOP has been written, so the description is set up for the
    // first one and then left alone. FinishRecording also uses the flag to decide whether the file
    // stays.
    if (!m_keep) {
        lastGopDescription() = GopDescription{};
        lastGopDescription().cameraName = CRefString("Zentrix");
        lastGopDescription().deviceName = CRefString("Zentrix");
        lastGopDescription().fourCC = m_mpr4 ? fourCC("MPR4") : fourCC("MPP4");
    }
    int32_t result = kMirrorOk;
    if (!gopEntries().empty()) {
        result = WriteGop(nullptr, nullptr);
        if (result == 0) {
            m_keep = true;
            m_written.push_back(gopEntries().size());
        }
    }
    // The GOP start that triggered the flush is still queued and will be counted again. MPR4 goes
    // from 2 to 0 and back to 1; MPP4 goes from 3 to 1 and then to 2, so its next start completes
    // a segment.
    m_gopStarts = m_mpr4 ? m_gopStarts - 2 : 1;
    if (m_gopStarts < 0)
        m_gopStarts = 0;
    m_videoCount = 0;
    // The buffer and its entries are emptied together, even after a failed write, because the
    // entries hold positions in the buffer.
    gopBuffer().clear();
    gopEntries().clear();
    if (result != 0)
        SetError(kMirrorWriteFailed);
    return result;
}

// The pass that hits a write failure returns false; later passes see the stored error and return
// true without touching the queue.
bool CZentrixMirrorTrackWriter::ProcessQueued()
{
    for (;;) {
        if (GetError() != kMirrorOk)
            return true;
        if (!m_ring)
            return true;
        LockQueue();
        if (m_records.empty()) {
            UnlockQueue();
            break;
        }
        const DataQueueRecord entry = m_records.front();
        const int32_t length = entry.byteCount;
        const int32_t kind = entry.values[0];
        // Both halves pass through uint32_t so that a low half with its top bit set is not
        // sign-extended into the high half.
        const int64_t receiveMs = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(entry.values[2])) << 32) |
                                                       static_cast<uint32_t>(entry.values[1]));
        m_frame.resize(static_cast<size_t>(length > 0 ? length : 0));
        // The bytes are only peeked at. They and their record are removed together at the end of
        // the loop body, so a flush in between can leave the packet to be looked at again.
        if (length > 0)
            m_ring->peek(m_frame.data(), length);
        if (kind == kMirrorVideo) {
            const int64_t t = now();
            const bool start = isGopStart(m_frame.data(), length);
            if (start) {
                ++m_gopStarts;
                if (m_segmentStart == -1)
                    m_segmentStart = t;
                m_lastGopStart = t;
                if ((m_mpr4 && m_gopStarts >= 2) || m_gopStarts >= 3) {
                    // The segment is complete: the entry stays for the next GOP.
                    UnlockQueue();
                    if (flush() != 0)
                        return false;
                    continue;
                }
            }
            uint32_t type = length < 4 ? kTypeShort : start ? kTypeGopStart : kTypePicture;
            if (m_gopStarts == 0) {
                // No GOP start yet: dropped.
            } else if (!m_mpr4 && m_videoCount > 0 &&
                       (m_videoCount >= kMppPicturesPerGop || t - m_segmentStart > kSegmentLimitMs)) {
                // MPP4 segments are also cut without a GOP start, at the 26th picture or past the
                // time limit. The flush zeroes m_videoCount, so the same packet cannot land here
                // twice.
                m_lastGopStart = t;
                m_afterForcedFlush = true;
                UnlockQueue();
                if (flush() != 0)
                    return false;
                continue;
            } else {
                // The first picture after such a cut that is not a GOP start gets its own type,
                // even if it is a short one.
                if (m_afterForcedFlush && type != kTypeGopStart) {
                    type = kTypeAfterFlush;
                    m_afterForcedFlush = false;
                }
                GopFrameEntry e;
                e.kind = type;
                e.index = static_cast<uint32_t>(gopEntries().size());
                e.length = static_cast<uint32_t>(kRecordHeader + length);
                // The entry keeps the time of receipt, while segment timing uses now().
                e.timeMs = receiveMs;
                // Taken before appendRecord runs, so it points at the picture's own header.
                e.position = gopBuffer().length();
                e.reserved52 = 0;
                e.block[0] = 0xFF;
                e.block[1] = 0xFF;
                e.dataType = m_mpr4 ? fourCC("MPR4") : fourCC("MPP4");
                gopEntries().push_back(e);
                appendRecord(0xD0, m_frame.data(), length);
                if (!m_sound) {
                    // With sound off, fillers are spread among the pictures, staying 5 blocks
                    // behind. At 400 ms, 20 - 5 gives 15 fillers; at the very start the result is
                    // negative and none are written.
                    const int64_t expected =
                        static_cast<int64_t>(std::trunc(double(t - m_segmentStart + 10) * 50 * 0.001)) - 5;
                    for (int c = 1; c <= 2; ++c)
                        if (int64_t(m_audio[c - 1]) * 10 < expected * 9) {
                            writeFillers(c, static_cast<int32_t>(expected - m_audio[c - 1]));
                            m_audio[c - 1] = static_cast<int32_t>(expected);
                        }
                }
                ++m_videoCount;
            }
        } else if (kind == kMirrorAudio1 || kind == kMirrorAudio2) {
            if (m_gopStarts > 0) {
                // Kinds 1 and 2 serve both as channel index and as record code, 0xD1 and 0xD2.
                // Sound before the first GOP start is dropped.
                ++m_audio[kind - 1];
                appendRecord(static_cast<uint8_t>(0xD0 + kind), m_frame.data(), length);
            }
        }
        if (length > 0)
            m_ring->skip(length);
        m_records.erase(m_records.begin());
        UnlockQueue();
    }
    return GetError() == kMirrorOk;
}

bool CZentrixMirrorTrackWriter::FinishRecording()
{
    if (GetState() == 2) {
        // What was pushed before the close goes into the track too (a failed
        // write is kept in the error, as on any pass).
        ProcessQueued();
        if (!gopEntries().empty()) {
            // No further GOP start will end the last segment, so the current time does, and flush
            // works out the missing sound up to now.
            m_lastGopStart = now();
            if (flush() != 0) {
                SetError(kMirrorWriteFailed);
                return false;
            }
        }
        if (!BeginFinish()) {
            SetError(kMirrorFinishFailed);
            return false;
        }
        SetState(3);
    }
    // State 3 is kept when a finishing step fails, so another call carries on from there.
    if (GetState() != 3) {
        SetError(kMirrorWrongState);
        return false;
    }
    while (!IsFinished()) {
        if (!FinishStep()) {
            SetError(kMirrorWriteFailed);
            return false;
        }
    }
    CMpegTrackAccess::Close();
    if (m_file)
        m_file->Close();
    // A recording without a single written GOP leaves no file behind. The error code overload
    // keeps a failed removal from throwing.
    if (!m_keep && !m_fileName.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_fileName, ec);
    }
    SetState(0);
    SetError(kMirrorOk);
    m_keep = false;
    return true;
}

bool CZentrixMirrorTrackWriter::Compact()
{
    // The queue is compacted first and its result kept, so a failure there does not stop the GOP
    // buffer from being compacted.
    const bool queue = CDataQueue::Compact();
    return gopBuffer().compact() && queue;
}

} // namespace ox
