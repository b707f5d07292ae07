/*
 * Writes one MP4, QuickTime or 3GP file in a single pass: Open lays down the file head and a
 * provisional mdat atom, AddTrack declares tracks, WriteSample appends sample bytes and keeps
 * their offset, size, time and CRC in memory, and Close builds the moov atom from those records.
 * The calls need that order, because Open clears the track list and samples are refused while no
 * file is open. m_position is the next write position and the source of the sample offsets. Public
 * calls take m_mutex, and helpers such as writeAt, append and buildMovie count on the caller
 * holding it. A failed write sets m_writeFailed, which stays set until the next Open, so Close
 * reports an earlier failure too.
 */
#include "tracks/formats/Mp4Writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "core/data/Buffer.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/data/MediaFormat.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
// Seconds from 1601-01-01 to 1904-01-01.
constexpr int64_t kSeconds1601To1904 = 9561628800LL;

// An atom being built at the end of a byte vector; its size is written when
// the object goes out of scope.
class AtomScope {
public:
    // Writes a size of 0 and the 4-character type; the destructor fills in the size. The start is
    // kept as an index, not a pointer, because the vector may reallocate while the atom grows.
    AtomScope(std::vector<uint8_t>& out, const char* type) : m_out(out), m_start(out.size())
    {
        ox::ByteWriter w(out);
        w.u32BE(0);
        w.bytes(type, 4);
    }
    // Form for atoms whose body begins with a version byte and 24 flag bits; version 1 goes with
    // the 64-bit time fields below.
    AtomScope(std::vector<uint8_t>& out, const char* type, uint8_t version, uint32_t flags)
        : AtomScope(out, type)
    {
        ox::ByteWriter w(out);
        w.u32BE((uint32_t{version} << 24) | (flags & 0xFFFFFF));
    }
    // The size covers all bytes appended since the constructor, header and nested atoms included.
    // A scope must therefore end before bytes that belong behind the atom are written, which is
    // why the builders put child atoms in blocks of their own. Nested scopes end innermost first,
    // so each parent counts finished children.
    ~AtomScope()
    {
        const uint32_t size = static_cast<uint32_t>(m_out.size() - m_start);
        for (int i = 0; i < 4; ++i) m_out[m_start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    AtomScope(const AtomScope&) = delete;
    AtomScope& operator=(const AtomScope&) = delete;
    size_t start() const { return m_start; }

private:
    std::vector<uint8_t>& m_out;
    size_t m_start;
};

// buildSampleEntry indexes its table of entry names with code - 3, so a wider range here needs a
// longer table there.
bool isVideoCode(int32_t code) { return code >= 3 && code <= 7; }
bool isAudioCode(int32_t code) { return code == kMediaMpegAudio || code == kMediaAac; }

// Time stamps at or before which a value fits into a 32-bit field.
bool fits32(uint64_t v) { return v <= 0xFFFFFFFFu; }

void writeMatrix(ox::ByteWriter& w)
{
    // The identity transform. The scale entries are 16.16 fixed point, where 1.0 is 0x00010000,
    // but the last one is 2.30, where 1.0 is 0x40000000.
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) w.u32BE(v);
}

// MPEG-4 descriptor length in the shortest form of 7-bit groups (at most 4).
size_t descriptorLengthBytes(uint32_t length)
{
    // Must agree with writeDescriptorLength, since buildEsds adds up these byte counts before it
    // writes anything. 127 takes one byte, 128 takes two; four groups hold 28 bits.
    size_t groups = 1;
    while (groups < 4 && (length >> (7 * groups)) != 0) ++groups;
    return groups;
}
void writeDescriptorLength(ox::ByteWriter& w, uint32_t length)
{
    // The highest group goes first, and all but the last carry the continuation bit. 200 gives
    // 0x81 0x48: 1 * 128 + 72.
    for (size_t g = descriptorLengthBytes(length); g-- > 0;) {
        uint8_t b = static_cast<uint8_t>((length >> (7 * g)) & 0x7F);
        if (g) b |= 0x80;
        w.u8(b);
    }
}

// AudioSpecificConfig of an AAC-LC stream with the format's rate and channels.
std::vector<uint8_t> aacConfig(const CAudioFormat* audio)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    const int rate = audio && audio->sampleRate > 0 ? static_cast<int>(audio->sampleRate) : 44100;
    int channels = audio && audio->channels > 0 ? audio->channels : 2;
    // Up to six channels the configuration equals the channel count, eight channels are number 7,
    // and other counts get 0, which leaves the layout unspecified here.
    int channelConfig = channels <= 6 ? channels : (channels == 8 ? 7 : 0);
    // Index 15 is the escape value: a rate outside the table follows as a plain 24-bit number,
    // which makes the result five bytes long instead of two.
    int index = 15;
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate) index = i;
    uint64_t bits = 0;
    int count = 0;
    // Appends n bits below those already held. At most 40 bits are gathered, so they fit into 64.
    // For 44100 Hz stereo the fields 00010 0100 0010 000 make 0x12 0x10.
    auto put = [&](uint32_t v, int n) { bits = (bits << n) | v; count += n; };
    put(2, 5); // AAC LC
    put(static_cast<uint32_t>(index), 4);
    if (index == 15) put(static_cast<uint32_t>(rate) & 0xFFFFFF, 24);
    put(static_cast<uint32_t>(channelConfig), 4);
    put(0, 3); // frame length 1024, no core coder, no extension
    while (count % 8) put(0, 1);
    std::vector<uint8_t> out(static_cast<size_t>(count / 8));
    // The first field put in sits in the highest of the count bits, so the bytes are taken from
    // the top down.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(bits >> (count - 8 * (i + 1)));
    return out;
}

// Start code at p (3 or 4 bytes), or 0.
size_t startCodeLength(const uint8_t* p, size_t left)
{
    // left is tested before the bytes, so the scan loops may call this up to the very end of their
    // data.
    if (left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
    if (left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
    return 0;
}

} // namespace

CMp4Writer::CMp4Writer() = default;

CMp4Writer::~CMp4Writer()
{
    // An open file is finished here as well, with its moov atom, but the result is lost; a caller
    // who needs to know of a failure calls Close first.
    Close();
}

bool CMp4Writer::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

int32_t CMp4Writer::GetTrackCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int32_t>(m_tracks.size());
}

