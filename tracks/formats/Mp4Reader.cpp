/*
 * Parses the atom tree of an MP4 file into one record per track and hands out samples, chunks and
 * RTP packets from those records. Open only opens the file; the first GetTracks call parses it,
 * drops the tracks that finishTrack refuses and fills m_records, m_readerStore and m_readers,
 * which share one index from then on. A track reader keeps references to the file reader and to
 * its record, so it must not be used after Close, which frees both. A read goes from ReadSample
 * under the reader's lock to the ReadBody of its class and ends in ReadAt.
 */
#include "tracks/formats/Mp4Reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/data/Buffer.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/data/MediaFormat.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"

namespace {

constexpr size_t kMaxReadBytes = 64u << 20; // largest sample or chunk read at once
// Limits two things: the hint sample that is loaded whole and the packet put together from it.
constexpr size_t kMaxHintBytes = 1u << 20;

// Atom types as big-endian u32, compared as read from the file.
constexpr uint32_t tag(const char (&s)[5])
{
    // The casts to uint8_t keep a char above 0x7F from being sign-extended into the higher bytes.
    // For "moov" the result is 0x6D6F6F76.
    return (uint32_t{static_cast<uint8_t>(s[0])} << 24) | (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// The reverse of tag: 0x6D6F6F76 becomes "moov". Bytes that are not printable are kept as they
// are.
std::string tagText(uint32_t t)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(t >> (24 - 8 * i));
    return s;
}

// A child atom inside a block of memory.
struct MemAtom {
    uint32_t type = 0;
    ox::ByteReader payload;
};

// Reads the next child header from r; false at the end or for a bad size.
bool nextMemAtom(ox::ByteReader& r, MemAtom& atom)
{
    // The size field counts the header too, so a size of 24 means 16 bytes of payload. Size 1
    // announces a 64-bit size after the type, and size 0 means that the atom fills the rest of the
    // block.
    if (r.remaining() < 8) return false;
    uint64_t size = r.u32BE();
    atom.type = r.u32BE();
    size_t header = 8;
    if (size == 1) {
        if (r.remaining() < 8) return false;
        size = r.u64BE();
        header = 16;
    } else if (size == 0) {
        // The 8 header bytes are already consumed here, so they are added back to make the size
        // comparable with the other cases.
        size = r.remaining() + 8;
    }
    // The first test must come first: the subtraction is unsigned and would wrap for a size
    // smaller than its header.
    if (size < header || size - header > r.remaining()) return false;
    const size_t length = static_cast<size_t>(size - header);
    // Taking the span also moves r past the payload, so the next call starts at the following
    // sibling.
    atom.payload = ox::ByteReader(r.span(length), length);
    return true;
}

// Compares only the low 16 bits, that is the last two characters, so "vmhd", "smhd" and "gmhd" all
// match.
bool endsInHd(uint32_t type) { return (type & 0xFFFF) == (uint32_t{'h'} << 8 | 'd'); }

// Reads an MPEG-4 descriptor head: its tag and its length in 7-bit groups.
uint32_t descriptorHead(ox::ByteReader& d, uint8_t& descTag)
{
    // Each length byte gives 7 bits, and its top bit says that another follows: 0x81 0x05 gives 1
    // * 128 + 5 = 133. No more than four length bytes are read, so the result stays below 2^28.
    descTag = d.u8();
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = d.u8();
        len = (len << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return len;
}

// Searches the child atoms of a sample entry for the elementary stream
// descriptor and takes the object type of its decoder configuration. A "wave"
// atom is searched too, down to a few levels (real files nest one).
void findEsds(ox::ByteReader body, Mp4TrackRecord& record, int depth = 0)
{
    // body is a copy, so walking it does not move the caller's reader. Each level of "wave" costs
    // one recursion, and the limit keeps nested atoms from driving the stack deep.
    constexpr int kMaxWaveDepth = 4;
    MemAtom c;
    while (nextMemAtom(body, c)) {
        if (c.type == tag("esds")) {
            // version/flags, then descriptors: ES (3) holding decoder config (4).
            ox::ByteReader d = c.payload;
            d.skip(4);
            uint8_t t = 0;
            descriptorHead(d, t);
            if (t != 3) return;
            d.skip(2);
            const uint8_t flags = d.u8();
            // Each flag bit announces an optional field in front of the next descriptor. All
            // present ones must be skipped in this order to land on its head: with flags 0xC0, two
            // bytes go first, then a length byte and as many bytes as it says.
            if (flags & 0x80) d.skip(2);
            if (flags & 0x40) d.skip(d.u8());
            if (flags & 0x20) d.skip(2);
            descriptorHead(d, t);
            if (t != 4 || !d.ok())
                return;
            // Stored before the rest is read, so the object type stays known even when the decoder
            // specific information is missing or refused.
            record.esdsObjectType = d.u8();
            // Stream type, buffer size, maximum and average bit rate; then
            // the decoder specific information.
            d.skip(12);
            const uint32_t length = descriptorHead(d, t);
            // The length is compared with what is left before the resize, so a wrong length cannot
            // allocate more than the atom holds.
            if (t == 5 && d.ok() && length > 0 && length <= d.remaining()) {
                record.decoderConfig.resize(length);
                d.bytes(record.decoderConfig.data(), length);
            }
            return;
        }
        // The loop goes on after the recursion, so an "esds" that follows a "wave" at this level
        // overwrites what was found inside it.
        if (c.type == tag("wave") && depth < kMaxWaveDepth) findEsds(c.payload, record, depth + 1);
    }
}

} // namespace

// ---------------------------------------------------------------- reader

CMp4Reader::CMp4Reader() = default;

CMp4Reader::~CMp4Reader()
{
    Close();
}

// Puts the reader back into the state before Open and may be called repeatedly, since m_fd is -1
// after the first time. The raw pointers go first, then the readers they point to, then the
// records those readers refer to. m_acceptHints is not touched and holds for the next file too.
void CMp4Reader::Close()
{
    m_readers.clear();
    m_readerStore.clear();
    m_records.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
    // Lets GetTracks parse again after the next Open.
    m_parsed = false;
    m_trakCount = 0;
    // Starts as true; GetTracks clears it when the movie held no "crcd" atom.
    m_checksumsPresent = true;
    m_checksumMismatch = false;
    m_crcdSeen = false;
    m_movieTimeScale = 0;
    m_movieDurationSeconds = 0;
    m_mediaDataPos = m_mediaDataSize = 0;
    m_mediaDataSeen = m_movieSeen = false;
    m_syncVideoIndex = -1;
    m_rtpAudioIndex = -1;
    m_cameraName.clear();
    m_systemName.clear();
    m_trackName.clear();
    m_trackChecksums.clear();
    m_userDataChecksum = 0;
    m_timeOffsets.clear();
}

// Closes the file opened before, even if the new path then fails. No atom is read here, so true
// says nothing about the content.
bool CMp4Reader::Open(const char* path)
{
    Close();
    if (!path || !*path) return false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only a regular file has an st_size that can serve as the limit for every later offset check.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // The size is taken once. Bytes appended to the file later are out of reach until it is opened
    // again.
    m_fileSize = static_cast<uint64_t>(st.st_size);
    return true;
}

// Reads all of size or reports false; after a failure out may be partly written. pread takes its
// own offset, so the track readers share the descriptor without disturbing each other's position.
bool CMp4Reader::ReadAt(uint64_t offset, uint8_t* out, size_t size) const
{
    // Written as a subtraction because offset + size could wrap for values taken from the file.
    if (m_fd < 0 || offset > m_fileSize || size > m_fileSize - offset) return false;
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(m_fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means that the file has become shorter since Open, and is a failure like
        // an error.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Fills atom with absolute file offsets; end is exclusive and never lies beyond limit, the end of
// the enclosing atom or of the file.
bool CMp4Reader::readHeader(uint64_t at, uint64_t limit, AtomHeader& atom) const
{
    uint8_t head[16];
    if (at > limit || limit - at < 8 || !ReadAt(at, head, 8)) return false;
    ox::ByteReader r(head, 8);
    uint64_t size = r.u32BE();
    atom.type = r.u32BE();
    atom.start = at;
    uint64_t header = 8;
    if (size == 1) {
        if (limit - at < 16 || !ReadAt(at + 8, head + 8, 8)) return false;
        ox::ByteReader r64(head + 8, 8);
        size = r64.u64BE();
        header = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    // Together with the limit checks this makes end at least payload, and so greater than at. The
    // loops that continue at atom.end rely on this to move forward.
    if (size < header) return false;
    atom.payload = at + header;
    // An atom at 1000 with size 6000 and limit 5000 gets end 5000 instead of 7000. The comparison
    // avoids at + size, which could wrap for a 64-bit size.
    atom.end = size > limit - at ? limit : at + size;
    // Only the media data may run past its container (a file cut short).
    if (size > limit - at && atom.type != tag("mdat")) return false;
    return true;
}

// Walks the top-level atoms until both the movie and the media data are found, in either order,
// then finishes the records.
void CMp4Reader::parse()
{
    // Set before the work, so a file that fails to parse is not parsed again by each GetTracks
    // call.
    m_parsed = true;
    m_parseTimeMs = NowMs();
    uint64_t at = 0;
    while (at < m_fileSize) {
        AtomHeader atom;
        if (!readHeader(at, m_fileSize, atom)) break;
        if (atom.type == tag("moov")) {
            // False means that the scan can stop, either because the movie is unusable or because
            // the media data came before it.
            if (!parseMovie(atom)) break;
        } else if (atom.type == tag("mdat")) {
            m_mediaDataPos = atom.payload;
            m_mediaDataSize = atom.end - atom.payload;
            m_mediaDataSeen = true;
            // With the movie still to come the scan goes on behind the media data.
            if (m_movieSeen) break;
        }
        at = atom.end;
    }
    if (!IsUsable()) {
        Trace("MP4 reader: no %s\n", m_movieSeen ? "media data" : "movie");
        // Without records GetTracks builds no readers, so the caller sees an empty list.
        m_records.clear();
        return;
    }
    // Time offsets belong to the tracks by their index.
    for (auto& entry : m_timeOffsets) {
        // The index counts the tracks as parseMovie stored them. This loop must therefore run
        // before finishTrack removes any, or the offsets would move to other tracks. An index past
        // the last record is ignored.
        if (entry.first >= m_records.size()) continue;
        Mp4TrackRecord& rec = *m_records[entry.first];
        // A later entry for the same track replaces the earlier one as a whole.
        rec.timeOffsetSamples.clear();
        rec.timeOffsetTimesMs.clear();
        for (auto& e : entry.second) {
            rec.timeOffsetSamples.push_back(e.first);
            rec.timeOffsetTimesMs.push_back(e.second);
        }
    }
    std::vector<std::unique_ptr<Mp4TrackRecord>> kept;
    for (size_t i = 0; i < m_records.size(); ++i) {
        // The stored checksums follow the same numbering as the time offsets and are copied into
        // the records before the list shrinks. If the second of three tracks is refused, the third
        // still gets the third checksum although its index becomes 1.
        if (i < m_trackChecksums.size()) {
            m_records[i]->hasStoredCrc = true;
            m_records[i]->storedCrc = m_trackChecksums[i];
        }
        // The move leaves a null pointer in m_records, which is why the whole list is replaced
        // right after the loop.
        if (finishTrack(*m_records[i])) kept.push_back(std::move(m_records[i]));
    }
    m_records = std::move(kept);
}

// The result does not mean success: it tells parse whether to keep looking for the media data. It
// is false for a bad movie, for one without tracks and also for a good one whose media data was
// already seen.
bool CMp4Reader::parseMovie(const AtomHeader& moov)
{
    m_movieSeen = true;
    AtomHeader child;
    // The movie header has to be the first child because parseTrack divides by its time scale.
    if (!readHeader(moov.payload, moov.end, child) || child.type != tag("mvhd")) {
        Trace("MP4 reader: movie without a leading movie header\n");
        return false;
    }
    {
        const uint64_t length = child.end - child.payload;
        uint8_t buf[112];
        if (length != 100 && length != 112) return false;
        if (!ReadAt(child.payload, buf, static_cast<size_t>(length))) return false;
        ox::ByteReader r(buf, static_cast<size_t>(length));
        const uint8_t version = r.u8();
        r.skip(3);
        // Version 1 widens three 4-byte fields to 8 bytes, which makes 100 + 12 = 112. A version
        // that does not fit the length is refused, since all fields after it would be read from
        // wrong places.
        if ((version == 0) != (length == 100) || version > 1) return false;
        uint64_t duration = 0;
        if (version == 1) {
            r.skip(16);
            m_movieTimeScale = r.u32BE();
            duration = r.u64BE();
        } else {
            r.skip(8);
            m_movieTimeScale = r.u32BE();
            duration = r.u32BE();
        }
        // Refused here because this method and parseTrack divide by it.
        if (m_movieTimeScale == 0) {
            Trace("MP4 reader: movie time scale 0\n");
            return false;
        }
        // Whole seconds, rounded down: 1500 units at a scale of 600 give 2.
        m_movieDurationSeconds = static_cast<int64_t>(duration / m_movieTimeScale);
    }
    bool trakSeen = false;
    for (uint64_t at = child.end; at < moov.end;) {
        if (!readHeader(at, moov.end, child)) break;
        at = child.end;
        if (child.type == tag("trak")) {
            trakSeen = true;
            // Counts every "trak" atom, also those refused below, so it can be larger than the
            // number of records.
            ++m_trakCount;
            if (m_records.size() >= static_cast<size_t>(kMaxTracks)) {
                Trace("MP4 reader: more than %d tracks, track %d skipped\n", kMaxTracks, m_trakCount);
                // Goes on instead of leaving the loop, so that user data and checksums behind the
                // surplus tracks are still read.
                continue;
            }
            auto record = std::make_unique<Mp4TrackRecord>();
            // A track that cannot be used is left out and does not fail the movie. Indexes into
            // m_records therefore count accepted tracks only.
            if (parseTrack(child, *record)) m_records.push_back(std::move(record));
        } else if (child.type == tag("udta")) {
            parseUserData(child);
        } else if (child.type == tag("crcd")) {
            // parseChecksums takes the number of checksums from the tracks stored up to this
            // point, so tracks behind this atom have none.
            parseChecksums(child);
        } else if (child.type == tag("cmov")) {
            // A compressed movie is not unpacked, so the scan ends here.
            return false;
        }
    }
    // False if the media data was already passed, because then nothing is left to look for.
    return trakSeen && !m_mediaDataSeen;
}

// Fills the record from one "trak" atom. The track header must come first and the media atom must
// parse; a sample description is needed as well.
bool CMp4Reader::parseTrack(const AtomHeader& trak, Mp4TrackRecord& record)
{
    AtomHeader child;
    if (!readHeader(trak.payload, trak.end, child) || child.type != tag("tkhd")) return false;
    {
        const uint64_t length = child.end - child.payload;
        uint8_t buf[96];
        if (length != 84 && length != 96) return false;
        if (!ReadAt(child.payload, buf, static_cast<size_t>(length))) return false;
        ox::ByteReader r(buf, static_cast<size_t>(length));
        const uint32_t versionFlags = r.u32BE();
        const uint8_t version = static_cast<uint8_t>(versionFlags >> 24);
        if (version > 1 || (version == 0) != (length == 84)) return false;
        // Bit 0 of these flags later decides whether the track's reader starts as readable.
        record.trackFlags = versionFlags & 0xFFFFFF;
        uint64_t duration = 0;
        if (version == 1) {
            r.skip(16);
            record.trackId = r.u32BE();
            r.skip(4);
            duration = r.u64BE();
        } else {
            r.skip(8);
            record.trackId = r.u32BE();
            r.skip(4);
            duration = r.u32BE();
        }
        // The track header counts in movie units, unlike the media header, so the movie time scale
        // is used. parseMovie has made sure that it is not 0.
        record.durationSeconds = static_cast<int64_t>(duration / m_movieTimeScale);
    }
    bool mediaOk = false;
    for (uint64_t at = child.end; at < trak.end;) {
        if (!readHeader(at, trak.end, child)) break;
        at = child.end;
        if (child.type == tag("mdia")) {
            mediaOk = parseMedia(child, record);
            if (!mediaOk) return false;
        } else if (child.type == tag("tref")) {
            // Only the first atom inside "tref" and the first id in it are used. GetTracks needs
            // this id to join a hint track to its media track.
            AtomHeader ref;
            uint8_t id[4];
            if (readHeader(child.payload, child.end, ref) && ref.type == tag("hint") && ref.end - ref.payload >= 4 &&
                ReadAt(ref.payload, id, 4))
                record.referencedTrackId = static_cast<int32_t>(ox::ByteReader(id, 4).u32BE());
        }
    }
    // hasDescription is set by parseSampleTables when it reads an entry of "stsd".
    return mediaOk && record.hasDescription;
}

// Reads time scale, handler and sample tables of one track. The media header must be first, and
// the handler has to come before "minf" because it decides how the tables are read.
bool CMp4Reader::parseMedia(const AtomHeader& mdia, Mp4TrackRecord& record)
{
    AtomHeader child;
    if (!readHeader(mdia.payload, mdia.end, child) || child.type != tag("mdhd")) return false;
    {
        const uint64_t length = child.end - child.payload;
        uint8_t buf[36];
        if (length != 24 && length != 36) return false;
        if (!ReadAt(child.payload, buf, static_cast<size_t>(length))) return false;
        ox::ByteReader r(buf, static_cast<size_t>(length));
        const uint8_t version = r.u8();
        r.skip(3);
        if (version > 1 || (version == 0) != (length == 24)) return false;
        if (version == 1) {
            r.skip(16);
            record.mediaTimeScale = r.u32BE();
            record.mediaDuration = r.u64BE();
        } else {
            r.skip(8);
            record.mediaTimeScale = r.u32BE();
            record.mediaDuration = r.u32BE();
        }
        // The time scale is a divisor in all time calculations of the track, so 0 cannot be let
        // through. A track without duration is refused too.
        if (record.mediaTimeScale == 0 || record.mediaDuration == 0) {
            Trace("MP4 reader: track %u has media time scale %u and duration %llu\n", record.trackId,
                  record.mediaTimeScale, static_cast<unsigned long long>(record.mediaDuration));
            return false;
        }
        record.mediaDurationSeconds = static_cast<double>(record.mediaDuration) / record.mediaTimeScale;
    }
    bool handlerSeen = false, infoSeen = false;
    for (uint64_t at = child.end; at < mdia.end;) {
        if (!readHeader(at, mdia.end, child)) break;
        at = child.end;
        if (child.type == tag("hdlr")) {
            uint8_t buf[12];
            if (child.end - child.payload < 24 || !ReadAt(child.payload, buf, 12)) return false;
            // The handler type stands at byte 8, behind version, flags and one more 4-byte field.
            record.handler = tagText(ox::ByteReader(buf + 8, 4).u32BE());
            record.accepted = record.handler == "vide" || record.handler == "soun" || (record.handler == "hint" && m_acceptHints);
            handlerSeen = true;
        } else if (child.type == tag("minf")) {
            // The tables of a track with an unwanted handler are not loaded at all.
            if (!record.accepted) continue;
            if (!parseMediaInfo(child, record)) return false;
            infoSeen = true;
        }
    }
    // accepted is tested again because parseSampleTables can take it back for a hint track.
    return handlerSeen && infoSeen && record.accepted;
}

// Expects a media header of any kind as first child, then loads each sample table atom into memory
// in one piece.
bool CMp4Reader::parseMediaInfo(const AtomHeader& minf, Mp4TrackRecord& record)
{
    AtomHeader child;
    if (!readHeader(minf.payload, minf.end, child) || !endsInHd(child.type)) return false;
    bool tablesSeen = false;
    for (uint64_t at = child.end; at < minf.end;) {
        if (!readHeader(at, minf.end, child)) break;
        at = child.end;
        if (child.type != tag("stbl")) continue;
        // Measured from the start of the atom, so the header is included. The checksum covers
        // these bytes, and parseSampleTables expects the header in front.
        const uint64_t size = child.end - child.start;
        // Checked before the vector is allocated, as the size comes from the file.
        if (size > kMaxTableBytes) {
            Trace("MP4 reader: sample table of %llu bytes refused\n", static_cast<unsigned long long>(size));
            return false;
        }
        std::vector<uint8_t> stbl(static_cast<size_t>(size));
        if (!ReadAt(child.start, stbl.data(), stbl.size())) return false;
        record.tableCrc = CCrc32().compute(stbl.data(), stbl.size());
        if (!parseSampleTables(stbl, record)) return false;
        tablesSeen = true;
    }
    return tablesSeen;
}

// Copies the tables from the block into the record and checks only that each one fits into its
// atom. Whether the tables agree with each other is left to finishTrack, which can judge only when
// all are read.
bool CMp4Reader::parseSampleTables(const std::vector<uint8_t>& stbl, Mp4TrackRecord& record)
{
    ox::ByteReader outer(stbl);
    MemAtom self;
    if (!nextMemAtom(outer, self)) return false;
    ox::ByteReader children = self.payload;
    MemAtom atom;
    while (nextMemAtom(children, atom)) {
        ox::ByteReader& r = atom.payload;
        const uint32_t type = atom.type;
        if (type != tag("stsd") && type != tag("stts") && type != tag("stss") && type != tag("stsc") &&
            type != tag("stsz") && type != tag("stco") && type != tag("co64") && type != tag("scrc"))
            continue;
        // Each table used here starts with version and flags and at least one more 4-byte number.
        if (r.remaining() < 8) {
            Trace("MP4 reader: table %s shorter than 8 bytes\n", tagText(type).c_str());
            return false;
        }
        r.skip(4); // version and flags
        if (type == tag("stsz")) {
            const uint32_t constant = r.u32BE();
            const uint32_t count = r.u32BE();
            if (r.failed()) return false;
            record.haveStsz = true;
            record.sampleCount = count;
            // A constant size stands for all samples and no list follows, so sizes stays empty and
            // SampleSize answers from constantSize.
            if (constant) {
                record.constantSize = constant;
                record.maxSampleSize = constant;
                continue;
            }
            // Dividing what is left avoids an overflow of count * 4 and limits the resize to what
            // the atom can really hold.
            if (count > r.remaining() / 4) {
                Trace("MP4 reader: stsz announces %u sizes\n", count);
                return false;
            }
            record.sizes.resize(count);
            for (uint32_t& s : record.sizes) {
                s = r.u32BE();
                record.maxSampleSize = std::max(record.maxSampleSize, s);
            }
            continue;
        }
        const uint32_t count = r.u32BE();
        size_t entryBytes = 4;
        if (type == tag("stts") || type == tag("co64")) entryBytes = 8;
        else if (type == tag("stsc")) entryBytes = 12;
        // "stsd" is exempt because its entries have no fixed length. For the others, 3 entries of
        // "stsc" need 36 bytes, for example.
        if (type != tag("stsd") && count > r.remaining() / entryBytes) {
            Trace("MP4 reader: %s announces %u entries in %zu bytes\n", tagText(type).c_str(), count, r.remaining());
            return false;
        }
        if (type == tag("stts")) {
            record.haveStts = true;
            record.sttsCounts.resize(count);
            record.sttsDeltas.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                record.sttsCounts[i] = r.u32BE();
                record.sttsDeltas[i] = r.u32BE();
            }
        } else if (type == tag("stss")) {
            record.syncSamples.resize(count);
            for (uint32_t& s : record.syncSamples) s = r.u32BE();
        } else if (type == tag("stco")) {
            // The 32-bit offsets are widened into the same vector that "co64" fills, so later code
            // need not tell them apart. If a track has both tables, the later one counts.
            record.chunkOffsets.resize(count);
            for (uint64_t& o : record.chunkOffsets) o = r.u32BE();
        } else if (type == tag("co64")) {
            record.chunkOffsets.resize(count);
            for (uint64_t& o : record.chunkOffsets) o = r.u64BE();
        } else if (type == tag("scrc")) {
            record.sampleCrcs.resize(count);
            for (uint32_t& c : record.sampleCrcs) c = r.u32BE();
        } else if (type == tag("stsc")) {
            record.stscFirstChunk.resize(count);
            record.stscSamplesPerChunk.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                record.stscFirstChunk[i] = r.u32BE();
                record.stscSamplesPerChunk[i] = r.u32BE();
                // Skips the number of the sample description, since only the first description is
                // read.
                r.skip(4);
            }
        } else if (type == tag("stsd")) {
            // Only the first entry is used, and all samples are taken to follow it.
            if (count < 1) return false;
            MemAtom entry;
            if (!nextMemAtom(r, entry)) return false;
            ox::ByteReader& e = entry.payload;
            record.format = tagText(entry.type);
            record.hasDescription = true;
            if (record.handler == "vide") {
                // The fixed part adds up to 24 + 2 + 2 + 46 + 2 + 2 = 78 bytes. After it e stands
                // at the child atoms, where findEsds has to start.
                if (e.remaining() < 78) return false;
                e.skip(24);
                record.width = e.u16BE();
                record.height = e.u16BE();
                e.skip(46);
                record.depth = e.u16BE();
                record.colorTableId = e.u16BE();
                findEsds(e, record);
            } else if (record.handler == "soun") {
                // 20 bytes reach up to the sample bits. The skips after them may run past the end,
                // which e.ok() catches before the search for child atoms.
                if (e.remaining() < 20) return false;
                e.skip(8);
                const uint16_t version = e.u16BE();
                e.skip(6);
                record.channels = e.u16BE();
                record.sampleBits = e.u16BE();
                // The rate comes from the media time scale, not from the rate field of the entry,
                // which is skipped.
                record.sampleRate = record.mediaTimeScale;
                e.skip(8);
                // Versions 1 and 2 put extra fields between the fixed part and the child atoms.
                if (version == 1) e.skip(16);
                else if (version == 2) e.skip(36);
                if (e.ok()) findEsds(e, record);
            } else if (record.handler == "hint") {
                record.isHint = true;
                if (e.remaining() < 16) return false;
                e.skip(8);
                const uint16_t version = e.u16BE();
                // Withdraws the acceptance given for the handler, so that parseMedia refuses the
                // track although its tables were read without error.
                if (version == 0) record.accepted = false;
                e.skip(2);
                record.maxPacketSize = e.u32BE();
            }
        }
        if (r.failed()) return false;
    }
    return true;
}

// Collects names and time offsets. This data is optional, so a block that is too large or
// unreadable is passed over without failing the movie.
void CMp4Reader::parseUserData(const AtomHeader& udta)
{
    const uint64_t size = udta.end - udta.payload;
    if (size > (16u << 20)) return;
    std::vector<uint8_t> body(static_cast<size_t>(size));
    if (!ReadAt(udta.payload, body.data(), body.size())) return;
    ox::ByteReader r(body);
    MemAtom atom;
    while (nextMemAtom(r, atom)) {
        ox::ByteReader& p = atom.payload;
        // The text has a 16-bit length, two bytes that are skipped, then the characters. A length
        // beyond the end of the atom gives an empty string.
        auto text = [&p]() {
            const uint16_t length = p.u16BE();
            p.skip(2);
            const uint8_t* bytes = p.span(length);
            return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
        };
        if (atom.type == tag("name")) m_cameraName = text();
        else if (atom.type == tag("snam")) m_systemName = text();
        else if (atom.type == tag("tnam")) m_trackName = text();
        else if (atom.type == tag("toff")) {
            const uint32_t track = p.u32BE();
            const uint32_t count = p.u32BE();
            // One entry takes 12 bytes, 4 for the sample and 8 for the time. A count that does not
            // fit drops this atom only.
            if (p.failed() || count > p.remaining() / 12) continue;
            std::vector<std::pair<int64_t, int64_t>> entries(count);
            for (auto& e : entries) {
                e.first = p.u32BE();
                e.second = static_cast<int64_t>(p.u64BE());
            }
            // The track number is checked later in parse, since tracks may still follow this atom.
            m_timeOffsets.push_back({track, std::move(entries)});
        } else if (atom.type == tag("tsor")) {
            const uint32_t track = p.u32BE();
            const uint64_t high = p.u32BE();
            const uint64_t low = p.u32BE();
            // The short form of "toff": a single time that holds from sample 0, put together from
            // two 32-bit halves.
            if (p.ok()) m_timeOffsets.push_back({track, {{0, static_cast<int64_t>((high << 32) | low)}}});
        }
    }
}

void CMp4Reader::parseChecksums(const AtomHeader& crcd)
{
    // Set before any check, so an atom that is too short counts as a mismatch and not as missing
    // checksums.
    m_crcdSeen = true;
    // One checksum of 4 bytes per stored track and one for the user data: 2 tracks need 12 bytes.
    // Bytes beyond that are ignored.
    const size_t wanted = 4 * (m_records.size() + 1);
    if (crcd.end - crcd.payload < wanted) {
        Trace("MP4 reader: checksum atom too short for %zu tracks\n", m_records.size());
        m_checksumMismatch = true;
        return;
    }
    std::vector<uint8_t> body(wanted);
    if (!ReadAt(crcd.payload, body.data(), body.size())) {
        m_checksumMismatch = true;
        return;
    }
    ox::ByteReader r(body);
    m_trackChecksums.resize(m_records.size());
    for (uint32_t& c : m_trackChecksums) c = r.u32BE();
    m_userDataChecksum = r.u32BE();
}

// Checks the tables of one track against each other and derives the lookup tables for samples,
// chunks and times. False makes parse drop the track.
bool CMp4Reader::finishTrack(Mp4TrackRecord& rec)
{
    // Sample count: "stsz" and "stts" must agree.
    uint64_t sttsTotal = 0;
    // Summed in 64 bits, as a few large 32-bit counts could otherwise wrap to a plausible total.
    for (uint32_t c : rec.sttsCounts) sttsTotal += c;
    // Without a size table the time table alone gives the number of samples.
    if (!rec.haveStsz) rec.sampleCount = sttsTotal;
    if (rec.haveStts && sttsTotal != rec.sampleCount) {
        Trace("MP4 reader: track %u: %llu samples timed, %llu sized\n", rec.trackId,
              static_cast<unsigned long long>(sttsTotal), static_cast<unsigned long long>(rec.sampleCount));
        return false;
    }
    if (rec.sampleCount && !rec.haveStts) return false;
    // This bounds the per-sample tables allocated below. With a constant size no list backs the
    // count, so it is compared with the file: 1000 bytes and a constant of 100 allow at most 1000
    // / 100 + 1 = 11 samples.
    if (rec.sampleCount > CMp4Reader::kMaxSamples ||
        (rec.constantSize && rec.sampleCount > m_fileSize / rec.constantSize + 1)) {
        Trace("MP4 reader: track %u: %llu samples refused\n", rec.trackId, static_cast<unsigned long long>(rec.sampleCount));
        return false;
    }
    // Cumulative times.
    uint64_t count = 0, units = 0;
    // Runs of 3 samples with 100 units and 2 samples with 50 give the counts 3, 5 and the units
    // 300, 400. Both lists are ascending, which the binary searches in GetTrackTimeMs and
    // TimeToSample need.
    for (size_t i = 0; i < rec.sttsCounts.size(); ++i) {
        count += rec.sttsCounts[i];
        units += uint64_t{rec.sttsCounts[i]} * rec.sttsDeltas[i];
        rec.cumulativeCount.push_back(count);
        rec.cumulativeUnits.push_back(units);
    }
    // With a single run TimeToSample can divide instead of searching.
    rec.constantDuration = rec.sttsCounts.size() == 1;
    if (rec.constantDuration) rec.constantDurationSeconds = static_cast<double>(rec.sttsDeltas[0]) / rec.mediaTimeScale;

    // Sync samples: a table listing every sample is dropped.
    if (!rec.syncSamples.empty() && rec.handler != "soun") {
        // The table numbers samples from 1. Marking them first ignores numbers out of range and
        // counts duplicates once, so listed is the number of distinct sync samples.
        std::vector<uint8_t> isSync(static_cast<size_t>(rec.sampleCount), 0);
        uint64_t listed = 0;
        for (uint32_t s : rec.syncSamples)
            if (s >= 1 && s <= rec.sampleCount && !isSync[s - 1]) {
                isSync[s - 1] = 1;
                ++listed;
            }
        if (listed == rec.sampleCount) {
            // From here on an empty syncMap means that every sample is a sync sample; ReadBody and
            // FindKeySample depend on this.
            rec.syncSamples.clear();
        } else {
            // For each sample the map holds the last sync sample at or before it. Sync samples 1
            // and 4 out of 6 give 0, 0, 0, 3, 3, 3. Samples in front of the first sync sample get
            // 0.
            rec.syncMap.resize(static_cast<size_t>(rec.sampleCount));
            int64_t latest = 0;
            for (size_t k = 0; k < rec.syncMap.size(); ++k) {
                if (isSync[k]) latest = static_cast<int64_t>(k);
                rec.syncMap[k] = latest;
            }
        }
    }
    // Samples per chunk: a constant, or cumulative counts per chunk.
    if (rec.stscFirstChunk.size() == 1) {
        rec.constantSamplesPerChunk = rec.stscSamplesPerChunk[0];
    } else if (!rec.stscFirstChunk.empty()) {
        // An entry holds from its first chunk up to the next entry's. First chunks 1 and 3 with 4
        // and 2 samples give the totals 4, 8, 10, 12 for four chunks.
        rec.cumulativeSamplesPerChunk.resize(rec.chunkOffsets.size());
        size_t entry = 0;
        uint64_t total = 0;
        for (size_t c = 0; c < rec.chunkOffsets.size(); ++c) {
            while (entry + 1 < rec.stscFirstChunk.size() && rec.stscFirstChunk[entry + 1] <= c + 1) ++entry;
            // Chunks in front of the first entry count as empty, and SampleToChunk then never
            // returns them.
            const uint64_t spc = rec.stscFirstChunk[entry] <= c + 1 ? rec.stscSamplesPerChunk[entry] : 0;
            total += spc;
            rec.cumulativeSamplesPerChunk[c] = total;
        }
    }
    if (rec.handler == "soun") {
        // These two formats have 8 bits per sample whatever the entry says, so this must come
        // before the test below.
        if (rec.format == "ulaw" || rec.format == "alaw") rec.sampleBits = 8;
        if (rec.sampleBits < 8) {
            Trace("MP4 reader: track %u has %u bits per sample\n", rec.trackId, rec.sampleBits);
            return false;
        }
    }
    rec.frameRate = rec.mediaDurationSeconds > 0 && rec.sampleCount
                        ? static_cast<float>(static_cast<double>(rec.sampleCount) / rec.mediaDurationSeconds)
                        : 25.0f;

    // The media format.
    const std::string& f = rec.format;
    if (rec.handler == "vide") {
        // A video format not listed here gets no mediaFormat, so GetFormat returns null for it. An
        // audio track always gets one, with the code kMediaNone if its format is unknown.
        int32_t code = kMediaNone;
        if (f == "yuv2") code = kMediaYuv;
        else if (f == "mp4v") code = kMediaMpeg4Video;
        else if (f == "mpeg" || f == "mpgv") code = kMediaMpeg2Video;
        else if (f == "mjpg" || f == "mjpa") code = kMediaMjpeg;
        else if (f == "avc1" || f == "avc3") code = kMediaH264;
        else if (f == "s263" || f == "h263") code = kMediaH263;
        if (code != kMediaNone) {
            auto video = std::make_unique<CVideoFormat>(code, rec.width, rec.height, rec.frameRate);
            video->progressive = 1;
            rec.mediaFormat = std::move(video);
        }
    } else if (rec.handler == "soun") {
        int32_t code = kMediaNone;
        rec.frameSizeBits = uint32_t{rec.channels} * rec.sampleBits;
        rec.frameLength = 1;
        if (f == "mpga" || f == ".mp3") code = kMediaMpegAudio;
        else if (f == "mp4a") code = rec.esdsObjectType == 0x69 || rec.esdsObjectType == 0x6B ? kMediaMpegAudio : kMediaAac;
        else if (f == "ulaw") code = kMediaUlaw;
        else if (f == "alaw") code = kMediaAlaw;
        else if (f == "twos" || f == "raw ") code = kMediaPcmSigned;
        else if (f == "ima4") {
            code = kMediaImaAdpcm;
            // 34 bytes per channel, 34 * 8 = 272 bits, hold 64 samples.
            rec.frameSizeBits = 272u * rec.channels;
            rec.frameLength = 64;
        } else if (f == "agsm") {
            code = kMediaGsm;
            rec.frameSizeBits = 264;
            rec.frameLength = 33;
        } else if (f == "MAC3") code = kMediaMace3;
        else if (f == "MAC6") code = kMediaMace6;
        rec.mediaFormat = std::make_unique<CAudioFormat>(code, rec.sampleRate, rec.sampleBits, rec.channels);
    }
    return true;
}

// Parses on the first call after Open and then returns the same list. A slot is null for a hint
// track that found no media track, so callers must test the pointers.
const std::vector<CMp4TrackReader*>& CMp4Reader::GetTracks()
{
    if (m_parsed || m_fd < 0) return m_readers;
    parse();
    for (auto& rec : m_records) {
        std::unique_ptr<CMp4TrackReader> reader;
        if (rec->handler == "soun") reader = std::make_unique<CMp4AudioReader>(*this, *rec);
        else if (rec->handler == "vide") reader = std::make_unique<CMp4VideoReader>(*this, *rec);
        // For a hint track this stores a null pointer, which keeps the index equal to the one in
        // m_records.
        m_readerStore.push_back(std::move(reader));
    }
    for (size_t i = 0; i < m_records.size(); ++i) {
        Mp4TrackRecord& hint = *m_records[i];
        // Joins each hint track to the first track that has the id it refers to.
        if (hint.handler != "hint" || !hint.accepted || hint.referencedTrackId < 0) continue;
        for (size_t j = 0; j < m_records.size(); ++j) {
            Mp4TrackRecord& media = *m_records[j];
            if (j == i || static_cast<int32_t>(media.trackId) != hint.referencedTrackId) continue;
            hint.referencedIndex = static_cast<int32_t>(j);
            // The suffix is added once, even if several hint tracks refer to the same media. Only
            // the text changes; the media format built in finishTrack stays.
            if (media.format.find("/rtp") == std::string::npos)
                media.format = (media.format == "agsm" ? std::string("gsm") : media.format) + "/rtp";
            if (media.handler == "soun") {
                auto format = std::make_unique<CAudioFormat>(kMediaRtpAudio, media.sampleRate, 8, media.channels);
                // Takes the empty slot of the hint track. The media track keeps its own reader in
                // slot j, so both can be read.
                m_readerStore[i] = std::make_unique<CMp4RtpAudioReader>(*this, hint, &media, std::move(format));
                // With several hint tracks for audio the last one is remembered.
                m_rtpAudioIndex = static_cast<int32_t>(i);
            } else if (media.handler == "vide") {
                auto format = std::make_unique<CVideoFormat>(1);
                if (media.width > 0 && media.height > 0) {
                    format->width = media.width;
                    format->height = media.height;
                }
                format->frameRate = -1.0f;
                m_readerStore[i] = std::make_unique<CMp4RtpVideoReader>(*this, hint, &media, std::move(format));
            }
            break;
        }
    }
    // Picks the first video track that has a sync map, that is one in which not all samples are
    // sync samples.
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_syncVideoIndex < 0 && m_records[i]->handler == "vide" && !m_records[i]->syncMap.empty()) m_syncVideoIndex = static_cast<int32_t>(i);
    // The raw pointers are collected last because the loop above still replaces entries of
    // m_readerStore.
    for (auto& r : m_readerStore) m_readers.push_back(r.get());

    if (!m_crcdSeen) {
        m_checksumsPresent = false;
    } else {
        // Only tracks that were kept are compared. A single one without a stored checksum, or with
        // a different one, marks the whole file.
        for (size_t i = 0; i < m_records.size(); ++i)
            if (!m_records[i]->hasStoredCrc || m_records[i]->storedCrc != m_records[i]->tableCrc) m_checksumMismatch = true;
    }
    return m_readers;
}

// Moves a position back to the sync sample at or before it: with the map 0, 0, 0, 3, 3, 3 position
// 5 becomes 3. The video track with a sync map goes first, then the RTP audio track. Without a
// map, or out of its range, the position is returned unchanged.
int64_t CMp4Reader::FindKeySample(int64_t position)
{
    GetTracks();
    const Mp4TrackRecord* rec = nullptr;
    if (m_syncVideoIndex >= 0 && m_readers[static_cast<size_t>(m_syncVideoIndex)] &&
        m_readers[static_cast<size_t>(m_syncVideoIndex)]->IsReadable())
        rec = m_records[static_cast<size_t>(m_syncVideoIndex)].get();
    else if (m_rtpAudioIndex >= 0 && m_readers[static_cast<size_t>(m_rtpAudioIndex)]->IsReadable())
        rec = m_records[static_cast<size_t>(m_rtpAudioIndex)].get();
    if (!rec || rec->syncMap.empty() || position < 0 || position >= static_cast<int64_t>(rec->syncMap.size())) return position;
    return rec->syncMap[static_cast<size_t>(position)];
}

// Returns the time of a sample in seconds, or 0 if no readable track can tell it.
double CMp4Reader::GetCurrentTime(int64_t sampleIndex)
{
    GetTracks();
    CMp4TrackReader* reader = nullptr;
    if (m_syncVideoIndex >= 0 && m_readers[static_cast<size_t>(m_syncVideoIndex)]->IsReadable()) {
        reader = m_readers[static_cast<size_t>(m_syncVideoIndex)];
    } else {
        // A video track whose samples are all sync samples has no sync map.
        for (CMp4TrackReader* r : m_readers)
            if (r && r->Record().handler == "vide" && r->GetFormat() && r->IsReadable()) reader = r;
        if (!reader && m_rtpAudioIndex >= 0 && m_readers[static_cast<size_t>(m_rtpAudioIndex)]->IsReadable())
            reader = m_readers[static_cast<size_t>(m_rtpAudioIndex)];
    }
    if (!reader) return 0;
    // Asks for the track time and not for GetSampleTime, which is -1 for RTP audio.
    const int64_t ms = reader->GetTrackTimeMs(sampleIndex);
    return ms < 0 ? 0 : static_cast<double>(ms) / 1000.0;
}

// ---------------------------------------------------------------- track readers

CMp4TrackReader::CMp4TrackReader(CMp4Reader& reader, Mp4TrackRecord& record)
    : m_reader(reader), m_record(record), m_readable(record.trackFlags & 1)
{
}

CMp4TrackReader::~CMp4TrackReader() = default;

bool CMp4TrackReader::readAt(uint64_t offset, uint8_t* out, size_t size) const
{
    return m_reader.ReadAt(offset, out, size);
}

// Leaves a buffer that is large enough as it is; otherwise it lends the reader's own m_block. That
// memory stays with the reader: later reads overwrite it, and one that makes it grow invalidates
// pointers lent before.
bool CMp4TrackReader::prepareBuffer(CBuffer& buffer, size_t size)
{
    if (size > kMaxReadBytes) return false;
    if (buffer.data && buffer.capacity >= 0 && static_cast<size_t>(buffer.capacity) >= size) return true;
    if (m_block.size() < size) m_block.resize(size);
    buffer.data = m_block.data();
    buffer.capacity = static_cast<int32_t>(m_block.size());
    return true;
}

// The frame around every read: it clears the result, sets the format and leaves the rest to
// ReadBody. The lock is held throughout and is not recursive, so ReadBody must not call methods
// that take it, such as SetTarget or IsReadable.
void CMp4TrackReader::ReadSample(CBuffer& buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    buffer.flags = 0;
    buffer.length = 0;
    if (!m_readable) {
        buffer.flags |= CBuffer::kReadError;
        return;
    }
    buffer.setFormat(GetFormat());
    ReadBody(buffer);
}

// Returns 0 if the track has no checksum for the sample, which cannot be told from a stored 0.
uint32_t CMp4TrackReader::GetSampleCrc(int64_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= m_record.sampleCrcs.size()) return 0;
    return m_record.sampleCrcs[static_cast<size_t>(index)];
}

const CMediaFormat* CMp4TrackReader::GetFormat() const { return m_record.mediaFormat.get(); }
const char* CMp4TrackReader::GetHandlerType() const { return m_record.handler.c_str(); }
int32_t CMp4TrackReader::GetSampleCount() const { return static_cast<int32_t>(m_record.sampleCount); }

void CMp4TrackReader::SetReadable(bool readable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readable = readable;
}

bool CMp4TrackReader::IsReadable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readable;
}

