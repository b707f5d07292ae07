// CMp4Reader: opens an MP4, 3GPP or QuickTime file, walks its atoms, loads
// the sample tables of every video, audio and RTP hint track and hands out one
// reader per track. It understands our own checksum atoms ("scrc", "crcd") and
// flags a file whose sample tables no longer match them.
//
// Times: a track's sample k lies at its media time (the "stts" durations of
// the samples before it) plus the time of the track's time-offset entry in
// force ("toff", milliseconds). A file without time offsets gets one entry at
// the time it was parsed, so every track of it shares one base.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBuffer;
class CMediaFormat;
class CMp4Reader;

// One "trak" that parsed.
struct Mp4TrackRecord {
    std::string handler;          // "vide", "soun" or "hint"
    int32_t referencedTrackId = -1;
    int32_t referencedIndex = -1; // among the records
    uint32_t trackFlags = 0;
    uint32_t trackId = 0;
    int64_t durationSeconds = 0;
    uint32_t mediaTimeScale = 0;
    uint64_t mediaDuration = 0;   // in media time-scale units
    double mediaDurationSeconds = 0;
    bool accepted = false;
    uint32_t tableCrc = 0;        // CRC-32 of the whole "stbl" atom as stored

    // Sample description (first entry of "stsd").
    bool hasDescription = false;
    std::string format;           // four characters
    uint16_t width = 0, height = 0, depth = 0, colorTableId = 0;
    float frameRate = 0;
    uint32_t maxSampleSize = 0;
    uint16_t channels = 0, sampleBits = 0;
    double sampleRate = 0;
    uint32_t frameSizeBits = 0, frameLength = 1;
    uint8_t esdsObjectType = 0;   // 0 when the entry has no "esds"
    // The decoder's configuration stored in the "esds" (MPEG-4 video: the
    // visual object sequence and object layer headers); empty when none.
    std::vector<uint8_t> decoderConfig;
    uint32_t maxPacketSize = 0;   // hint tracks
    bool isHint = false;

    // "stts": run lengths and deltas, and the cumulative sample counts and
    // media times (units) at the end of each run.
    std::vector<uint32_t> sttsCounts, sttsDeltas;
    std::vector<uint64_t> cumulativeCount, cumulativeUnits;
    bool constantDuration = false;
    double constantDurationSeconds = 0;
    uint64_t sampleCount = 0;
    bool haveStts = false, haveStsz = false;

    uint32_t constantSize = 0;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunkOffsets;  // "stco" or "co64"
    std::vector<uint32_t> stscFirstChunk, stscSamplesPerChunk;
    uint32_t constantSamplesPerChunk = 0; // 0: cumulativeSamplesPerChunk holds them
    std::vector<uint64_t> cumulativeSamplesPerChunk; // samples up to and including chunk i
    std::vector<uint32_t> syncSamples;   // 1-based
    std::vector<int64_t> syncMap;        // latest sync sample at or before each sample
    std::vector<uint32_t> sampleCrcs;    // "scrc"
    std::vector<int64_t> timeOffsetSamples;
    std::vector<int64_t> timeOffsetTimesMs;

    bool hasStoredCrc = false;    // "crcd" holds a checksum for this track
    uint32_t storedCrc = 0;

    std::unique_ptr<CMediaFormat> mediaFormat;

    // Lookups; -1 outside the tables.
    int64_t SampleSize(int64_t index) const;
    int64_t SampleToChunk(int64_t sample) const;
    int64_t ChunkFirstSample(int64_t chunk) const;
    int64_t ChunkSize(int64_t chunk) const;
    int64_t SampleOffset(int64_t index) const;
    int64_t ChunkCount() const { return static_cast<int64_t>(chunkOffsets.size()); }
};

class CMp4TrackReader {
public:
    CMp4TrackReader(CMp4Reader& reader, Mp4TrackRecord& record);
    virtual ~CMp4TrackReader();
    CMp4TrackReader(const CMp4TrackReader&) = delete;
    CMp4TrackReader& operator=(const CMp4TrackReader&) = delete;

