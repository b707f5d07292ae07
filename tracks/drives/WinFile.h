// CWinFile: a plain file as a CDataSource.
//
// Modes: eModeRead opens an existing file for reading; eModeReadWrite opens
// an existing file for reading and writing; eModeCreate creates the file,
// replacing one that exists, for writing from its start (and reading back).
// Writes are not synchronous; Flush (which track formats call at the end of
// SaveState) and Close make them durable with fdatasync. Other processes may
// read and write the file meanwhile.
//
// The local track writer derives from this class: it is the data source of
// its own track objects.
#pragma once

#include "tracks/drives/DataSource.h"

class CWinFile : public CDataSource {
public:
    CWinFile();
    ~CWinFile() override;

    void Reset() override;
    void Close() override;
    bool Open(const char* name, int32_t mode) override;
    bool Read(void* buffer, size_t count) override;
    bool Write(const void* buffer, size_t count) override;
    bool Seek(int64_t offset, SeekFrom from) override;
    int64_t Tell() override;
    // A file grows as it is written: returns count, nothing done.
    int32_t Extend(int32_t count, int32_t size) override;
    int64_t GetHeaderOffset() override { return 0; }
    int64_t GetDataOffset() override { return 0; }
    bool NeedsStateRecovery() override { return false; }
    int32_t GetMode() override { return m_mode; }
    bool Flush() override;

    bool IsOpen() const { return m_fd >= 0; }
    // errno of the last failed operation (0 when none failed yet).
    int GetLastError() const { return m_lastError; }

protected:
    int m_fd = -1;       // the open file, -1 when closed
    int32_t m_spare = 0; // kept 0
    int32_t m_mode = 0;  // the mode given to Open
    int m_lastError = 0;
};