int64_t CMp4TrackReader::GetDuration() const { return m_record.durationSeconds; }

// The target is the sample that the video reader reads next. It is not checked here; a value out
// of range shows as end of stream at the next read.
void CMp4TrackReader::SetTarget(int64_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = index;
}

// The position is what the audio reader takes as its next chunk and the RTP readers as their next
// hint sample.
void CMp4TrackReader::SetPosition(int64_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_position = index;
}

int64_t CMp4TrackReader::GetTarget() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
}

int64_t CMp4TrackReader::GetPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_position;
}

// Does nothing here; the audio reader overrides it to set its chunk.
void CMp4TrackReader::SetStart(int64_t, int64_t) {}

// Returns -1 for an index that has no size, so that it differs from an empty sample of size 0.
int64_t Mp4TrackRecord::SampleSize(int64_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= sampleCount) return -1;
    if (constantSize) return constantSize;
    if (static_cast<uint64_t>(index) >= sizes.size()) return -1;
    return sizes[static_cast<size_t>(index)];
}

// With the totals 4, 8, 10, 12 sample 8 is in chunk 2, the first whose total is greater than 8.
// Returns -1 if the chunks do not reach as far as the sample.
int64_t Mp4TrackRecord::SampleToChunk(int64_t sample) const
{
    if (sample < 0 || static_cast<uint64_t>(sample) >= sampleCount) return -1;
    if (constantSamplesPerChunk) {
        const int64_t chunk = sample / constantSamplesPerChunk;
        return chunk < ChunkCount() ? chunk : -1;
    }
    const auto& cum = cumulativeSamplesPerChunk;
    auto it = std::upper_bound(cum.begin(), cum.end(), static_cast<uint64_t>(sample));
    return it == cum.end() ? -1 : static_cast<int64_t>(it - cum.begin());
}

