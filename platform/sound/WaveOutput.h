// CWaveOutput: the wave output, a queue of PCM blocks played in order, each
// reported done (with the stamp it was written with) on a sound thread once
// it has been played. Output starts held (paused).
//
// Two sinks, chosen by OXLEN_SOUND_DEVICE when opening: ALSA (a writer
// thread, period = block; a block counts as done when snd_pcm_delay says it
// has been played) and "memory", which plays on a clock the test drives
// (AdvanceWaveSinks) and keeps every sample.
//
// Every operation may be called from any thread; the done callback must not
// call back into the output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sound/SoundBuffer.h"

class CWaveOutput {
public:
    using DoneFn = std::function<void(uintptr_t stamp)>;

    // Null when the format is unsupported (16-bit PCM, 1 or 2 channels) or
    // the device cannot be opened.
    static std::unique_ptr<CWaveOutput> Open(const SoundFormat& format, uint32_t blockCount, uint32_t blockBytes,
                                             DoneFn done);
    virtual ~CWaveOutput() = default;

    // Queues one block of blockBytes; false when blockCount blocks are queued.
    virtual bool Write(const uint8_t* pcm, uintptr_t stamp) = 0;
    virtual bool Pause() = 0;
    virtual bool Restart() = 0;
    // Drops every queued block (none is reported done).
    virtual bool Reset() = 0;
    // Software gain of each channel, 0.0 .. 1.0.
    virtual void SetGain(double left, double right) = 0;
    virtual uint32_t Queued() const = 0;
    virtual bool isMemory() const = 0;
    // Memory sink: the samples played so far, taken out.
    virtual std::vector<int16_t> TakePlayed() { return {}; }
};

// The test clock of the memory sinks: every open, unpaused memory output
// plays ms of its queue.
void AdvanceWaveSinks(int64_t ms);