// Writes all of the data at a fixed position without using the descriptor's own file offset. A
// short write continues with the rest and an interrupted one is repeated. The first failure is
// traced and later ones only counted as failed, so a full disk does not flood the log.
bool CMp4Writer::writeAt(uint64_t at, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length) {
        ssize_t n = ::pwrite(m_fd, p, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!m_writeFailed) Trace("MP4 writer: write failed at %llu: %s\n", static_cast<unsigned long long>(at), std::strerror(errno));
            m_writeFailed = true;
            return false;
        }
        p += n;
        at += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

// m_position moves on even when the write fails, so the offsets of later samples still match the
// places they are written to.
bool CMp4Writer::append(const void* data, size_t length)
{
    bool ok = writeAt(m_position, data, length);
    m_position += length;
    return ok;
}

int32_t CMp4Writer::Open(const char* fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Open without a Close is refused and leaves the current file alone.
    if (m_fd >= 0 || !fileName || !*fileName) return kRefused;
    // Only the user reads the recorded pictures.
    int fd = ::open(fileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Trace("MP4 writer: cannot create %s: %s\n", fileName, std::strerror(errno));
        return kRefused;
    }
    m_fd = fd;
    // The three text atoms are not reset here or in Close: texts set before Open hold, and they
    // carry over to the next file until they are set again.
    m_position = 0;
    m_writeFailed = false;
    m_tracks.clear();
    m_mpeg4Config.clear();

    // The kind follows from the last extension, in either case of letters. The dot must come after
    // the last slash, so /a.mov/clip has no extension and becomes an MP4.
    const char* dot = std::strrchr(fileName, '.');
    const char* slash = std::strrchr(fileName, '/');
    if (dot && (!slash || dot > slash) && (strcasecmp(dot, ".mov") == 0 || strcasecmp(dot, ".qt") == 0))
        m_kind = Kind::QuickTime;
    else if (dot && (!slash || dot > slash) && strcasecmp(dot, ".3gp") == 0)
        m_kind = Kind::ThreeGpp;
    else
        m_kind = Kind::Mp4;

    std::vector<uint8_t> head;
    ox::ByteWriter w(head);
    // The ftyp atom is 20 bytes: size, type, brand, version and one compatible brand. A QuickTime
    // file gets none, so its media data starts at position 0.
    if (m_kind != Kind::QuickTime) {
        const char* brand = m_kind == Kind::ThreeGpp ? "3gp4" : "isom";
        w.u32BE(20);
        w.bytes("ftyp", 4);
        w.bytes(brand, 4);
        w.u32BE(0);
        w.bytes(m_kind == Kind::ThreeGpp ? "3gp4" : "mp41", 4);
    }
    append(head.data(), head.size());
    m_mediaDataStart = m_position;
    // Close overwrites these 16 bytes with the final header, and both of its forms take exactly
    // 16, so no sample has to move for it. Until then the size 0 tells a reader that mdat runs to
    // the end of the file. A failed write here does not fail Open; m_writeFailed carries it to the
    // next WriteSample.
    const uint8_t placeholder[16] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
    append(placeholder, sizeof placeholder);
    return kOk;
}

// Returns the zero-based index that WriteSample takes. Tracks must be added after Open, which
// empties the list.
int32_t CMp4Writer::AddTrack(const CMediaFormat* format)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!format) return kRefused;
    const int32_t code = format->GetCode();
    Track track;
    if (isVideoCode(code)) {
        // The writer keeps its own copy, so the caller's format need not outlive the call. When
        // the object is not of the class its code suggests, the copy keeps its default values and
        // the builders substitute for values that are not positive.
        auto* video = dynamic_cast<const CVideoFormat*>(format);
        auto copy = std::make_unique<CVideoFormat>(code);
        if (video) {
            copy->width = video->width;
            copy->height = video->height;
            copy->frameRate = video->frameRate;
        }
        track.format = std::move(copy);
    } else if (isAudioCode(code)) {
        auto* audio = dynamic_cast<const CAudioFormat*>(format);
        auto copy = std::make_unique<CAudioFormat>(code);
        if (audio) {
            copy->sampleRate = audio->sampleRate;
            copy->bitsPerSample = audio->bitsPerSample;
            copy->channels = audio->channels;
        }
        track.format = std::move(copy);
    } else {
        return kRefused;
    }
    // Track IDs in the file start at 1, since 0 is not a valid ID; the toff atom uses the
    // zero-based index instead.
    track.trackId = static_cast<int32_t>(m_tracks.size()) + 1;
    m_tracks.push_back(std::move(track));
    return static_cast<int32_t>(m_tracks.size()) - 1;
}

// Takes the lock itself, so it must not be called with m_mutex held. The cut to 65535 bytes keeps
// the size within the 16-bit length field that buildUserData writes.
void CMp4Writer::setText(std::string& target, const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    target = text ? text : "";
    if (target.size() > 0xFFFF) target.resize(0xFFFF);
}

void CMp4Writer::SetNameAtom(const char* text) { setText(m_cameraName, text); }
void CMp4Writer::SetTnamAtom(const char* text) { setText(m_trackName, text); }
void CMp4Writer::SetSnamAtom(const char* text) { setText(m_systemName, text); }

// The MPEG-4 video object layer header, up to the next start code.
void CMp4Writer::captureMpeg4Config(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i + 4 <= length; ++i) {
        // The header's start code is 00 00 01 followed by a byte from 0x20 to 0x2F, hence the mask
        // on the last byte.
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20) continue;
        size_t end = length;
        // The search stops at the three bytes 00 00 01. If the next start code has four bytes, its
        // leading zero is still inside the range, and the loop below trims it together with any
        // zero padding.
        for (size_t j = i + 4; j + 3 <= length; ++j) {
            if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1) {
                end = j;
                break;
            }
        }
        while (end > i + 4 && data[end - 1] == 0) --end;
        m_mpeg4Config.assign(data + i, data + end);
        return;
    }
}

