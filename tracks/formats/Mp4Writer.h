// CMp4Writer: records compressed audio and video samples into an MP4, 3GPP or
// QuickTime file. Sample data is appended to one media data atom as it
// arrives; Close writes the movie atom with the sample tables and, for the
// first file of a writer, moves it in front of the media data (fast start).
//
// Besides the standard atoms the file carries atoms of our own that let the
// reader detect altered files: "scrc" (CRC-32 of every sample), "crcd"
// (CRC-32 of every track's sample table and of the user data), "toff" (time
// offsets of recording gaps) and the texts "name", "tnam", "snam".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBuffer;
class CMediaFormat;

class CMp4Writer {
public:
    // Results of the operations.
    enum : int32_t {
        kOk = 0,
        kRefused = -1,        // no file / already open / bad index / unsupported format
        kWriteFailed = -2,    // the file could not be written; the export failed
        kTooManySamples = -3, // the track holds 0xFFFFFFFF samples
    };

    static constexpr int64_t kMovieTimeScale = 90000;
    static constexpr int64_t kVideoTimeScale = 1000;    // video durations are in ms
    static constexpr int64_t kInitialDurationUs = 40000;
    static constexpr size_t kMoveBlockBytes = 32768;

    CMp4Writer();
    // Finishes a file that is still open.
    ~CMp4Writer();
    CMp4Writer(const CMp4Writer&) = delete;
    CMp4Writer& operator=(const CMp4Writer&) = delete;

    // Creates (or truncates) the file. The kind follows the name's extension:
    // ".mov"/".qt" QuickTime, ".3gp" 3GPP, anything else MP4.
    int32_t Open(const char* fileName);
    // The new track's index, or kRefused for a kind that cannot be stored.
    int32_t AddTrack(const CMediaFormat* format);
    // Appends one sample (buffer data, length, time in ms, flags 0x10 = sync).
    int32_t WriteSample(const CBuffer& buffer, int32_t trackIndex);
    // Camera name, track name and system name written into the user data.
    void SetNameAtom(const char* text);
    void SetTnamAtom(const char* text);
    void SetSnamAtom(const char* text);
    // Finishes and closes the file: kOk, or kWriteFailed when any write of the
    // file or the fast-start move failed. kOk when no file is open.
    int32_t Close();

    bool IsOpen() const;
    int32_t GetTrackCount() const;

private:
    struct Sample {
        uint64_t offset = 0;
        uint32_t size = 0;
        uint32_t crc = 0;
        int64_t timeMs = 0;
        int64_t durationUs = 0;
        uint32_t flags = 0;
    };
    struct TimeOffset {
        uint32_t sample = 0;
        int64_t timeMs = 0;
    };
    struct Track {
        std::unique_ptr<CMediaFormat> format;
        int32_t trackId = 0;
        std::vector<Sample> samples;
        std::vector<TimeOffset> timeOffsets;
        int64_t lastDurationUs = kInitialDurationUs;
        int64_t totalDurationUs = 0;    // sum of the durations fixed so far
        uint32_t durationsFixed = 0;    // samples whose duration is final
        uint8_t avcProfile = 77;
        uint8_t avcCompatibility = 0;
        uint8_t avcLevel = 51;
        std::vector<uint8_t> sps, pps;
        // Set while the movie atom is built.
        size_t stblBegin = 0, stblEnd = 0;
        std::vector<uint64_t> chunkOffsets;
    };
    enum class Kind { Mp4, ThreeGpp, QuickTime };

    bool writeAt(uint64_t at, const void* data, size_t length);
    bool append(const void* data, size_t length);
    void captureMpeg4Config(const uint8_t* data, size_t length);
    void convertAvc(Track& track, const uint8_t* data, size_t length, std::vector<uint8_t>& out);
    void fixDuration(Track& track, uint32_t k);
    bool moveMediaData(uint64_t distance);
    std::vector<uint8_t> buildMovie(bool co64, uint64_t offsetShift, size_t& udtaBegin, size_t& udtaEnd);
    void buildTrack(std::vector<uint8_t>& out, Track& track, bool co64, uint64_t offsetShift, uint64_t creation);
    void buildSampleEntry(std::vector<uint8_t>& out, const Track& track);
    void buildEsds(std::vector<uint8_t>& out, const Track& track);
    void buildUserData(std::vector<uint8_t>& out);
    void setText(std::string& target, const char* text);

    mutable std::mutex m_mutex; // guards every field below
    int m_fd = -1;
    Kind m_kind = Kind::Mp4;
    bool m_fastStart = true;
    bool m_writeFailed = false;
    uint64_t m_position = 0;
    uint64_t m_mediaDataStart = 0;
    std::vector<Track> m_tracks;
    std::string m_cameraName, m_trackName, m_systemName;
    std::vector<uint8_t> m_mpeg4Config;
};
