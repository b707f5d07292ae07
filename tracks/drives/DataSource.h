// CDataSource: the random-access byte store under every track object.
//
// A track object (CTrackAccess) never touches a file itself; it reads and
// writes through a data source: a plain file (CWinFile), a track on a backup
// medium, or the local track writer (which is a CWinFile). The source keeps a
// copy of the name it was opened with and the size it had then.
//
// Implementing a source: override every pure operation; call the base Close
// at the end of your own Close (it frees the name and calls Reset) and reset
// your own fields in Reset before calling the base Reset. Your destructor
// must call your Close, since the base destructor cannot reach it.
//
// Positions and sizes are 64-bit; Read and Write move the position by what
// they transferred. Nothing here throws; failures return false (or 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CDataSource {
public:
    // Modes of Open.
    enum Mode : int32_t {
        eModeRead = 0,      // read an existing store
        eModeReadWrite = 1, // read and write an existing store
        eModeCreate = 2,    // a store to be written from its start
    };
    enum class SeekFrom { eCurrent, eStart };

    CDataSource() = default;
    virtual ~CDataSource() = default;
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;

    // Back to the closed state: no name, size 0 (releases nothing).
    virtual void Reset();
    // Releases the medium and the name, then Reset.
    virtual void Close();
    // Opens the store of that name (mode above). Closes what was open first.
    virtual bool Open(const char* name, int32_t mode) = 0;
    // True only when exactly count bytes were read at the position.
    virtual bool Read(void* buffer, size_t count) = 0;
    // True only when all count bytes were written at the position.
    virtual bool Write(const void* buffer, size_t count) = 0;
    // From the start, or relative to the current position.
    virtual bool Seek(int64_t offset, SeekFrom from) = 0;
    // The current position; 0 when it cannot be told.
    virtual int64_t Tell() = 0;
    // Makes room for count further blocks of size bytes; returns the number
    // of blocks added (0 or less is failure).
    virtual int32_t Extend(int32_t count, int32_t size) = 0;
    // Where the track's own header lies (0 for a plain file).
    virtual int64_t GetHeaderOffset() = 0;
    // Where the track's data area lies (0 for a plain file, whose formats
    // then add their header length).
    virtual int64_t GetDataOffset() = 0;
    // True when the store may hold pictures beyond the recorded track state
    // (backup media); the track format then looks for them at Open.
    virtual bool NeedsStateRecovery() = 0;
    // The mode given to Open.
    virtual int32_t GetMode() = 0;
    // Makes what was written durable. Track formats call it at the end of
    // their SaveState. The base has nothing to flush.
    virtual bool Flush() { return true; }

    // The name given to Open; null when closed.
    const char* GetName() const { return m_named ? m_name.c_str() : nullptr; }
    // The size in bytes when the store was opened.
    int64_t GetSize() const { return m_size; }
    bool SeekTo(int64_t offset) { return Seek(offset, SeekFrom::eStart); }

protected:
    // Keeps a copy of the name (for Open); false when memory runs out.
    bool SetName(const char* name);
    void SetSize(int64_t size) { m_size = size; }

private:
    std::string m_name;
    bool m_named = false;
    int64_t m_size = 0;
};