// Rewrites an H.264 sample of start-code-prefixed NAL units (3- or 4-byte
// codes) as 4-byte-length-prefixed units into out, and keeps the first
// sequence and picture parameter sets. A sample that does not begin with a
// start code is taken as length-prefixed already and copied.
void CMp4Writer::convertAvc(Track& track, const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    // The low five bits of a unit's first byte are its type: 7 is a sequence parameter set, 8 a
    // picture parameter set. Profile, compatibility and level are the three bytes after it, so a
    // shorter sequence set is not kept. The units also stay in the sample itself.
    auto keepParameterSet = [&track](const uint8_t* nal, size_t n) {
        if (!n) return;
        const int type = nal[0] & 0x1F;
        if (type == 7 && track.sps.empty() && n >= 4) {
            track.sps.assign(nal, nal + n);
            track.avcProfile = nal[1];
            track.avcCompatibility = nal[2];
            track.avcLevel = nal[3];
        } else if (type == 8 && track.pps.empty()) {
            track.pps.assign(nal, nal + n);
        }
    };
    out.clear();
    if (!startCodeLength(data, length)) {
        out.assign(data, data + length);
        ox::ByteReader r(data, length);
        // Walks the length-prefixed units only to find parameter sets. A length that runs past the
        // end stops the walk; the sample has already been copied unchanged.
        while (r.remaining() >= 4) {
            const uint32_t n = r.u32BE();
            const uint8_t* nal = r.span(n);
            if (!nal) break;
            keepParameterSet(nal, n);
        }
        return;
    }
    out.reserve(length + 16);
    size_t pos = 0;
    while (pos < length) {
        const size_t sc = startCodeLength(data + pos, length - pos);
        if (!sc) { ++pos; continue; }
        const size_t begin = pos + sc;
        // The unit reaches to the next start code or the end of the data, less its trailing zeros,
        // which are padding since a unit cannot end in a zero byte. 00 00 00 01 67 42 00 1E 00 00
        // 01 65 88 becomes 00 00 00 04 67 42 00 1E 00 00 00 02 65 88.
        size_t next = begin;
        while (next < length && !startCodeLength(data + next, length - next)) ++next;
        size_t end = next;
        while (end > begin && data[end - 1] == 0) --end;
        const size_t n = end - begin;
        if (n) {
            keepParameterSet(data + begin, n);
            ox::ByteWriter w(out);
            w.u32BE(static_cast<uint32_t>(n));
            w.bytes(data + begin, n);
        }
        pos = next;
    }
}

// Fixes the duration of sample k from the time stamp of sample k + 1; a pause
// of more than three average intervals is recorded as a time offset there.
void CMp4Writer::fixDuration(Track& track, uint32_t k)
{
    // Sample k + 1 must exist, and k must run upwards without gaps, because totalDurationUs has to
    // be the sum of the durations before k.
    Sample& s = track.samples[k];
    const Sample& next = track.samples[k + 1];
    int64_t d = (next.timeMs - s.timeMs) * 1000;
    if (d < 0) d = 0;
    // The mean of the k durations already fixed, taken before this one is added so that a pause
    // does not raise its own threshold. With times 5000, 5040, 5080 and 6080 ms, k = 2 has an
    // average of 40000 us and a duration of 1000000 us, over the limit of 120000. The entry
    // becomes sample 3 with 6080 - 1080 = 5000 ms.
    const int64_t average = k == 0 ? kInitialDurationUs : track.totalDurationUs / k;
    track.totalDurationUs += d;
    s.durationUs = d;
    // Zero durations are passed over, so the estimate for samples without a successor stays a
    // usable interval.
    if (d != 0) track.lastDurationUs = d;
    if (d > 3 * average) {
        // The reader gives a sample the time of its offset entry plus the
        // durations of all samples before it.
        track.timeOffsets.push_back({k + 1, next.timeMs - track.totalDurationUs / 1000});
    }
    track.durationsFixed = k + 1;
}

// Records the sample and appends its bytes. An empty buffer is allowed and gives a sample of size
// 0. After a failed write the sample stays in the table and the call returns kWriteFailed, as do
// later ones for this file.
int32_t CMp4Writer::WriteSample(const CBuffer& buffer, int32_t trackIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0 || trackIndex < 0 || static_cast<size_t>(trackIndex) >= m_tracks.size()) return kRefused;
    if (buffer.length < 0 || (buffer.length > 0 && !buffer.data)) return kRefused;
    Track& track = m_tracks[static_cast<size_t>(trackIndex)];
    // Sample numbers and counts are 32-bit fields in the tables.
    if (track.samples.size() >= 0xFFFFFFFFu) return kTooManySamples;

    const uint8_t* data = buffer.data;
    size_t length = static_cast<size_t>(buffer.length);
    const int32_t code = track.format->GetCode();
    std::vector<uint8_t> converted;
    // Taken from the first sample that contains the header, since buildEsds needs it at Close.
    if (code == kMediaMpeg4Video && m_mpeg4Config.empty() && data) captureMpeg4Config(data, length);
    if (code == kMediaH264 && data) {
        convertAvc(track, data, length, converted);
        data = converted.data();
        length = converted.size();
    }
    if (length > 0xFFFFFFFFu) return kRefused;

    Sample s;
    // Offset, size and CRC describe the bytes as they are stored, so for H.264 they are taken
    // after the conversion.
    s.offset = m_position;
    s.size = static_cast<uint32_t>(length);
    s.crc = CCrc32().compute(data, length);
    s.timeMs = buffer.timeMs;
    // Provisional, until fixDuration or Close replaces it.
    s.durationUs = track.lastDurationUs;
    s.flags = buffer.flags;
    if (track.samples.empty()) track.timeOffsets.push_back({0, buffer.timeMs});
    // Pictures arrive in decoding order, so times can step back, while durations need them rising.
    // Each new sample may trade times with the one before it: 0, 120, 40, 80 is stored as 0, 40,
    // 80, 120. Only the times move; data and flags stay with their sample.
    if (!track.samples.empty() && track.samples.back().timeMs > s.timeMs)
        std::swap(track.samples.back().timeMs, s.timeMs);
    track.samples.push_back(s);
    // Durations are fixed three samples late: the next two samples may still
    // exchange a time stamp with their predecessor.
    const size_t n = track.samples.size() - 1;
    // The fourth sample fixes the duration of the first one. Close does the same for those still
    // open at the end.
    if (n >= 3) fixDuration(track, static_cast<uint32_t>(n - 3));

    if (length && !append(data, length)) return kWriteFailed;
    return m_writeFailed ? kWriteFailed : kOk;
}

