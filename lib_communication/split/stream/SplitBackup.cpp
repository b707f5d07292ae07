#include "lib_communication/split/stream/SplitBackup.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <unistd.h>
#include <optional>

#include "core/services/ApplicationServices.h"
#include "core/data/ByteBuffer.h"
#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "core/text/Cp850.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/split/stream/BackupParts.h"
#include "lib_communication/split/stream/ComElementBase.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "protocol/DeviceInfoEntries.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "protocol/ValueList.h"
#include "platform/kernel/Paths.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/formats/LocalTrackWriter.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/PictureInfo.h"

namespace {

constexpr uint32_t kTagName = ox::fourCC("NAME");
constexpr uint32_t kTagPictures = ox::fourCC("PICS");
constexpr uint32_t kTagBlockSize = ox::fourCC("PSIZ");
constexpr uint32_t kTagRing = ox::fourCC("RING");
constexpr uint32_t kTagType = ox::fourCC("TYPE");
constexpr uint32_t kTagSearchItem = ox::fourCC("SITM");
constexpr uint32_t kTagAppend = ox::fourCC("APPN");
constexpr uint32_t kTypeRecorder = ox::fourCC("WLET");
constexpr uint32_t kTypeMpeg = ox::fourCC("MPEG");
constexpr uint32_t kTypeH264 = ox::fourCC("H264");
constexpr int32_t kRecorderFeatureStreamCopy = 0x400;
constexpr int kStreamPort = 30004;
// From this protocol level a recorder plays tracks as GOP streams.
constexpr int32_t kStreamLevel = 20;
constexpr int64_t kIndexSlack = 128;
constexpr int kWriterOpenPasses = 1000;


bool pushBlock(CLocalTrackWriter& writer, CChunkWriter& block)
{
    return writer.PushCommands(block.GetBuffer().data(), block.GetBuffer().length());
}

// Where a streamed GOP message lies in the track: its earliest picture and
// one past its latest, counted from the track's first, and the time of the
// earliest. False when the bytes are no GOP message.
bool streamGopSpan(const std::vector<uint8_t>& message, int64_t& first, int64_t& end, int64_t& firstTime,
                   int64_t& trackEnd)
{
    GopDescription description;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    if (message.size() > INT32_MAX ||
        CGopMessage::Parse(message.data(), static_cast<int32_t>(message.size()), description, data, entries) !=
            eGopMessageOk ||
        entries.empty())
        return false;
    int64_t low = entries.front().frameNumber, high = low;
    firstTime = entries.front().timeMs;
    for (const GopFrameEntry& e : entries) {
        if (e.frameNumber < low)
            firstTime = e.timeMs;
        low = std::min(low, e.frameNumber);
        high = std::max(high, e.frameNumber);
    }
    if (low < description.firstFrame || high == INT64_MAX)
        return false;
    first = low - description.firstFrame;
    end = high + 1 - description.firstFrame;
    trackEnd = description.lastFrame >= description.firstFrame ? description.lastFrame + 1 - description.firstFrame
                                                                : -1;
    return true;
}

// The place in the message of the flags byte (closed_gop 0x40,
// broken_link 0x20) of the GOP header that comes before the first picture
// of its "DATA"; 0 when there is none.
size_t firstGopHeaderFlags(const std::vector<uint8_t>& message)
{
    ox::ByteReader chunks(message);
    while (chunks.remaining() >= 8) {
        const uint32_t tag = chunks.u32();
        const size_t length = chunks.u32();
        const size_t begin = chunks.position();
        if (!chunks.skip(length))
            return false;
        if (tag != ox::fourCC("DATA"))
            continue;
        // The GOP header comes before the first picture: time code (25
        // bits), closed_gop, broken_link.
        for (size_t i = begin; i + 8 <= begin + length; ++i) {
            if (message[i] != 0 || message[i + 1] != 0 || message[i + 2] != 1)
                continue;
            const uint8_t code = message[i + 3];
            if (code == 0x00)
                return false;
            if (code != 0xB8)
                continue;
            return i + 7;
        }
        return 0;
    }
    return 0;
}

// An open MPEG-1/2 GOP at the start of a file: its leading B pictures refer
// to the GOP before it, which the file does not hold. Sets broken_link in
// the first GOP header of the message's "DATA" when closed_gop is clear, so
// a decoder drops those pictures. True when the header was marked.
bool markOpenGopBroken(std::vector<uint8_t>& message)
{
    const size_t at = firstGopHeaderFlags(message);
    if (at == 0 || (message[at] & 0x40))
        return false;
    message[at] |= 0x20;
    return true;
}

// The first picture a range needs from a streamed MPEG GOP (the earliest
// from `startTime` on when it is not 0, else from picture `startIndex` of
// the track on) is one of the GOP's leading B pictures, shown before its
// key picture: the GOP is open, and those pictures refer to the last
// anchor of the GOP before it.
bool rangeStartsInLeadingPictures(const std::vector<uint8_t>& message, int64_t startIndex, int64_t startTime)
{
    const size_t flags = firstGopHeaderFlags(message);
    if (flags == 0 || (message[flags] & 0x60) != 0 || message.size() > INT32_MAX)
        return false;
    GopDescription description;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    if (CGopMessage::Parse(message.data(), static_cast<int32_t>(message.size()), description, data, entries) !=
        eGopMessageOk)
        return false;
    const auto key = std::find_if(entries.begin(), entries.end(),
                                  [](const GopFrameEntry& e) { return e.kind == GopFrameEntry::kKey; });
    if (key == entries.end())
        return false;
    for (const GopFrameEntry& e : entries) {
        const bool inRange = startTime != 0 ? e.timeMs >= startTime : e.frameNumber - description.firstFrame >= startIndex;
        if (inRange && e.kind == GopFrameEntry::kOther && e.frameNumber < key->frameNumber)
            return true;
    }
    return false;
}

// The recorder plays the track as a stream of GOPs.
bool streamsGops(const CSplitBackup::Link& link)
{
    return link.recorderHandler && link.protocolLevel >= kStreamLevel;
}

} // namespace

