// Test tool: cuts MPEG-2 and MPEG-4 part 2 elementary streams into groups
// of pictures, every byte of the stream in exactly one picture (the stream
// headers ahead of a picture go with it), and builds GOP messages from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpegstream {

enum class Codec { Mpeg2, Mpeg4 };

struct Picture {
    std::vector<uint8_t> bytes;
    uint32_t kind = 0;     // 1 intra, 2 predicted, 4 bidirectional
    uint32_t display = 0;  // place in display order within the GOP
};

struct Gop {
    std::vector<Picture> pictures; // decoding order; the first is intra
};

// False with a reason when the stream cannot be cut (no intra picture first).
bool split(const std::vector<uint8_t>& stream, Codec codec, std::vector<Gop>& gops, std::string& error);

constexpr int64_t kBaseTimeMs = 13370000000000LL; // ms since 1601
constexpr int64_t kFrameMs = 40;

// Extension data of picture i of GOP g: some pictures have none, one has
// the longest allowed.
bool hasExtension(uint32_t gop, uint32_t picture);
std::vector<uint8_t> extensionOf(uint32_t gop, uint32_t picture);

// The GOP message of GOP g whose first picture is number `first` in the
// stream: camera 3 "Kamera Süd" of "Rekorder 7", each picture's time from
// its display place, its kind, "PGOP" = g, extension data as above.
std::vector<uint8_t> buildMessage(const Gop& gop, uint32_t g, int64_t first, Codec codec);

} // namespace mpegstream