// Builds the decoder description as nested descriptors: tag 3 holds tag 4, which holds the
// optional decoder data in tag 5, and tag 6 closes tag 3. The lengths come before the contents, so
// they are worked out from the inside outwards first.
void CMp4Writer::buildEsds(std::vector<uint8_t>& out, const Track& track)
{
    const int32_t code = track.format->GetCode();
    const bool video = isVideoCode(code);
    uint8_t objectType = 0x40;
    if (code == kMediaMpeg2Video) objectType = 0x60;
    else if (code == kMediaMpeg4Video) objectType = 0x20;
    else if (code == kMediaMpegAudio) {
        auto* audio = dynamic_cast<const CAudioFormat*>(track.format.get());
        // MPEG audio below 32000 Hz belongs to MPEG-2 and has its own object type; 32000 Hz and
        // above is MPEG-1.
        objectType = audio && audio->sampleRate < 32000 ? 0x69 : 0x6B;
    }
    std::vector<uint8_t> specific;
    if (code == kMediaMpeg4Video) specific = m_mpeg4Config;
    else if (code == kMediaAac) specific = aacConfig(dynamic_cast<const CAudioFormat*>(track.format.get()));

    // Rates are in bits per second with durations in microseconds: 5000 bytes over 40000 us are
    // 1000000 bit/s. Samples without a duration count towards the bytes only, which also avoids a
    // division by zero.
    uint64_t maxRate = 0, totalBytes = 0;
    int64_t totalUs = 0;
    for (const Sample& s : track.samples) {
        totalBytes += s.size;
        if (s.durationUs > 0) {
            totalUs += s.durationUs;
            maxRate = std::max<uint64_t>(maxRate, uint64_t{s.size} * 8000000u / static_cast<uint64_t>(s.durationUs));
        }
    }
    uint32_t maxBitRate = maxRate < 2 ? 0x7FFFFFFFu : static_cast<uint32_t>(std::min<uint64_t>(maxRate, 0xFFFFFFFFu));
    uint32_t avgBitRate = totalUs > 0 ? static_cast<uint32_t>(std::min<uint64_t>(totalBytes * 8000000u / static_cast<uint64_t>(totalUs), 0xFFFFFFFFu)) : 0;

    // Tag and length bytes are counted along with the contents. Two bytes of AAC configuration
    // make 1 + 1 + 2 = 4, the tag 4 body 13 + 4 = 17, and the tag 3 body 3 + 1 + 1 + 17 + 3 = 25.
    // A field added below must be added here as well.
    const uint32_t specificLength = specific.empty() ? 0 : static_cast<uint32_t>(1 + descriptorLengthBytes(static_cast<uint32_t>(specific.size())) + specific.size());
    const uint32_t configLength = 13 + specificLength;
    const uint32_t esLength = static_cast<uint32_t>(3 + 1 + descriptorLengthBytes(configLength) + configLength + 3);

    AtomScope esds(out, "esds", 0, 0);
    ox::ByteWriter w(out);
    w.u8(3);
    writeDescriptorLength(w, esLength);
    w.u16BE(static_cast<uint16_t>(track.trackId));
    w.u8(0x1F);
    w.u8(4);
    writeDescriptorLength(w, configLength);
    w.u8(objectType);
    // The stream type is in the upper six bits, 4 for video and 5 for audio, and the lowest bit is
    // a reserved 1.
    w.u8(video ? 0x11 : 0x15);
    w.u24BE(0x100000);
    w.u32BE(maxBitRate);
    w.u32BE(avgBitRate);
    if (!specific.empty()) {
        w.u8(5);
        writeDescriptorLength(w, static_cast<uint32_t>(specific.size()));
        w.bytes(specific.data(), specific.size());
    }
    w.u8(6);
    w.u8(1);
    w.u8(2);
}