CSplitBackup::CSplitBackup() : m_writer(std::make_unique<CLocalTrackWriter>()) {}

CSplitBackup::~CSplitBackup()
{
    if (m_searchLog)
        std::fclose(m_searchLog);
}

void CSplitBackup::splitPath(const std::string& path, std::string& base, std::string& extension)
{
    for (size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '/' || c == '\\' || c == ':')
            break;
        if (c == '.') {
            base = path.substr(0, i);
            extension = path.substr(i);
            return;
        }
    }
    base = path;
    extension.clear();
}

void CSplitBackup::setPause(const Link& link, bool paused)
{
    m_sendPaused = paused;
    if (link.setSendPaused)
        link.setSendPaused(paused);
}

void CSplitBackup::queue(const Link& link, int32_t code, int64_t value, int32_t cameras)
{
    if (!link.handler)
        return;
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.words[CCommandSnapshot::kFlag] = kCopyFlag;
    s.words[CCommandSnapshot::kCameras] = cameras;
    s.setValue(value);
    link.handler->queueCommand(s);
}

void CSplitBackup::postProgress(const Link& link, int32_t id)
{
    if (!link.answers)
        return;
    uint8_t record[kProgressRecordBytes] = {};
    ox::ByteWriter w(record, sizeof record);
    w.i32(static_cast<int32_t>(m_startIndex));
    w.i32(static_cast<int32_t>(m_endIndex));
    w.i32(static_cast<int32_t>(m_startIndex + m_copied));
    w.i32(static_cast<int32_t>(m_copied));
    w.i32(static_cast<int32_t>(std::min<int64_t>(m_partSize, INT32_MAX)));
    w.i32(m_partNumber);
    w.i64(m_startedAt);
    w.i64(m_copiedBytes);
    w.u8(m_partSize > 0 ? 1 : 0);
    link.answers->add(moxial::eValueBackup, id, sizeof record, record);
}

