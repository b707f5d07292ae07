// The raw GOP dump: "stream.dat" holds the set-up block of the first GOP
// dumped and then every payload; "stream.idx" the u32 length of each block.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/data/ByteStream.h"
#include "core/log/Trace.h"
#include "platform/kernel/Paths.h"
#include "tracks/records/GopIndex.h"

namespace {

class RawDump {
public:
    void setSwitch(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switchLocked(on);
    }
    void toggle()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switchLocked(!m_switch.load());
    }
    bool enabled() const { return m_switch.load(); }

    void onGop(const GopPayload& p)
    {
        // Most builds run with the switch off and nothing open: no lock then.
        if (!m_switch.load() && !m_open.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_switch.load()) {
            closeFiles();
            m_state = State::Closed;
            return;
        }
        if (m_state == State::Failed)
            return;
        if (m_state == State::Closed) {
            if (!openFiles()) {
                m_state = State::Failed;
                return;
            }
            m_state = State::Active;
            if (!writeBlock(p.setupData, p.setupLength))
                return;
        }
        writeBlock(p.data, static_cast<size_t>(p.dataLength));
    }

private:
    enum class State { Closed, Active, Failed };

    void switchLocked(bool on)
    {
        m_switch.store(on);
        // A failed start is retried once the switch has been off.
        if (!on && m_state == State::Failed)
            m_state = State::Closed;
    }

    bool openFiles()
    {
        std::string dat = oxp::dataFile("stream.dat");
        std::string idx = oxp::dataFile("stream.idx");
        m_dat = std::fopen(dat.c_str(), "wb");
        m_idx = std::fopen(idx.c_str(), "wb");
        if (!m_dat || !m_idx) {
            Trace("GOP dump: cannot create %s or %s\n", dat.c_str(), idx.c_str());
            closeFiles();
            return false;
        }
        m_open.store(true);
        return true;
    }
    void closeFiles()
    {
        if (m_dat)
            std::fclose(m_dat);
        if (m_idx)
            std::fclose(m_idx);
        m_dat = m_idx = nullptr;
        m_open.store(false);
    }
    // Appends one block and its length; a failed write ends the dump.
    bool writeBlock(const uint8_t* data, size_t length)
    {
        uint8_t lengthBytes[4];
        ox::ByteWriter(lengthBytes, 4).u32(static_cast<uint32_t>(length));
        bool ok = (length == 0 || std::fwrite(data, 1, length, m_dat) == length) &&
                  std::fwrite(lengthBytes, 1, 4, m_idx) == 4 && std::fflush(m_dat) == 0 && std::fflush(m_idx) == 0;
        if (!ok) {
            Trace("GOP dump: write failed, dump stopped\n");
            closeFiles();
            m_state = State::Failed;
        }
        return ok;
    }

    std::atomic<bool> m_switch{false};
    std::atomic<bool> m_open{false}; // files open; lets builds skip the lock while off
    std::mutex m_mutex;              // guards m_state, m_dat, m_idx and the file contents
    State m_state = State::Closed;
    std::FILE* m_dat = nullptr;
    std::FILE* m_idx = nullptr;
};

RawDump& rawDump()
{
    static RawDump dump;
    return dump;
}

} // namespace

void CGopIndex::setRawDump(bool on) { rawDump().setSwitch(on); }

void CGopIndex::toggleRawDump() { rawDump().toggle(); }

bool CGopIndex::rawDumpEnabled() { return rawDump().enabled(); }

void CGopIndex::dumpPayload(const GopPayload& payload) { rawDump().onGop(payload); }
