// The picture interval of a stream GOP, from the times of its picture
// entries (and of a neighbouring GOP): the stream decoder's clock ticks by it.
#pragma once

#include <cstddef>
#include <cstdint>

struct StreamIntervalInput {
    uint32_t fourCC = 0;               // the current GOP's FourCC; 0 without a GOP
    bool hasGop = false;
    int32_t videoStandard = 1;         // 1: 25 pictures per second
    const int64_t* times = nullptr;    // entry times (ms) of the current GOP, in entry order
    size_t timeCount = 0;
    const int64_t* neighbourTimes = nullptr; // entry times of the neighbour GOP; none when null
    size_t neighbourCount = 0;
    bool forward = true;               // play direction: which end of the neighbour counts
    int64_t decoderIntervalUs = 0;     // the video decoder's own interval; 0 when it has no picture
    bool bufferMode = false;
};

constexpr int64_t kStreamIntervalPalUs = 40000;
constexpr int64_t kStreamIntervalNtscUs = 33367;
constexpr int64_t kStreamIntervalMinUs = 1000;
constexpr int64_t kStreamIntervalBufferMaxUs = 10000000;

// The interval in µs: the mean spacing of the entry times when it is steady
// enough for the GOP's kind, else the decoder's interval (MPEG-4, H.264) or
// the video standard's.
int64_t ComputeStreamIntervalUs(const StreamIntervalInput& in);
