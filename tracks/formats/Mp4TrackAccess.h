// CMp4TrackAccess: an MP4 or QuickTime file presented as a stored track.
// Picture n is sample n of the file's video track; ReadGop loads a group of
// pictures (from a sync sample to the next) with the audio of its time span
// behind the pictures. The write side keeps the recorder's GOP messages in
// memory only; Create opens an MP4 writer on the source's file, which Close
// finishes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "tracks/records/GopIndex.h"
#include "tracks/formats/Mp4Reader.h"
#include "tracks/formats/Mp4Writer.h"
#include "tracks/formats/TrackAccess.h"

class CMp4TrackAccess : public CTrackAccess {
public:
    CMp4TrackAccess();
    ~CMp4TrackAccess() override;

    bool WriteSlot(int32_t slot) override;
    bool Open(CDataSource* source, int32_t reserved) override;
    void Close() override;
    bool Create(CDataSource* source, const TrackCreateParams& params) override;
    bool ReadPicture() override;
    bool ReadPictureSized(int32_t bytes) override;
    bool ReadHeader() override;
    bool ReadHeaderSized(int32_t bytes) override;
    // Parses a GOP message into memory: 0, or eTrackNoRoom (6) when it does not parse.
    int32_t WritePicture(const void* data, int32_t length, bool grow, int32_t* wrappedOut,
                         int32_t* writtenOut) override;
    bool Preallocate() override;
    bool Restart() override;
    bool SaveState() override;
    GopSummary ReadGop(int64_t position, CResultEntry& gop, bool keyOnly) override;
    int64_t FindKeyPicture(int64_t position, bool forward) override;
    void DescribeTo(CListCursor& cursor) override;
    bool BeginFinish() override;
    bool FinishStep() override;
    bool IsFinished() override;

    // Time of a picture in seconds, for the split's time display.
    double GetPictureTime(int32_t position);

    // Display order of a GOP's entries (index field) from their times: an
    // entry goes before every earlier entry whose time is later than its own.
    static void SetDisplayOrder(std::vector<GopFrameEntry>& entries);

    const GopDescription& GetDescription() const { return m_description; }
    const GopDescription& GetLastGopDescription() const { return m_lastGop; }
    const CByteBuffer& GetGopBuffer() const { return m_gopBuffer; }
    const std::vector<GopFrameEntry>& GetGopEntries() const { return m_gopEntries; }
    CMp4Reader& GetReader() { return m_reader; }

private:
    // The MPEG-4 picture lacks its headers and the file stores them apart.
    bool NeedsMpeg4Config(const uint8_t* data, int32_t length) const;

    bool parseGopMessage(const uint8_t* data, int32_t length);

    CByteBuffer m_gopBuffer;                // the last GOP message's pictures
    std::vector<GopFrameEntry> m_gopEntries;
    GopDescription m_lastGop;               // of the last GOP message
    GopDescription m_description;           // of the open track
    int64_t m_finishStart = 0;
    bool m_finished = false;
    bool m_finishPending = false;
    CMp4Reader m_reader;
    CMp4TrackReader* m_audio = nullptr;     // owned by m_reader
    CMp4TrackReader* m_video = nullptr;     // owned by m_reader
    CMp4Writer m_writer;
};
