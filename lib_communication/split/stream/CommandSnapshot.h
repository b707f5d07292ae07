// CCommandSnapshot: a command as the user interface asked for it, taken at
// the moment Command was written: 18 32-bit words, every word 0 unless set.
// Words 0 to 5 are common to all codes (0 the code, 1 CommandFlag, 2 Cameras,
// 4 useDB as 0/1); words 6 to 17 hold the numeric arguments of the code.
// Texts and byte blocks a command carries (search filter texts, the
// FilterData copy, the address and mask of command 51) are owned members
// beside the words; the words where they would sit stay 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct CCommandSnapshot {
    static constexpr int kWordCount = 18;
    static constexpr int kFilterTexts = 4;
    enum Word : int { kCode = 0, kFlag = 1, kCameras = 2, kUseDb = 4, kFirstArgument = 6 };
    // CommandFlag values the command processor reads.
    static constexpr int32_t kFlagSearchStep = 5;
    static constexpr int32_t kFlagCameraFilterFirst = 6;
    static constexpr int32_t kFlagArmDatabase = 7;
    static constexpr int32_t kFlagUpperBound = 9;
    static constexpr int32_t kFlagRawPosition = 300971;

    std::array<int32_t, kWordCount> words{};
    // Codes 1, 4, 5, 8: up to four search filter texts (empty: none) with the
    // SearchFilter item index of each in words 10-13.
    std::array<std::string, kFilterTexts> filterTexts;
    // Code 63: the raw FilterData bytes.
    std::vector<uint8_t> filterData;
    // Code 51: address and net mask texts.
    std::string address;
    std::string netMask;
    // Codes 30, 31, 36: the source path, the target path, the new password;
    // codes 42 and 79: the serial or UTC data. The element takes them when
    // the command is handed to it.
    std::string sourcePath;
    std::string targetPath;
    std::string newPassword;
    std::vector<uint8_t> block;

    int32_t code() const { return words[kCode]; }
    int32_t flag() const { return words[kFlag]; }
    int32_t cameras() const { return words[kCameras]; }
    int32_t useDb() const { return words[kUseDb]; }
    // The i64 of words n and n + 1, low word first.
    int64_t wide(int n) const
    {
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(words[static_cast<size_t>(n)])) |
                                    static_cast<uint64_t>(static_cast<uint32_t>(words[static_cast<size_t>(n) + 1]))
                                        << 32);
    }
    void setWide(int n, int64_t v)
    {
        words[static_cast<size_t>(n)] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        words[static_cast<size_t>(n) + 1] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    // Words 6-7: time, position or filter identifier.
    int64_t value() const { return wide(kFirstArgument); }
    void setValue(int64_t v) { setWide(kFirstArgument, v); }
    // Codes 4 and 5: byte 0 of word 6 plays continuously, byte 1 of word 6
    // sends with mode 0, the low half of word 7 is the step count minus one
    // (in armed navigation: the steps pending), the high half an explicit
    // picture count.
    uint8_t play() const { return static_cast<uint8_t>(words[6] & 0xFF); }
    uint8_t modeFlag() const { return static_cast<uint8_t>((words[6] >> 8) & 0xFF); }
    uint16_t stepCount() const { return static_cast<uint16_t>(static_cast<uint32_t>(words[7]) & 0xFFFF); }
    uint16_t pictureCount() const { return static_cast<uint16_t>(static_cast<uint32_t>(words[7]) >> 16); }
};
