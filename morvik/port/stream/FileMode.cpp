/*
 * Builds the key frame index of a stream file and, on request, reports gaps and checksum errors
 * through a callback. PortFile narrows a table of file functions to 32-bit positions, ReadWindow
 * buffers its reads, and GroupSearch finds group headers in that window. buildIndex alternates two
 * calls: readIndexGroup stops at a header without consuming it, and skipIndexFrames moves past
 * that group. The window reads on from the file's current position, so nothing else may move the
 * file while an index is being built.
 */
#include "morvik/port/stream/FileMode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "morvik/port/support/Crc32.h"
#include "morvik/port/support/Trace.h"

namespace morvik {
namespace {

constexpr uint32_t kSeekFailed = 0xFFFFFFFFu;
constexpr uint32_t kMaxAudioPayload = 1024;
constexpr uint32_t kMaxVideoPayload = 409600;
constexpr int32_t kIndexFrameLimit = 20;
constexpr int32_t kSecondHeaderBytes = 40; // a second stream header is no loss

intptr_t posixOpen(const char* name)
{
    if (!name)
        return -1;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? -1 : intptr_t(fd);
}

int32_t posixClose(intptr_t handle)
{
    return ::close(int(handle)) == 0 ? 1 : 0;
}

// Loops because one read() may deliver less than was asked. The end of the file is a success with
// a smaller count; an error returns 0 but still reports the bytes read before it.
int32_t posixRead(intptr_t handle, void* destination, uint32_t count, uint32_t* bytesRead)
{
    uint32_t done = 0;
    auto* out = static_cast<uint8_t*>(destination);
    while (done < count) {
        const ssize_t n = ::read(int(handle), out + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (bytesRead)
                *bytesRead = done;
            return 0;
        }
        if (n == 0)
            break;
        done += uint32_t(n);
    }
    if (bytesRead)
        *bytesRead = done;
    return 1;
}

// With `high`, the distance is the 64-bit number made of both words, so high 1 and low 16 mean
// 4,294,967,312; without it, `low` alone is taken as signed. The new position comes back split the
// same way. On failure `high` keeps its old value.
uint32_t posixSeek(intptr_t handle, int32_t low, int32_t* high, int32_t origin)
{
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const int64_t distance = high ? int64_t(uint64_t(uint32_t(*high)) << 32 | uint32_t(low)) : int64_t(low);
    const off_t at = ::lseek(int(handle), off_t(distance), whence);
    if (at < 0)
        return kSeekFailed;
    if (high)
        *high = int32_t(uint64_t(at) >> 32);
    return uint32_t(uint64_t(at));
}

} // namespace

FileFunctions FileFunctions::posix()
{
    return {posixOpen, posixClose, posixRead, posixSeek};
}

bool PortFile::seekTo(uint32_t position)
{
    if (!valid())
        return false;
    int32_t high = 0;
    const uint32_t low = m_f.seek(m_handle, int32_t(position), &high, 0);
    return !(low == kSeekFailed && high == -1) && low == position && high == 0;
}

bool PortFile::position(uint32_t& out)
{
    if (!valid())
        return false;
    int32_t high = 0;
    const uint32_t low = m_f.seek(m_handle, 0, &high, 1);
    if (high != 0 || low == kSeekFailed)
        return false;
    out = low;
    return true;
}

// Seeks to the end and back, so reading can go on where it was. A size of 4 GiB or more needs the
// high word and is refused.
bool PortFile::size(uint32_t& out)
{
    if (!valid())
        return false;
    uint32_t here = 0;
    if (!position(here))
        return false;
    int32_t high = 0;
    const uint32_t low = m_f.seek(m_handle, 0, &high, 2);
    seekTo(here);
    if (high != 0 || low == kSeekFailed)
        return false;
    out = low;
    return true;
}

// `got` is capped at `count`, whatever the read function reports. The result alone does not tell a
// full read from a short one, so callers compare `got` too.
bool PortFile::read(uint8_t* destination, uint32_t count, uint32_t& got)
{
    got = 0;
    if (!valid())
        return false;
    uint32_t n = 0;
    const bool ok = m_f.read(m_handle, destination, count, &n) != 0;
    got = std::min(n, count);
    return ok;
}

// Resetting the handle makes a second close do nothing.
void PortFile::close()
{
    if (m_handle != -1 && m_handle != 0 && m_f.close)
        m_f.close(m_handle);
    m_handle = -1;
}

// Makes at least `need` bytes readable at data(). Unread bytes move to the front and the rest of
// the window is refilled, so a pointer taken from data() before the call must be fetched again.
// Only a completely filled window counts as success: a short read, as at the end of the file,
// clears the window and drops its unread bytes.
bool ReadWindow::fill(uint32_t need)
{
    if (m_end - m_pos >= need)
        return true;
    const uint32_t left = m_end - m_pos;
    std::memmove(m_bytes, m_bytes + m_pos, left);
    m_pos = 0;
    m_end = left;
    const uint32_t room = kBytes - left;
    uint32_t got = 0;
    if (!m_file.read(m_bytes + left, room, got) || got != room) {
        clear();
        return false;
    }
    m_end = kBytes;
    return m_end - m_pos >= need;
}

// The file stands at the end of what was buffered, so the unread bytes are taken off: at 10,000
// with 3,000 unread, the window is at 7,000. `out` is untouched on failure.
bool ReadWindow::filePosition(uint32_t& out)
{
    uint32_t at = 0;
    if (!m_file.position(at) || at < unread())
        return false;
    out = at - unread();
    return true;
}

// Both ends belong to the range, and a negative stamp turns into a large unsigned number. A true
// result also proves that a callback is set, which reportGap and skipIndexFrames rely on when they
// call it untested.
bool GroupSearch::inCheckRange(int32_t stamp) const
{
    return m_check && m_check->callback && uint32_t(stamp) >= m_check->firstStamp &&
           uint32_t(stamp) <= m_check->lastStamp;
}

// Unpacks six fields of 6, 4, 5, 5, 6 and 6 bits from the top down; 0x21460000 gives 8, 5, 3, 0,
// 0, 0. A first field outside 3 to 15 gives null. The result points into this object and is
// overwritten by the next call.
const uint16_t* GroupSearch::decodeTime(uint32_t word)
{
    const uint32_t year = word >> 26;
    if (year < 3 || year > 15)
        return nullptr;
    m_time[0] = uint16_t(year);
    m_time[1] = uint16_t(word >> 22 & 0xF);
    m_time[2] = uint16_t(word >> 17 & 0x1F);
    m_time[3] = uint16_t(word >> 12 & 0x1F);
    m_time[4] = uint16_t(word >> 6 & 0x3F);
    m_time[5] = uint16_t(word & 0x3F);
    return m_time;
}

// Lost frames are the found number less the one expected before the gap: 100 expected and 112
// found give 12. The time is that of the last header read before the gap, or the found group's own
// if there is none. It is valid only during the callback, so the pointer is cleared afterwards.
void GroupSearch::reportGap(const GroupHeader& g, int32_t lost)
{
    trace("PORT:%02d;Check next group is lost %d bytes\r\n", m_port, lost);
    m_report.previousFrameNumber = m_rememberedExpected;
    m_report.frameNumber = g.frameNumber;
    m_report.lostFrames = int32_t(uint32_t(g.frameNumber) - uint32_t(m_rememberedExpected));
    m_report.lostBytes = lost;
    m_report.errorTime = decodeTime(m_haveRememberedTime ? m_rememberedTime : uint32_t(g.special3));
    m_check->callback(m_port, &m_report, 1, m_check->user);
    m_report.errorTime = nullptr;
}

// Leaves the window at the header of the group it returns, so that the caller can take its file
// position and must then call skipIndexFrames to get past it. The returned header has its biases
// removed, and its stamp and frame number count from the start of the file.
bool GroupSearch::readIndexGroup(ReadWindow& w, GroupHeader& out, bool checking)
{
    int32_t lost = 0;
    bool headerRead = false;
    uint32_t lastTimeWord = 0;
    for (;;) {
        if (!w.fill(kGroupHeaderBytes))
            return false;
        const uint8_t* p = w.data();
        // When a second marker follows directly, the first is passed over byte by byte, so the
        // last of a run of markers starts the group.
        if (le32(p) != kGroupMarker || le32(p + 4) == kGroupMarker) {
            if (lost == 0) {
                // The report names the number expected before the gap.
                m_rememberedExpected = m_expected;
                m_rememberedTime = headerRead ? lastTimeWord : 0;
                m_haveRememberedTime = headerRead && lastTimeWord != 0;
            }
            ++lost;
            w.advance(1);
            continue;
        }
        GroupHeader g = GroupHeader::parse(p);
        g.subNumber = int32_t(uint32_t(g.subNumber) - uint32_t(kBias));
        g.frameCount = int32_t(uint32_t(g.frameCount) - uint32_t(kBias));
        g.stamp = int32_t(uint32_t(g.stamp) - uint32_t(m_firstStamp));
        // A number before the first frame is raised to it, so the relative number starts at 0 and
        // does not go negative.
        if (g.frameNumber < m_firstFrame)
            g.frameNumber = m_firstFrame;
        g.frameNumber = int32_t(uint32_t(g.frameNumber) - uint32_t(m_firstFrame));
        headerRead = true;
        lastTimeWord = uint32_t(g.special3);
        const bool inRange = checking && inCheckRange(g.stamp);
        if (inRange) {
            uint32_t at = 0;
            w.filePosition(at);
            m_report.filePosition = int32_t(at);
            m_report.frameNumber = g.frameNumber;
            // Stamps count 1/64 s, so 96 becomes 1500 ms; the 64-bit product cannot overflow.
            m_report.timeMs = int32_t(int64_t(g.stamp) * 1000 / 64);
            if (g.subNumber == kSubOrdinary) {
                // With 100 expected, an ordinary group numbered 112 with 4 frames sets the gap and
                // moves the expected number to 112, then to 116 for the next group.
                if (m_expected != g.frameNumber) {
                    if (lost == 0) {
                        m_rememberedExpected = m_expected;
                        m_haveRememberedTime = false;
                    }
                    if (m_expected == 0)
                        lost = 0; // counting starts here
                    else
                        m_gap = true;
                    m_expected = g.frameNumber;
                }
                m_expected = int32_t(uint32_t(m_expected) + uint32_t(g.frameCount));
                // Exactly 40 skipped bytes hold the report back; a gap in the numbers then stays
                // noted in m_gap, which outlives this call.
                if (lost != kSecondHeaderBytes && (m_gap || lost > 0)) {
                    reportGap(g, lost);
                    m_gap = false;
                    lost = 0;
                }
            }
        }
        const bool plausible = g.frameCount >= 0 && g.frameCount < kIndexFrameLimit && isGroupType(g.type);
        if (!plausible) {
            // One byte on, not the whole header: a false marker (a stream
            // header holds one) must not hide a real group behind it.
            w.advance(1);
            ++lost;
            continue;
        }
        // An audio stream indexes each plausible group. Otherwise a key group is wanted, and one
        // that is not ordinary is passed over if it has a single frame.
        if (m_header.systemFormat == kSystemAudio ||
            (g.type == kGroupKey && (g.subNumber == kSubOrdinary || g.frameCount != 1))) {
            out = g;
            return true;
        }
        if (!skipIndexFrames(w, g, inRange))
            return false;
        lost = 0;
    }
}

// Moves past the header and frames of a group and, when checking, compares a checksum of the
// frames with the stored one. False means the window could not be filled; a damaged group still
// returns true, so the search goes on. `checking` may be true only for a stamp inside the check
// range.
bool GroupSearch::skipIndexFrames(ReadWindow& w, const GroupHeader& g, bool checking)
{
    if (!w.fill(kGroupHeaderBytes))
        return false;
    w.advance(kGroupHeaderBytes);
    checking = checking && m_check && m_check->buffer.size() >= kCheckBufferBytes;
    size_t collected = 0;
    bool overflow = false;
    // Gathers frame headers and payloads in one run, without the group header. After an overflow
    // nothing more is copied, so `collected` stays within the buffer.
    auto collect = [&](const uint8_t* data, size_t n) {
        if (!checking || overflow)
            return;
        if (n > m_check->buffer.size() - collected) {
            overflow = true;
            return;
        }
        std::memcpy(m_check->buffer.data() + collected, data, n);
        collected += n;
    };
    for (int32_t i = 0; i < g.frameCount; ++i) {
        if (!w.fill(kFrameHeaderBytes))
            return false;
        const FrameHeader fh = FrameHeader::parse(w.data());
        collect(w.data(), kFrameHeaderBytes);
        const bool audio = isAudioFrame(fh.type);
        const bool video = isVideoFrame(fh.type);
        // A frame of unknown type or excessive length ends the group, and the window stays at its
        // header so that the marker search resumes there. That header has already been collected
        // and counts in the checksum.
        if (!((audio && fh.payloadLength < kMaxAudioPayload) || (video && fh.payloadLength < kMaxVideoPayload)))
            break;
        w.advance(kFrameHeaderBytes);
        uint32_t remaining = fh.payloadLength;
        // Takes the payload in pieces, because it may be longer than what the window holds.
        while (remaining > 0) {
            if (w.unread() == 0 && !w.fill(1))
                return false;
            const uint32_t n = std::min(remaining, w.unread());
            collect(w.data(), n);
            w.advance(n);
            remaining -= n;
        }
    }
    if (!checking)
        return true;
    if (overflow) {
        trace("PORT:%02d,group %d too large to check\r\n", m_port, g.frameNumber);
        return true;
    }
    const bool crcVersion = m_header.version == kVersionFormatWord2 || m_header.version == kVersionFormatWord3 ||
                            (m_header.flags & 0x2) != 0;
    // Zero lost frames and bytes set this report apart from a gap. Position and time were put into
    // the report by the caller.
    if (crcVersion && Crc32(m_check->buffer.data(), collected) != uint32_t(g.special2)) {
        m_report.previousFrameNumber = g.frameNumber;
        m_report.lostFrames = 0;
        m_report.lostBytes = 0;
        m_report.errorTime = nullptr;
        m_check->callback(m_port, &m_report, g.subNumber == kSubOrdinary ? 1 : 0, m_check->user);
    }
    return true;
}

// Appends to `index` without clearing it. False means only that `stopped` asked for an end;
// running out of data returns true with the entries found so far.
bool buildIndex(PortFile& file, GroupSearch& search, std::vector<KeyFrameEntry>& index, bool checking,
                const std::function<bool()>& stopped)
{
    ReadWindow w(file);
    for (;;) {
        GroupHeader g;
        if (!search.readIndexGroup(w, g, checking))
            break;
        if (stopped && stopped())
            return false;
        KeyFrameEntry e;
        w.filePosition(e.position);
        e.stamp = uint32_t(g.stamp);
        e.frameNumber = uint32_t(g.frameNumber);
        const bool check = checking && search.inCheckRange(g.stamp);
        if (check) {
            search.report().filePosition = int32_t(e.position);
            search.report().frameNumber = g.frameNumber;
            search.report().timeMs = int32_t(int64_t(g.stamp) * 1000 / 64);
        }
        // Added before its frames are read, so a last group cut off by the end of the data keeps
        // its entry.
        index.push_back(e);
        if (!search.skipIndexFrames(w, g, check))
            break;
    }
    return true;
}

} // namespace morvik