int64_t Mp4TrackRecord::ChunkFirstSample(int64_t chunk) const
{
    if (chunk < 0 || chunk >= ChunkCount()) return -1;
    if (constantSamplesPerChunk) return chunk * constantSamplesPerChunk;
    if (cumulativeSamplesPerChunk.empty()) return -1;
    // The total of the chunk before is the index of the first sample here: chunk 2 in 4, 8, 10, 12
    // starts at sample 8.
    return chunk == 0 ? 0 : static_cast<int64_t>(cumulativeSamplesPerChunk[static_cast<size_t>(chunk - 1)]);
}

int64_t Mp4TrackRecord::ChunkSize(int64_t chunk) const
{
    const int64_t first = ChunkFirstSample(chunk);
    if (first < 0) return -1;
    int64_t last = constantSamplesPerChunk ? first + constantSamplesPerChunk
                                           : static_cast<int64_t>(cumulativeSamplesPerChunk[static_cast<size_t>(chunk)]);
    // The last chunk may hold fewer samples than the table says: with 10 samples and 4 per chunk,
    // chunk 2 covers 8 to 9 and not 8 to 11.
    last = std::min<int64_t>(last, static_cast<int64_t>(sampleCount));
    if (constantSize) return (last - first) * constantSize;
    int64_t size = 0;
    for (int64_t s = first; s < last && static_cast<uint64_t>(s) < sizes.size(); ++s) size += sizes[static_cast<size_t>(s)];
    return size;
}