bool CSplitBackup::startBackup(const Link& link, const Request& request)
{
    if (request.flags & kFlagTrack)
        Trace("Backup Start WLT\n");
    if (request.flags & kFlagJpeg)
        Trace("Backup Start JPG\n");
    if (request.flags & kFlagBmp)
        Trace("Backup Start BMP\n");
    m_lastWriterError = 0;
    setPause(link, false);
    if (m_writer->HasWork() || !link.handler)
        return false;
    if (link.localMp4 && !(request.flags & (kFlagJpeg | kFlagBmp))) {
        Trace("Backup: the GOPs of an MP4 file cannot be written as a track\n");
        return false;
    }
    m_path = request.path;
    splitPath(request.path, m_baseName, m_extension);
    m_flags = request.flags;
    m_startIndex = request.startIndex;
    m_endIndex = request.endIndex != 0 ? request.endIndex : link.handler->trackLength();
    m_startTime = request.startTime;
    m_endTime = request.endTime;
    m_partSize = request.partSize;
    m_partNumber = 0;
    m_partBytes = 0;
    m_partStarts = false;
    m_copied = 0;
    m_copiedBytes = 0;
    m_overRange = 0;
    m_lastIndex = -1;
    m_nextGop = -1;
    m_trackEnd = -1;
    m_endedByRecorder = false;
    m_short = false;
    m_ownGopSeen = false;
    m_shifted = false;
    m_toEnd = false;
    m_paused = false;
    m_pending.clear();
    m_nextPartGop.clear();
    m_exportNames.clear();
    m_exportTally = std::make_shared<PictureExportTally>();
    if (!(request.flags & kFlagNoCommanding)) {
        m_streamCopy = streamsGops(link) && link.connected;
    } else {
        m_streamCopy = link.recorderHandler && link.connected && (link.features & kRecorderFeatureStreamCopy) &&
                       link.mode != 4 && link.port != kStreamPort;
    }
    if (link.h264Streams || link.localHdr)
        m_streamCopy = false;
    m_trackType = kTypeRecorder;
    if (streamsGops(link) || link.localMpeg)
        m_trackType = kTypeMpeg;
    if ((link.recorderHandler && link.h264Streams) || link.localHdr)
        m_trackType = kTypeH264;
    m_running = true;
    m_startedAt = now();
    m_lastProgressAt = m_startedAt;
    m_lastRateAt = m_startedAt;
    m_startBytes = link.byteCount ? link.byteCount() : 0;

    if (link.answers)
        link.answers->add(moxial::eValueBackup, moxial::eBackupStarted, 0, nullptr);
    postProgress(link, moxial::eBackupProgress);

    limitHandler(link);
    queue(link, moxial::eCmdFilterRecord, -1);
    const bool byTime = (m_flags & kFlagTimes) && m_startTime != 0 &&
                        (!link.recorderHandler || streamsGops(link));
    // A local player starts at its first picture, which the range moved; a
    // recorder that streams GOPs starts at the GOP holding the range's first.
    // A range that starts inside the track may start with pictures that
    // need the GOP before the one holding its first picture: that GOP is
    // looked at before the stream runs on.
    m_leadChecked = !(m_trackType == kTypeMpeg && !exportsPictures() &&
                      (byTime || (streamsGops(link) && !m_streamCopy && m_startIndex > 0)));
    m_streamDeferred = false;
    if (byTime)
        queue(link, moxial::eCmdGoToTime, m_startTime, request.cameras);
    else if (streamsGops(link) && !m_streamCopy && m_startIndex > 0)
        queue(link, moxial::eCmdGoToPosition, m_startIndex, request.cameras);
    else
        queue(link, moxial::eCmdTrackBegin, 0, request.cameras);
    if (m_streamCopy && m_leadChecked)
        queue(link, moxial::eCmdPlayStream, 0);
    else
        m_streamDeferred = m_streamCopy;

    if (m_logSearchItems) {
        if (!m_searchLog) {
            char name[64];
            std::snprintf(name, sizeof name, "SearchItemLog_%d.txt", m_split);
            m_searchLog = std::fopen((oxp::dataFolder() + "/" + name).c_str(), "wb");
        }
        if (m_searchLog)
            std::fprintf(m_searchLog, "\nFile: %s\n", m_path.c_str());
    }
    return true;
}

void CSplitBackup::limitHandler(const Link& link)
{
    // A bound of 0 leaves the handler's own bound.
    if (m_flags & kFlagTimes) {
        const CActiveFilter& f = link.handler->filter();
        const int64_t from = m_startTime != 0 ? m_startTime : (f.hasLimitFrom() ? f.limitFrom() : 0);
        const int64_t to = m_endTime != 0 ? m_endTime : (f.hasLimitTo() ? f.limitTo() : 0);
        link.handler->setTimeWindow(from, to);
    } else if (link.player && (m_startIndex != 0 || m_endIndex != 0)) {
        link.player->setRange(m_startIndex != 0 ? m_startIndex : -1, m_endIndex != 0 ? m_endIndex : -1);
    }
}

