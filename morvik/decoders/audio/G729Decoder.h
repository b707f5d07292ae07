// G.729 speech decoder (CS-ACELP, 8 kHz, 10 ms frames of 80 bits): the frame
// decoder with its post-filter and post-processing, and the packing of the
// stream's 10-byte frames. Every value of the decoder's state lives in the
// object, so decoders on different threads never share anything.
#pragma once

#include <array>
#include <cstdint>

namespace g729 {

constexpr int kFrameSamples = 80;
constexpr int kSubframeSamples = 40;
constexpr int kOrder = 10;
constexpr int kPitchMin = 20;
constexpr int kPitchMax = 143;
constexpr int kInterpolLength = 11;
constexpr int kFrameBytes = 10;
constexpr int kParameterCount = 11;

// The eleven parameters of a frame, in transmission order.
enum Parameter {
    kParamLsp1 = 0,  // predictor switch and first LSP stage (8 bits)
    kParamLsp2,      // second LSP stage (10 bits)
    kParamPitch1,    // pitch delay of subframe 1 (8 bits)
    kParamParity,    // parity of the pitch delay (1 bit)
    kParamCode1,     // fixed codebook positions of subframe 1 (13 bits)
    kParamSign1,     // fixed codebook signs of subframe 1 (4 bits)
    kParamGain1,     // gain indices of subframe 1 (7 bits)
    kParamPitch2,    // relative pitch delay of subframe 2 (5 bits)
    kParamCode2,
    kParamSign2,
    kParamGain2,
};
using Parameters = std::array<int16_t, kParameterCount>;

// Reads the parameters of one frame in the stream's packing: byte 0 the first
// pitch delay, byte 1 the first LSP stage, then four little-endian words.
Parameters unpackFrame(const uint8_t* frame);

// Result of the parity check of the first pitch delay: 0 when it holds.
int16_t parityError(int16_t pitchIndex, int16_t parity);

class Decoder {
public:
    Decoder();

    // Decodes one frame (parity already checked into kParamParity) to 80
    // post-processed samples.
    void decodeFrame(const Parameters& params, int16_t* out);

    // How often a decoded LSF vector had to be reordered, spread or pulled
    // into range, and how often its lowest or highest value hit the limit.
    int stabilityCorrections() const { return m_corrections; }
    int lowStabilityCorrections() const { return m_lowCorrections; }
    int highStabilityCorrections() const { return m_highCorrections; }
    // Voicing decision of the last frame's post-filter (0: unvoiced).
    int16_t voicing() const { return m_voicing; }

private:
    // Frame decoder: LP filters, excitation and synthesis.
    void decodeLsp(int16_t lsp1, int16_t lsp2, int16_t* lsp);
    void stabilise(int16_t* lsf);
    void decodeGain(int16_t index, const int16_t* code, int16_t* gainPitch, int16_t* gainCode);
    void synthesise(const Parameters& params, int16_t* synth, int16_t* az, int16_t* pitchFirst);

    // Post-filter of one subframe; returns the voicing decision.
    int16_t postFilter(int16_t pitch, const int16_t* signal, const int16_t* az, int16_t* out);
    int16_t harmonicFilter(int16_t pitch, const int16_t* residual, int16_t* out);
    void postProcess(int16_t* signal, int count);

    // Excitation history and current frame.
    static constexpr int kExcHistory = kPitchMax + kInterpolLength;
    int16_t m_excBuffer[kFrameSamples + kExcHistory] = {};
    int16_t m_synthMem[kOrder] = {};
    int16_t m_sharp;
    int16_t m_oldPitch;
    int16_t m_gainCode = 0;
    int16_t m_gainPitch = 0;
    int16_t m_lspOld[kOrder];
    // LSF predictor: the four past quantiser outputs.
    int16_t m_lsfPrev[4][kOrder];
    // Gain predictor: the four past quantised energies.
    int16_t m_pastEnergy[4];
    // Voicing kept from one frame's post-filter for the next frame.
    int16_t m_voicing;

    // Synthesis with the history the post-filter's residual needs.
    int16_t m_synthBuffer[kFrameSamples + kOrder] = {};

    // Post-filter.
    static constexpr int kLongTaps = 20;
    // Delays up to kPitchMax + 1, searched one further, plus the long
    // interpolation filter's reach.
    static constexpr int kResidualHistory = kPitchMax + 2 + 8 + 2;
    int16_t m_residual[kResidualHistory + kSubframeSamples] = {};
    int16_t m_stpMem[kOrder] = {};
    int16_t m_gainPrev = 16384;

    // Post-processing high-pass filter.
    int16_t m_y1Hi = 0, m_y1Lo = 0, m_y2Hi = 0, m_y2Lo = 0;
    int16_t m_x0 = 0, m_x1 = 0;

    int m_corrections = 0;
    int m_lowCorrections = 0;
    int m_highCorrections = 0;
};

} // namespace g729
