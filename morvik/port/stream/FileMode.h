// File mode of a port: the file functions, the key-frame index entries and
// the index build with its group check, which reads a stream file through a
// handle and a 4096-byte window of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "morvik/Morvik.h"
#include "morvik/port/stream/StreamFormat.h"

namespace morvik {

struct FileFunctions {
    MorvikFileOpen open = nullptr;
    MorvikFileClose close = nullptr;
    MorvikFileRead read = nullptr;
    MorvikFileSeek seek = nullptr;
    static FileFunctions posix();
};

// An open file through a port's file functions; positions stay 32-bit.
class PortFile {
public:
    PortFile() = default;
    PortFile(const FileFunctions& f, intptr_t handle) : m_f(f), m_handle(handle) {}
    bool valid() const { return m_handle != -1 && m_handle != 0 && m_f.read; }
    intptr_t handle() const { return m_handle; }
    bool seekTo(uint32_t position);
    // The current position; false when it cannot be read or lies at 4 GiB or beyond.
    bool position(uint32_t& out);
    // The file's size; false at 4 GiB or beyond or when it cannot be read.
    bool size(uint32_t& out);
    // Reads up to count bytes; false on a read error.
    bool read(uint8_t* destination, uint32_t count, uint32_t& got);
    void close();

private:
    FileFunctions m_f;
    intptr_t m_handle = -1;
};

struct KeyFrameEntry {
    uint32_t position = 0;
    uint32_t stamp = 0;
    uint32_t frameNumber = 0;
};
inline constexpr uint32_t kKeyFrameEntryBytes = 12;

// A 4096-byte read window over a file: filled by reading exactly its free
// room; a short read marks it empty.
class ReadWindow {
public:
    static constexpr uint32_t kBytes = 4096;
    explicit ReadWindow(PortFile& file) : m_file(file) {}
    // At least `need` unread bytes, refilling when fewer; false at the end.
    bool fill(uint32_t need);
    const uint8_t* data() const { return m_bytes + m_pos; }
    uint32_t unread() const { return m_end - m_pos; }
    void advance(uint32_t n) { m_pos += n; }
    void clear() { m_pos = m_end = 0; }
    // The file position of the next unread byte.
    bool filePosition(uint32_t& out);
    PortFile& file() { return m_file; }

private:
    PortFile& m_file;
    uint8_t m_bytes[kBytes];
    uint32_t m_pos = 0;
    uint32_t m_end = 0;
};

// Settings of a group check over a stamp range (1/64 s).
struct CheckSettings {
    MorvikVerifyCallback callback = nullptr;
    uintptr_t user = 0;
    uint32_t firstStamp = 0;
    uint32_t lastStamp = 0;
    std::vector<uint8_t> buffer; // 768000 bytes of collected frames
};
inline constexpr uint32_t kCheckBufferBytes = 768000;

// The group search of the index build and of the seeks.
class GroupSearch {
public:
    GroupSearch(int32_t port, const StreamHeader& header, int32_t firstFrameNumber, int32_t firstStamp,
                CheckSettings* check)
        : m_port(port), m_header(header), m_firstFrame(firstFrameNumber), m_firstStamp(firstStamp), m_check(check)
    {
    }
    // The next key group (any group in an audio-only stream), biases and the
    // time base removed; the window stands at its header. False at the end.
    bool readIndexGroup(ReadWindow& w, GroupHeader& out, bool checking);
    // Consumes one group at the window's position; false when the file ends.
    bool skipIndexFrames(ReadWindow& w, const GroupHeader& g, bool checking);
    // The check report of the group found last.
    MorvikFramePosition& report() { return m_report; }
    bool inCheckRange(int32_t stamp) const;

private:
    void reportGap(const GroupHeader& g, int32_t lost);
    const uint16_t* decodeTime(uint32_t word);

    int32_t m_port;
    StreamHeader m_header;
    int32_t m_firstFrame;
    int32_t m_firstStamp;
    CheckSettings* m_check;
    MorvikFramePosition m_report{};
    int32_t m_expected = 0;
    bool m_gap = false;
    int32_t m_rememberedExpected = 0;
    uint32_t m_rememberedTime = 0;
    bool m_haveRememberedTime = false;
    uint16_t m_time[6] = {};
};

// Builds the key-frame index of a file through `file` from its current
// position; `stopped` ends it early (result false). Entries are appended to
// `index`.
bool buildIndex(PortFile& file, GroupSearch& search, std::vector<KeyFrameEntry>& index, bool checking,
                const std::function<bool()>& stopped);

} // namespace morvik
