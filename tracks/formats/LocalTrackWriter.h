// CLocalTrackWriter: records what a split receives into a local track.
//
// The split's communication element queues command blocks (chunk blocks of
// core/data/ChunkBlock.h: {u32 block tag, u32 length} and tagged chunks) with
// PushCommands and calls Process from its loop. The writer runs the blocks in
// order, sizes new tracks in short slices and finishes recordings step by
// step, so no call blocks the loop for long.
//
// Block tags: 1 create ("NAME", "TYPE" "WLET"/"MPEG"/"H264", "PICS",
// "PSIZ", "RING", "SITM"...), 2 open for appending ("NAME" first), 3 delete
// ("NAME" first), 4 restart, 5 close, 6 append into fixed slots ("APPN"
// first), 7 append growing ("APPN" first), 8 finish. Other tags are skipped;
// a block with tag 0 or a remainder shorter than a block head is dropped
// with eWriterBadChunk.
//
// The writer is itself the data source (a CWinFile) through which its track
// objects read and write the file. CloseWriter is the writer's own shut-down;
// CDataSource::Close stays the plain file close that the tracks call.
//
// With a listener list (shared by the splits of one thread) the writer is
// the one registered writer of its file and tells the file's readers of every
// picture it adds. Not thread-safe: one thread drives the writer.
#pragma once

#include <cstdint>
#include <string>

#include "core/data/ByteBuffer.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/drives/WinFile.h"

class CTrackListenerList;
class CTrackListenerEntry;

// Results kept by CLocalTrackWriter::GetLastError.
enum LocalTrackWriterError : int32_t {
    eWriterOk = 0,
    eWriterNotIdle = 1,        // create while not idle
    eWriterWrongState = 2,     // command not allowed in this state
    eWriterBadChunk = 3,       // missing or invalid chunk, or a malformed block
    eWriterOpenFailed = 4,     // file or track could not be opened or created
    eWriterWriteFailed = 5,    // writing, creating, preallocating or finishing failed
    eWriterNoRoom = 6,         // picture larger than a slot, or run table full
    eWriterNothingOpen = 7,    // nothing to append to, or finishing could not begin
    eWriterDeleteFailed = 8,
    eWriterTrackFull = 9,
    eWriterPositionOutOfRange = 10,
    eWriterCannotAppend = 11,
    eWriterListenerRefused = 12, // another writer holds the file
    eWriterQueueFull = 13,       // more than kMaxQueuedBytes queued
};

class CLocalTrackWriter : public CWinFile {
public:
    enum State : int32_t { eIdle = 0, ePreparing = 1, eOpen = 2, eFinishing = 3 };

    static constexpr int32_t kMaxQueuedBytes = 0xA00000;
    static constexpr int32_t kMaxNameBytes = 259;
    static constexpr int64_t kSaveIntervalMs = 10000;
    static constexpr int64_t kPrepareSliceMs = 10;

    // Block tags.
    static constexpr uint32_t kCreate = 1, kOpen = 2, kDelete = 3, kRestart = 4, kCloseTrack = 5,
                              kAppendFixed = 6, kAppendGrow = 7, kFinish = 8;

    CLocalTrackWriter();
    ~CLocalTrackWriter() override;

    void SetListener(CTrackListenerList* list) { m_listeners = list; }
    // Queues command bytes. False when they could not all be queued, or when
    // more than kMaxQueuedBytes are queued then (eWriterQueueFull; the bytes
    // stay queued).
    bool PushCommands(const void* data, int32_t length);
    // Runs queued blocks and the current preparation or finishing step;
    // false when a command or step failed (GetLastError). The failed block is
    // already removed, so the next call goes on with the following one.
    bool Process();
    // Releases the tracks from the listener list, drops the queued commands,
    // closes the tracks and the file and resets every field.
    void CloseWriter();

    int32_t GetLastError() const { return m_lastError; }
    int32_t GetState() const { return m_state; }
    bool IsOpen() const { return m_state == eOpen; }
    bool HasWork() const { return m_state != eIdle || m_commands.length() > 0; }
    bool HasQueuedData() const { return m_commands.length() > 0; }
    std::string GetTrackName() const;
    int32_t GetOpenCapacity() const;
    int64_t GetWrittenSize();
    CTrackAccess* GetOpenTrack() const { return m_open; }

protected:
    // Milliseconds of the save and preparation clocks.
    virtual int64_t CurrentTimeMs();

private:
    bool ExecuteNext();
    bool Fail(int32_t error);
    bool ReadName(const uint8_t* data, uint32_t length, std::string& name);
    bool CreateTrack(const uint8_t* block, int32_t length);
    bool OpenTrack(const uint8_t* block, int32_t length);
    bool DeleteTrack(const uint8_t* block, int32_t length);
    bool AppendPictures(const uint8_t* block, int32_t length, bool grow);
    bool FinishTrack();
    bool PrepareStep();
    bool WriteItem(const uint8_t* data, int32_t length, bool grow);
    // Releases the tracks from the listener list and closes tracks and file;
    // state idle.
    void ShutTrack();
    void ReleaseListeners();

    CLocalTrackAccessKest m_kest;
    CMpegTrackAccess m_mpeg;
    CHdrTrackAccess m_hdr;
    CTrackAccess* m_open = nullptr;
    CByteBuffer m_commands;
    int64_t m_lastSaveMs = 0;
    int32_t m_lastError = 0;
    CTrackListenerList* m_listeners = nullptr; // not owned
    CTrackListenerEntry* m_handle = nullptr;   // entry of the open file, owned by the list
    int32_t m_finishPosition = 0;
    int32_t m_state = eIdle;
};