void CMp4Writer::buildSampleEntry(std::vector<uint8_t>& out, const Track& track)
{
    const int32_t code = track.format->GetCode();
    const bool qt = m_kind == Kind::QuickTime;
    if (isVideoCode(code)) {
        // In the order of the video codes, starting at 3.
        static const char* const kEntry[] = {"s263", "mpeg", "mp4v", "mjpa", "avc1"};
        auto* video = dynamic_cast<const CVideoFormat*>(track.format.get());
        const uint16_t width = video && video->width > 0 ? static_cast<uint16_t>(video->width) : 0;
        const uint16_t height = video && video->height > 0 ? static_cast<uint16_t>(video->height) : 0;
        AtomScope entry(out, kEntry[code - 3]);
        {
            ox::ByteWriter w(out);
            w.zeros(6);
            w.u16BE(1);
            w.u16BE(0);
            w.u16BE(0);
            w.u32BE(0);
            w.u32BE(0);
            w.u32BE(0);
            w.u16BE(width);
            w.u16BE(height);
            // Horizontal and vertical resolution of 72 dpi in 16.16 fixed point.
            w.u32BE(0x00480000);
            w.u32BE(0x00480000);
            w.u32BE(0);
            w.u16BE(1);
            w.zeros(32);
            w.u16BE(24);
            w.u16BE(0xFFFF);
        }
        if (code == kMediaH263) {
            AtomScope d263(out, "d263");
            ox::ByteWriter w(out);
            w.bytes("OXLE", 4);
            w.u8(0);
            w.u8(10);
            w.u8(0);
        } else if (code == kMediaH264) {
            AtomScope avcc(out, "avcC");
            ox::ByteWriter w(out);
            w.u8(1);
            w.u8(track.avcProfile);
            w.u8(track.avcCompatibility);
            w.u8(track.avcLevel);
            // Six reserved 1 bits and the length size minus one: 3 stands for the 4-byte lengths
            // that convertAvc writes.
            w.u8(0xFF);
            const bool haveSps = !track.sps.empty() && track.sps.size() <= 0xFFFF;
            const bool havePps = !track.pps.empty() && track.pps.size() <= 0xFFFF;
            // The upper three bits are reserved 1 bits and the lower five count the sequence sets.
            // A set that is absent or too long for its 16-bit length gives a count of 0, so count
            // and contents agree.
            w.u8(haveSps ? 0xE1 : 0xE0);
            if (haveSps) {
                w.u16BE(static_cast<uint16_t>(track.sps.size()));
                w.bytes(track.sps.data(), track.sps.size());
            }
            w.u8(havePps ? 1 : 0);
            if (havePps) {
                w.u16BE(static_cast<uint16_t>(track.pps.size()));
                w.bytes(track.pps.data(), track.pps.size());
            }
        } else if (code == kMediaMpeg2Video || code == kMediaMpeg4Video) {
            buildEsds(out, track);
        }
        return;
    }

    auto* audio = dynamic_cast<const CAudioFormat*>(track.format.get());
    const int32_t bits = audio && audio->bitsPerSample > 0 ? audio->bitsPerSample : 16;
    const uint16_t channels = audio && audio->channels > 0 ? static_cast<uint16_t>(audio->channels) : 2;
    const uint32_t rate = audio && audio->sampleRate > 0 ? static_cast<uint32_t>(audio->sampleRate) : 0;
    const bool version1 = qt && code == kMediaAac;
    // QuickTime players know MPEG audio as ".mp3".
    AtomScope entry(out, code == kMediaMpegAudio && qt ? ".mp3" : "mp4a");
    {
        ox::ByteWriter w(out);
        w.zeros(6);
        w.u16BE(1);
        w.u16BE(version1 ? 1 : 0);
        w.u16BE(0);
        w.u32BE(0);
        w.u16BE(channels);
        w.u16BE(static_cast<uint16_t>(bits));
        w.u16BE(0xFFFE);
        w.u16BE(0);
        // The rate is 16.16 fixed point, so 96000 Hz does not fit and is written as 65535. The
        // full rate is in the mdhd time scale, and for AAC in the decoder configuration too.
        w.u16BE(static_cast<uint16_t>(std::min<uint32_t>(rate, 0xFFFF)));
        w.u16BE(0);
        if (version1) {
            const uint32_t bytesPerSample = std::max(1, bits / 8);
            w.u32BE(1536 / bytesPerSample);
            w.u32BE(1536);
            w.u32BE(2);
            w.u32BE(2);
        }
    }
    if (!qt) {
        buildEsds(out, track);
    } else if (code == kMediaAac) {
        // QuickTime expects the AAC description inside a wave atom, which ends with an empty atom
        // of size 8 and type 0; the other kinds carry esds directly in the entry.
        AtomScope wave(out, "wave");
        {
            AtomScope frma(out, "frma");
            ox::ByteWriter w(out);
            w.bytes("mp4a", 4);
        }
        {
            AtomScope mp4a(out, "mp4a");
            ox::ByteWriter w(out);
            w.u32BE(0);
        }
        buildEsds(out, track);
        {
            AtomScope srcq(out, "srcq");
            ox::ByteWriter w(out);
            w.u32BE(64);
        }
        ox::ByteWriter w(out);
        w.u32BE(8);
        w.u32BE(0);
    }
}

