// The stream track player: plays H.264 GOPs of a stream decoder's queue
// through the network live source instead of the software decoders. The
// program installs a factory; without one every decoder gets the default
// player, which never has an open stream, so H.264 falls back to the
// software path. Called on the "CCodecMPEG" thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CFrameOutput;
class CResultEntry;

namespace ox {

class CSplitPicture;
class INetLiveSource;

// What a stream decoder lends its track player: the GOP slots that wait, the
// current one and the picture position. The player calls it on Morvik's
// threads; each call takes the split picture's lock, and the pending slots
// change only between lockSlots and unlockSlots (the same lock).
class IStreamTrackHost {
public:
    virtual ~IStreamTrackHost() = default;
    virtual std::vector<int>& trackPendingSlots() = 0;
    virtual int trackCurrentSlot() = 0;
    // The GOP of a slot, or null.
    virtual const CResultEntry* trackSlotEntry(int slot) = 0;
    // Makes the slot's GOP the current one (the previous one is let go); false on refusal.
    virtual bool trackSelectSlot(int slot) = 0;
    // Clears the held mark of a slot.
    virtual void trackReleaseSlot(int slot) = 0;
    virtual int64_t trackPosition() = 0;
    virtual void trackSetPosition(int64_t index) = 0;
    virtual bool trackPictureSize(int32_t* width, int32_t* height) = 0;
    virtual void trackRequestNextGop() = 0;
    virtual void trackOpenSource() = 0;
    virtual void trackSyncPosition() = 0;
    virtual void trackLockSlots() = 0;
    virtual void trackUnlockSlots() = 0;
    virtual bool trackSplitSelected() = 0;
    // Draws a 4:2:0 picture through `output` into the split picture.
    virtual void trackShowPicture(CFrameOutput& output, uint8_t* const planes[3], const int pitches[3],
                                  int32_t width, int32_t height) = 0;
};

class IStreamTrackPlayer {
public:
    virtual ~IStreamTrackPlayer() = default;
    virtual void setLiveSource(INetLiveSource* source) = 0;
    virtual void setSpeed(int level) = 0;
    virtual bool open(bool bufferMode) = 0;
    virtual void close() = 0;
    virtual bool hasOpenStream() = 0;
    virtual bool isPlaying() = 0;
    virtual void adjustWaveAudio(int value) = 0;
};

class IStreamTrackPlayerFactory {
public:
    virtual ~IStreamTrackPlayerFactory() = default;
    virtual std::unique_ptr<IStreamTrackPlayer> create(int split, CSplitPicture* picture) = 0;
    // With the decoder that owns the player; the default ignores it.
    virtual std::unique_ptr<IStreamTrackPlayer> createFor(IStreamTrackHost&, int split, CSplitPicture* picture)
    {
        return create(split, picture);
    }
};

// Installs the factory (null: the default); decoders made later use it.
void SetStreamTrackPlayerFactory(IStreamTrackPlayerFactory* factory);
std::unique_ptr<IStreamTrackPlayer> CreateStreamTrackPlayer(int split, CSplitPicture* picture);
std::unique_ptr<IStreamTrackPlayer> CreateStreamTrackPlayer(IStreamTrackHost& host, int split,
                                                            CSplitPicture* picture);

} // namespace ox