bool CSplitBackup::endedShort(const Link& link) const
{
    if (!m_endedByRecorder || !streamsGops(link))
        return false;
    if (m_copied == 0)
        return true;
    if (m_trackEnd <= 0)
        return false;
    // A time range ends inside the track with the first GOP past it; only
    // the track's end stops it by the recorder's answer.
    int64_t last = m_trackEnd - 1;
    if (!(m_flags & kFlagTimes))
        last = std::min(last, m_endIndex);
    return m_nextGop <= last;
}

void CSplitBackup::clearLimits(const Link& link)
{
    if (link.handler)
        link.handler->setTimeWindow(0, 0);
    if (link.player)
        link.player->clearRange();
}

std::string CSplitBackup::exportName(int64_t timeMs)
{
    const std::string stamp = CTimeStamp(timeMs).formatFileName().c_str();
    const std::string ext = (m_flags & kFlagJpeg) ? ".jpg" : ".bmp";
    std::string name = m_baseName + stamp;
    // Two pictures of one millisecond (a field pair) would share a name.
    for (int n = 2; m_exportNames.count(name); ++n)
        name = m_baseName + stamp + "_" + std::to_string(n);
    m_exportNames.insert(name);
    return name + ext;
}

void CSplitBackup::requestNext(const Link& link, bool afterEndMarker)
{
    if (m_streamCopy) {
        if (afterEndMarker)
            queue(link, moxial::eCmdPlayStream, 0);
    } else if (link.localMpeg || link.localHdr) {
        queue(link, moxial::eCmdGoToPosition, link.handler ? link.handler->trackPosition() + 1 : 0);
    } else if (streamsGops(link) && m_nextGop >= 0) {
        // A picture step would land inside the GOP just received, where the
        // handler only seeks: ask for the GOP after it. Past the track's end
        // the recorder answers that the last picture is reached.
        queue(link, moxial::eCmdGoToPosition, m_nextGop);
    } else {
        queue(link, moxial::eCmdPictureForward, 0);
    }
}

