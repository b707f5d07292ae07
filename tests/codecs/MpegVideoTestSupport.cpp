#include "MpegVideoTestSupport.h"

#include <cmath>
#include <cstring>

#include "codecs/DecoderExceptions.h"
#include "codecs/MpegVideoDecoder.h"
#include "codecs/StreamBuffer.h"
#include "support/TestSupport.h"

namespace oxtest {

bool makeMpegStream(const std::string& file, int width, int height, int frames, const std::string& options,
                    const std::string& format)
{
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " " + options +
                            " -f " + format + " -y '" + file + "'";
    return runCommand(cmd) == 0;
}

std::vector<YuvPicture> ffmpegDecode(const std::string& file, int width, int height, int chroma,
                                     const std::string& idct)
{
    std::vector<YuvPicture> out;
    const std::string raw = file + ".yuv";
    const std::string cmd = "ffmpeg -nostdin -v error " + (idct.empty() ? std::string() : "-idct " + idct + " ") +
                            "-i '" + file + "' -vsync passthrough -f rawvideo -pix_fmt " + (chroma == 2 ? "yuv422p" : "yuv420p") +
                            " -y '" + raw + "'";
    if (runCommand(cmd) != 0)
        return out;
    const std::vector<uint8_t> bytes = readFile(raw);
    const int cw = (width + 1) / 2, ch = chroma == 2 ? height : (height + 1) / 2;
    const size_t frame = size_t(width) * height + 2 * size_t(cw) * ch;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        YuvPicture p;
        p.width = width;
        p.height = height;
        p.chromaWidth = cw;
        p.chromaHeight = ch;
        const uint8_t* s = bytes.data() + at;
        p.planes[0].assign(s, s + size_t(width) * height);
        p.planes[1].assign(s + size_t(width) * height, s + size_t(width) * height + size_t(cw) * ch);
        p.planes[2].assign(s + size_t(width) * height + size_t(cw) * ch, s + frame);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<YuvPicture> decodeAll(CMpegVideoDecoder& decoder, const std::vector<uint8_t>& data, bool direct,
                                  int width, int height, int count)
{
    std::vector<YuvPicture> out;
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    decoder.AttachStream(&buffer, direct);
    decoder.SetPictureCount(count);
    decoder.SetPosition(-1);
    decoder.Seek(0, false);
    for (int i = 0; i < count; ++i) {
        try {
            if (decoder.DecodeUpTo(i, nullptr, false, false, false, true) != i)
                break;
        } catch (const Except&) {
            break;
        }
        YuvPicture p;
        p.width = width;
        p.height = height;
        const int cf = decoder.chromaFormat();
        p.chromaWidth = cf == 3 ? width : (width + 1) / 2;
        p.chromaHeight = cf == 1 ? (height + 1) / 2 : height;
        uint8_t* const* planes = decoder.GetPlanes();
        const int* pitches = decoder.GetPlanePitches();
        for (int c = 0; c < 3; ++c) {
            const int w = c ? p.chromaWidth : width, h = c ? p.chromaHeight : height;
            p.planes[c].resize(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                std::memcpy(&p.planes[c][size_t(y) * w], planes[c] + size_t(y) * pitches[c], size_t(w));
        }
        if (const auto* r = decoder.current()) {
            p.codingType = r->codingType;
            p.pts = r->pts;
            p.hasPts = r->hasPts;
        }
        out.push_back(std::move(p));
    }
    return out;
}

double planePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace oxtest
