// The network live source as the split pictures reach it: one live stream
// object per split and a codec part that decodes its pictures. A program
// without one has the null source: no sessions, no codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ox {

class CCodec;
class CSplitPicture;
struct SplitBitmap;
struct SplitFont;

// The live stream object of one split.
class INetLiveSession {
public:
    virtual ~INetLiveSession() = default;
    virtual bool active() const = 0;
    // Copies the current picture into another split's picture; false when
    // it could not.
    virtual bool copyPicture(CSplitPicture& target, bool flag) = 0;
    // The split's track and connection names, on the decompression thread.
    virtual void setTrackName(const std::string& /*text*/) {}
    virtual void setConnectionName(const std::string& /*text*/) {}
};

class INetLiveSource {
public:
    virtual ~INetLiveSource() = default;
    virtual bool start(const std::vector<SplitFont>& fonts, const std::vector<SplitBitmap>& icons) = 0;
    // Opens the live stream object of a split picture.
    virtual void openSession(CSplitPicture& picture) = 0;
    virtual INetLiveSession* sessionAt(int split) = 0;
    // The split's display settings: brightness, contrast and colour (128
    // neutral), post-processing flags and strength.
    virtual void applyDisplaySettings(int split, int brightness, int contrast, int colour, uint32_t postFlags,
                                      double strength) = 0;
    // The font of the info texts by resource name (definition 0's), on the
    // decompression thread.
    virtual void selectFont(const std::string& /*name*/) {}
    virtual CCodec* codecPart() = 0;
    virtual void release() = 0;
    // Shut-down: the stream library's callbacks return at once from now on.
    // False when the source has nothing to stop (the null source).
    virtual bool beginShutdown() { return false; }
    // Volume (0 to 1) and mute of the live streams' sound; a source without
    // sound ignores them.
    virtual void SetVolume(double) {}
    virtual void SetMute(bool) {}
};

// The source of a program without network live streams.
INetLiveSource& NullNetLiveSource();

} // namespace ox
