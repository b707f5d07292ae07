// CSlotFileTrackAccess: a read-only ring of picture slots spread over
// numbered data files and described by a configuration file (".cfg", any
// case). Little-endian throughout.
//
// Data files: the configuration file's name without its extension followed
// by "%06d.dat" (000000.dat, 000001.dat, ...; ".DAT" is found too). Each
// holds P = 2090000 / K slots of K KB back to back. The ring has N slots:
// picture n lies in ring slot s = n mod N, data file s / P, offset
// (s mod P) x K x 1024. A slot holds one picture record.
//
// Configuration, read from the source's header offset, in one of three forms:
//   extended (1328 bytes): texts at 0 (50), 50 (30), 80 (50, the track
//     name), 130 (300), 550 (18 x 30); u32 first value at 1092, u32 second
//     value (not below the first) at 1096, N at 1104, K (u16, 1..128) at
//     1110, user value at 1112, u32 0 or 0x80000000 at 1116. Every text is
//     NUL-terminated in its field or fills it, and printable;
//   short (12 bytes): u32 N, u16 K, byte wrapped, u32 write position + 1,
//     byte ring start;
//   minimal (5 bytes): u32 write position + 1, byte ring start; K is probed
//     from data file 0 (the first slot start past 0 that holds a picture
//     header), N counted from the data files, wrapped taken as set.
// With wrapped and ring start set the ring holds the N pictures from the
// write position on; otherwise pictures 0 up to the write position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tracks/formats/TrackAccess.h"
#include "tracks/drives/WinFile.h"

class CSlotFileTrackAccess : public CTrackAccess {
public:
    static constexpr int32_t kSlotsBytesPerFile = 2090000; // P = this / K
    static constexpr int32_t kExtendedBytes = 1328;
    static constexpr int32_t kShortBytes = 12;
    static constexpr int32_t kMinimalBytes = 5;
    static constexpr int32_t kMaxExtendedSlotKb = 128;
    static constexpr int32_t kMaxProbeKb = 64;
    // Short form slot sizes above this are refused (the buffer holds one slot).
    static constexpr int32_t kMaxSlotKb = 4096;
    // More data files than this are refused (each stays open).
    static constexpr int32_t kMaxDataFiles = 256;

    CSlotFileTrackAccess();
    ~CSlotFileTrackAccess() override;

    // False unless `reserved` is 0.
    bool Open(CDataSource* source, int32_t reserved) override;
    void Close() override;
    bool ReadPictureSized(int32_t bytes) override;
    bool ReadHeaderSized(int32_t bytes) override;
    void DescribeTo(CListCursor& cursor) override;

    enum class Form { eNone, eExtended, eShort, eMinimal };
    Form GetForm() const { return m_form; }
    int32_t GetRingSize() const { return m_ringSize; }
    int32_t GetSlotKb() const { return m_slotKb; }
    int32_t GetSlotsPerFile() const { return m_slotsPerFile; }
    int32_t GetDataFileCount() const { return m_fileCount; }
    const std::string& GetBaseName() const { return m_baseName; }
    // Data file and byte offset of a picture's slot (slot size K KB);
    // false for a ring without slots.
    bool LocateSlot(int64_t picture, int32_t slotBytes, int32_t& file, int64_t& offset) const;

private:
    bool OpenRing(CDataSource* source);
    bool ReadSlot(int32_t bytes, int32_t readBytes);
    bool ProbeSlotKb(int32_t& kb);
    bool CountPictures(int32_t kb, int32_t& count);
    std::string DataFileName(int32_t index) const;
    void ClearFormatState();

    int32_t m_ringSize = 0;       // N
    int32_t m_slotsPerFile = 0;   // P
    int32_t m_fileCount = 0;
    int32_t m_slotKb = 0;         // K
    std::vector<std::unique_ptr<CWinFile>> m_files;
    std::string m_baseName;
    Form m_form = Form::eNone;
};
