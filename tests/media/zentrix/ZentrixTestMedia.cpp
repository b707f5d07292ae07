/*
 * Makes test streams with ffmpeg, cuts them into frames and gives hashes to compare decoders by. A
 * test asks for a stream by kind, size, frame count and rate, reads the file and cuts it, then
 * compares the hash of each decoded picture with ffmpeg's own for the same file. Streams are kept
 * in one folder and remembered for the life of the process, so a repeated request costs nothing.
 * Failures of ffmpeg show up as empty strings or lists, which callers have to check.
 */
#include "ZentrixTestMedia.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "support/TestSupport.h"

namespace zxtest {

namespace {

// The folder is made on first use and shared by every stream of the process.
oxtest::TempDir& Folder()
{
    static oxtest::TempDir dir;
    return dir;
}

// True at a 00 00 01 start code prefix that has a byte after it; the callers rely on this to read
// d[i + 3].
bool At(const std::vector<uint8_t>& d, size_t i)
{
    return i + 4 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

} // namespace

std::string MakeStream(const std::string& kind, int width, int height, int frames, int rate)
{
    static std::map<std::string, std::string> made;
    // Every parameter is in the key, which is also the file name, so two different streams cannot
    // share a file.
    const std::string key = kind + "_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                            std::to_string(frames) + "_" + std::to_string(rate);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const std::string path = Folder().file(key + (kind == "m4v" ? ".m4v" : ".h263"));
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
                          "x" + std::to_string(height) + ":rate=" + std::to_string(rate) + " -frames:v " +
                          std::to_string(frames);
    // No B pictures (-bf 0) means decoding order is display order, so hashes can be compared one
    // by one.
    if (kind == "m4v")
        command += " -c:v mpeg4 -bf 0 -g 25 -q:v 4 -f m4v ";
    else
        command += " -c:v h263 -q:v 4 -f h263 ";
    command += "'" + path + "'";
    const std::string result = oxtest::runCommand(command) == 0 ? path : std::string();
    // A failure is remembered too, as an empty path, and is not tried again.
    made[key] = result;
    return result;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Cuts before a sequence header, and before a VOP or group header once the unit holds a VOP or
// began with a sequence header. Units B0 B5 00 20 B6 B6 become three frames: the headers, then
// each VOP.
std::vector<Frame> CutMpeg4(const std::vector<uint8_t>& data)
{
    std::vector<Frame> frames;
    Frame cur;
    bool hasVop = false;
    for (size_t i = 0; i < data.size(); ++i) {
        if (At(data, i) && !cur.empty()) {
            const uint8_t code = data[i + 3];
            const bool startsHeaders = cur.size() >= 4 && cur[3] == 0xB0;
            if (code == 0xB0 || ((code == 0xB6 || code == 0xB3) && (hasVop || startsHeaders))) {
                frames.push_back(cur);
                cur.clear();
                hasVop = false;
            }
        }
        // This comes after the cut, so the VOP that starts a new frame counts for that frame.
        if (At(data, i) && data[i + 3] == 0xB6)
            hasVop = true;
        cur.push_back(data[i]);
    }
    if (!cur.empty())
        frames.push_back(cur);
    return frames;
}

std::vector<Frame> CutMpeg4Joined(const std::vector<uint8_t>& data)
{
    std::vector<Frame> frames = CutMpeg4(data);
    std::vector<Frame> joined;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (f.size() >= 4 && f[3] == 0xB0 && i + 1 < frames.size()) {
            Frame both = f;
            both.insert(both.end(), frames[i + 1].begin(), frames[i + 1].end());
            joined.push_back(both);
            // The picture just joined to its headers must not be added again on its own.
            ++i;
        } else {
            joined.push_back(f);
        }
    }
    return joined;
}

std::vector<Frame> CutH263(const std::vector<uint8_t>& data)
{
    std::vector<Frame> frames;
    Frame cur;
    for (size_t i = 0; i < data.size(); ++i) {
        // The H.263 picture start code is 22 bits long, so the low two bits of the third byte
        // belong to the next field and are masked off.
        if (i + 3 <= data.size() && data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80 &&
            !cur.empty()) {
            frames.push_back(cur);
            cur.clear();
        }
        cur.push_back(data[i]);
    }
    if (!cur.empty())
        frames.push_back(cur);
    return frames;
}

std::vector<std::string> FfmpegFrameMd5(const std::string& path)
{
    std::string out;
    oxtest::runCommand("ffmpeg -nostdin -loglevel error -i '" + path + "' -f framemd5 -", &out);
    std::vector<std::string> hashes;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        // Lines with # are framemd5's header; in the others the hash is the last column.
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) {
            std::string h = line.substr(comma + 1);
            while (!h.empty() && h.front() == ' ')
                h.erase(h.begin());
            hashes.push_back(h);
        }
    }
    return hashes;
}

std::string PictureMd5(const ZxPicture& p)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    // Rows are hashed one at a time to leave out the bytes between width and pitch. Y, U, V in
    // turn is ffmpeg's planar 4:2:0 layout; 176x144 gives 25344 + 2 * 6336 = 38016 bytes.
    for (int y = 0; y < p.height; ++y)
        EVP_DigestUpdate(ctx.get(), p.y + static_cast<ptrdiff_t>(y) * p.yPitch, static_cast<size_t>(p.width));
    for (int y = 0; y < p.height / 2; ++y)
        EVP_DigestUpdate(ctx.get(), p.u + static_cast<ptrdiff_t>(y) * p.uPitch, static_cast<size_t>(p.width / 2));
    for (int y = 0; y < p.height / 2; ++y)
        EVP_DigestUpdate(ctx.get(), p.v + static_cast<ptrdiff_t>(y) * p.vPitch, static_cast<size_t>(p.width / 2));
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

std::string Probe(const std::string& path, const std::string& entry)
{
    std::string out;
    oxtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                           " -of default=noprint_wrappers=1:nokey=1 '" + path + "'",
                       &out);
    // The line end has to go, as callers compare the value as text.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace zxtest
