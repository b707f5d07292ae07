// A CDataSource over bytes in memory, for tests and fuzz targets: any name,
// chosen header and data offsets, and a switch that asks for state recovery.
// Its bytes survive Close and Open (as a file would); Open with eModeCreate
// empties them.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "tracks/drives/DataSource.h"

// Reads and writes share one position, which a successful Open sets to 0. Both are all or nothing:
// a refused call moves neither the position nor any byte.
class MemoryDataSource : public CDataSource {
public:
    std::vector<uint8_t> bytes;
    int64_t headerOffset = 0;
    int64_t dataOffset = 0;
    bool recovery = false;
    size_t maxBytes = 64u << 20; // writes beyond fail
    // Counts attempts, including those refused for a missing name, whereas closes counts only a
    // Close that found the source open.
    int opens = 0;
    int closes = 0;

    ~MemoryDataSource() override { MemoryDataSource::Close(); }

    void Close() override
    {
        if (m_open)
            ++closes;
        m_open = false;
        CDataSource::Close();
    }
    // Closes first, so opening an open source also adds to closes. The name is checked before the
    // bytes are cleared, so a create without a name leaves them intact.
    bool Open(const char* name, int32_t mode) override
    {
        Close();
        ++opens;
        m_mode = mode;
        if (!name || !*name)
            return false;
        if (mode == eModeCreate)
            bytes.clear();
        SetName(name);
        SetSize(static_cast<int64_t>(bytes.size()));
        m_pos = 0;
        m_open = true;
        return true;
    }
    bool Read(void* buffer, size_t count) override
    {
        // count is compared with the size first so that the subtraction cannot wrap. With 10 bytes
        // and position 8, a read of 3 fails because 8 > 7.
        if (!m_open || m_pos < 0 || count > bytes.size() || static_cast<size_t>(m_pos) > bytes.size() - count)
            return false;
        if (count)
            std::memcpy(buffer, bytes.data() + m_pos, count);
        m_pos += static_cast<int64_t>(count);
        return true;
    }
    bool Write(const void* buffer, size_t count) override
    {
        if (!m_open || m_mode == eModeRead || m_pos < 0 || count > maxBytes ||
            static_cast<size_t>(m_pos) > maxBytes - count)
            return false;
        // Writing past the end fills the gap with zeros: 4 bytes, position 10 and a write of 2
        // give 12 bytes, with 4..9 zero.
        if (bytes.size() < static_cast<size_t>(m_pos) + count)
            bytes.resize(static_cast<size_t>(m_pos) + count);
        if (count)
            std::memcpy(bytes.data() + m_pos, buffer, count);
        m_pos += static_cast<int64_t>(count);
        return true;
    }
    bool Seek(int64_t offset, SeekFrom from) override
    {
        if (!m_open)
            return false;
        // Any origin other than eStart counts from the current position. A target past the end is
        // allowed; only a negative one is refused.
        int64_t target = from == SeekFrom::eStart ? offset : m_pos + offset;
        if (target < 0)
            return false;
        m_pos = target;
        return true;
    }
    int64_t Tell() override { return m_open ? m_pos : 0; }
    // Grants the full count without touching the bytes; Write does the growing.
    int32_t Extend(int32_t count, int32_t) override { return count; }
    int64_t GetHeaderOffset() override { return headerOffset; }
    int64_t GetDataOffset() override { return dataOffset; }
    bool NeedsStateRecovery() override { return recovery; }
    int32_t GetMode() override { return m_mode; }

    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
    int32_t m_mode = 0;
    int64_t m_pos = 0;
};