// Appends one trak atom. buildMovie may run up to three times in one Close, so the samples are
// left unchanged and the chunk table is made afresh each time. offsetShift is added only as the
// offsets are written, never to the stored ones, so it cannot add up.
void CMp4Writer::buildTrack(std::vector<uint8_t>& out, Track& track, bool co64, uint64_t offsetShift, uint64_t creation)
{
    const int32_t code = track.format->GetCode();
    const bool video = isVideoCode(code);
    const bool qt = m_kind == Kind::QuickTime;
    auto* audio = dynamic_cast<const CAudioFormat*>(track.format.get());
    auto* videoFormat = dynamic_cast<const CVideoFormat*>(track.format.get());
    // Audio counts in samples per second. The floor of 1 keeps the time scale from being 0 when
    // the rate is unknown.
    const uint64_t units = video ? kVideoTimeScale
                                 : std::max<uint64_t>(1, audio && audio->sampleRate >= 1 ? static_cast<uint64_t>(audio->sampleRate) : 1);

    // Sample durations in track units, converted from the running sum so that
    // rounding does not add up.
    std::vector<uint32_t> deltas(track.samples.size());
    unsigned __int128 sumUs = 0;
    uint64_t totalUnits = 0;
    int64_t totalUs = 0;
    for (size_t i = 0; i < track.samples.size(); ++i) {
        // Each delta is the difference of two rounded running totals. At 11025 units per second a
        // sample of 20000 us is 220.5 units, so the deltas alternate between 220 and 221, where
        // rounding each alone would lose half a unit every time. The sum has 128 bits so that the
        // product with the units cannot overflow.
        const uint64_t before = static_cast<uint64_t>(sumUs * units / 1000000u);
        sumUs += static_cast<uint64_t>(std::max<int64_t>(0, track.samples[i].durationUs));
        const uint64_t after = static_cast<uint64_t>(sumUs * units / 1000000u);
        deltas[i] = static_cast<uint32_t>(std::min<uint64_t>(after - before, 0xFFFFFFFFu));
        totalUnits += deltas[i];
        totalUs += std::max<int64_t>(0, track.samples[i].durationUs);
    }
    const uint64_t movieDuration = static_cast<uint64_t>(static_cast<unsigned __int128>(totalUs) * kMovieTimeScale / 1000000u);
    const bool longTimes = !fits32(creation) || !fits32(movieDuration);

    AtomScope trak(out, "trak");
    {
        // The version decides the width of the time fields, so it must come from the same test as
        // the writes below. Flags 15 mark the track as enabled and used in movie, preview and
        // poster; 1 means enabled only.
        AtomScope tkhd(out, "tkhd", longTimes ? 1 : 0, qt ? 15 : 1);
        ox::ByteWriter w(out);
        if (longTimes) { w.u64BE(creation); w.u64BE(creation); } else { w.u32BE(static_cast<uint32_t>(creation)); w.u32BE(static_cast<uint32_t>(creation)); }
        w.u32BE(static_cast<uint32_t>(track.trackId));
        w.u32BE(0);
        if (longTimes) w.u64BE(movieDuration); else w.u32BE(static_cast<uint32_t>(movieDuration));
        w.u32BE(0);
        w.u32BE(0);
        w.u16BE(0);
        w.u16BE(0);
        w.u16BE(video ? 0 : 0x0100);
        w.u16BE(0);
        writeMatrix(w);
        const uint32_t width = video && videoFormat && videoFormat->width > 0 ? static_cast<uint32_t>(videoFormat->width) : 0;
        const uint32_t height = video && videoFormat && videoFormat->height > 0 ? static_cast<uint32_t>(videoFormat->height) : 0;
        w.u32BE(width << 16);
        w.u32BE(height << 16);
    }
    {
        // A single edit that plays the whole track from media time 0 at rate 1.
        AtomScope edts(out, "edts");
        AtomScope elst(out, "elst", longTimes ? 1 : 0, 0);
        ox::ByteWriter w(out);
        w.u32BE(1);
        if (longTimes) { w.u64BE(movieDuration); w.u64BE(0); } else { w.u32BE(static_cast<uint32_t>(movieDuration)); w.u32BE(0); }
        w.u16BE(1);
        w.u16BE(0);
    }
    AtomScope mdia(out, "mdia");
    {
        // Tested apart from the movie times: the media duration counts in the track's own units,
        // which can outgrow 32 bits while the movie duration still fits.
        const bool longMedia = longTimes || !fits32(totalUnits);
        AtomScope mdhd(out, "mdhd", longMedia ? 1 : 0, 0);
        ox::ByteWriter w(out);
        if (longMedia) { w.u64BE(creation); w.u64BE(creation); } else { w.u32BE(static_cast<uint32_t>(creation)); w.u32BE(static_cast<uint32_t>(creation)); }
        w.u32BE(static_cast<uint32_t>(std::min<uint64_t>(units, 0xFFFFFFFFu)));
        if (longMedia) w.u64BE(totalUnits); else w.u32BE(static_cast<uint32_t>(totalUnits));
        w.u16BE(0);
        w.u16BE(0);
    }
    auto handler = [&]() {
        AtomScope hdlr(out, "hdlr", 0, 0);
        ox::ByteWriter w(out);
        if (qt) w.bytes("mhlr", 4); else w.u32BE(0);
        w.bytes(video ? "vide" : "soun", 4);
        w.u32BE(0);
        w.u32BE(0);
        w.u32BE(0);
        const char* name = video ? "VideoHandler" : "SoundHandler";
        // QuickTime stores the name with a length byte in front, MP4 with a zero behind it. Both
        // names have 12 characters, which the constants rely on.
        if (qt) w.u8(12);
        w.bytes(name, 12);
        if (!qt) w.u8(0);
    };
    handler();
    AtomScope minf(out, "minf");
    if (video) {
        AtomScope vmhd(out, "vmhd", 0, 1);
        ox::ByteWriter w(out);
        w.zeros(8);
    } else {
        AtomScope smhd(out, "smhd", 0, 0);
        ox::ByteWriter w(out);
        w.zeros(4);
    }
    handler();
    {
        AtomScope dinf(out, "dinf");
        AtomScope dref(out, "dref", 0, 0);
        {
            ox::ByteWriter w(out);
            w.u32BE(1);
        }
        // Flag 1 says that the media data is in this same file, so the atom has no body.
        AtomScope url(out, "url ", 0, 1);
    }
    AtomScope stbl(out, "stbl");
    // Position within out, not within the file. buildMovie derives the end from it, and Close
    // computes the CRC over that range.
    track.stblBegin = stbl.start();
    {
        AtomScope stsd(out, "stsd", 0, 0);
        {
            ox::ByteWriter w(out);
            w.u32BE(1);
        }
        buildSampleEntry(out, track);
    }
    {
        // Run lengths of equal deltas: 220, 220, 221 is stored as (2, 220), (1, 221).
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for (uint32_t d : deltas) {
            if (!runs.empty() && runs.back().second == d) ++runs.back().first;
            else runs.push_back({1, d});
        }
        AtomScope stts(out, "stts", 0, 0);
        ox::ByteWriter w(out);
        w.u32BE(static_cast<uint32_t>(runs.size()));
        for (auto& r : runs) {
            w.u32BE(r.first);
            w.u32BE(r.second);
        }
    }
    // Sample numbers count from 1. The atom is left out when no sample is flagged, which the
    // format defines as every sample being a sync sample.
    std::vector<uint32_t> syncs;
    for (size_t i = 0; i < track.samples.size(); ++i)
        if (track.samples[i].flags & CBuffer::kSync) syncs.push_back(static_cast<uint32_t>(i + 1));
    if (!syncs.empty()) {
        AtomScope stss(out, "stss", 0, 0);
        ox::ByteWriter w(out);
        w.u32BE(static_cast<uint32_t>(syncs.size()));
        for (uint32_t s : syncs) w.u32BE(s);
    }
    // Chunks: runs of samples that follow each other in the file.
    track.chunkOffsets.clear();
    std::vector<uint32_t> chunkSizes;
    for (size_t i = 0; i < track.samples.size(); ++i) {
        const Sample& s = track.samples[i];
        // A sample of another track in between breaks the run and starts a new chunk. Written in
        // the order V1 V2 A1 V3, the video track gets chunks of 2 and 1 samples and the audio
        // track one chunk.
        if (i == 0 || track.samples[i - 1].offset + track.samples[i - 1].size != s.offset) {
            track.chunkOffsets.push_back(s.offset);
            chunkSizes.push_back(0);
        }
        ++chunkSizes.back();
    }
    {
        AtomScope stsc(out, "stsc", 0, 0);
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        // An entry holds until the next one, so only changes are stored: chunks of 2, 2 and 1
        // samples give (1, 2) and (3, 1), with chunk numbers from 1. The third field is the sample
        // description, of which there is just one.
        for (size_t c = 0; c < chunkSizes.size(); ++c)
            if (c == 0 || chunkSizes[c] != chunkSizes[c - 1]) entries.push_back({static_cast<uint32_t>(c + 1), chunkSizes[c]});
        ox::ByteWriter w(out);
        w.u32BE(static_cast<uint32_t>(entries.size()));
        for (auto& e : entries) {
            w.u32BE(e.first);
            w.u32BE(e.second);
            w.u32BE(1);
        }
    }
    {
        AtomScope stsz(out, "stsz", 0, 0);
        ox::ByteWriter w(out);
        // A common size of 0 says that a size for each sample follows.
        w.u32BE(0);
        w.u32BE(static_cast<uint32_t>(track.samples.size()));
        for (const Sample& s : track.samples) w.u32BE(s.size);
    }
    {
        // With stco the sum must stay below 4 GiB or the cast drops its upper bits; Close picks
        // co64 whenever the last offset would not fit.
        AtomScope chunkTable(out, co64 ? "co64" : "stco", 0, 0);
        ox::ByteWriter w(out);
        w.u32BE(static_cast<uint32_t>(track.chunkOffsets.size()));
        for (uint64_t o : track.chunkOffsets) {
            if (co64) w.u64BE(o + offsetShift);
            else w.u32BE(static_cast<uint32_t>(o + offsetShift));
        }
    }
    {
        // One CRC for each sample, in sample order. The atom is inside stbl, so the track's CRC in
        // crcd covers these values too.
        AtomScope scrc(out, "scrc", 0, 0);
        ox::ByteWriter w(out);
        w.u32BE(static_cast<uint32_t>(track.samples.size()));
        for (const Sample& s : track.samples) w.u32BE(s.crc);
    }
}

