// The stream track player: plays H.264 GOPs of a stream decoder's queue
// through the network live source instead of the software decoders. The
// program installs a factory; without one every decoder gets the default
// player, which never has an open stream, so H.264 falls back to the
// software path. Called on the "CCodecMPEG" thread only.
#pragma once

#include <memory>

namespace ox {

class CSplitPicture;
class INetLiveSource;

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
};

// Installs the factory (null: the default); decoders made later use it.
void SetStreamTrackPlayerFactory(IStreamTrackPlayerFactory* factory);
std::unique_ptr<IStreamTrackPlayer> CreateStreamTrackPlayer(int split, CSplitPicture* picture);

} // namespace ox
