// CCommandSnapshot: a command as the user interface asked for it, taken at
// the moment Command was written: 18 32-bit words, every word 0 unless set.
// Words 0 to 5 are common to all codes (0 the code, 1 CommandFlag, 2 Cameras,
// 4 useDB as 0/1); words 6 to 17 hold the arguments of the code.
#pragma once

#include <array>
#include <cstdint>

struct CCommandSnapshot {
    static constexpr int kWordCount = 18;
    enum Word : int { kCode = 0, kFlag = 1, kCameras = 2, kUseDb = 4, kFirstArgument = 6 };

    std::array<int32_t, kWordCount> words{};

    int32_t code() const { return words[kCode]; }
};