void CMp4Writer::buildUserData(std::vector<uint8_t>& out)
{
    auto text = [&out](const char* type, const std::string& value) {
        if (value.empty()) return;
        AtomScope atom(out, type);
        ox::ByteWriter w(out);
        // Text atoms hold a 16-bit byte count, a language code of 0 and the bytes without a
        // closing zero. Empty texts get no atom at all.
        w.u16BE(static_cast<uint16_t>(value.size()));
        w.u16BE(0);
        w.bytes(value.data(), value.size());
    };
    AtomScope udta(out, "udta");
    bool needsQt6 = false;
    for (const Track& t : m_tracks)
        if (t.format->GetCode() == kMediaMpeg4Video || t.format->GetCode() == kMediaAac) needsQt6 = true;
    if (needsQt6) text("\xA9req", "QuickTime 6.0 or greater");
    text("name", m_cameraName);
    text("tnam", m_trackName);
    text("snam", m_systemName);
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // gap the e would become part of the character code. The same goes for aut and ART below, but
    // not for req and nam.
    text("\xA9" "enc", " stream output");
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        const Track& t = m_tracks[i];
        AtomScope toff(out, "toff");
        ox::ByteWriter w(out);
        // Each toff atom names its track by index and lists pairs of a zero-based sample number
        // and a 64-bit time in milliseconds.
        w.u32BE(static_cast<uint32_t>(i));
        w.u32BE(static_cast<uint32_t>(t.timeOffsets.size()));
        for (const TimeOffset& e : t.timeOffsets) {
            w.u32BE(e.sample);
            w.u64BE(static_cast<uint64_t>(e.timeMs));
        }
    }
    text("\xA9nam", m_trackName);
    text("\xA9" "aut", m_systemName);
    text("\xA9" "ART", m_cameraName);
}

// Builds the whole moov atom in memory and reports where udta lies in it. Its size depends on co64
// but not on offsetShift, which only changes values in fields of fixed width; Close relies on that
// when it rebuilds with the shift.
std::vector<uint8_t> CMp4Writer::buildMovie(bool co64, uint64_t offsetShift, size_t& udtaBegin, size_t& udtaEnd)
{
    // The file counts seconds from 1904 and the clock from 1601. A clock set before 1904 gives 0
    // instead of a huge unsigned value.
    const int64_t nowSeconds = NowMs() / 1000 - kSeconds1601To1904;
    const uint64_t creation = nowSeconds > 0 ? static_cast<uint64_t>(nowSeconds) : 0;
    uint64_t longestUs = 0;
    for (const Track& t : m_tracks) {
        uint64_t us = 0;
        for (const Sample& s : t.samples) us += static_cast<uint64_t>(std::max<int64_t>(0, s.durationUs));
        longestUs = std::max(longestUs, us);
    }
    const uint64_t movieDuration = static_cast<uint64_t>(static_cast<unsigned __int128>(longestUs) * kMovieTimeScale / 1000000u);
    const bool longTimes = !fits32(creation) || !fits32(movieDuration);

    std::vector<uint8_t> out;
    out.reserve(4096);
    {
        AtomScope moov(out, "moov");
        {
            AtomScope mvhd(out, "mvhd", longTimes ? 1 : 0, 0);
            ox::ByteWriter w(out);
            if (longTimes) { w.u64BE(creation); w.u64BE(creation); } else { w.u32BE(static_cast<uint32_t>(creation)); w.u32BE(static_cast<uint32_t>(creation)); }
            w.u32BE(static_cast<uint32_t>(kMovieTimeScale));
            if (longTimes) w.u64BE(movieDuration); else w.u32BE(static_cast<uint32_t>(movieDuration));
            w.u32BE(0x00010000);
            w.u16BE(0x0100);
            w.u16BE(0);
            w.u32BE(0);
            w.u32BE(0);
            writeMatrix(w);
            w.zeros(24);
            // The next free track ID, as the tracks use 1 up to their count.
            w.u32BE(static_cast<uint32_t>(m_tracks.size() + 1));
        }
        for (Track& t : m_tracks) {
            buildTrack(out, t, co64, offsetShift, creation);
            // The stbl atom is complete now: its size is in its header.
            ox::ByteReader r(out.data() + t.stblBegin, 4);
            t.stblEnd = t.stblBegin + r.u32BE();
        }
        udtaBegin = out.size();
        buildUserData(out);
        udtaEnd = out.size();
        // Room for one CRC per track and one for udta. It must remain the last thing in moov,
        // because Close finds it by counting back from the end: with two tracks, the last 12
        // bytes.
        AtomScope crcd(out, "crcd");
        ox::ByteWriter w(out);
        w.zeros(4 * (m_tracks.size() + 1));
    }
    return out;
}