// The file stores offsets of chunks only, so the sizes of the samples in front within the same
// chunk are added. With 4 samples per chunk, size 160 and chunk 1 at 5000, sample 6 is at 5000 + 2
// * 160 = 5320.
int64_t Mp4TrackRecord::SampleOffset(int64_t index) const
{
    const int64_t chunk = SampleToChunk(index);
    if (chunk < 0) return -1;
    const int64_t first = ChunkFirstSample(chunk);
    uint64_t offset = chunkOffsets[static_cast<size_t>(chunk)];
    if (constantSize) {
        offset += static_cast<uint64_t>(index - first) * constantSize;
    } else {
        for (int64_t s = first; s < index && static_cast<uint64_t>(s) < sizes.size(); ++s) offset += sizes[static_cast<size_t>(s)];
    }
    // The result is signed and -1 means failure, so an offset above the signed range is refused
    // instead of turning negative.
    return offset > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(offset);
}

// Gives 0 where the record says -1, so callers here cannot tell a missing sample from an empty
// one.
int32_t CMp4TrackReader::GetSampleSize(int64_t index) const
{
    const int64_t size = m_record.SampleSize(index);
    return size < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

int64_t CMp4TrackReader::GetChunkCount() const { return m_record.ChunkCount(); }
int64_t CMp4TrackReader::SampleToChunk(int64_t sample) const { return m_record.SampleToChunk(sample); }
int64_t CMp4TrackReader::ChunkFirstSample(int64_t chunk) const { return m_record.ChunkFirstSample(chunk); }
int64_t CMp4TrackReader::ChunkSize(int64_t chunk) const { return m_record.ChunkSize(chunk); }
int64_t CMp4TrackReader::GetSampleOffset(int64_t index) const { return m_record.SampleOffset(index); }

// Finds the run that holds the sample, then adds the units before the run to those within it. For
// the counts 3, 5 and units 300, 400, sample 4 is in run 1: 300 + (4 - 3) * 50 = 350 units, or 350
// ms at a scale of 1000. The base time is added to that.
int64_t CMp4TrackReader::GetTrackTimeMs(int64_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= m_record.sampleCount) return -1;
    const uint64_t k = static_cast<uint64_t>(index);
    uint64_t units = 0;
    const auto& cum = m_record.cumulativeCount;
    auto it = std::upper_bound(cum.begin(), cum.end(), k);
    if (it != cum.end()) {
        const size_t i = static_cast<size_t>(it - cum.begin());
        const uint64_t start = i ? cum[i - 1] : 0;
        units = (i ? m_record.cumulativeUnits[i - 1] : 0) + (k - start) * m_record.sttsDeltas[i];
    }
    const int64_t base = OffsetTimeMs(index);
    // The product is formed in 128 bits because units * 1000 can exceed 64 bits.
    const auto media = static_cast<uint64_t>(static_cast<unsigned __int128>(units) * 1000u / m_record.mediaTimeScale);
    // Wrapping: a time offset from the file near the end of the range cannot overflow.
    return static_cast<int64_t>(static_cast<uint64_t>(base) + media);
}

