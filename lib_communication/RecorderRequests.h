// Request records that the per-split command processor fills and hands to
// the recorder communicator.
#pragma once

#include <cstdint>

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

    uint32_t value() const { return static_cast<uint32_t>(read(0, 4)); }
    void setValue(uint32_t v) { write(0, 4, v); }
    int64_t secondTime() const { return static_cast<int64_t>(read(0, 8)); }
    void setSecondTime(int64_t t) { write(0, 8, static_cast<uint64_t>(t)); }

    // Step fields: speed mode at byte 0, speed at 2, step count at 4 (its
    // high byte is the search direction), step size at 6.
    uint8_t speedMode() const { return static_cast<uint8_t>(read(0, 1)); }
    uint16_t speed() const { return static_cast<uint16_t>(read(2, 2)); }
    uint16_t stepCount() const { return static_cast<uint16_t>(read(4, 2)); }
    uint8_t searchDirection() const { return static_cast<uint8_t>(stepCount() >> 8); }
    uint16_t stepSize() const { return static_cast<uint16_t>(read(6, 2)); }
    void setStep(uint8_t mode, uint16_t stepSpeed, uint16_t count, uint16_t size)
    {
        write(0, 8, 0);
        write(0, 1, mode);
        write(2, 2, stepSpeed);
        write(4, 2, count);
        write(6, 2, size);
    }

private:
    uint64_t read(int offset, int width) const
    {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<uint64_t>(m_area[offset + i]) << (8 * i);
        return v;
    }
    void write(int offset, int width, uint64_t v)
    {
        for (int i = 0; i < width; ++i)
            m_area[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    uint8_t m_area[8] = {};
};

// A camera control frame for a serial camera bus behind the recorder.
struct CControlFrameRequest {
    // Selects the message, 69 to 81.
    int32_t letterCode = 0;
    // 1: sent as a parameter list; 0: chunk by chunk over the transparent channel.
    uint8_t mode = 0;
    uint16_t busAddress = 0;
    int32_t value = 0;
    uint16_t p1 = 0;
    uint16_t p2 = 0;
    uint16_t p3 = 0;
};
