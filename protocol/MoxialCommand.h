// The 18-byte command header that opens every message of the recorder
// protocol in both directions, and the 6-byte frame head of the sub-protocol
// that travels inside recorder payloads.
//
// Header wire layout, little-endian: u16 Target, u16 Com, u16 Ident, u16 Ack,
// u32 LParam, u32 DataLen, u16 checksum (sum of bytes 0-15, modulo 65536).
#pragma once

#include <cstddef>
#include <cstdint>

class CMoxialCommand {
public:
    static constexpr size_t kHeaderSize = 18;
    static constexpr size_t kChecksumOffset = 16;

    CMoxialCommand() = default;

    // Zeroes the header, then stores the values (16-bit fields truncated).
    void set(uint32_t target, uint32_t com, uint32_t ident, uint32_t lParam, uint32_t dataLen, uint32_t ack = 0);

    // Writes the 18 wire bytes (checksum computed) to `destination`, which
    // must have room for kHeaderSize bytes. With `log`, traces the header.
    void writeHeader(uint8_t* destination, bool log) const;
    // Reads all fields, the checksum included, from kHeaderSize bytes at
    // `source`; true when the stored checksum matches the bytes. The fields
    // stay readable after a mismatch.
    bool readHeader(const uint8_t* source, bool log);

    static constexpr size_t headerSize() { return kHeaderSize; }
    // 16-bit sum of the first 16 bytes at `bytes`.
    static uint16_t checksum(const uint8_t* bytes);

    uint16_t getTarget() const { return m_target; }
    uint16_t getCom() const { return m_com; }
    uint16_t getIdent() const { return m_ident; }
    uint16_t getAck() const { return m_ack; }
    uint32_t getLParam() const { return m_lParam; }
    uint32_t getDataLen() const { return m_dataLen; }
    // The checksum last read by readHeader.
    uint16_t getChecksum() const { return m_checksum; }

    void setDataLen(uint32_t dataLen) { m_dataLen = dataLen; }
    void setIdent(uint32_t ident) { m_ident = static_cast<uint16_t>(ident); }
    void setAck(uint32_t ack) { m_ack = static_cast<uint16_t>(ack); }
    void addDataLen(uint32_t n) { m_dataLen += n; }

private:
    void logHeader(const char* direction) const;

    uint16_t m_target = 0;
    uint16_t m_com = 0;
    uint16_t m_ident = 0;
    uint16_t m_ack = 0;
    uint32_t m_lParam = 0;
    uint32_t m_dataLen = 0;
    uint16_t m_checksum = 0;
};

// Head of one sub-protocol frame: start mark 0x1B, type letter, sub-code,
// u16 data length, and a check byte that is the XOR of the five bytes before.
class CSubFrameHead {
public:
    static constexpr size_t kSize = 6;
    static constexpr uint8_t kStartMark = 0x1B;

    CSubFrameHead() { clear(); }

    void clear();
    void build(uint8_t type, uint16_t dataLength, uint8_t subCode);
    // Copies kSize bytes from `source`; true when the start mark and the check
    // byte are right.
    bool parse(const uint8_t* source);

    static constexpr size_t size() { return kSize; }
    uint8_t getType() const { return m_bytes[1]; }
    uint8_t getSubCode() const { return m_bytes[2]; }
    uint16_t getDataLength() const;
    const uint8_t* bytes() const { return m_bytes; }

private:
    static uint8_t checkByte(const uint8_t* bytes);

    uint8_t m_bytes[kSize];
};
