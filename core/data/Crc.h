// CRC-32 (BZIP2), CRC-16 (BUYPASS) and the recorder's 8-bit check.
// Table-driven; the default polynomial's tables are built once per class
// (thread-safe) and shared (CRC-32 takes eight bytes a step through eight
// of them), another polynomial's is built for each call.
#pragma once

#include <cstddef>
#include <cstdint>

class CCrc32 {
public:
    static constexpr uint32_t kPoly = 0x04C11DB7u;
    explicit CCrc32(uint32_t poly = kPoly, uint32_t init = 0xFFFFFFFFu, uint32_t finalXor = 0xFFFFFFFFu)
        : m_poly(poly), m_init(init), m_final(finalXor) {}
    uint32_t compute(const void* data, size_t length) const;

private:
    uint32_t m_poly, m_init, m_final;
};

class CCrc16 {
public:
    static constexpr uint16_t kPoly = 0x8005;
    explicit CCrc16(uint16_t poly = kPoly, uint16_t init = 0, uint16_t finalXor = 0)
        : m_poly(poly), m_init(init), m_final(finalXor) {}
    uint16_t compute(const void* data, size_t length) const;

private:
    uint16_t m_poly, m_init, m_final;
};

// Not the standard CRC-8 step: r = r ^ table[r ^ b] keeps the old register.
class CCrc8 {
public:
    static constexpr uint8_t kPoly = 0x85;
    explicit CCrc8(uint8_t poly = kPoly, uint8_t init = 0, uint8_t finalXor = 0)
        : m_poly(poly), m_init(init), m_final(finalXor) {}
    uint8_t compute(const void* data, size_t length) const;

private:
    uint8_t m_poly, m_init, m_final;
};
