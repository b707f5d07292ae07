#include "codecs/output/FrameStorePool.h"

#include <mutex>
#include <vector>

#include "core/data/AlignedMemory.h"

namespace {

// Enough for the stores of a few ended high-definition decoders.
constexpr size_t kKeptBlocks = 24;
constexpr size_t kKeptBytes = size_t(96) << 20;

struct Kept {
    uint8_t* block;
    size_t capacity;
};

class Pool {
public:
    uint8_t* take(size_t bytes, size_t* capacity)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The smallest kept block that holds `bytes` without wasting half.
            size_t best = m_kept.size();
            for (size_t i = 0; i < m_kept.size(); ++i) {
                const size_t c = m_kept[i].capacity;
                if (c >= bytes && c / 2 <= bytes && (best == m_kept.size() || c < m_kept[best].capacity))
                    best = i;
            }
            if (best != m_kept.size()) {
                const Kept k = m_kept[best];
                m_kept.erase(m_kept.begin() + std::ptrdiff_t(best));
                m_bytes -= k.capacity;
                *capacity = k.capacity;
                return k.block;
            }
        }
        auto* block = static_cast<uint8_t*>(AllocAligned(bytes, 64));
        *capacity = block ? bytes : 0;
        return block;
    }

    void give(uint8_t* block, size_t capacity)
    {
        if (!block)
            return;
        if (capacity > kKeptBytes) {
            FreeAligned(block);
            return;
        }
        std::vector<Kept> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A full pool lets its oldest blocks go: the newest are those the
            // next decoders of the running streams ask for.
            while (!m_kept.empty() && (m_kept.size() >= kKeptBlocks || m_bytes + capacity > kKeptBytes)) {
                dropped.push_back(m_kept.front());
                m_bytes -= m_kept.front().capacity;
                m_kept.erase(m_kept.begin());
            }
            m_kept.push_back({block, capacity});
            m_bytes += capacity;
        }
        for (const Kept& k : dropped)
            FreeAligned(k.block);
    }

    size_t kept(size_t* bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bytes)
            *bytes = m_bytes;
        return m_kept.size();
    }

private:
    std::mutex m_mutex; // guards m_kept and m_bytes
    std::vector<Kept> m_kept;
    size_t m_bytes = 0;
};

// Never destroyed: a decoder may end after the statics at process exit.
Pool& ThePool()
{
    static Pool* const pool = new Pool;
    return *pool;
}

} // namespace

uint8_t* TakeFrameStore(size_t bytes, size_t* capacity) { return ThePool().take(bytes, capacity); }

void GiveFrameStore(uint8_t* block, size_t capacity) { ThePool().give(block, capacity); }

size_t KeptFrameStores(size_t* bytes) { return ThePool().kept(bytes); }