    // Reads the next sample, chunk or packet into the buffer. When the
    // buffer's data block is smaller than needed, the buffer is pointed at the
    // reader's own block, valid until the next read. Flags: 1 end, 2 error.
    virtual void ReadSample(CBuffer& buffer);
    virtual uint32_t GetSampleCrc(int64_t index) const;
    virtual const CMediaFormat* GetFormat() const;
    virtual const char* GetHandlerType() const;
    virtual int32_t GetSampleCount() const;
    virtual void SetReadable(bool readable);
    virtual bool IsReadable() const;
    virtual int64_t GetDuration() const;
    virtual void SetTarget(int64_t index);
    virtual void SetPosition(int64_t index);
    virtual int32_t GetSampleSize(int64_t index) const;
    // Sample at a time in seconds (the scale of GetSampleTime / 1000); -1
    // before the track, the last sample beyond its end.
    virtual int32_t TimeToSample(double seconds) const;
    // Time of a sample in ms; -1 outside the track (and for audio readers).
    virtual int64_t GetSampleTime(int64_t index) const;
    virtual void SetStart(int64_t index, int64_t value);

    // Time of any sample in ms, -1 outside the track.
    int64_t GetTrackTimeMs(int64_t index) const;
    // File offset of a sample, -1 when its chunk is not in the chunk table.
    int64_t GetSampleOffset(int64_t index) const;
    int64_t GetChunkCount() const;
    int64_t SampleToChunk(int64_t sample) const;
    int64_t ChunkFirstSample(int64_t chunk) const;
    int64_t ChunkSize(int64_t chunk) const; // bytes of all its samples, -1 outside
    int64_t GetTarget() const;
    int64_t GetPosition() const;
    const Mp4TrackRecord& Record() const { return m_record; }

protected:
    virtual void ReadBody(CBuffer& buffer) = 0;
    // The time offset (ms) that applies to a sample: the last entry of the
    // time-offset table at or before it; of several entries for the same
    // sample the first. The file's time without a table.
    int64_t OffsetTimeMs(int64_t index) const;
    // Points the buffer at room for size bytes; false when it cannot be had.
    bool prepareBuffer(CBuffer& buffer, size_t size);
    bool readAt(uint64_t offset, uint8_t* out, size_t size) const;

    CMp4Reader& m_reader;
    Mp4TrackRecord& m_record;
    mutable std::mutex m_mutex; // guards the fields below and serialises the reads
    bool m_readable = true;
    int64_t m_position = 0;
    int64_t m_target = 0;
    int64_t m_readCount = 0;
    std::vector<uint8_t> m_block;
};

class CMp4VideoReader : public CMp4TrackReader {
public:
    using CMp4TrackReader::CMp4TrackReader;

protected:
    void ReadBody(CBuffer& buffer) override;
};

class CMp4AudioReader : public CMp4TrackReader {
public:
    using CMp4TrackReader::CMp4TrackReader;
    int64_t GetSampleTime(int64_t index) const override;
    void SetStart(int64_t index, int64_t value) override;

protected:
    void ReadBody(CBuffer& buffer) override;
};

// Hint tracks: one RTP packet per read, rebuilt from the hint samples.
class CMp4RtpReader : public CMp4TrackReader {
public:
    CMp4RtpReader(CMp4Reader& reader, Mp4TrackRecord& record, const Mp4TrackRecord* media, std::unique_ptr<CMediaFormat> format);
    const CMediaFormat* GetFormat() const override;

protected:
    void ReadBody(CBuffer& buffer) override;

private:
    const Mp4TrackRecord* m_media; // the referenced track
    std::unique_ptr<CMediaFormat> m_format;
    std::vector<uint8_t> m_hint;   // the hint sample being read
    int64_t m_hintIndex = -1;
    uint32_t m_packetCount = 0;
    uint32_t m_nextPacket = 0;
    size_t m_packetPos = 0;        // where the next packet starts in m_hint
};

class CMp4RtpAudioReader : public CMp4RtpReader {
public:
    using CMp4RtpReader::CMp4RtpReader;
    void ReadSample(CBuffer& buffer) override;
    void SetTarget(int64_t index) override;
    int64_t GetSampleTime(int64_t index) const override;
};

