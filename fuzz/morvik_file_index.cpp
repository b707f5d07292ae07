// Fuzzes opening a stream file and building its key-frame index with a
// group check over the whole file. The file lives in memory behind the
// port's replaceable file functions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morvik/Morvik.h"

namespace {

// Stands in for the disk: the four mem functions are registered on one port, so opening a file
// there reads the fuzz input through cursors kept in g_cursors. The run opens the file, builds and
// fetches the key-frame index, tries some lookups and closes. The globals outlive a run, so each
// accepted input sets them again before the port is used.
constexpr int32_t kPort = 3;
const uint8_t* g_data = nullptr;
uint32_t g_size = 0;
std::vector<int64_t> g_cursors; // one per open handle; -1 when closed

intptr_t memOpen(const char*)
{
    g_cursors.push_back(0);
    // The handle is the cursor's index plus one. Slots are not reused within a run, so a closed
    // handle stays recognisable by its -1.
    return intptr_t(g_cursors.size()); // handles 1, 2, ...
}

int64_t* cursor(intptr_t handle)
{
    if (handle < 1 || size_t(handle) > g_cursors.size() || g_cursors[size_t(handle) - 1] < 0)
        __builtin_trap(); // a handle used after its close, or never opened
    return &g_cursors[size_t(handle) - 1];
}

int32_t memClose(intptr_t handle)
{
    *cursor(handle) = -1;
    return 1;
}

int32_t memRead(intptr_t handle, void* destination, uint32_t count, uint32_t* bytesRead)
{
    int64_t* at = cursor(handle);
    // A seek may leave the cursor past the end; such a read succeeds with 0 bytes instead of
    // computing a negative count.
    const uint32_t n = *at >= g_size ? 0 : uint32_t(std::min<int64_t>(count, g_size - *at));
    if (n)
        std::memcpy(destination, g_data + *at, n);
    *at += n;
    *bytesRead = n;
    return 1;
}

uint32_t memSeek(intptr_t handle, int32_t low, int32_t* high, int32_t origin)
{
    int64_t* at = cursor(handle);
    // With a high word, low is the unsigned lower half: high -1 and low -48 join to -48. Without
    // one, low is itself signed.
    const int64_t distance = high ? int64_t(uint64_t(uint32_t(*high)) << 32 | uint32_t(low)) : int64_t(low);
    const int64_t base = origin == 1 ? *at : origin == 2 ? int64_t(g_size) : 0;
    // A move before the start fails and leaves the cursor and *high as they were.
    if (base + distance < 0)
        return 0xFFFFFFFFu;
    *at = base + distance;
    if (high)
        *high = int32_t(*at >> 32);
    return uint32_t(*at);
}

void onCheck(int32_t, const MorvikFramePosition* report, int32_t, uintptr_t)
{
    if (report->errorTime) {
        volatile uint16_t sum = 0;
        for (int i = 0; i < 6; ++i)
            sum = uint16_t(sum + report->errorTime[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    g_data = data;
    g_size = uint32_t(size);
    g_cursors.clear();
    if (Vubo_Strova_RegisterFileFun(kPort, memOpen, memClose, memRead, memSeek) != 1)
        __builtin_trap();
    Vubo_Strova_SetVerifyCallBack(kPort, 0, 0xFFFFFFFFu, onCheck, 0);
    if (Vubo_Strova_OpenFile(kPort, "memory") == 1) {
        Vubo_Strova_CreateRef(kPort);
        uint32_t needed = 0;
        // The first call, without a buffer, only asks for the size; the second fills a vector of
        // exactly that size.
        Vubo_Strova_GetRefValue(kPort, nullptr, &needed);
        std::vector<uint8_t> index(needed);
        if (needed && Vubo_Strova_GetRefValue(kPort, index.data(), &needed) != 1)
            __builtin_trap();
        // The index is walked in 12-byte entries whose first four bytes are a file position.
        for (size_t at = 0; at + 12 <= index.size(); at += 12) {
            uint32_t position = 0;
            std::memcpy(&position, index.data() + at, 4);
            if (position + 48u > size)
                __builtin_trap(); // an entry outside the file
        }
        MorvikFramePosition pos{};
        Vubo_Strova_GetKeyFramePos(kPort, 0x7FFFFFFF, 2, &pos);
        Vubo_Strova_GetNextKeyFramePos(kPort, 5, 1, &pos);
        Vubo_Strova_GetFileTime(kPort);
        Vubo_Strova_GetFileTotalFrames(kPort);
    }
    // Also runs after a failed open, so the check below covers handles left by that path too.
    Vubo_Strova_CloseFile(kPort);
    for (int64_t c : g_cursors)
        if (c >= 0)
            __builtin_trap(); // a handle left open
    return 0;
}