// Returns the base time of the last offset entry that starts at or before the sample. The loop
// stops at the first later entry, so it counts on ascending entries. The first entry also serves
// samples in front of it, and a track without offsets uses the time of parsing.
int64_t CMp4TrackReader::OffsetTimeMs(int64_t index) const
{
    const auto& samples = m_record.timeOffsetSamples;
    if (samples.empty() || m_record.timeOffsetTimesMs.size() != samples.size()) return m_reader.ParseTimeMs();
    size_t taken = 0;
    for (size_t e = 1; e < samples.size(); ++e) {
        if (samples[e] > index) break;
        // A repeated entry for the same sample does not replace the first.
        if (samples[e] != samples[taken]) taken = e;
    }
    return m_record.timeOffsetTimesMs[taken];
}

int64_t CMp4TrackReader::GetSampleTime(int64_t index) const { return GetTrackTimeMs(index); }

// The way back from a time to a sample. Returns -1 for an empty track and for times before its
// start; times behind the end give the last sample.
int32_t CMp4TrackReader::TimeToSample(double seconds) const
{
    const int64_t count = static_cast<int64_t>(m_record.sampleCount);
    if (count == 0) return -1;
    // The same offset the time of sample 0 uses.
    const int64_t base = OffsetTimeMs(0);
    const double t = seconds - static_cast<double>(base) / 1000.0;
    // Written with a negation so that NaN is refused too.
    if (!(t >= 0)) return -1;
    int64_t sample = count - 1;
    if (m_record.constantDuration) {
        if (m_record.constantDurationSeconds > 0) {
            // Compared as a double first: a time far behind the track names its last sample.
            const double k = std::floor(t / m_record.constantDurationSeconds + 0.5);
            if (k < static_cast<double>(count - 1)) sample = static_cast<int64_t>(k);
        }
    } else {
        const auto& units = m_record.cumulativeUnits;
        const double scale = m_record.mediaTimeScale;
        // The first run whose end lies at or after t.
        auto it = std::lower_bound(units.begin(), units.end(), t, [scale](uint64_t u, double v) { return u / scale < v; });
        if (it != units.end()) {
            const size_t i = static_cast<size_t>(it - units.begin());
            const double end = static_cast<double>(units[i]) / scale;
            const double begin = i ? static_cast<double>(units[i - 1]) / scale : 0.0;
            const double countEnd = static_cast<double>(m_record.cumulativeCount[i]);
            const double countBegin = i ? static_cast<double>(m_record.cumulativeCount[i - 1]) : 0.0;
            // Interpolates within the run. With ends at 0.3 s and 0.4 s and counts 3 and 5, a time
            // of 0.325 s gives 5 - 0.75 * 2 = 3.5, so sample 3. A run without duration gives its
            // first sample.
            sample = end > begin ? static_cast<int64_t>(countEnd - (end - t) / (end - begin) * (countEnd - countBegin))
                                 : static_cast<int64_t>(countBegin);
        }
    }
    // A time exactly at the end of the last run interpolates to count, one past the last sample.
    sample = std::clamp<int64_t>(sample, 0, count - 1);
    return static_cast<int32_t>(std::min<int64_t>(sample, INT32_MAX));
}

