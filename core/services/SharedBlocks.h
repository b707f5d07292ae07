// Blocks shared with other local processes: a general block with its mutex,
// the mailbox, the notification queue "OxPG", the instance information block
// "OxlenInfo", and the recorder and preset lists. Every field is read and
// written little-endian, field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxp {
class NamedMutex;
class NamedMapping;
} // namespace oxp

namespace ox {

// A named block of a fixed size guarded by the mutex "<name>Mutex". A block
// that another process made smaller is corrupt: no access touches it (logged
// once).
class CSharedMemory {
public:
    CSharedMemory(const std::string& name, int size);
    virtual ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    bool IsMapped() const;
    bool Created() const { return m_created; }
    int GetSize() const { return m_size; }
    // Copies into the block; cut at its end, nothing past an offset beyond it.
    void Write(const void* source, int offset, int length);
    // Copies out of the block; what lies beyond the block reads as zero.
    void Read(void* destination, int offset, int length);

protected:
    bool Lock();
    void Unlock();
    uint8_t* View() const;

private:
    int m_size = 0;
    bool m_created = false;
    bool m_shrunkLogged = false;
    std::unique_ptr<oxp::NamedMutex> m_mutex;
    std::unique_ptr<oxp::NamedMapping> m_mapping;
};

// A mailbox: length word at 0, own flag at 4, peer flag at 8, payload at 16.
class CSharedMailbox : public CSharedMemory {
public:
    static constexpr int kPayloadOffset = 16;
    static constexpr int kFlagOffset = 4;

    CSharedMailbox(const std::string& name, int size) : CSharedMemory(name, size) {}
    int GetLength();
    int GetFlag();
    void SetFlag(int value);
    int GetPeerFlag();
    // The other side's part: puts a message and its length.
    bool Send(const void* source, int length);
    // Copies at most the payload size and `capacity` bytes, clears the length.
    bool Receive(void* destination, int capacity, int& length);
};

// What a record of the notification queue asks of the program: its code.
enum ExternalControlCode : int32_t {
    eOxCE_Track = 1,               // connect a split and open a track
    eOxCE_Live = 2,                // connect a split and show a live camera
    eOxCE_Preset = 3,              // apply a preset by name
    eOxCE_TrackMirror = 4,         // open the split's mirror track
    eOxCE_TrackShoot = 5,          // open the split's shoot track
    eOxCE_ForeignNotify = 6,       // a program attached or detached
    eOxCE_OxlenOnTop = 7,          // bring the main window to the top
    eOxCE_SetOxlenMode = 8,        // full view and the window's place
    eOxCE_SetTrackCommand = 9,     // a playback command
    eOxCE_SetOxlenToBack = 10,     // move the main window to the bottom
    eOxCE_CloseOxlen = 11,         // end the program
    eOxCE_TriggerHotKey = 12,      // run a hot key by its keyword
    eOxCE_SetCameraPreset = 13,    // recall a camera preset
    eOxCE_SetCameraDirection = 14, // move the camera
    eOxCE_SetSingleSelection = 15, // select one split
    eOxCE_CloseConnection = 16,    // disconnect the selected splits
    eOxCE_SetVirtualWalk = 17,     // start a virtual tour
    eOxCE_SetRelais = 18,          // switch a relay
    eOxCE_RegisterInfoWindow = 19, // a window for the instance information
    eOxCE_StoreCameraPreset = 20,  // store a camera preset
    eOxCE_SetBackupRange = 21,     // hand a range to the backup
    eOxCE_OpenFileTrack = 22,      // open a track file
    eOxCE_SetUDSMNumber = 23,      // cells of the user-defined layout
    eOxCE_SetUDSMAbsolute = 24,    // place a cell in pixels
    eOxCE_SetUDSMRelative = 25,    // place a cell in fractions
    eOxCE_SetMultiSelection = 26,  // add splits to the selection
    eOxCE_SetSplitSync = 27,       // synchronise the splits
    eOxCE_SetSplitHandle = 28,     // show a split in an outside window
    eOxCE_ReleaseSplitHandle = 29, // take a split back
    eOxCE_SetCameraNameExternal = 30, // a split's title
};

// One 325-byte record of the notification queue.
struct CNotificationRecord {
    static constexpr size_t kSize = 325;
    static constexpr size_t kArgSize = 100;
    int32_t kind = 0;
    int32_t code = 0;
    int32_t number = 0;
    std::string recorderName; // at 12, 100 bytes
    std::string trackName;    // at 112, 10 bytes
    uint8_t hasSplit = 0;
    int8_t split = 0;
    uint8_t arg[kArgSize] = {}; // at 212
    int32_t trackId = -1;
    int64_t time = 0;
    uint8_t flag = 0;

