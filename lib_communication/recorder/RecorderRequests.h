// Request records that the per-split command processor fills and hands to
// the recorder communicator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/data/ByteStream.h"

// A playback or search request. The 8-byte value area holds one of three
// things, as the request's kind says: a 32-bit value, a second time (64-bit),
// or the step fields. The area is one store, so writing one form and reading
// another reads the same bytes (little-endian), as the callers expect.
class CPlaybackRequest {
public:
    int32_t kind = 0;
    // The unit tag of the command; for a filtered search the direction (8 or 9).
    int32_t sendTag = 0;
    uint8_t confirm = 0;
    // Milliseconds since 1601.
    int64_t firstTime = 0;

    uint32_t value() const { return reader(0).u32(); }
    void setValue(uint32_t v) { writer(0).u32(v); }
    int64_t secondTime() const { return reader(0).i64(); }
    void setSecondTime(int64_t t) { writer(0).i64(t); }

    // Step fields: speed mode at byte 0, speed at 2, step count at 4 (its
    // high byte is the search direction), step size at 6.
    uint8_t speedMode() const { return reader(0).u8(); }
    uint16_t speed() const { return reader(2).u16(); }
    uint16_t stepCount() const { return reader(4).u16(); }
    uint8_t searchDirection() const { return static_cast<uint8_t>(stepCount() >> 8); }
    uint16_t stepSize() const { return reader(6).u16(); }
    void setStep(uint8_t mode, uint16_t stepSpeed, uint16_t count, uint16_t size)
    {
        ox::ByteWriter w = writer(0);
        w.u8(mode);
        w.u8(0);
        w.u16(stepSpeed);
        w.u16(count);
        w.u16(size);
    }

private:
    ox::ByteReader reader(size_t offset) const { return ox::ByteReader(m_area + offset, sizeof m_area - offset); }
    ox::ByteWriter writer(size_t offset) { return ox::ByteWriter(m_area + offset, sizeof m_area - offset); }

    uint8_t m_area[8] = {};
};

// A camera control frame for a serial camera bus behind the recorder.
struct CControlFrameRequest {
    // Selects the message: a split command, moxial::eCmdSerialDevice to eCmdUtcValue81.
    int32_t letterCode = 0;
    // 1: sent as a parameter list; 0: chunk by chunk over the transparent channel.
    uint8_t mode = 0;
    uint16_t busAddress = 0;
    int32_t value = 0;
    uint16_t p1 = 0;
    uint16_t p2 = 0;
    uint16_t p3 = 0;
};