bool CSplitBackup::handlePicture(const Link& link, const Pending& picture)
{
    if (picture.bytes.empty()) {
        m_leadChecked = true;
        if (m_streamDeferred) {
            m_streamDeferred = false;
            queue(link, moxial::eCmdPlayStream, 0);
        }
        requestNext(link, true);
        return true;
    }
    // Index bookkeeping. A streamed GOP names its own place: the handler's
    // position is that of the last GOP it received, and several may arrive
    // in one pass.
    int64_t gopIndex = -1, gopEnd = -1, gopTime = 0, trackEnd = -1;
    if (!(m_streamCopy || streamsGops(link)) || !streamGopSpan(picture.bytes, gopIndex, gopEnd, gopTime, trackEnd))
        gopIndex = gopEnd = -1;
    else if (trackEnd > 0)
        m_trackEnd = trackEnd;
    if (!m_leadChecked) {
        m_leadChecked = true;
        const bool lead = gopIndex > 0 && rangeStartsInLeadingPictures(picture.bytes, m_startIndex,
                                                                       (m_flags & kFlagTimes) ? m_startTime : 0);
        if (lead) {
            // The GOP before it comes first; this one follows it again.
            Trace("Backup: the range starts with pictures that refer to the GOP before picture %lld: copying from "
                  "that GOP\n",
                  static_cast<long long>(gopIndex));
            queue(link, moxial::eCmdGoToPosition, gopIndex - 1);
        }
        if (m_streamDeferred) {
            m_streamDeferred = false;
            queue(link, moxial::eCmdPlayStream, 0);
        }
        if (lead)
            return true;
    }
    const int64_t index = gopIndex >= 0 ? gopIndex : link.handler ? link.handler->trackPosition() : m_lastIndex + 1;
    if (m_lastIndex >= 0 && index + kIndexSlack < m_lastIndex && !m_shifted) {
        const int64_t shift = m_lastIndex - index;
        m_startIndex -= shift;
        m_endIndex -= shift;
        m_shifted = true;
    }
    // A stream that starts again at the GOP written last repeats it.
    const bool repeated = m_lastIndex >= 0 && index == m_lastIndex && (!m_streamCopy || gopIndex >= 0);
    const int64_t grown = (m_streamCopy || gopIndex >= 0 || link.localMpeg || link.localHdr) && m_lastIndex >= 0
                              ? std::max<int64_t>(index - m_lastIndex, 1)
                              : 1;
    m_lastIndex = index;
    if (gopEnd >= 0)
        m_nextGop = gopEnd;
    if (repeated) {
        // The handler delivered the picture or GOP it stands on again (the
        // end of the track, a stream's restart): nothing new to copy. A
        // recorder that answers the request for the next GOP with the same
        // one again does not get on: that ends the backup like pictures
        // beyond the range.
        if (gopIndex >= 0 && !m_streamCopy)
            ++m_overRange;
        requestNext(link, false);
        return true;
    }
    if (index > m_endIndex && !link.recorderHandler)
        m_toEnd = true;

    CPictureInfo info;
    const bool parsed = picture.bytes.size() >= CPictureInfo::kHeaderSize &&
                        info.parse(picture.bytes.data(), picture.bytes.size()) > 0;
    bool overRange = false;
    if (m_endTime != 0 && (m_flags & kFlagTimes)) {
        // A GOP message, asked for or streamed, carries no picture header:
        // its first picture's time counts.
        if (gopIndex >= 0)
            overRange = gopTime > m_endTime && m_copied > 0;
        else
            overRange = parsed && info.timeMs > m_endTime && m_copied > 0;
    } else if (gopIndex >= 0 && !m_streamCopy) {
        // A GOP belongs to the range while it begins inside it.
        overRange = gopIndex > m_endIndex && m_copied > 0;
    } else {
        overRange = m_copied >= m_endIndex - m_startIndex + 1;
    }
    if (overRange) {
        ++m_overRange;
        // A GOP past the range ends the copy at once: a further request
        // would be answered after the stop, into the next backup.
        if (gopIndex >= 0 && !m_streamCopy)
            m_toEnd = true;
        else
            requestNext(link, false);
        return true;
    }
    m_copied += grown;

    if (exportsPictures()) {
        PictureExportRequest request;
        request.file = exportName(parsed ? info.timeMs : 0);
        request.frame = picture.bytes;
        request.systemName = link.systemName;
        request.trackName = link.trackName;
        request.jpeg = (m_flags & kFlagJpeg) != 0;
        request.tally = m_exportTally;
        ++m_exportTally->asked;
        ApplicationServices().ExportPicture(std::move(request));
        m_copiedBytes += static_cast<int64_t>(picture.bytes.size());
    } else {
        appendToPart(link, picture.bytes);
    }
    if (m_searchLog && parsed) {
        const char* text = reinterpret_cast<const char*>(info.textBlock.data());
        const size_t length = strnlen(text, CPictureInfo::kTextBlockBytes);
        if (length > 0)
            std::fprintf(m_searchLog, "%" PRId64 " %.*s\n", info.timeMs, static_cast<int>(length), text);
    }
    requestNext(link, false);
    return true;
}

bool CSplitBackup::gopParts() const
{
    return m_partSize > 0 && (m_trackType == kTypeMpeg || m_trackType == kTypeH264);
}

