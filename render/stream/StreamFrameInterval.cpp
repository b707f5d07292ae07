/*
 * Works out the time between the pictures of a GOP in microseconds. The FourCC picks a rule, which
 * decides how many entry times are taken and whether a neighbour's time joins them. The sorted
 * times then give a mean spacing and the largest deviation from it. If that mean is not accepted,
 * the decoder's interval or a video standard constant takes its place, and the limits are applied
 * last.
 */
#include "render/stream/StreamFrameInterval.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/data/ByteStream.h"

namespace {

enum class IntervalRule { Plain, H264, Mpeg4, Jpeg };

} // namespace

int64_t ComputeStreamIntervalUs(const StreamIntervalInput& in)
{
    IntervalRule rule = IntervalRule::Plain;
    bool relaxed = false;
    if (in.hasGop) {
        const uint32_t f = in.fourCC;
        if (f == ox::fourCC("H264")) {
            rule = IntervalRule::H264;
        } else if (f == ox::fourCC("MPP4") || f == ox::fourCC("MPR4")) {
            rule = IntervalRule::Mpeg4;
            relaxed = true;
        } else if (f == ox::fourCC("MPG4")) {
            rule = IntervalRule::Mpeg4;
        } else if (f == ox::fourCC("MJPG")) {
            rule = IntervalRule::Jpeg;
        }
    }
    const bool hasNeighbour = in.neighbourTimes && in.neighbourCount > 0;

    std::vector<int64_t> times;
    if (in.hasGop && in.times) {
        size_t take = in.timeCount;
        // With a neighbour, MPEG-4 takes 24 times of its own so that the neighbour's one makes 25,
        // which is 24 spacings at most.
        if (take > 24)
            take = (rule == IntervalRule::Mpeg4 && hasNeighbour) ? 24 : 25;
        times.assign(in.times, in.times + take);
    }
    if ((times.size() == 1 || rule == IntervalRule::Mpeg4) && hasNeighbour) {
        const int64_t* b = in.neighbourTimes;
        const int64_t* e = in.neighbourTimes + in.neighbourCount;
        times.push_back(in.forward ? *std::min_element(b, e) : *std::max_element(b, e));
    }
    std::sort(times.begin(), times.end());

    int64_t result = 0;
    const size_t n = times.size();
    // One time gives no spacing, and times too far apart for microseconds
    // give none either: both fall through to the fallback.
    int64_t spanMs = 0;
    // The times are sorted, so the span is not negative. Times 0, 33, 67 and 100 give 100 * 1000 /
    // 3 = 33333 µs, a meanMs of 33 and a deviation of 1.
    if (n >= 2 && !__builtin_sub_overflow(times.back(), times.front(), &spanMs) && spanMs <= INT64_MAX / 1000) {
        const int64_t meanUs = spanMs * 1000 / static_cast<int64_t>(n - 1);
        const int64_t meanMs = meanUs / 1000;
        int64_t deviationMs = 0;
        for (size_t i = 1; i < n; ++i)
            deviationMs = std::max<int64_t>(deviationMs, std::llabs(times[i] - times[i - 1] - meanMs));
        // Two times have a single spacing, which always matches its own mean and so proves nothing
        // about steadiness; only MJPG accepts it.
        if (n >= 3) {
            if (meanUs != 0 && ((relaxed && meanMs < 100000) || (deviationMs < 10 && meanMs < 1000)))
                result = meanUs;
        } else if (rule == IntervalRule::Jpeg && meanUs != 0) {
            result = meanUs;
        }
    }
    if (result == 0) {
        if ((rule == IntervalRule::Mpeg4 || rule == IntervalRule::H264) && in.decoderIntervalUs > 0)
            result = in.decoderIntervalUs;
        else
            result = (!in.hasGop || in.videoStandard == 1) ? kStreamIntervalPalUs : kStreamIntervalNtscUs;
    }
    if (in.bufferMode)
        return std::clamp(result, kStreamIntervalMinUs, kStreamIntervalBufferMaxUs);
    return std::max(result, kStreamIntervalMinUs);
}
