// CZentrixMirrorTrackWriter: records a shown Zentrix stream as a local MPEG
// track ("MPR4" or "MPP4") whose data are Zentrix records (00 00 01, code
// 0xD0 video / 0xD1, 0xD2 sound channels, 32-bit big-endian length,
// payload), grouped into GOPs with one picture entry per video record. The
// connection and the worker push; the writer machinery opens, processes and
// finishes. Sound gaps are filled with empty records at 50 per second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tracks/queue/DataQueue.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/drives/WinFile.h"

namespace ox {

// Errors of the writer.
enum : int32_t {
    kMirrorOk = 0,
    kMirrorBusy = 1,
    kMirrorWrongState = 2,
    kMirrorCannotOpen = 4,
    kMirrorWriteFailed = 5,
    kMirrorFinishFailed = 7,
    kMirrorPrepareFailed = 11,
};

// Kinds of queued data.
enum : int32_t {
    kMirrorVideo = 0,
    kMirrorAudio1 = 1,
    kMirrorAudio2 = 2,
};

class CZentrixMirrorTrackWriter : public CMpegTrackAccess, public CDataQueue {
public:
    using Clock = std::function<int64_t()>;
    using FileMaker = std::function<std::unique_ptr<CWinFile>()>;

    CZentrixMirrorTrackWriter();
    ~CZentrixMirrorTrackWriter() override;

    // Queues a video frame or a sound chunk with its receive time (wall clock, ms).
    bool pushData(int32_t kind, const void* data, int32_t length, int64_t receiveMs);

    // options: bit 0 "MPR4" (else "MPP4"), read only when hasOptions.
    bool StartRecording(const char* name, const void* options, int32_t optionBytes) override;
    bool ProcessQueued() override;
    bool FinishRecording() override;
    bool Compact() override;

    void setStreamNumber(int32_t number) { m_streamNumber = number; }
    int32_t streamNumber() const { return m_streamNumber; }
    // Set by the session worker's thread while the writer machinery processes.
    void setSoundFlag(bool on) { m_sound.store(on, std::memory_order_relaxed); }
    bool soundFlag() const { return m_sound.load(std::memory_order_relaxed); }
    bool mpr4() const { return m_mpr4; }

    // Segments and filler counts run on this clock (monotonic ms; a test sets its own).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // How the track file object is made (a test injects write failures).
    void setFileMaker(FileMaker maker) { m_fileMaker = std::move(maker); }

    // For tests.
    int32_t gopStarts() const { return m_gopStarts; }
    int32_t videoCount() const { return m_videoCount; }
    int32_t audioCount(int channel) const { return channel == 1 ? m_audio[0] : m_audio[1]; }
    size_t pendingEntries() { return gopEntries().size(); }
    bool keep() const { return m_keep; }
    // Pictures of each GOP written so far.
    const std::vector<size_t>& writtenGops() const { return m_written; }

private:
    int64_t now() const;
    void appendRecord(uint8_t code, const uint8_t* payload, int32_t length);
    void writeFillers(int channel, int32_t count);
    int32_t flush();
    void resetSegment();

    Clock m_clock;
    FileMaker m_fileMaker;
    std::unique_ptr<CWinFile> m_file;
    std::string m_fileName;
    int32_t m_streamNumber = 0;
    std::atomic<bool> m_sound{false};
    bool m_mpr4 = false;
    int32_t m_gopStarts = 0;
    int32_t m_videoCount = 0;
    int32_t m_audio[2] = {0, 0};
    int64_t m_segmentStart = -1;
    int64_t m_lastGopStart = -1;
    bool m_afterForcedFlush = false;
    bool m_keep = false;
    std::vector<uint8_t> m_frame; // the queued frame being moved
    std::vector<size_t> m_written;
};

} // namespace ox
