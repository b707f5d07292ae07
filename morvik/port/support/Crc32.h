// The library's checksum: CRC-32 of ISO-HDLC (reflected 0xEDB88320, initial
// 0xFFFFFFFF, result complemented), table-driven.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik {

uint32_t Crc32(const uint8_t* data, size_t length);

} // namespace morvik
