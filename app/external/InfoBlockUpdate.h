// The rewrite of the instance information from the splits' settings: what
// changed, and the new header and body bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ox {

// What the update reads of one split (mode holds a SplitMode).
struct CSplitInfoValues {
    int32_t state = 0;
    int32_t mode = 0;
    int32_t commandEcho = 0;
    int32_t trackId = 0;
    int64_t timeStart = 0;
    int64_t timeEnd = 0;
    int64_t posTime = 0;
    uint32_t cameraWord = 0;
    std::string ip;
};

// And of the current split besides.
struct CCurrentSplitValues {
    int32_t index = 0;
    CSplitInfoValues values;
    int32_t backupWord = 0;
    int32_t operationMode = 0;
    bool isMpeg = false;
    std::string name;
    int64_t backupStartTime = 0;
    int64_t backupEndTime = 0;
};

struct CInfoUpdateResult {
    uint32_t bodyFlags = 0;
    uint32_t headerFlags = 0;
    bool writeBody = false;
    bool writeHeader = false;
};

constexpr uint32_t kInfoChanged = 0x80000000u;
constexpr uint32_t kInfoPosTime = 0x4000u;

// Compares with and updates `body` (2052 bytes) and `header` (132 bytes) in
// place. Splits without a value are left alone.
CInfoUpdateResult UpdateInfoBytes(const std::array<std::optional<CSplitInfoValues>, 32>& splits,
                                  const CCurrentSplitValues& current, uint8_t* body, uint8_t* header);

} // namespace ox
