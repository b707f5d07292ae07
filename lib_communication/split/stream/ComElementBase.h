// CComElementBase: what both handlers of a communication element share (the
// recorder handler CComCommandProcessor and the local track player): the
// queue of commands to execute, the answer list they report into, the
// active search filter, the track state and the split's stream channel to
// its stream decoder.
//
// Thread rule: every operation runs on the communication thread; the
// command list is not locked. The stream channel is shared with the split's
// decoder thread and locks itself (CDecoderCommandQueue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "lib_communication/split/stream/CommandSnapshot.h"
#include "protocol/SearchFilter.h"
#include "protocol/ValueList.h"

class CDecoderCommandQueue;
struct CDecoderCommand;

// The search filter a handler plays by: the recorder's search plus the
// navigation switch, its direction and its adjust mode (the filter's mode).
class CActiveFilter : public CSearchFilter {
public:
    // Where the filtered navigation searches.
    enum Direction : int32_t {
        kDirectionNone = 0,
        kDirectionWindowStart = 1,   // from the window's start, then forward
        kDirectionPosition = 2,      // the picture at a position, then search
        kDirectionForward = 3,
        kDirectionBackward = 4,
    };
    // What the next navigation step does.
    enum Adjust : int32_t {
        kAdjustToBound = 0,    // jump to the window bound
        kAdjustBracketed = 1,  // a run end is bracketed: play by the filter again
        kAdjustKeep = 2,       // keep the filter and let commands run
    };

    int32_t identifier() const { return cameraMask(); }
    void setIdentifier(int32_t id) { setCameraMask(id); }
    int32_t adjust() const { return mode(); }
    void setAdjust(int32_t adjust) { setMode(adjust); }

    uint8_t useDb = 0;
    int32_t direction = 0;
};

class CComElementBase {
public:
    // One queued command: the snapshot, whether it ran, and a private copy
    // of extra data.
    struct QueuedCommand {
        CCommandSnapshot snapshot;
        bool done = false;
        std::vector<uint8_t> data;
    };

    CComElementBase();
    virtual ~CComElementBase();
    CComElementBase(const CComElementBase&) = delete;
    CComElementBase& operator=(const CComElementBase&) = delete;

    // Play position in ms, less the sync delay.
    virtual int64_t playPosition() = 0;
    // One pass of the handler's work; false when it failed.
    virtual bool process() = 0;
    virtual int32_t trackId() = 0;
    virtual int64_t trackPosition() = 0;
    virtual int32_t trackLength() = 0;
    virtual int64_t averagePictureSize() = 0;
    virtual int64_t pictureTime() = 0;
    virtual bool isBusy() = 0;

    // Appends a copy of the snapshot and of `length` bytes of `data` (when
    // both are given). False when it cannot be queued.
    bool queueCommand(const CCommandSnapshot& snapshot, const void* data = nullptr, size_t length = 0);
    // Adds the status value {0, code} to the answer list (when one is set).
    void postStatus(int32_t code);
    // Drops every queued command and resets the base state.
    void clearCommands();
    bool commandsEmpty() const { return m_commands.empty(); }
    size_t commandCount() const { return m_commands.size(); }
    bool isTrackOpen() const { return m_trackOpen; }
    int32_t endReached() const { return m_endReached; }
    bool sTrackMode() const { return m_sTrackMode; }

    // The split's search inputs, into the active filter.
    void setCriterion(int index, std::string_view text);
    void setFilterData(uint32_t length, const void* bytes);
    // Lower and upper time bound of the filter; 0 disables a bound.
    void setTimeWindow(int64_t from, int64_t to);
    const CActiveFilter& filter() const { return m_filter; }

    void setSync(int32_t syncId, int32_t syncDelay)
    {
        m_syncId = syncId;
        m_syncDelay = syncDelay;
    }

    // The split the handler serves; registers the stream channel for it.
    void setUnit(int unit);
    int unit() const { return m_unit; }
    // The stream channel and the handle that announces it (0 before setUnit).
    CDecoderCommandQueue& channel() { return *m_channel; }
    std::shared_ptr<CDecoderCommandQueue> channelShared() const { return m_channel; }
    uint32_t channelHandle() const { return m_channelHandle; }
    CValueList* answers() const { return m_answers; }
    CValueList& pending() { return m_pending; }

protected:
    // Posts a value to the answer list; false when there is none or it fails.
    bool post(int32_t type, int32_t id, const void* data = nullptr, size_t length = 0);
    // Appends commands to the stream channel under its mutex and signals it.
    void postToChannel(const std::vector<CDecoderCommand>& commands);

    std::deque<QueuedCommand> m_commands;
    CValueList* m_answers = nullptr;  // borrowed; set when a track or live stream opens
    CActiveFilter m_filter;
    bool m_trackOpen = false;
    int32_t m_endReached = 0;  // 1 first picture reached, 2 last picture reached
    std::shared_ptr<CDecoderCommandQueue> m_channel;
    uint32_t m_channelHandle = 0;
    int32_t m_syncId = 0;
    int32_t m_syncDelay = 0;
    bool m_sTrackMode = false;
    CValueList m_pending;  // GOP answers held back
    int m_unit = -1;
};
