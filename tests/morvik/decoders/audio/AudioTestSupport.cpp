/*
 * Runs ffmpeg as a shell command and exchanges raw 16-bit samples with it through files, so that
 * decoder output can be measured against a reference. The speech helper chains the two: ffmpeg
 * writes a file, which is then read back as samples.
 */
#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>

#include "support/TestSupport.h"

namespace audiotest {

bool runFfmpeg(const std::string& arguments)
{
    std::string output;
    // The arguments pass through a shell, so callers must quote them; -y lets a rerun overwrite
    // its earlier output file.
    return oxtest::runCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " 2>&1", &output) == 0;
}

std::vector<int16_t> readSamples(const std::string& path)
{
    const std::vector<uint8_t> bytes = oxtest::readFile(path);
    std::vector<int16_t> s(bytes.size() / 2);
    // The low byte comes first: 0x34, 0xFF gives 0xFF34, or -204. An odd last byte is dropped.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

void writeSamples(const std::string& path, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xff);
        bytes[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xff);
    }
    oxtest::writeFile(path, bytes);
}

double segmentalSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int segmentLength)
{
    const size_t n = std::min(reference.size(), test.size());
    double sum = 0;
    int segments = 0;
    // segmentLength must be positive, or the loop would not advance; a partial last segment is
    // left out.
    for (size_t at = 0; at + segmentLength <= n; at += segmentLength) {
        double signal = 0, noise = 0;
        for (int i = 0; i < segmentLength; ++i) {
            const double r = reference[at + i];
            const double d = r - test[at + i];
            signal += r * r;
            noise += d * d;
        }
        if (signal < segmentLength * 100.0) // below about -50 dB of full scale
            continue;
        // An exact match would divide by zero, so it takes the clamp's upper limit.
        const double snr = noise == 0 ? 80.0 : 10.0 * std::log10(signal / noise);
        sum += std::clamp(snr, -10.0, 80.0);
        ++segments;
    }
    return segments == 0 ? 0.0 : sum / segments;
}

std::vector<int16_t> speech(const std::string& text, int sampleRate)
{
    oxtest::TempDir dir;
    const std::string out = dir.file("speech.s16");
    // The text sits inside single quotes within double quotes, so it must contain neither. Failure
    // yields an empty vector, which callers should check for.
    if (!runFfmpeg("-f lavfi -i \"flite=text='" + text + "'\" -ar " + std::to_string(sampleRate)
                   + " -ac 1 -f s16le " + out))
        return {};
    return readSamples(out);
}

} // namespace audiotest
