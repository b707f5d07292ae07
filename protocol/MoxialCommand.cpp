/*
 * Turns message headers and sub-frame heads into wire bytes and back, one field at a time, so the
 * layout in memory does not matter. A header to send is filled by set and goes out through
 * writeHeader; readHeader must take the fields in the same order before it compares checksums. The
 * smaller head keeps its raw wire bytes instead and picks values out of them on request.
 */
#include "protocol/MoxialCommand.h"

#include <cstdio>
#include <cstring>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/log/Trace.h"

namespace {
log4cxx::LoggerPtr quillo()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Quillo");
    return logger;
}
}

// ---- CMoxialCommand ----

void CMoxialCommand::set(uint32_t target, uint32_t com, uint32_t ident, uint32_t lParam, uint32_t dataLen,
                         uint32_t ack)
{
    *this = CMoxialCommand();
    m_target = static_cast<uint16_t>(target);
    m_com = static_cast<uint16_t>(com);
    m_ident = static_cast<uint16_t>(ident);
    m_ack = static_cast<uint16_t>(ack);
    m_lParam = lParam;
    m_dataLen = dataLen;
}

uint16_t CMoxialCommand::checksum(const uint8_t* bytes)
{
    // Sixteen bytes of at most 255 add up to 4080 at most, so the cast below loses nothing.
    uint32_t sum = 0;
    for (size_t i = 0; i < kChecksumOffset; ++i)
        sum += bytes[i];
    return static_cast<uint16_t>(sum);
}

void CMoxialCommand::writeHeader(uint8_t* destination, bool log) const
{
    ox::ByteWriter writer(destination, kHeaderSize);
    writer.u16(m_target);
    writer.u16(m_com);
    writer.u16(m_ident);
    writer.u16(m_ack);
    writer.u32(m_lParam);
    writer.u32(m_dataLen);
    // The sum is taken from the destination buffer, not from the members, so the sixteen bytes
    // before it must already be written. m_checksum keeps its old value.
    writer.u16(checksum(destination));
    if (log)
        logHeader("Send");
}

bool CMoxialCommand::readHeader(const uint8_t* source, bool log)
{
    ox::ByteReader reader(source, kHeaderSize);
    m_target = reader.u16();
    m_com = reader.u16();
    m_ident = reader.u16();
    m_ack = reader.u16();
    m_lParam = reader.u32();
    m_dataLen = reader.u32();
    m_checksum = reader.u16();
    if (log)
        logHeader("Receive");
    if (checksum(source) != m_checksum) {
        log4cxx::LoggerPtr logger = quillo();
        if (logger->isInfoEnabled())
            LOG4CXX_INFO(logger, "Checksumerror");
        return false;
    }
    return true;
}

void CMoxialCommand::logHeader(const char* direction) const
{
    char line[160];
    // The two 32-bit fields are printed signed, so a refusal reason of -3 shows as -3 and not as
    // 4294967293.
    std::snprintf(line, sizeof line, "%s : T(%2d) Cmd(%4d) Id(%2d) Ak (%2d) Par (%6d) Len (%5d)", direction,
                  m_target, m_com, m_ident, m_ack, static_cast<int32_t>(m_lParam), static_cast<int32_t>(m_dataLen));
    Trace("%s", line);
    Trace("\n");
    // Every command of every connection: a debug line, not for the operator.
    log4cxx::LoggerPtr logger = quillo();
    if (logger->isDebugEnabled())
        LOG4CXX_DEBUG(logger, line);
}

// ---- CSubFrameHead ----

void CSubFrameHead::clear()
{
    std::memset(m_bytes, 0, sizeof m_bytes);
}

uint8_t CSubFrameHead::checkByte(const uint8_t* bytes)
{
    return static_cast<uint8_t>(bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3] ^ bytes[4]);
}

void CSubFrameHead::build(uint8_t type, uint16_t dataLength, uint8_t subCode)
{
    m_bytes[0] = kStartMark;
    m_bytes[1] = type;
    m_bytes[2] = subCode;
    ox::ByteWriter(m_bytes + 3, 2).u16(dataLength);
    // Comes last because it covers the five bytes above: type 0x41, sub-code 0 and length 5 give
    // 0x1B ^ 0x41 ^ 0x05 = 0x5F.
    m_bytes[5] = checkByte(m_bytes);
}

bool CSubFrameHead::parse(const uint8_t* source)
{
    std::memcpy(m_bytes, source, sizeof m_bytes);
    // A rejected head stays stored, so the getters then return its values; only this result tells
    // them apart.
    return m_bytes[0] == kStartMark && m_bytes[5] == checkByte(m_bytes);
}

uint16_t CSubFrameHead::getDataLength() const
{
    ox::ByteReader reader(m_bytes + 3, 2);
    return reader.u16();
}
