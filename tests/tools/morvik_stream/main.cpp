// make_morvik_stream: writes a Morvik test stream file.
// Usage: make_morvik_stream <out> [groups] [width] [height] [h264|mpeg4]
//   every fifth group is a key group; each group carries one picture and,
//   with a stream of video and audio, one 40 ms ADPCM frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvik_stream/MorvikStreamWriter.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out> [groups] [width] [height] [h264|mpeg4]\n", argv[0]);
        return 2;
    }
    const int groups = argc > 2 ? std::atoi(argv[2]) : 100;
    morvikstream::HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    if (argc > 3)
        headerOpts.width = uint16_t(std::atoi(argv[3]));
    if (argc > 4)
        headerOpts.height = uint16_t(std::atoi(argv[4]));
    if (argc > 5 && std::strcmp(argv[5], "mpeg4") == 0)
        headerOpts.magic = morvikstream::kMagicMpeg4;
    if (groups < 0 || headerOpts.width == 0 || headerOpts.height == 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    morvikstream::StreamWriter writer(headerOpts);
    for (int i = 0; i < groups; ++i)
        writer.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 2000, 1, 160);
    if (!writer.writeFile(argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
