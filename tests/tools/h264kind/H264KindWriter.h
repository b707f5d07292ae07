// Writes the H.264-kind macroblock syntax from coding decisions: skip runs,
// macroblock kinds, vectors (as differences to their prediction), intra modes
// through the pair and context codes, coded block patterns and the level/run
// lists of every mapping. It keeps its own model of the picture (vectors,
// availability, intra modes) to know the predictions, and records for every
// macroblock what a decoder must read back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264kind {

enum PictureType : int32_t { kP = 0, kI = 2, kB = 3 };

enum Flag : int32_t {
    kSixTap = 0x01,
    kFourTap = 0x02,
    kStandardScale = 0x04,
    kTransform8x8 = 0x08,
    kFieldPair = 0x20,
    kKeepReference = 0x40,
};

enum class Mapping { Single, Double, ChromaDc };

// Bits, most significant first.
class BitWriter {
public:
    void put(uint32_t bits, int count);
    void code(int zeros, uint32_t info); // z zeros, a 1, z information bits
    void ue(uint32_t value);
    void se(int32_t value);
    void alignZero();
    size_t bitCount() const { return m_bits; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    void clear();

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bits = 0;
};

// Code (zeros, info) of a signed level with its run in a mapping; false when
// the pair has no code of at most 16 zeros (or the level is 0).
bool EncodeLevelRun(Mapping mapping, int32_t level, int32_t run, int* zeros, uint32_t* info);

// Code number of a coded block pattern (intra or inter column); -1 when none.
int CbpCode(int cbp, bool intra);

struct PictureParams {
    int32_t type = kI;
    int32_t width = 0;
    int32_t height = 0; // of one coded picture
    int32_t flags = 0;
    int32_t quantiser = 0;
    int32_t groupSize = 0; // for direct vectors of B pictures
    int32_t bNumber = 0;
};

// What the coder decides for one macroblock.
struct MacroblockDecision {
    enum Kind { Skip, Inter, Intra, Direct, Forward, Backward, Both };
    Kind kind = Intra;
    int32_t pKind = 1;                  // P inter macroblocks: 1, 2 or 3
    std::array<int32_t, 2> forward{};   // final vectors (P: forward)
    std::array<int32_t, 2> backward{};
    std::array<int8_t, 16> modes{};     // 4x4 raster; in 8x8 mode entries 0, 2, 8, 10 count
    int32_t cbp = 0;
    int32_t quantiserChange = 0;        // written and ignored by decoders
    std::array<int16_t, 384> levels{};  // decoder layout: 16 luma blocks (or 4 of 64), Cb, Cr
};

// What a decoder reads back for one macroblock.
struct WrittenMacroblock {
    int32_t result = 1; // 0 for a skipped P macroblock, else 1
    int16_t kind = 0;
    int32_t direction = -1;
    int32_t cbp = 0;
    uint16_t codedMask = 0;
    std::array<int8_t, 2> forward{};  // P forward, or B forward
    std::array<int8_t, 2> backward{}; // B backward
    std::array<int8_t, 2> directForward{};
    std::array<int8_t, 2> directBackward{};
    std::array<int8_t, 16> modes{};   // as the decoder's map holds them (4x4 raster)
    std::array<int16_t, 384> levels{};
    bool hasUserData = false;          // coded macroblock of an I or P picture
    std::array<uint8_t, 4> userData{};
};

// Frame types and group types of the stream format.
enum : int32_t { kFrameI = 0x1003, kFrameP = 0x1004, kFrameB = 0x1005 };
enum : int32_t { kGroupKey = 0x1001, kGroupAnchor = 0x1003, kGroupOneB = 0x1004, kGroupTwoB = 0x1005 };

// A 20-byte frame header: type, bytes 2-3, first field's length, flags,
// quantiser, loop-filter mode, payload length.
struct FrameHeaderFields {
    int32_t type = kFrameI;
    uint16_t bytes23 = 0;
    uint32_t firstFieldLength = 0;
    int32_t flags = 0;
    int8_t quantiser = 0;
    int8_t filterMode = 2;
};

// Appends the header and the payload (both fields together in field-pair frames).
void AppendFrame(std::vector<uint8_t>* group, const FrameHeaderFields& header, const std::vector<uint8_t>& payload);

class H264KindWriter {
public:
    // Starts a picture; the forward vectors of the last I or P picture stay for direct vectors.
    void beginPicture(const PictureParams& params);
    // Writes the next macroblock in raster order. Modes that the context
    // cannot code are replaced by the first mode it can; the record says what was written.
    const WrittenMacroblock& writeMacroblock(const MacroblockDecision& d);
    // Ends the picture (pending skip run, zero bits to a byte boundary) and returns the payload.
    std::vector<uint8_t> finishPicture();

    const std::vector<WrittenMacroblock>& written() const { return m_written; }
    BitWriter& bits() { return m_bits; }
    // Modes that a pair's left block can take given its neighbours (-1 outside).
    static std::vector<int8_t> CodableModes(int8_t above, int8_t left);

private:
    struct Vec {
        int32_t h = 0, v = 0;
        bool available = false;
    };
    Vec predict(const std::vector<Vec>& field, int32_t mb) const;
    void writeVector(std::vector<Vec>& field, int32_t mb, const std::array<int32_t, 2>& target,
                     std::array<int8_t, 2>* out);
    int8_t modeAt(int32_t blockRow, int32_t blockCol) const;
    void writeModes(const MacroblockDecision& d, WrittenMacroblock* w, int32_t mb);
    void writeResidual(const MacroblockDecision& d, WrittenMacroblock* w);
    void writeList(Mapping mapping, const int16_t* block, const uint8_t* scan, int first, int count,
                   int maxLevels, std::array<int16_t, 384>* levelsOut, int base);

    PictureParams m_p;
    int32_t m_mbW = 0, m_mbH = 0, m_next = 0, m_pendingSkips = 0;
    BitWriter m_bits;
    std::vector<Vec> m_pVectors, m_bForward, m_bBackward;
    std::vector<std::array<int8_t, 2>> m_anchorVectors; // forward vectors of the last I/P picture
    std::vector<int8_t> m_modes;
    std::vector<WrittenMacroblock> m_written;
};

} // namespace h264kind