// Reads the sample at m_target and moves on by one. At the end of the stream the target stays, so
// further calls report the end again.
void CMp4VideoReader::ReadBody(CBuffer& buffer)
{
    const int64_t index = m_target;
    if (index < 0 || static_cast<uint64_t>(index) >= m_record.sampleCount ||
        (!m_record.constantSize && static_cast<uint64_t>(index) >= m_record.sizes.size())) {
        buffer.flags |= CBuffer::kEndOfStream;
        return;
    }
    const size_t size = static_cast<size_t>(GetSampleSize(index));
    const int64_t offset = GetSampleOffset(index);
    if (offset < 0 || !prepareBuffer(buffer, size) || !readAt(static_cast<uint64_t>(offset), buffer.data, size)) {
        buffer.flags |= CBuffer::kReadError;
        // Steps over the bad sample, so that the next call does not fail on it again.
        m_target = index + 1;
        return;
    }
    buffer.length = static_cast<int32_t>(size);
    const uint8_t* p = buffer.data;
    // A sync sample is one that the map assigns to itself.
    const bool sync = m_record.syncMap.empty() || m_record.syncMap[static_cast<size_t>(index)] == index;
    if (sync) {
        buffer.flags |= CBuffer::kSync;
    } else {
        const int32_t code = GetFormat() ? GetFormat()->GetCode() : kMediaNone;
        // Looks for the start code 00 00 01 of the first picture to find out whether it is a B
        // picture. The bound keeps p[i + 4] inside the sample.
        for (size_t i = 0; i + 5 <= size; ++i) {
            if (p[i] || p[i + 1] || p[i + 2] != 1) continue;
            if (code == kMediaMpeg4Video && p[i + 3] == 0xB6) {
                // The top two bits behind the start code are the picture type, and 2 stands for B.
                if ((p[i + 4] >> 6) == 2) buffer.flags |= CBuffer::kBPicture;
                break;
            }
            if (code == kMediaMpeg2Video && p[i + 3] == 0x00 && i + 6 <= size) {
                // The picture type follows a 10-bit number, so it lies in bits 5 to 3 of the
                // second byte; 3 stands for B.
                if (((p[i + 5] >> 3) & 7) == 3) buffer.flags |= CBuffer::kBPicture;
                break;
            }
        }
    }
    // Counts successful reads, so after a seek it differs from the sample index.
    buffer.frameNumber = static_cast<int32_t>(++m_readCount);
    buffer.timeMs = GetTrackTimeMs(index);
    const int64_t next = static_cast<uint64_t>(index + 1) < m_record.sampleCount ? GetTrackTimeMs(index + 1) : -1;
    // Subtracted as unsigned, because extreme time offsets could overflow a signed difference. The
    // value is used only if next is not before the current time.
    const uint64_t duration = static_cast<uint64_t>(next) - static_cast<uint64_t>(buffer.timeMs);
    buffer.durationMs = next >= buffer.timeMs ? static_cast<int32_t>(std::min<uint64_t>(duration, INT32_MAX)) : -1;
    m_target = index + 1;
}

