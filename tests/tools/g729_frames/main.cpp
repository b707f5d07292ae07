// make_g729_frames: encodes 8 kHz mono s16le speech with bcg729 and writes the
// frames twice, in RFC 3551 order (for ffmpeg's "-f g729") and in the
// recorder stream's packing. Without an input file it writes random frames
// with a correct parity bit.
//   make_g729_frames <speech.s16|-random:N> <out.g729> <out.stream>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "G729Frames.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: make_g729_frames <speech.s16|-random:N> <out.g729> <out.stream>\n";
        return 2;
    }
    std::vector<g729test::Frame> frames;
    const std::string in = argv[1];
    if (in.rfind("-random:", 0) == 0) {
        std::mt19937 rng(729);
        const int count = std::stoi(in.substr(8));
        for (int i = 0; i < count; ++i)
            frames.push_back(g729test::randomFrame(rng));
    } else {
        std::ifstream f(in, std::ios::binary);
        if (!f) {
            std::cerr << "cannot read " << in << "\n";
            return 1;
        }
        std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> pcm(raw.size() / 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
        if (!g729test::haveEncoder()) {
            std::cerr << "built without bcg729\n";
            return 1;
        }
        for (const auto& b : g729test::encodeSpeech(pcm))
            frames.push_back(g729test::fromRfc(b));
    }
    std::ofstream rfc(argv[2], std::ios::binary), stream(argv[3], std::ios::binary);
    for (const auto& fr : frames) {
        const auto a = g729test::toRfc(fr);
        const auto b = g729test::toStream(fr);
        rfc.write(reinterpret_cast<const char*>(a.data()), a.size());
        stream.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    if (!rfc || !stream) {
        std::cerr << "cannot write the output files\n";
        return 1;
    }
    std::cout << frames.size() << " frames\n";
    return 0;
}