void CSplitBackup::appendToPart(const Link& link, const std::vector<uint8_t>& bytes)
{
    if (!ensurePart(link))
        m_lastWriterError = m_writer->GetLastError();
    const int64_t adds = gopParts() ? ox::GopBytesInTrack(bytes) : 0;
    const std::vector<uint8_t>* append = &bytes;
    std::vector<uint8_t> gop, lead;
    if (!m_partStarts && gopParts() && m_partHolds + adds > m_partSize) {
        // The GOP would pass the part size: the next part starts with it.
        // An open GOP's leading B pictures need the GOP before it: they end
        // this part after the GOP's key picture, and the next part starts
        // with that key picture.
        if (m_trackType == kTypeMpeg && ox::CutOpenGop(bytes, lead, gop))
            Trace("Backup: part %d ends with the key and leading pictures of the next part's first GOP\n",
                  m_partNumber);
        else
            gop = bytes;
        if (!lead.empty()) {
            CChunkWriter block;
            block.Begin(CLocalTrackWriter::kAppendGrow);
            block.AddChunk(kTagAppend, static_cast<uint32_t>(lead.size()), lead.data());
            if (!pushBlock(*m_writer, block))
                m_lastWriterError = m_writer->GetLastError();
        }
        CChunkWriter finish;
        finish.Begin(CLocalTrackWriter::kFinish);
        if (!pushBlock(*m_writer, finish))
            m_lastWriterError = m_writer->GetLastError();
        m_partBytes += m_partHolds + (lead.empty() ? 0 : ox::GopBytesInTrack(lead));
        ++m_partNumber;
        m_nextPartGop = std::move(gop);
        return;
    }
    if (m_partStarts && m_trackType == kTypeMpeg) {
        gop = bytes;
        if (markOpenGopBroken(gop)) {
            Trace("Backup: the first GOP of part %d refers to the GOP before it: marked broken\n", m_partNumber);
            append = &gop;
        }
    }
    m_partStarts = false;
    m_partHolds += adds;
    CChunkWriter block;
    block.Begin(CLocalTrackWriter::kAppendGrow);
    block.AddChunk(kTagAppend, static_cast<uint32_t>(append->size()), append->data());
    if (!pushBlock(*m_writer, block))
        m_lastWriterError = m_writer->GetLastError();
}

