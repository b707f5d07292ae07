// Test-side G.729 frames: the eleven parameters of a frame, written in the
// RFC 3551 bit order (what encoders write and ffmpeg reads) and in the
// recorder stream's packing (first pitch delay in byte 0, first LSP stage in
// byte 1, then four little-endian 16-bit words). Written apart from the
// decoder so that the two are checked against each other.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace g729test {

constexpr int kFields = 11;
constexpr int kFrameBytes = 10;
constexpr int kFrameSamples = 80;
// Field widths in transmission order: L0+L1, L2+L3, P1, P0, C1, S1,
// GA1+GB1, P2, C2, S2, GA2+GB2.
constexpr std::array<int, kFields> kFieldBits = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
enum Field { kL01, kL23, kP1, kP0, kC1, kS1, kG1, kP2, kC2, kS2, kG2 };

using Frame = std::array<uint16_t, kFields>;
using Bytes = std::array<uint8_t, kFrameBytes>;

Frame fromRfc(const Bytes& bytes);
Bytes toRfc(const Frame& frame);
Frame fromStream(const Bytes& bytes);
Bytes toStream(const Frame& frame);

// P0 that makes the parity check of P1 pass.
uint16_t goodParity(uint16_t p1);
// A frame of random fields with a correct parity bit.
Frame randomFrame(std::mt19937& rng);

// Encodes 8 kHz mono PCM (a whole number of 80-sample frames is used) with
// bcg729; returns the frames in RFC 3551 order, empty when the encoder is
// not built in.
std::vector<Bytes> encodeSpeech(const std::vector<int16_t>& pcm);
bool haveEncoder();

} // namespace g729test
