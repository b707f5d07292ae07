/*
 * Brings the body and header bytes in line with the given values and reports what changed.
 * Reported fields are compared before they are written, and a difference sets a bit in the body's
 * or the header's flag word, from which follows whether that block is to be written out. The loop
 * over the splits has to run before either decision, because a non-zero command echo found there
 * also holds back a header whose only news is the position.
 */
#include "app/external/InfoBlockUpdate.h"

#include <cstring>

#include "core/data/ByteStream.h"
#include "core/tree/SplitState.h"
#include "ui/SplitOperationMode.h"

namespace ox {

namespace {

// Takes a value into a field, setting `bit` in flags when it differs.
struct Fields {
    uint8_t* base;
    uint32_t& flags;

    void take32(size_t at, uint32_t value, uint32_t bit)
    {
        if (ByteReader(base + at, 4).u32() != value) {
            ByteWriter(base + at, 4).u32(value);
            flags |= bit;
        }
    }
    void take64(size_t at, int64_t value, uint32_t bit)
    {
        if (ByteReader(base + at, 8).i64() != value) {
            ByteWriter(base + at, 8).i64(value);
            flags |= bit;
        }
    }
    // A text of at most `max` characters and its NUL.
    void takeText(size_t at, const std::string& text, size_t max, uint32_t bit)
    {
        // Zero-filled and compared including the NUL, so the rest of a longer old text counts as a
        // change. max must stay below 24, the size of field.
        uint8_t field[24] = {};
        std::memcpy(field, text.data(), std::min(text.size(), max));
        if (std::memcmp(base + at, field, max + 1) != 0) {
            std::memcpy(base + at, field, max + 1);
            flags |= bit;
        }
    }
};

// Arrays of 32 entries laid end to end: kState 4 + 32 * 4 = 132 = kMode, kStart 516 + 32 * 8 = 772
// = kEnd, and kPos 1796 + 32 * 8 = 2052, the body's size.
constexpr size_t kState = 4, kMode = 132, kEcho = 260, kTrack = 388, kStart = 516, kEnd = 772, kCamera = 1028,
                 kIp = 1156, kPos = 1796;

} // namespace

CInfoUpdateResult UpdateInfoBytes(const std::array<std::optional<CSplitInfoValues>, 32>& splits,
                                  const CCurrentSplitValues& current, uint8_t* body, uint8_t* header)
{
    CInfoUpdateResult result;
    ByteWriter(body, 4).u32(2052);
    bool echoPending = false;
    Fields b {body, result.bodyFlags};
    for (size_t i = 0; i < splits.size(); ++i) {
        if (!splits[i]) continue;
        const CSplitInfoValues& v = *splits[i];
        b.take32(kState + 4 * i, static_cast<uint32_t>(v.state), kInfoChanged);
        // Only the change of state itself is flagged; the cleared fields raise nothing, so a split
        // that stays at 0 causes no write.
        if (v.state == 0) {
            for (size_t at : {kMode + 4 * i, kEcho + 4 * i, kTrack + 4 * i, kCamera + 4 * i}) ByteWriter(body + at, 4).u32(0);
            for (size_t at : {kStart + 8 * i, kEnd + 8 * i, kPos + 8 * i}) ByteWriter(body + at, 8).i64(0);
            body[kIp + 20 * i] = 0;
            continue;
        }
        b.take32(kMode + 4 * i, static_cast<uint32_t>(v.mode), kInfoChanged);
        b.take32(kCamera + 4 * i, v.cameraWord, kInfoChanged);
        b.takeText(kIp + 20 * i, v.ip, 16, kInfoChanged);
        if (v.mode == kSplitModePlayback) {
            b.take32(kEcho + 4 * i, static_cast<uint32_t>(v.commandEcho), kInfoChanged);
            b.take32(kTrack + 4 * i, static_cast<uint32_t>(v.trackId), kInfoChanged);
            b.take64(kStart + 8 * i, v.timeStart, kInfoChanged);
            b.take64(kEnd + 8 * i, v.timeEnd, kInfoChanged);
            b.take64(kPos + 8 * i, v.posTime, kInfoPosTime);
            if (v.commandEcho != 0) echoPending = true;
        } else {
            // Clears the playback fields without a flag, using bit 0 and a spare word; leaving
            // playback is already flagged by the mode field.
            uint32_t none = 0;
            Fields quiet {body, none};
            quiet.take32(kEcho + 4 * i, 0, 0);
            quiet.take32(kTrack + 4 * i, 0, 0);
            quiet.take64(kStart + 8 * i, 0, 0);
            quiet.take64(kEnd + 8 * i, 0, 0);
        }
    }
    // A position alone waits while a playback split has a non-zero echo: flags 0x4000 then give
    // false, but 0x80004000 gives true because another field changed too.
    auto shouldWrite = [&](uint32_t flags) {
        return (flags & ~kInfoPosTime) != 0 || ((flags & kInfoPosTime) && !echoPending);
    };
    result.writeBody = shouldWrite(result.bodyFlags);

    ByteWriter(header + 96, 4).u32(132);
    ByteWriter(header + 108, 4).u32(0xBADCBADCu);
    Fields h {header, result.headerFlags};
    const CSplitInfoValues& v = current.values;
    h.take32(4, static_cast<uint32_t>(current.index), 0x0001);
    h.take32(8, static_cast<uint32_t>(v.state), 0x0002);
    h.take32(12, static_cast<uint32_t>(v.mode), 0x0004);
    h.take32(16, static_cast<uint32_t>(v.commandEcho), 0x0008);
    // One field, two bits: the mode decides which of them reports a new camera word.
    h.take32(40, v.cameraWord, v.mode == kSplitModeLive ? 0x0010 : 0x0020);
    h.takeText(44, v.ip, 16, 0x0040);
    h.take32(88, static_cast<uint32_t>(current.backupWord), 0x0080);
    h.take32(92, static_cast<uint32_t>(current.operationMode), 0x0100);
    uint32_t none = 0;
    Fields quiet {header, none};
    if (v.mode == kSplitModePlayback) {
        // 19 characters and the NUL fill bytes 112 to 131, the end of the header; a new name alone
        // raises no flag.
        quiet.takeText(112, current.isMpeg ? current.name : std::string(), 19, 0);
        h.take32(20, static_cast<uint32_t>(v.trackId), 0x0200);
        h.take64(24, v.timeStart, 0x0400);
        h.take64(32, v.timeEnd, 0x0800);
        h.take64(100, v.posTime, kInfoPosTime);
    } else {
        quiet.takeText(112, std::string(), 19, 0);
        quiet.take32(20, 0, 0);
        quiet.take64(24, 0, 0);
        quiet.take64(32, 0, 0);
    }
    if (current.operationMode == kModeBackup) {
        h.take64(72, current.backupStartTime, 0x1000);
        h.take64(64, current.backupEndTime, 0x2000);
    } else {
        quiet.take64(72, 0, 0);
        quiet.take64(64, 0, 0);
    }
    // The bytes are already updated in place even when a write flag is false.
    result.writeHeader = shouldWrite(result.headerFlags);
    return result;
}

} // namespace ox
