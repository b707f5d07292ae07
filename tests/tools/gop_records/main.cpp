// make_gop_records <h264|mpeg4> <stream file> <output folder> [record size]
// Writes one picture record per group of pictures: gop_0000.rec, gop_0001.rec, ...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GopIndexStreams.h"

// Cuts a video elementary stream into groups of pictures and writes each group as its own numbered
// record file. The whole input is read first, splitStream divides it, and buildRecord then turns
// one group at a time into bytes, with a running frame count passed along. Bad arguments end with
// exit code 2 and failures in reading, splitting, building or writing with 1; records written
// before a failure stay on disk.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <h264|mpeg4> <stream file> <output folder> [record size]\n", argv[0]);
        return 2;
    }
    std::string kind = argv[1];
    if (kind != "h264" && kind != "mpeg4") {
        std::fprintf(stderr, "unknown codec %s (h264 or mpeg4)\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    gopstream::RecordOptions options;
    options.codec = kind == "h264" ? gopstream::Codec::H264 : gopstream::Codec::Mpeg4;
    if (argc > 4) {
        // Text that is not a number gives 0 and so fails the range check; the upper limit keeps
        // the later cast to uint8_t exact.
        int size = std::atoi(argv[4]);
        if (size < 34 || size > 255) {
            std::fprintf(stderr, "record size must be 34..255\n");
            return 2;
        }
        options.recordSize = static_cast<uint8_t>(size);
    }

    std::vector<gopstream::Gop> gops;
    std::string error;
    if (!gopstream::splitStream(stream, options.codec, gops, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 1;
    }
    options.lastGopNumber = static_cast<uint32_t>(gops.size() - 1);
    std::filesystem::create_directories(argv[3]);
    uint32_t sequence = 0;
    for (uint32_t g = 0; g < gops.size(); ++g) {
        // An empty record is the sign of failure, with the reason in error.
        std::vector<uint8_t> record = gopstream::buildRecord(gops[g], g, sequence, options, error);
        if (record.empty()) {
            std::fprintf(stderr, "GOP %u: %s\n", g, error.c_str());
            return 1;
        }
        // Advanced after the record is built, so groups of 12 and 10 frames start at 0 and 12.
        sequence += static_cast<uint32_t>(gops[g].frames.size());
        char name[32];
        std::snprintf(name, sizeof name, "gop_%04u.rec", g);
        std::ofstream out(std::filesystem::path(argv[3]) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    std::printf("%zu groups of pictures, %u frames\n", gops.size(), sequence);
    return 0;
}