// Callers get no time per sample for audio. GetTrackTimeMs still works and is what ReadBody uses.
int64_t CMp4AudioReader::GetSampleTime(int64_t) const { return -1; }

// The index is a chunk number here, and the second argument is not used.
void CMp4AudioReader::SetStart(int64_t index, int64_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_position = index;
}

// Delivers a whole chunk per call, not a single sample, and m_position counts chunks. A chunk that
// cannot be read is reported once and then passed over.
void CMp4AudioReader::ReadBody(CBuffer& buffer)
{
    const int64_t chunk = m_position;
    if (chunk < 0 || chunk >= GetChunkCount()) {
        buffer.flags |= CBuffer::kEndOfStream;
        return;
    }
    const int64_t size = ChunkSize(chunk);
    const uint64_t offset = m_record.chunkOffsets[static_cast<size_t>(chunk)];
    if (size < 0 || !prepareBuffer(buffer, static_cast<size_t>(size)) ||
        !readAt(offset, buffer.data, static_cast<size_t>(size))) {
        buffer.flags |= CBuffer::kReadError;
        m_position = chunk + 1;
        return;
    }
    buffer.length = static_cast<int32_t>(size);
    buffer.frameNumber = static_cast<int32_t>(++m_readCount);
    // The time of the chunk is that of its first sample.
    buffer.timeMs = GetTrackTimeMs(ChunkFirstSample(chunk));
    buffer.durationMs = -1;
    m_position = chunk + 1;
}

