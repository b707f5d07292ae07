// Shared helpers of the audio decoder tests: reference decodes by ffmpeg and
// the signal-to-noise measures the comparisons use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// Runs ffmpeg with the given arguments (input and output options); true on success.
bool runFfmpeg(const std::string& arguments);

// Reads a file of 16-bit little-endian samples.
std::vector<int16_t> readSamples(const std::string& path);
void writeSamples(const std::string& path, const std::vector<int16_t>& samples);

// Mean over segments of segmentLength samples of the per-segment SNR in dB
// (each clamped to [-10, 80]); segments whose reference is nearly silent
// are skipped. Compares the common length of both.
double segmentalSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int segmentLength);

// Speech from ffmpeg's flite source, mono s16 at the given rate.
std::vector<int16_t> speech(const std::string& text, int sampleRate);

} // namespace audiotest