// Shifts everything from m_mediaDataStart towards the end of the file by distance, working from
// the last block to the first. Source and target overlap when the distance is smaller than the
// data, and going forwards would overwrite bytes not yet read.
bool CMp4Writer::moveMediaData(uint64_t distance)
{
    std::vector<uint8_t> block(kMoveBlockBytes);
    uint64_t end = m_position;
    while (end > m_mediaDataStart) {
        // The last round takes whatever is left at the front, which may be less than a block. A
        // block is read completely before it is written, so it may overlap its own target.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kMoveBlockBytes, end - m_mediaDataStart));
        const uint64_t from = end - n;
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::pread(m_fd, block.data() + got, n - got, static_cast<off_t>(from + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                Trace("MP4 writer: short read while moving the media data at %llu\n", static_cast<unsigned long long>(from + got));
                return false;
            }
            got += static_cast<size_t>(r);
        }
        if (!writeAt(from + distance, block.data(), n)) return false;
        end = from;
    }
    return true;
}

// Finishes the file: last durations, mdat header, movie, checksums. It returns kOk when nothing is
// open, so a repeated call does no harm, and the descriptor is closed even after a failure.
int32_t CMp4Writer::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0) return kOk;

    // Durations of the last samples, which no later sample fixed.
    for (Track& t : m_tracks) {
        const size_t n = t.samples.size();
        // Up to two durations are still waiting for a fix here; the last sample has no successor
        // and takes the latest nonzero duration.
        for (size_t k = t.durationsFixed; k + 1 < n; ++k) fixDuration(t, static_cast<uint32_t>(k));
        if (n) t.samples.back().durationUs = t.lastDurationUs;
    }

    const uint64_t mediaSize = m_position - m_mediaDataStart;
    std::vector<uint8_t> header;
    {
        ox::ByteWriter w(header);
        // A size of 1 announces a 64-bit size after the type. Below 4 GiB an empty 8-byte wide
        // atom fills the same room: after 1000 bytes of samples mediaSize is 1016, wide takes 8,
        // and mdat gets 1008 for its own header and the data.
        if (mediaSize >= k4GiB) {
            w.u32BE(1);
            w.bytes("mdat", 4);
            w.u64BE(mediaSize);
        } else {
            w.u32BE(8);
            w.bytes("wide", 4);
            w.u32BE(static_cast<uint32_t>(mediaSize - 8));
            w.bytes("mdat", 4);
        }
    }
    // The result is not tested here because a failure sets m_writeFailed, which is read further
    // down.
    writeAt(m_mediaDataStart, header.data(), header.size());

    uint64_t lastOffset = 0;
    for (const Track& t : m_tracks)
        if (!t.samples.empty()) lastOffset = std::max(lastOffset, t.samples.back().offset);

    size_t udtaBegin = 0, udtaEnd = 0;
    bool co64 = m_position >= k4GiB;
    const bool fastStart = m_fastStart;
    std::vector<uint8_t> movie = buildMovie(co64, 0, udtaBegin, udtaEnd);
    uint64_t shift = fastStart ? movie.size() : 0;
    // Possible only with the movie in front, as otherwise the shift is 0 and all offsets lie below
    // m_position. If the media data ends just under 4 GiB, a movie of 2 MB can push the last chunk
    // over the limit. The wider table makes the movie larger, so its size is taken again.
    if (!co64 && lastOffset + shift >= k4GiB) {
        co64 = true;
        movie = buildMovie(co64, 0, udtaBegin, udtaEnd);
        shift = movie.size();
    }
    if (fastStart) {
        // The movie goes in front of the media data: every chunk offset moves by its size.
        movie = buildMovie(co64, shift, udtaBegin, udtaEnd);
    }
    {
        // Done after the final build, since the shift changes the chunk offsets inside stbl and
        // with them the CRC. The positions in the tracks and the udta range also come from that
        // last build.
        ox::ByteWriter w(movie.data() + movie.size() - 4 * (m_tracks.size() + 1), 4 * (m_tracks.size() + 1));
        for (const Track& t : m_tracks) w.u32BE(CCrc32().compute(movie.data() + t.stblBegin, t.stblEnd - t.stblBegin));
        w.u32BE(CCrc32().compute(movie.data() + udtaBegin, udtaEnd - udtaBegin));
    }

    bool ok = !m_writeFailed;
    // The media data must be out of the way before the movie is written to its old place; the gap
    // is exactly the movie's size. After an earlier write failure nothing is moved.
    if (fastStart && ok) {
        ok = moveMediaData(shift);
        if (ok) ok = writeAt(m_mediaDataStart, movie.data(), movie.size());
    } else if (!fastStart) {
        // The write comes first in the expression so that the movie is still written after an
        // earlier failure, while the result remains a failure.
        ok = writeAt(m_position, movie.data(), movie.size()) && ok;
    }
    // EINVAL means that the target does not support syncing, which is not counted as an error.
    if (ok && ::fsync(m_fd) != 0 && errno != EINVAL) ok = false;
    if (::close(m_fd) != 0) ok = false;
    m_fd = -1;
    m_tracks.clear();
    // The request for a movie in front holds for one file and has to be made again for the next.
    m_fastStart = false;
    if (!ok) Trace("MP4 writer: the file could not be finished\n");
    return ok ? kOk : kWriteFailed;
}
