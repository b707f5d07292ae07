// CDecoderCommandQueue: the stream channel between a split's communication
// side (the writer) and its stream decoder (the consumer). The writer fills
// the 32 GOP slots and appends decoder commands; the consumer takes the
// commands in order, decodes the slots they name and gives each slot back.
//
// The channel is announced to the playback pipeline by the 16-byte attach
// frame {"MPEG", "SCOM", i32 kind, u32 handle}. The handle comes from
// CDecoderQueueRegistry (split index and generation), never an address; a
// consumer resolves it for its own split only.
//
// Threads and locks: `mutex` guards the command list, the slots' in-use,
// held and epoch fields and the report fields. A slot's data and pictures are written by the
// writer while it is free and read by the consumer while it is in use, so
// neither side touches them under the other's ownership. `event` is an
// auto-reset event set after every append.
//
// Slots across an open: the consumer holds a slot from the moment it takes
// the slot's GOP-ready until it gives the slot back, and may decode from it
// all that time. An open (`restart`) therefore never frees a held slot: it
// frees only slots whose GOP-ready the consumer has not taken, and marks the
// open's epoch. Once the consumer has taken the open and comes back for more
// commands it has forgotten every slot of the earlier epochs, so those still
// marked in use are freed then. A held slot is never refilled, so a release
// by the consumer always names the GOP it was given.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Event.h"
#include "tracks/records/ResultEntry.h"

// One decoder command. Codes: 0 open, 1 position, 2 play, 3 halt, 4 GOP
// ready, 5 close, 6 and 7 (the consumer's own), 8 end of stream, 9 position
// that may be skipped in favour of a later one behind queued GOPs. Every
// field a code does not use is zero (texts empty, slot -1).
struct CDecoderCommand {
    enum Code : int32_t {
        kOpen = 0,
        kPosition = 1,
        kPlay = 2,
        kHalt = 3,
        kGopReady = 4,
        kClose = 5,
        kCopyPicture = 6,
        kFieldMode = 7,   // option: the field mode
        kEndOfStream = 8,
        kPositionSkippable = 9,
    };

    int32_t code = kOpen;
    uint8_t network = 0;        // open: 1 for a live stream
    int32_t videoPort = 0;      // open: first stream identifier
    int64_t index = 0;          // position: picture index in the GOP shown next
    uint8_t forward = 0;        // play: 1 forward, 0 backward
    int32_t slot = -1;          // GOP ready: slot 0-31
    uint8_t append = 0;         // GOP ready: first flag
    uint8_t flush = 0;          // GOP ready: second flag
    std::string cameraName;     // open: "%02d: %s" of a live camera
    int32_t option = 0;         // open: second stream identifier; halt: keep picture;
                                // close: no notify
    uint8_t info = 0;           // open: with the second stream identifier
    int32_t cameraChannel = 0;  // open: the camera's channel word
    std::string address;        // open: address text (empty: the connection's)
    int32_t openMode = 0;       // open: source word 0, 1, 2 (track), 4, 8 (live)
    int32_t target = -1;        // copy picture: the target split 0-32
    // The queue's attach count when the command was queued; not part of
    // what the command says, so commands compare without it.
    struct AttachStamp {
        uint32_t count = 0;
        bool operator==(const AttachStamp&) const { return true; }
    } attachStamp;

    bool operator==(const CDecoderCommand&) const = default;
};

class CDecoderCommandQueue {
public:
    static constexpr int kSlotCount = 32;

    // One GOP slot: the GOP and whether the consumer holds it.
    struct Slot {
        CResultEntry entry;
        uint8_t inUse = 0;     // set by a GOP-ready command, cleared by the consumer
        int32_t index = 0;     // 0-31
        int32_t interval = 0;  // the consumer's picture interval of this GOP
        uint8_t held = 0;      // the consumer took the slot's GOP-ready
        uint32_t epoch = 0;    // the open after which the slot was filled
    };

    CDecoderCommandQueue();
    CDecoderCommandQueue(const CDecoderCommandQueue&) = delete;
    CDecoderCommandQueue& operator=(const CDecoderCommandQueue&) = delete;

    // Writer: appends under the mutex, clears commandsSeen and sets the event.
    void post(const CDecoderCommand& command);
    void post(const std::vector<CDecoderCommand>& commands);
    // Writer, at an open, under the mutex: drops the queued commands except
    // the closes, frees the slots the consumer does not hold, clears the
    // report fields, then appends `commands` and sets the event.
    void restart(const std::vector<CDecoderCommand>& commands);
    void restart(const CDecoderCommand& command) { restart(std::vector<CDecoderCommand>{command}); }

