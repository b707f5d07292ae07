// The instance information block of the program and the processes that asked
// to hear of its changes ("Oxlen_Info").
#pragma once

#include <cstdint>
#include <vector>

#include "core/services/SharedBlocks.h"

namespace ox {

class CInstanceInfo : public COxlenInfoBlock {
public:
    static constexpr uint32_t kMessageCode = 2; // "Oxlen_Info"
    enum : uint32_t { kLayoutChanged = 0, kRefreshed = 2, kEnding = 3, kBackup = 4 };

    // A window is a process id; each is kept once.
    void registerWindow(int32_t window);
    // Announces to every window, last first; one that is gone is dropped.
    void notifyWindows(uint32_t wParam);
    // Writes the layout type into the header and announces it.
    void update(uint32_t layoutType);
    // Writes a 132-byte header (or the pending copy when null) and announces.
    void publish(uint32_t wParam, const uint8_t* header);
    const std::vector<int32_t>& windows() const { return m_windows; }

private:
    std::vector<int32_t> m_windows;
};

} // namespace ox
