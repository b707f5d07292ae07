// Rules of the stream decoder's presentation and status display that need no
// picture: the reduced decoding size, the dual-head picture list, the
// position of a pre-rolled GOP and the status texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GopFrameEntry;
namespace ox {
struct PictureListEntry;
}

// What decides the video decoder's output reduction (0 full size, 1 half
// height, 2 half width and height).
struct StreamReductionInput {
    bool playing = false;
    int32_t pictureWidth = 0, pictureHeight = 0;
    int32_t clientRight = 0, clientBottom = 0;
    bool overlayAllowed = false;
    int32_t fieldMode = 0;
    bool decoderCanReduce = false;
    bool canConvertColour = false;
    bool canStretch = false;
    bool hasOverlay = false;
    bool usesDirectDraw = false;
    bool postProcessing = false;
};
int32_t ChooseStreamReduction(const StreamReductionInput& in);
// The scale mode of the stream track player's pictures on a graphics
// surface (0 full size, 1 half height, 2 half width and height): reduced
// when the picture is at least twice the client's size both ways; the
// picture and the surface abilities as for the reduction above. Reads the
// picture size, the client size and the surface abilities.
int32_t ChooseTrackScaleMode(const StreamReductionInput& in);

// The dual-head picture list of a split's output, published for each GOP.
struct DualHeadList {
    std::vector<ox::PictureListEntry>* list = nullptr;
    uint8_t* backwards = nullptr;
    uint8_t* listReset = nullptr;
};
// Sets direction and reset mark from the step between GOP numbers, appends
// one record per entry and sorts the list by time. `lastGopNumber` (-1:
// none) becomes `gopNumber`.
void UpdateDualHeadList(const DualHeadList& out, int64_t& lastGopNumber, int64_t gopNumber,
                        const std::vector<GopFrameEntry>& entries);

// The position published for a pre-rolled GOP at position 0 whose first
// entry is a key picture: past the kind-4 entries that lie before it.
int64_t PreRollPosition(int64_t position, bool preRoll, const std::vector<GopFrameEntry>& entries);

// The weighted presentation rate shown as "FPS: %.1f": one presentation at
// nowMs, with the last time, weighted count and weighted time kept by the
// caller (all 0 at start).
double StreamFpsTick(int64_t& lastMs, double& count, double& timeMs, int64_t nowMs);

// One text of the status display.
struct StreamStatusText {
    int32_t x = 0, y = 0;
    uint32_t colour = 0;
    std::string text;
};

struct StreamDebugInput {
    int32_t pendingGops = 0;
    bool playing = false;
    int32_t soundState = 0;
    bool hasChannel = false;
    bool channelHasBuffer = false;
    bool network = false;
    int32_t netBufferedPictures = 0;
    int64_t netLastAdjustMs = 0;
    int32_t dropCount = 0;
};
// "Buf:", "Sound:" (while playing) and "DC:" of the "mpegdebug" display.
std::vector<StreamStatusText> StreamDebugTexts(const StreamDebugInput& in);

constexpr uint32_t kStreamStatusGreen = 0x00E000;

// A status text of at most 159 bytes, printf style.
std::string StreamStatusFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