bool CSplitBackup::backupStep(const Link& link)
{
    if (!m_running)
        return true;
    if (m_paused) {
        // The stop is carried out; the backup goes idle once the writer is done.
        const bool ok = writerStep(link);
        // Exported pictures are told once each is written or failed.
        if (!m_writer->HasWork() && (!exportsPictures() || m_exportTally->settled())) {
            m_writer->CloseWriter();
            m_running = false;
            m_paused = false;
            setPause(link, false);
            const int32_t failedPictures = exportsPictures() ? m_exportTally->failed.load() : 0;
            if (link.answers && exportsPictures() && (failedPictures > 0 || m_exportTally->asked.load() == 0)) {
                const int32_t counts[2] = {failedPictures, m_exportTally->asked.load()};
                Trace("Backup: %d of %d pictures could not be written\n", counts[0], counts[1]);
                link.answers->add(moxial::eValueBackup, moxial::eBackupEnded, sizeof counts, counts);
            } else if (link.answers && m_short) {
                Trace("Backup: the recorder ended the stream at %lld, before the range's end\n",
                      static_cast<long long>(m_nextGop));
                link.answers->add(moxial::eValueStatus, moxial::eStatusBackupAborted, 0, nullptr);
                link.answers->add(moxial::eValueBackup, moxial::eBackupEnded, 0, nullptr);
            } else if (link.answers) {
                link.answers->add(moxial::eValueBackup, moxial::eBackupFinished, 0, nullptr);
            }
        }
        return ok;
    }
    // Collect what the handler delivered.
    if (link.answers) {
        for (CValueItem* item = link.answers->first(); item; item = item->next()) {
            const CValue& v = item->value();
            if (v.type == moxial::eValuePicture && v.length > 0 && item->data()) {
                int32_t kind = 0;
                uint32_t handle = 0;
                if (ParseDecoderAttachFrame(item->data(), static_cast<size_t>(v.length), kind, handle))
                    continue;
                // Answers come in the order of the requests: before the first
                // GOP of the backup's own requests, a GOP of another request
                // (a go-to-time the split sent before the backup began) is
                // the split's, not part of the copy.
                if (const std::optional<int32_t> flag = item->requestFlag()) {
                    if (*flag == kCopyFlag)
                        m_ownGopSeen = true;
                    else if (!m_ownGopSeen)
                        continue;
                }
                Pending p;
                p.bytes.assign(item->data(), item->data() + v.length);
                m_pending.push_back(std::move(p));
                item->setId(0);
            } else if (v.type == moxial::eValueStatus && v.id == moxial::eStatusInconsistentPicture) {
                // A picture the recorder could not send whole: an empty entry stands for it
                // and the copy goes on with the next.
                m_pending.push_back(Pending());
            } else if (v.type == moxial::eValueStatus &&
                       (v.id == moxial::eStatusFirstPicture || v.id == moxial::eStatusLastPicture ||
                        v.id == moxial::eStatusPictureOverwritten)) {
                // An end of the track, or a position the recorder no longer holds, ends the
                // backup; the split's status page ignores the answer.
                m_toEnd = true;
                m_endedByRecorder = true;
                item->setId(moxial::eStatusIgnored);
            }
        }
    }
    // While the writer finishes a part the pictures wait for the next one,
    // which the GOP held for it opens.
    if (!m_nextPartGop.empty() && !m_writer->HasWork()) {
        const std::vector<uint8_t> gop = std::move(m_nextPartGop);
        m_nextPartGop.clear();
        appendToPart(link, gop);
    }
    if (!writerBusy() && m_nextPartGop.empty()) {
        std::vector<Pending> pictures;
        pictures.swap(m_pending);
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (!m_nextPartGop.empty()) {
                m_pending.insert(m_pending.begin(), std::make_move_iterator(pictures.begin() + static_cast<std::ptrdiff_t>(i)),
                                 std::make_move_iterator(pictures.end()));
                break;
            }
            handlePicture(link, pictures[i]);
        }
    }
    if (m_overRange > kMaxOverRange)
        m_toEnd = true;
    // Pictures still waiting for the writer are written before the stop.
    if (m_toEnd && !m_paused && m_pending.empty() && m_nextPartGop.empty()) {
        m_short = endedShort(link);
        stopBackup(link);
    }

    const int64_t t = now();
    if (t - m_lastRateAt > kRateIntervalMs && link.answers) {
        const uint64_t bytes = link.byteCount ? link.byteCount() - m_startBytes : 0;
        const int64_t elapsed = std::max<int64_t>(t - m_startedAt, 1);
        const int64_t rate = static_cast<int64_t>(bytes) * 1000 / elapsed;
        link.answers->add(moxial::eValueBackup, moxial::eBackupRate, sizeof rate, &rate);
        m_lastRateAt = t;
    }
    if (!writerStep(link)) {
        m_lastWriterError = m_writer->GetLastError();
        // The copy's requests still queued would bring pictures over the abort message.
        if (m_lastWriterError != 0 && link.handler)
            link.handler->clearCommands();
        const bool wasPaused = m_paused;
        stopBackup(link);
        m_writer->CloseWriter();
        m_running = false;
        m_paused = false;
        if (wasPaused || m_lastWriterError != 0) {
            if (m_lastWriterError != 0) {
                // Writing failed (a full disk, a folder that refuses the
                // file): the part cut short goes, and the backup tells it
                // was aborted.
                Trace("Backup: writing %s failed (%d, %s); the part is removed\n", m_partPath.c_str(),
                      m_lastWriterError, std::strerror(errno));
                removePart();
                if (link.answers)
                    link.answers->add(moxial::eValueStatus, moxial::eStatusBackupAborted, sizeof m_lastWriterError,
                                      &m_lastWriterError);
            }
            if (link.answers)
                link.answers->add(moxial::eValueBackup, moxial::eBackupEnded, 0, nullptr);
            return false;
        }
    }
    if (!exportsPictures() && m_streamCopy && link.handler)
        m_copiedBytes = m_copied * link.handler->averagePictureSize();
    else if (!exportsPictures())
        m_copiedBytes = m_partBytes + m_writer->GetWrittenSize();
    if (t - m_lastProgressAt >= kProgressIntervalMs) {
        postProgress(link, moxial::eBackupProgress);
        m_lastProgressAt = t;
    }
    return true;
}

