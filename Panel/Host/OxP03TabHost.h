// What the connect and track tabs of the main panel ask of the main frame,
// the split container and the current split window. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

class CTimeStamp;

namespace ox {

class IOxPTabHost {
public:
    virtual ~IOxPTabHost() = default;

    // The main frame: a stored preset of the split layout, a connection of
    // the selected splits to a recorder or a Zentrix server by name.
    virtual bool ApplyPreset(const std::string& name) = 0;
    virtual bool ConnectRecorder(const std::string& name, bool flag) = 0;
    virtual bool ConnectZentrix(const std::string& name, bool flag) = 0;
    // The split container.
    virtual void DisconnectInvisible() = 0;
    virtual bool OpenLocalDeviceSelected(int32_t device) = 0;
    virtual void RunTourStep(int split, int32_t tick) = 0;
    // The earliest start and the latest end (ms since 1601, UTC) of the
    // tracks of the selected splits in playback; false when none is.
    virtual bool GetSelectedTimeRange(int64_t& start, int64_t& end) = 0;
    // Sends every selected split to the time (mode 0 jump, 8 forward, 9
    // backward).
    virtual void SeekSelected(const CTimeStamp& time, int32_t mode) = 0;
    // One split window receives a command with its flag.
    virtual void SendCommandToSplit(int split, int32_t command, int32_t flag) = 0;
    // The current split window opens a track of its recorder.
    virtual bool OpenTrackById(int32_t trackId, bool flag) = 0;
    // The operation mode of split window `split` (0 normal .. 7), -1
    // without that split; setting it goes through the split window.
    virtual int32_t SplitOperationMode(int split) = 0;
    virtual void SetSplitOperationMode(int split, int32_t mode) = 0;
    // The current split window chooses its search camera (keep: the stored
    // camera tile again) and tells it, -1 when it has none.
    virtual void SelectSearchRect(bool keep) = 0;
    virtual int32_t SearchCamera() = 0;
};

} // namespace ox