CMp4RtpReader::CMp4RtpReader(CMp4Reader& reader, Mp4TrackRecord& record, const Mp4TrackRecord* media,
                             std::unique_ptr<CMediaFormat> format)
    : CMp4TrackReader(reader, record), m_media(media), m_format(std::move(format))
{
}

// Returns the RTP format given to the constructor, as finishTrack builds none for a hint track.
const CMediaFormat* CMp4RtpReader::GetFormat() const { return m_format.get(); }

// Delivers one packet per call. m_hint keeps the loaded hint sample m_hintIndex between calls, and
// m_packetPos and m_nextPacket mark where its next packet starts. If SetPosition has chosen
// another sample, m_hintIndex differs from m_position and the loop loads that one.
void CMp4RtpReader::ReadBody(CBuffer& buffer)
{
    // Finds the next packet, loading hint samples as needed.
    for (int guard = 0; m_nextPacket >= m_packetCount || m_hintIndex != m_position; ++guard) {
        // Steps on only if the used-up sample is the one at m_position; after a seek the chosen
        // sample must not be skipped.
        if (m_hintIndex == m_position && m_nextPacket >= m_packetCount) {
            ++m_position; // the hint sample is used up
        }
        // The caller then gets length 0 without any flag, which is neither an error nor the end.
        if (guard > 1000) return; // a long run of empty hint samples; the next call goes on
        const int64_t index = m_position;
        if (index < 0 || static_cast<uint64_t>(index) >= m_record.sampleCount) {
            buffer.flags |= CBuffer::kEndOfStream;
            return;
        }
        const size_t size = static_cast<size_t>(GetSampleSize(index));
        const int64_t offset = GetSampleOffset(index);
        m_hintIndex = index;
        m_packetCount = m_nextPacket = 0;
        // A hint sample begins with 4 bytes, the packet count and two bytes that are passed over,
        // so anything shorter has no packets to read.
        if (size < 4 || size > kMaxHintBytes || offset < 0) {
            buffer.flags |= CBuffer::kReadError;
            ++m_position;
            // Marks the buffer as not loaded, so the next call reads the following hint sample.
            m_hintIndex = -1;
            return;
        }
        m_hint.resize(size);
        if (!readAt(static_cast<uint64_t>(offset), m_hint.data(), size)) {
            buffer.flags |= CBuffer::kReadError;
            ++m_position;
            m_hintIndex = -1;
            return;
        }
        ox::ByteReader head(m_hint);
        m_packetCount = head.u16BE();
        m_packetPos = 4;
    }

    ox::ByteReader r(m_hint);
    r.seek(m_packetPos);
    r.u32BE(); // relative time
    const uint16_t info = r.u16BE();
    const uint16_t sequence = r.u16BE();
    const uint16_t flags = r.u16BE();
    if (flags & 0x4) {
        // The length of the extra data includes its own 4 bytes: a value of 16 leaves 12 to skip.
        const uint32_t extra = r.u32BE();
        if (extra >= 4) r.skip(extra - 4);
    }
    const uint16_t entries = r.u16BE();
    std::vector<uint8_t> packet;
    bool bad = r.failed();
    for (uint16_t e = 0; e < entries && !bad; ++e) {
        // Each entry takes 16 bytes whatever its kind, so the packet list can be followed without
        // knowing every kind. A null pointer means that the hint sample ends too early.
        const uint8_t* entry = r.span(16);
        if (!entry) {
            bad = true;
            break;
        }
        ox::ByteReader d(entry, 16);
        const uint8_t source = d.u8();
        if (source == 0) continue;
        if (source == 1) {
            const uint8_t length = d.u8();
            // 16 bytes less the kind and the length byte leave 14 for data stored in the entry
            // itself.
            if (length > 14) { bad = true; break; }
            const uint8_t* bytes = d.span(length);
            packet.insert(packet.end(), bytes, bytes + length);
        } else if (source == 2) {
            const int8_t trackRef = d.i8();
            const uint16_t length = d.u16BE();
            const uint32_t sampleNumber = d.u32BE();
            const uint32_t offsetInSample = d.u32BE();
            // Only reference 0 is served, the media track found in GetTracks. Samples are numbered
            // from 1 here, so 0 is invalid, and 1 is subtracted below.
            if (trackRef != 0 || !m_media || sampleNumber == 0 || packet.size() + length > kMaxHintBytes) { bad = true; break; }
            const int64_t sampleOffset = m_media->SampleOffset(int64_t{sampleNumber} - 1);
            const int64_t sampleSize = m_media->SampleSize(int64_t{sampleNumber} - 1);
            // The requested piece must lie within the sample. A size of -1 fails here too, since
            // no offset is that small.
            if (sampleOffset < 0 || offsetInSample > sampleSize || length > sampleSize - offsetInSample) { bad = true; break; }
            const size_t old = packet.size();
            packet.resize(old + length);
            // Goes through the media record and ReadAt, so the target and the lock of the media
            // track's own reader are not touched.
            if (!readAt(static_cast<uint64_t>(sampleOffset) + offsetInSample, packet.data() + old, length)) bad = true;
        } else {
            bad = true;
        }
    }
    // A bad packet counts as used, so a failure cannot make the next call try it again.
    ++m_nextPacket;
    m_packetPos = r.position();
    if (m_nextPacket >= m_packetCount || bad) {
        // Go on at the next hint sample.
        m_nextPacket = m_packetCount;
    }
    if (bad) {
        buffer.flags |= CBuffer::kReadError;
        return;
    }
    if (!prepareBuffer(buffer, packet.size())) {
        buffer.flags |= CBuffer::kReadError;
        return;
    }
    // An empty vector may give a null pointer, which memcpy must not receive even for 0 bytes.
    if (!packet.empty()) std::memcpy(buffer.data, packet.data(), packet.size());
    buffer.length = static_cast<int32_t>(packet.size());
    // No RTP header is built; the marker bit and the sequence number reach the caller through the
    // buffer's fields.
    if (info & 0x80) buffer.flags |= CBuffer::kRtpMarker;
    buffer.frameNumber = sequence;
    // All packets of a hint sample get the same time, because the relative time in the packet is
    // not added.
    buffer.timeMs = GetTrackTimeMs(m_hintIndex);
}

// A buffer that comes in with length 0 is returned untouched, flags included. As a failed read
// leaves length 0, the caller has to set a length again before it reuses the buffer.
void CMp4RtpAudioReader::ReadSample(CBuffer& buffer)
{
    if (buffer.length == 0) return;
    CMp4TrackReader::ReadSample(buffer);
}

// ReadBody for RTP follows m_position, so setting the target alone would not move this reader.
void CMp4RtpAudioReader::SetTarget(int64_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = index;
    m_position = index;
}

int64_t CMp4RtpAudioReader::GetSampleTime(int64_t) const { return -1; }