    // The split index, or -1 when there is none or it is outside 0-31.
    int SplitIndex() const;
    // The argument area as a text ended by its NUL or its field.
    std::string ArgText() const;
    int32_t ArgInt(int offset) const;
    void SetArgText(const std::string& text);
    void SetArgInt(int offset, int32_t value);

    static CNotificationRecord Parse(const uint8_t* bytes, size_t size);
    void Serialize(uint8_t* out) const;
};

// Cuts a UTF-8 text to at most `maxBytes` bytes at a character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// The notification queue "OxPG" of 50 records, guarded by "OxPGMutex".
class COxlenNotification {
public:
    static constexpr int kCapacity = 50;
    static constexpr int kHeaderSize = 20;
    static constexpr int kBlockSize = kHeaderSize + kCapacity * static_cast<int>(CNotificationRecord::kSize);
    static constexpr uint32_t kMessageCode = 1; // "OxlenNoticiation"
    // The participants whose window the block records: the program, and two
    // other processes; the second is told when the recorder list is shared.
    enum Participant : int { kParticipantProgram = 0, kParticipantOther = 1, kParticipantSharer = 2 };

    COxlenNotification();
    ~COxlenNotification();
    COxlenNotification(const COxlenNotification&) = delete;
    COxlenNotification& operator=(const COxlenNotification&) = delete;

    bool Attach(int kind, int32_t value);
    void Detach();
    bool IsAttached() const;
    void SetVersionWord(uint32_t word);
    // Appends a record and wakes the program after releasing the mutex.
    bool Append(const CNotificationRecord& record);
    int GetCount();
    int PeekEventCode(int index);
    bool TakeFirst(CNotificationRecord& record);
    void RemoveFirst();
    int32_t GetParticipant(int kind);
    uint32_t GetVersionWord();

private:
    bool Lock();
    void Unlock();
    int CountLocked();
    // Appends under the mutex; wakeWindow: the program to wake once it is
    // released (0 for none).
    bool AppendLocked(const CNotificationRecord& record, int32_t& wakeWindow);
    static void Wake(int32_t window);

    int m_kind = -1;
    int32_t m_value = 0;
    bool m_created = false;
    bool m_shrunkLogged = false;
    std::unique_ptr<oxp::NamedMapping> m_mapping;
};

// The instance information block "OxlenInfo": header and body.
class COxlenInfoBlock : public CSharedMemory {
public:
    static constexpr int kBlockSize = 2184;
    static constexpr int kHeaderSize = 132;
    static constexpr int kOldHeaderSize = 108;
    static constexpr int kBodySize = 2052;
    static constexpr uint32_t kMagic = 0xBADCBADCu;

    COxlenInfoBlock();
    int HeaderSize() const { return m_headerSize; }
    int BodySize() const { return m_bodySize; }
    int BodyOffset() const { return m_bodyOffset; }
    // Null: into the pending copy. Else into a 132-byte buffer.
    void ReadHeader(uint8_t* destination);
    // Null: the pending copy (or zeros), then drops it. Else a 132-byte buffer.
    void WriteHeader(const uint8_t* source);
    void SetPendingHeaderWord(uint32_t word);
    // Into or out of a buffer of 2052 bytes; BodySize() bytes are moved.
    void ReadBody(uint8_t* destination);
    void WriteBody(const uint8_t* source);

    // The bytes of a header a caller hands over that are to be moved.
    static int HeaderBytes(const uint8_t* header, int headerSize);
    // Header size given by a header of at least 132 bytes: 108 without the
    // magic, else the value at 96 when it is within 108..132, else 108.
    static int HeaderSizeOf(const uint8_t* header);

private:
    int m_headerSize = kHeaderSize;
    int m_bodySize = kBodySize;
    int m_bodyOffset = kHeaderSize;
    std::unique_ptr<std::vector<uint8_t>> m_pending;
};

// Bytes of the recorder list and the preset list.
struct CRecorderListEntry {
    std::string name;
    bool hybrid = false;
    std::string ip;
    std::vector<std::string> tracks;
    std::vector<bool> camerasActive;
};
std::vector<uint8_t> BuildRecorderList(const std::vector<CRecorderListEntry>& recorders);
std::vector<uint8_t> BuildPresetList(const std::vector<std::string>& names);

// Publishes a list block anew under its mutex: "OxRL"/"OxRLM" or
// "OxSHM_PRESETLIST_MAPOBJECT"/"OxSHM_PRESETLIST_MUTEX".
class CListBlockPublisher {
public:
    CListBlockPublisher(std::string name, std::string mutexName);
    ~CListBlockPublisher();
    bool PublishBytes(const std::vector<uint8_t>& bytes);

private:
    std::string m_name;
    std::unique_ptr<oxp::NamedMutex> m_mutex;
    std::unique_ptr<oxp::NamedMapping> m_mapping;
};

} // namespace ox
