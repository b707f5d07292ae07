// CMpegTrackAccess: MPEG-family tracks. A data file holds the compressed
// groups of pictures (GOPs) back to back; an index holds one fixed-size
// record per picture and an extension store one 194-byte record per picture
// that has extension data. Little-endian throughout.
//
// While recording, index and extension records live in two side files named
// by appending ".mpg_index" and ".mpg_extdata" to the data file's name:
//   index side file: the info block at 0, zeros up to 10000, then the record
//   of picture n at 10000 + n x record size;
//   extension side file: record k at k x 194.
// Finishing (BeginFinish, then FinishStep until IsFinished) appends to the
// data file the stream's end code (MPEG-1/2 0x1B7, MPEG-4 0x1B1; unless the
// data ends with it), the index records, the extension records, the info block and a
// 24-byte trailer {u64 extension part, u64 index part, u64 info block}, then
// deletes the side files. A finished file opens through its trailer.
//
// Info block: a chunk {format code, info list} followed (when saved by
// SaveState) by {"HCRC", CRC-32 of the info list}. Info list: "PCNT" (u32
// picture count as stored), "FLAG" (33), "NAME" (the data file's last path
// element, CP850 with its NUL), "CMID", "CMNM", "DVSN", "PTYP", "VSTD" (the
// track's description, once saved), "VERS" (index version; 3 here). Format
// codes: "MPG2", "MPG4", "MPP4", "MPR4" (side files and finished files),
// "MJPG", "DCFM" (finished files only). The info block always stays below
// the index records at 10000.
//
// Index record (40 bytes in version 0, 56 in 1, 60 in 2, 64 in 3): bytes
// 0..55 of the picture's GopFrameEntry (kind at 0: 1 or 16 start a GOP,
// display order at 4, length at 8, time at 16, picture number in the track
// at 24, data offset at 32, record CRC-32 at 40 (computed with the field 0),
// picture data CRC-32 at 44, a reader's CRC-mismatch mark at 48), the
// extension record number at 56 (0xFFFFFFFF: none; versions 2 and 3), the
// picture's data type at 60 (version 3). Extension record: entry bytes
// 56..249 (182 bytes of extension data, the picture number, a CRC-32 of the
// 194 bytes computed with its own field 0).
//
// A side-file track opened again continues after its last stored picture
// (the saved count, as far as the index side file holds records). "PCNT" is
// the slot count: a track created with picture count 1 and appended to at
// once saves one more than its pictures while recording; finishing stores
// exactly the pictures. A finished file from elsewhere that ends in records
// of zeros (never written) does not count them as pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "tracks/records/GopIndex.h"
#include "tracks/formats/TrackAccess.h"
#include "tracks/drives/WinFile.h"

class CMpegTrackAccess : public CTrackAccess {
public:
    static constexpr int32_t kIndexDataStart = 10000;
    static constexpr int32_t kExtensionRecordBytes = 194;
    static constexpr int32_t kTrailerBytes = 24;
    static constexpr int32_t kFlagValue = 33;
    static constexpr int32_t kCreatedVersion = 3;
    static constexpr int32_t kFinishBufferBytes = 0x40000;
    static constexpr uint32_t kNoExtension = 0xFFFFFFFFu;
    // Longest text stored in the info block (CP850 bytes).
    static constexpr size_t kMaxInfoTextBytes = 255;
    // Pictures one ReadGop loads at most (a track without further key
    // pictures would otherwise be one GOP).
    static constexpr int32_t kMaxGopPictures = 1 << 16;
    static constexpr const char* kIndexSuffix = ".mpg_index";
    static constexpr const char* kExtensionSuffix = ".mpg_extdata";

    // 40, 56, 60, 64 for versions 0..3; 0 for any other.
    static int32_t RecordSizeOf(int32_t version);

    CMpegTrackAccess();
    ~CMpegTrackAccess() override;

    bool Open(CDataSource* source, int32_t reserved) override;
    void Close() override;
    bool Create(CDataSource* source, const TrackCreateParams& params) override;
    bool ReadPictureSized(int32_t bytes) override;
    bool ReadHeader() override;
    bool ReadHeaderSized(int32_t bytes) override;
    // Parses a GOP message (tracks/records/GopMessage.h) and appends its pictures:
    // 0, or eTrackNoRoom (6) for a message that does not parse, or the
    // results of WriteGop.
    int32_t WritePicture(const void* data, int32_t length, bool grow, int32_t* wrappedOut,
                         int32_t* writtenOut) override;
    bool Preallocate() override;
    bool Restart() override;
    bool SaveState() override;
    GopSummary ReadGop(int64_t position, CResultEntry& gop, bool keyOnly) override;
    int64_t FindKeyPicture(int64_t position, bool forward) override;
    int64_t GetMeanPictureSize() override;
    void DescribeTo(CListCursor& cursor) override;
    bool BeginFinish() override;
    bool FinishStep() override;
    bool IsFinished() override;
    bool CanAppend() override;
    bool IsTimeOrdered() override;