class CMp4RtpVideoReader : public CMp4RtpReader {
public:
    using CMp4RtpReader::CMp4RtpReader;
};

class CMp4Reader {
public:
    static constexpr int kMaxTracks = 100;
    static constexpr uint64_t kMaxTableBytes = 512ull << 20; // largest "stbl" loaded
    static constexpr uint64_t kMaxSamples = 1ull << 26;

    CMp4Reader();
    ~CMp4Reader();
    CMp4Reader(const CMp4Reader&) = delete;
    CMp4Reader& operator=(const CMp4Reader&) = delete;

    // Opens a file and forgets everything of the previous one.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The track readers, one per valid track (null for kinds not read);
    // built, and the file parsed, on the first call.
    const std::vector<CMp4TrackReader*>& GetTracks();
    int64_t FindKeySample(int64_t position);
    double GetCurrentTime(int64_t sampleIndex);

    const std::string& GetCameraName() const { return m_cameraName; }
    const std::string& GetSystemName() const { return m_systemName; }
    const std::string& GetTrackName() const { return m_trackName; }
    bool ChecksumsPresent() const { return m_checksumsPresent; }
    bool ChecksumMismatch() const { return m_checksumMismatch; }
    int32_t GetTrakCount() const { return m_trakCount; }
    int32_t GetValidTrackCount() const { return static_cast<int32_t>(m_records.size()); }
    bool IsUsable() const { return m_movieSeen && m_mediaDataSeen; }
    int64_t GetMovieDurationSeconds() const { return m_movieDurationSeconds; }
    uint64_t GetMediaDataPosition() const { return m_mediaDataPos; }
    uint64_t GetMediaDataSize() const { return m_mediaDataSize; }

    // When the file was parsed: the time base of tracks without time offsets.
    int64_t ParseTimeMs() const { return m_parseTimeMs; }
    // Reads at an absolute offset; any thread.
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size) const;

private:
    struct AtomHeader {
        uint32_t type = 0;
        uint64_t start = 0;     // of the header
        uint64_t payload = 0;   // where the payload begins
        uint64_t end = 0;       // behind the atom
    };
    bool readHeader(uint64_t at, uint64_t limit, AtomHeader& atom) const;
    void parse();
    bool parseMovie(const AtomHeader& moov);
    bool parseTrack(const AtomHeader& trak, Mp4TrackRecord& record);
    bool parseMedia(const AtomHeader& mdia, Mp4TrackRecord& record);
    bool parseMediaInfo(const AtomHeader& minf, Mp4TrackRecord& record);
    bool parseSampleTables(const std::vector<uint8_t>& stbl, Mp4TrackRecord& record);
    void parseUserData(const AtomHeader& udta);
    void parseChecksums(const AtomHeader& crcd);
    bool finishTrack(Mp4TrackRecord& record);

    int m_fd = -1;
    uint64_t m_fileSize = 0;
    bool m_parsed = false;
    int32_t m_trakCount = 0;
    bool m_checksumsPresent = true;
    bool m_checksumMismatch = false;
    bool m_crcdSeen = false;
    uint32_t m_movieTimeScale = 0;
    int64_t m_movieDurationSeconds = 0;
    uint64_t m_mediaDataPos = 0, m_mediaDataSize = 0;
    bool m_mediaDataSeen = false, m_movieSeen = false;
    bool m_acceptHints = true;
    int64_t m_parseTimeMs = 0;
    std::vector<std::unique_ptr<Mp4TrackRecord>> m_records;
    std::vector<std::unique_ptr<CMp4TrackReader>> m_readerStore;
    std::vector<CMp4TrackReader*> m_readers;
    int32_t m_syncVideoIndex = -1;
    int32_t m_rtpAudioIndex = -1;
    std::string m_cameraName, m_systemName, m_trackName;
    std::vector<uint32_t> m_trackChecksums; // by valid track while parsing
    uint32_t m_userDataChecksum = 0;
    std::vector<std::pair<uint32_t, std::vector<std::pair<int64_t, int64_t>>>> m_timeOffsets; // by track index
};