bool CSplitBackup::openPart(const Link& link)
{
    char name[600];
    if (m_partSize > 0)
        std::snprintf(name, sizeof name, "%s_%04d%s", m_baseName.c_str(), m_partNumber, m_extension.c_str());
    else
        std::snprintf(name, sizeof name, "%s%s", m_baseName.c_str(), m_extension.c_str());
    m_partPath = name;
    const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name) + 1);
    const uint32_t one = 1;
    const uint8_t ring = 0;
    CChunkWriter create;
    create.Begin(CLocalTrackWriter::kCreate);
    create.AddChunk(kTagName, nameLength, name);
    create.AddChunk(kTagPictures, 4, &one);
    create.AddChunk(kTagBlockSize, 4, &one);
    create.AddChunk(kTagRing, 1, &ring);
    create.AddChunk(kTagType, 4, &m_trackType);
    if (link.searchItems) {
        // Identifier, offset, width and kind of each search item, then its
        // name in CP850.
        for (const CSearchItem& item : *link.searchItems) {
            std::vector<uint8_t> record;
            ox::ByteWriter w(record);
            w.i32(item.GetIdentifier());
            w.i32(item.GetOffset());
            w.i32(item.GetWidth());
            w.i32(item.GetKind());
            const std::string text = ox::utf8ToCp850(item.GetText());
            w.bytes(text.data(), text.size());
            w.u8(0);
            create.AddChunk(kTagSearchItem, static_cast<uint32_t>(record.size()), record.data());
        }
    }
    CChunkWriter start;
    start.Begin(CLocalTrackWriter::kOpen);
    start.AddChunk(kTagName, nameLength, name);
    if (!pushBlock(*m_writer, create) || !pushBlock(*m_writer, start))
        return false;
    for (int pass = 0; pass < kWriterOpenPasses && !m_writer->IsOpen(); ++pass)
        if (!m_writer->Process())
            return false;
    m_partStarts = m_writer->IsOpen();
    m_partHolds = ox::kTrackPartOverheadBytes;
    return m_partStarts;
}

void CSplitBackup::removePart()
{
    if (m_partPath.empty())
        return;
    for (const char* suffix : {"", CMpegTrackAccess::kIndexSuffix, CMpegTrackAccess::kExtensionSuffix,
                               CHdrTrackAccess::kSideSuffix})
        ::unlink((m_partPath + suffix).c_str());
    m_partPath.clear();
}

bool CSplitBackup::writerBusy() const
{
    return m_writer->HasWork() && !m_writer->IsOpen();
}

bool CSplitBackup::ensurePart(const Link& link)
{
    if (!m_running || m_paused || m_writer->IsOpen())
        return true;
    if (m_partSize > 0 && m_partNumber == 0)
        m_partNumber = 1;
    return openPart(link);
}

bool CSplitBackup::writerStep(const Link& link)
{
    if (exportsPictures())
        return true;
    while (m_writer->HasQueuedData() && m_writer->IsOpen())
        if (!m_writer->Process())
            return false;
    // A part being finished or prepared takes one slice per pass.
    if (writerBusy() && !m_writer->Process())
        return false;
    if (m_running && !m_paused && m_writer->IsOpen() && m_partSize > 0 && !gopParts() &&
        m_writer->GetWrittenSize() > m_partSize) {
        m_partBytes += m_writer->GetWrittenSize();
        CChunkWriter finish;
        finish.Begin(CLocalTrackWriter::kFinish);
        if (!pushBlock(*m_writer, finish) || !m_writer->Process())
            return false;
        // The next part opens with the next picture once this one is finished.
        ++m_partNumber;
    }
    // A part finished whole is no longer the one a failure removes.
    if (!m_writer->HasWork())
        m_partPath.clear();
    // The writer is behind while it is still busy after its slice, or while
    // pictures wait for it.
    const int64_t t = now();
    if (writerBusy() || !m_pending.empty() || !m_nextPartGop.empty()) {
        if (!m_sendPaused)
            setPause(link, true);
        m_writerIdleSince = t;
    } else if (m_sendPaused && t - m_writerIdleSince >= kPauseHoldMs) {
        setPause(link, false);
    }
    return true;
}

bool CSplitBackup::stopBackup(const Link& link)
{
    if (m_paused)
        return true;
    setPause(link, false);
    if (m_writer->HasWork() && !exportsPictures()) {
        CChunkWriter finish;
        finish.Begin(CLocalTrackWriter::kFinish);
        pushBlock(*m_writer, finish);
    } else {
        m_writer->CloseWriter();
    }
    if (m_running)
        postProgress(link, moxial::eBackupFinalRecord);
    m_paused = true;
    if (m_streamCopy) {
        queue(link, moxial::eCmdTimeRange, 0);
        m_streamCopy = false;
    }
    clearLimits(link);
    queue(link, moxial::eCmdFilterRecord, -1);
    if (streamsGops(link) && m_shifted)
        queue(link, moxial::eCmdTrackEnd, 0);
    if (m_searchLog)
        std::fflush(m_searchLog);
    return true;
}

void CSplitBackup::stopBackupIfRunning(const Link& link)
{
    if (m_running) {
        stopBackup(link);
        m_writer->CloseWriter();
        m_running = false;
        m_paused = false;
    }
    setPause(link, false);
}
