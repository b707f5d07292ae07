#include "GuardedPlane.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace oxtest {

namespace {

// Mappings given back, kept for the next plane of the same map size: an
// munmap flushes the TLB, which under a hypervisor costs more than the
// routines under test. Both guard pages of a kept mapping stay protected.
struct KeptMapping {
    uint8_t* map;
    size_t size;
};

constexpr size_t kKeptBytesLimit = size_t{64} << 20;

std::mutex keptMutex;
std::vector<KeptMapping> kept; // guarded by keptMutex
size_t keptBytes = 0;          // guarded by keptMutex

// A kept mapping of `size` bytes, or null.
uint8_t* takeKept(size_t size)
{
    std::lock_guard<std::mutex> lock(keptMutex);
    for (size_t i = kept.size(); i-- > 0;)
        if (kept[i].size == size) {
            uint8_t* map = kept[i].map;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            keptBytes -= size;
            return map;
        }
    return nullptr;
}

// Keeps the mapping when there is room, else unmaps it.
void giveBack(uint8_t* map, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(keptMutex);
        if (keptBytes + size <= kKeptBytesLimit) {
            kept.push_back({map, size});
            keptBytes += size;
            return;
        }
    }
    munmap(map, size);
}

} // namespace

GuardedPlane::GuardedPlane(int rowBytes, int rows, int pitch, GuardSide side)
    : m_rowBytes(rowBytes), m_rows(rows), m_pitch(pitch)
{
    const size_t absPitch = static_cast<size_t>(std::abs(pitch));
    if (rows > 0 && rowBytes > 0)
        m_extent = absPitch * static_cast<size_t>(rows - 1) + static_cast<size_t>(rowBytes);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t usable = (m_extent + page - 1) / page * page;
    m_mapSize = usable + 2 * page;
    if (uint8_t* reused = takeKept(m_mapSize)) {
        // Zeroed as a fresh mapping is.
        m_map = reused;
        std::memset(m_map + page, 0, usable);
    } else {
        void* map = mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_map = static_cast<uint8_t*>(map);
        mprotect(m_map, page, PROT_NONE);
        mprotect(m_map + page + usable, page, PROT_NONE);
    }
    m_low = side == GuardSide::After ? m_map + page + usable - m_extent : m_map + page;
    m_first = pitch >= 0 ? m_low : m_low + absPitch * static_cast<size_t>(rows > 0 ? rows - 1 : 0);
}

GuardedPlane::~GuardedPlane()
{
    giveBack(m_map, m_mapSize);
}

std::vector<uint8_t> GuardedPlane::rows() const
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(m_rowBytes) * static_cast<size_t>(m_rows));
    for (int r = 0; r < m_rows; ++r)
        out.insert(out.end(), row(r), row(r) + m_rowBytes);
    return out;
}

void GuardedPlane::fill(std::mt19937& rng)
{
    for (size_t i = 0; i < m_extent; ++i)
        m_low[i] = static_cast<uint8_t>(rng());
}

void GuardedPlane::fill(uint8_t value)
{
    std::memset(m_low, value, m_extent);
}

void GuardedPlane::setBytes(const std::vector<uint8_t>& extent)
{
    std::memcpy(m_low, extent.data(), std::min(extent.size(), m_extent));
}

bool GuardedPlane::paddingEquals(uint8_t value) const
{
    const size_t absPitch = static_cast<size_t>(std::abs(m_pitch));
    if (absPitch == 0)
        return true;
    for (size_t i = 0; i < m_extent; ++i)
        if (i % absPitch >= static_cast<size_t>(m_rowBytes) && m_low[i] != value)
            return false;
    return true;
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t count)
{
    std::vector<uint8_t> v(count);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

} // namespace oxtest