    // The progress operations of the track interface do nothing here; these
    // two are the MPEG track's own, between MPEG tracks on one store.
    using CTrackAccess::AddProgress;
    using CTrackAccess::CopyStateTo;
    // other's first and last = ours (our current is raised to our first when
    // below it); other's slot count = the larger of the two.
    virtual void CopyStateTo(CMpegTrackAccess& other);
    // first and last advance, changed is set, current is raised to first,
    // the slot count to the writer's.
    virtual void AddProgress(int32_t firstDelta, int32_t lastDelta, const CMpegTrackAccess& writer);

    // Reads a GOP message into the GOP buffer, its entries and the last
    // received description; a GopMessageResult.
    int ParseGopMessage(const void* data, int32_t length);
    // Appends the GOP buffer's pictures: 0; 2 when a side file is not open;
    // 5 without pictures, when a write fails, or for an index version below
    // 2; 6 when the picture numbers would overflow.
    virtual int32_t WriteGop(int32_t* wrappedOut, int32_t* writtenOut);
    // The GOP being assembled and its description, for writers that build
    // the GOP themselves before WriteGop.
    CByteBuffer& gopBuffer() { return m_gopBuffer; }
    std::vector<GopFrameEntry>& gopEntries() { return m_gopEntries; }
    GopDescription& lastGopDescription() { return m_lastGop; }

    uint32_t GetFormatCode() const { return m_formatCode; }
    int32_t GetVersion() const { return m_version; }
    int32_t GetExtensionCount() const { return m_extensionCount; }
    const GopDescription& GetDescription() const { return m_description; }
    const GopDescription& GetLastGopDescription() const { return m_lastGop; }
    const std::string& GetTrackName() const { return m_name; }
    int32_t GetFlagValue() const { return m_flagValue; }
    // A finished file's "CMNM" data when it holds more than one text, with
    // two NULs after it (CP850); empty otherwise.
    const std::string& GetCameraNameList() const { return m_cameraNameList; }
    bool IsSideFileTrack() const { return m_sideTrack; }
    int64_t GetIndexPartOffset() const { return m_indexPart; }
    int64_t GetExtensionPartOffset() const { return m_extensionPart; }
    int64_t GetInfoBlockOffset() const { return m_infoOffset; }
    const std::string& GetIndexFileName() const { return m_indexName; }
    const std::string& GetExtensionFileName() const { return m_extensionName; }

private:
    struct InfoValues;
    bool OpenSideFiles(CDataSource* source);
    bool OpenFinished(CDataSource* source);
    bool FinishOpen(CDataSource* source);
    bool ParseInfoList(const uint8_t* data, size_t length, InfoValues& out);
    // The info block: {format code, info list}; a saved one also carries the
    // description in its list and {"HCRC", CRC-32 of the list} after it.
    std::vector<uint8_t> BuildInfoBlock(bool saved) const;
    // The index record of picture n (a position) into the buffer.
    bool ReadRecord(int64_t n, int32_t size);
    // Index and extension record of the current picture as an entry.
    bool LoadEntry(GopFrameEntry& entry, uint32_t& formatCode);
    bool ReadExtension(uint32_t number, uint8_t* out);
    bool CopyStep(CWinFile& from, int64_t& position, int64_t end, int64_t destination);
    void ClearFormatState();
    void CloseSideFiles();
    // Closes and deletes the side files of a track being created.
    void DiscardSideFiles();

    int64_t m_headerOffset = 0;
    int64_t m_dataOffset = 0;
    int32_t m_indexDataStart = kIndexDataStart;
    int32_t m_extensionCount = 0;
    uint32_t m_formatCode = 0;
    CWinFile m_index;                  // the side files while recording
    CWinFile m_extension;
    std::string m_indexName;
    std::string m_extensionName;
    bool m_sideTrack = false;          // opened or created with side files
    std::string m_name;                // track name (UTF-8)
    int32_t m_flagValue = 0;
    CByteBuffer m_gopBuffer;           // pictures of the last GOP message; the finishing copy buffer
    std::vector<GopFrameEntry> m_gopEntries;
    GopDescription m_lastGop;          // of the last GOP message
    GopDescription m_description;      // of the track
    uint8_t m_descriptionTaken = 0;
    std::string m_cameraNameList;
    int64_t m_dataEnd = 0;             // where the next GOP goes in the data file
    int64_t m_indexEnd = 0;            // bytes of the index side file written or found
    // Finishing.
    int64_t m_endIndexRecords = 0;
    int64_t m_endExtensionRecords = 0;
    int64_t m_indexCopyStart = 0;
    int64_t m_extensionCopyStart = 0;
    int64_t m_indexCopied = 0;         // index side file position copied up to
    int64_t m_extensionCopied = 0;
    uint8_t m_finished = 0;
    uint8_t m_phase = 0;               // 0 index, 1 extension, 2 info block and trailer, 3 done
    // Finished file.
    int64_t m_infoOffset = 0;
    int64_t m_indexPart = 0;
    int64_t m_extensionPart = 0;
    int32_t m_version = kCreatedVersion;
    int32_t m_infoLength = 0;
};