    // Consumer: the queued commands in order, up to a close that an open
    // follows (the open and the rest stay queued and the event is set
    // again). The slots of the GOP-ready commands taken count as held, and
    // taking one clears needData in the same step as commandsSeen is set.
    std::vector<CDecoderCommand> take();
    // Waits up to timeoutMs for the event (0: only looks).
    bool wait(unsigned timeoutMs) { return m_event.wait(timeoutMs); }
    size_t pendingCount() const;

    Slot& slot(int index) { return m_slots[static_cast<size_t>(index)]; }
    // First slot whose inUse is 0, under the mutex; -1 when all are in use.
    int freeSlot() const;
    void setInUse(int index, bool inUse);
    bool inUse(int index) const;
    // Marks every slot free and empties them (tests, and a writer that knows
    // no consumer reads any).
    void releaseAll();
    // Writer: frees the slots the consumer does not hold and drops their
    // queued GOP-ready commands; the count of slots still held.
    int releaseUnheld();
    bool held(int index) const;

    // Report fields, written by the consumer and read by the writer, all
    // under `mutex`.
    struct Report {
        uint8_t updated = 0;       // the consumer has a position to report
        uint8_t playing = 0;
        uint8_t started = 0;
        int32_t position = 0;      // picture entry shown in the current GOP
        int32_t gopDuration = 0;   // ms; 40 when a consumer attaches
        int32_t currentGop = -1;   // slot being shown, -1 none
        uint8_t needData = 0;      // the consumer waits for data
        uint8_t enabled = 0;       // a consumer is attached
        uint8_t commandsSeen = 0;  // the consumer took the queued commands
    };
    Report report() const;
    // The writer: the report as it is, with `updated` cleared in one step.
    Report takeReport();
    void setReport(const Report& report);
    // Changes the report in one step under the mutex.
    template <class F> void updateReport(F&& change)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change(m_report);
        }
        m_reportChanged.notify_all();
    }
    void clearReport();
    // Waits up to `timeout` until done(report) holds; done is called under
    // the mutex at once and after each change of the report by the consumer.
    template <class P> bool waitForReport(P&& done, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_reportChanged.wait_for(lock, timeout, [&] { return done(static_cast<const Report&>(m_report)); });
    }

    std::mutex& mutex() { return m_mutex; }

    // The consumer, at each attach: counts it. A close queued before the
    // count last grew is older than the consumer's latest attach.
    void noteAttach();
    uint32_t attachCount() const;

private:
    // Under the mutex: frees slot `s` and drops its queued GOP-ready.
    void freeLocked(Slot& s);

    mutable std::mutex m_mutex;  // guards m_commands, the slots' inUse, held and epoch, m_report, the epochs
    oxp::Event m_event;
    std::condition_variable m_reportChanged;  // told after each change of m_report by the consumer
    std::deque<CDecoderCommand> m_commands;
    std::array<Slot, kSlotCount> m_slots;
    Report m_report;
    uint32_t m_epoch = 0;           // bumped by every restart
    uint32_t m_takenEpoch = 0;      // the epoch of the last open the consumer took
    uint32_t m_forgottenEpoch = 0;  // slots below this epoch are no longer the consumer's
    uint32_t m_attachCount = 0;     // attaches of a consumer so far
};

// The table that turns a channel handle into its queue. A handle is
// (generation << 8) | split index; generations start at 1 and never repeat
// while the process runs, so a handle of a removed channel stays dead.
class CDecoderQueueRegistry {
public:
    static CDecoderQueueRegistry& instance();

    // Registers the queue for a split (0-254); 0 when the split is out of range.
    uint32_t add(int split, std::shared_ptr<CDecoderCommandQueue> queue);
    void remove(uint32_t handle);
    // The queue of `handle` when it was registered for `split`; null for a
    // foreign, stale or unknown handle.
    std::shared_ptr<CDecoderCommandQueue> resolve(uint32_t handle, int split) const;
    static int splitOf(uint32_t handle) { return static_cast<int>(handle & 0xFF); }

private:
    struct Entry {
        uint32_t handle;
        std::weak_ptr<CDecoderCommandQueue> queue;
    };
    mutable std::mutex m_mutex;  // guards the two members below
    std::vector<Entry> m_entries;
    uint32_t m_generation = 0;
};

// The attach frame: "MPEG", "SCOM", i32 kind (1 attach, 2 detach), u32 handle.
constexpr size_t kDecoderAttachFrameSize = 16;
std::array<uint8_t, kDecoderAttachFrameSize> BuildDecoderAttachFrame(int32_t kind, uint32_t handle);
// True when the bytes begin with the frame's "MPEGSCOM" mark.
bool IsDecoderAttachFrame(const void* bytes, size_t length);
// False unless the bytes hold at least 16 bytes starting with "MPEGSCOM".
bool ParseDecoderAttachFrame(const void* bytes, size_t length, int32_t& kind, uint32_t& handle);
