// Bytes another process left in the notification queue and the instance
// information block, read back through the program's readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/services/SharedBlocks.h"
#include "platform/kernel/SharedMapping.h"

namespace {

// A data folder of its own; its shared objects and the folder go at exit.
struct Scope {
    // If mkdtemp fails, m_folder stays empty and the environment is left as it was; the destructor
    // then skips the folder removal.
    Scope()
    {
        char folder[] = "/tmp/oxlen-fuzz-shm-XXXXXX";
        if (mkdtemp(folder)) {
            m_folder = folder;
            setenv("OXLEN_HOME", folder, 1);
            setenv("XDG_RUNTIME_DIR", folder, 1);
        }
    }
    ~Scope()
    {
        for (const char* name : {"OxPG", "OxPGMutex", "OxlenInfo", "OxlenInfoMutex"})
            oxp::NamedMapping::unlink(name);
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    std::string m_folder;
};

void Fill(const char* name, size_t size, const uint8_t* data, size_t n)
{
    // Dropping the old object first keeps the previous input's bytes out of this run. Input longer
    // than the block is cut to its size.
    oxp::NamedMapping::unlink(name);
    oxp::NamedMapping raw;
    if (!raw.openOrCreate(name, size)) return;
    std::memcpy(raw.data(), data, n < size ? n : size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scope scope;
    if (size < 1 || size > 20000) return 0;
    if (data[0] & 1) {
        std::vector<uint8_t> block(data + 1, data + size);
        // Cuts or zero-pads the input to one whole block, so a short input still has the bytes 4
        // to 7 cleared next.
        block.resize(ox::COxlenNotification::kBlockSize, 0);
        std::memset(block.data() + 4, 0, 4); // no program to announce to
        Fill("OxPG", block.size(), block.data(), block.size());
        ox::COxlenNotification n;
        if (!n.Attach(0, 0)) return 0;
        // Starts at -1 so that a negative index is tried too.
        for (int i = -1; i < 52; ++i) (void)n.PeekEventCode(i);
        ox::CNotificationRecord r;
        // The limit of 60 ends the loop even if the counters in the block keep promising records.
        for (int i = 0; i < 60 && n.TakeFirst(r); ++i) {
            (void)r.ArgText();
            (void)r.SplitIndex();
            // Tries 30 offsets, from 200 to 316.
            for (int at = 200; at < 320; at += 4) (void)r.ArgInt(at);
            uint8_t again[ox::CNotificationRecord::kSize];
            r.Serialize(again);
        }
        // Appends whatever record the loop left in r, so writing also runs on a queue whose state
        // came from the input.
        n.Append(r);
        n.Detach();
    } else {
        // An input of one byte gives a length of 0, and nothing is copied into the block.
        Fill("OxlenInfo", ox::COxlenInfoBlock::kBlockSize, data + 1, size - 1);
        ox::COxlenInfoBlock info;
        uint8_t header[ox::COxlenInfoBlock::kHeaderSize];
        std::memcpy(header, data + 1, std::min<size_t>(size - 1, sizeof header));
        info.ReadHeader(header);
        // Reading and writing the header are each run with a null pointer as well as a buffer.
        info.ReadHeader(nullptr);
        info.SetPendingHeaderWord(1);
        info.WriteHeader(nullptr);
        info.WriteHeader(header);
        std::vector<uint8_t> body(ox::COxlenInfoBlock::kBodySize);
        info.ReadBody(body.data());
        info.WriteBody(body.data());
    }
    return 0;
}
