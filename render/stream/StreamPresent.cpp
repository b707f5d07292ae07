/*
 * Computes the reduction, list order, position, rate and status lines for showing stream pictures.
 * It keeps no state of its own: what must last between calls, such as the last GOP number or the
 * rate's sums, is passed in by reference. The two reduction choices share one test of picture and
 * surface and one pick of the mode, and differ in when they want a reduction.
 */
#include "render/stream/StreamPresent.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/text/TranslationTable.h"
#include "render/picture/PictureOutput.h"
#include "tracks/records/GopIndex.h"

namespace {

constexpr int32_t kReduceMinWidth = 352;
constexpr int32_t kReduceMinHeight = 288;
constexpr uint32_t kKindKey = 1;
constexpr uint32_t kKindOther = 4;

// A picture the surface can take reduced: width a multiple of 4, height too
// unless the surface converts colour, and a surface that stretches.
bool reducible(const StreamReductionInput& in)
{
    return in.pictureWidth % 4 == 0 && (in.pictureHeight % 4 == 0 || in.canConvertColour) && in.canStretch;
}

// Half height on a converting or overlay surface, else half both ways.
int32_t reducedMode(const StreamReductionInput& in)
{
    return (in.canConvertColour || in.hasOverlay) ? 1 : 2;
}

} // namespace

std::string StreamStatusFormat(const char* fmt, ...)
{
    char text[160];
    va_list args;
    va_start(args, fmt);
    // The size bound cuts a longer text and still leaves room for the closing null.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

int32_t ChooseStreamReduction(const StreamReductionInput& in)
{
    const int32_t w = in.pictureWidth;
    const int32_t h = in.pictureHeight;
    // Field mode 0 asks for a reduction at any window size; other modes need the playing test
    // below.
    bool consider = in.fieldMode == 0;
    // The client must be under three quarters of the picture both ways: for 704x576 that means
    // below 528x432. When the overlay is not allowed, the client's size does not matter.
    if (in.playing && w > kReduceMinWidth && h > kReduceMinHeight &&
        ((4 * in.clientRight < 3 * w && 4 * in.clientBottom < 3 * h) || !in.overlayAllowed))
        consider = true;
    if (!consider)
        return 0;
    const bool take = in.decoderCanReduce && reducible(in) &&
                      !(in.postProcessing && in.usesDirectDraw && in.overlayAllowed);
    return take ? reducedMode(in) : 0;
}

int32_t ChooseTrackScaleMode(const StreamReductionInput& in)
{
    // A 704x576 picture is halved for a client of 352x288 but not for one of 353x288.
    const bool half = in.pictureWidth / 2 >= in.clientRight && in.pictureHeight / 2 >= in.clientBottom;
    return half && reducible(in) ? reducedMode(in) : 0;
}

void UpdateDualHeadList(const DualHeadList& out, int64_t& lastGopNumber, int64_t gopNumber,
                        const std::vector<GopFrameEntry>& entries)
{
    // Without an earlier GOP number the list, direction and reset mark stay as the caller set
    // them.
    if (lastGopNumber >= 0) {
        const int64_t d = gopNumber - lastGopNumber;
        if (d == 1) {
            *out.backwards = 0;
            *out.listReset = 0;
        } else if (d == -1) {
            *out.backwards = 1;
            *out.listReset = 0;
        } else if (d == 0) {
            *out.listReset = 0;
        } else {
            // Any step other than -1, 0 or 1, such as from GOP 7 to 12, breaks the sequence, so
            // the old records go. The direction mark keeps its last value.
            out.list->clear();
            *out.listReset = 1;
        }
    }
    lastGopNumber = gopNumber;
    for (const GopFrameEntry& e : entries) {
        ox::PictureListEntry record;
        record.timeMs = e.timeMs;
        static_assert(sizeof record.parameters <= GopFrameEntry::kBlockSize - 2);
        std::memcpy(record.parameters, e.block.data(), sizeof record.parameters);
        // Two bytes, low one first: 0x34, 0x12 gives 0x1234.
        record.value = static_cast<uint16_t>(e.block[180] | (e.block[181] << 8));
        out.list->push_back(record);
    }
    // Playing backwards appends earlier GOPs at the end, so the whole list is sorted again. The
    // stable sort keeps records of equal time in the order they were added.
    std::stable_sort(out.list->begin(), out.list->end(),
                     [](const ox::PictureListEntry& a, const ox::PictureListEntry& b) { return a.timeMs < b.timeMs; });
}

int64_t PreRollPosition(int64_t position, bool preRoll, const std::vector<GopFrameEntry>& entries)
{
    if (!preRoll || position != 0 || entries.empty() || entries[0].kind != kKindKey)
        return position;
    const int64_t firstTime = entries[0].timeMs;
    size_t i = 1;
    while (i < entries.size() && entries[i].kind == kKindOther && entries[i].timeMs < firstTime)
        ++i;
    // The result is the index of the last entry skipped. Key at 100, kind 4 at 60 and 80, then
    // 140: the loop stops at i = 3 and gives 2. With none to skip, i stays 1 and the position
    // stays 0.
    return static_cast<int64_t>(i - 1);
}

double StreamFpsTick(int64_t& lastMs, double& count, double& timeMs, int64_t nowMs)
{
    // The first call has no earlier time, so it adds no elapsed time and returns 0.
    const int64_t elapsed = lastMs == 0 ? 0 : nowMs - lastMs;
    lastMs = nowMs;
    // Both sums fade by 5 percent a call. At a steady 40 ms they approach 20 and 800, and 20 *
    // 1000 / 800 = 25 pictures per second.
    count = count * 0.95 + 1;
    timeMs = timeMs * 0.95 + static_cast<double>(elapsed);
    return timeMs > 0 ? count * 1000.0 / timeMs : 0.0;
}

std::vector<StreamStatusText> StreamDebugTexts(const StreamDebugInput& in)
{
    std::vector<StreamStatusText> texts;
    texts.push_back({10, 20, kStreamStatusGreen, StreamStatusFormat("Buf: %d", in.pendingGops)});
    if (in.playing) {
        const char* state = "OK";
        // The sound state is tested before the channel, so "NA" or "Drop" shows even when there is
        // no channel.
        if (in.soundState == 1)
            state = "NA";
        else if (in.soundState == 2)
            state = "Drop";
        else if (!in.hasChannel)
            state = Translate("No Sound");
        else if (!in.channelHasBuffer)
            state = Translate("No StrBuf");
        std::string value = state;
        if (in.network)
            value = StreamStatusFormat("%s (%d / %" PRId64 " ms)", state, in.netBufferedPictures, in.netLastAdjustMs);
        texts.push_back({10, 35, 0x00FF00, StreamStatusFormat("Sound: %s", value.c_str())});
    }
    texts.push_back({10, 50, 0xFFFF00, StreamStatusFormat("DC: %d", in.dropCount)});
    return texts;
}
