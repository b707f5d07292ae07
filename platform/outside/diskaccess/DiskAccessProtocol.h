// The disk-access service's wire protocol, shared by the service and its
// client (CDeviceFile in tracks/).
//
// One stream connection carries one request at a time. All values are u32
// little-endian. A request is its opcode word followed, in a separate write,
// by its body; a reply starts with 12 bytes {value, error, data length} and is
// followed by exactly data length bytes.
//
//   opcode  body                                        reply data
//   124     path (512 bytes, NUL-terminated), access,   none; value = file id
//           share, creation, flags (528 bytes)          (0xFFFFFFFF on failure)
//   125     file id                                     bytes per sector, sector
//                                                       count low [, high]
//   126     file id, byte count                         the bytes read
//   127     file id, position high, position low        none
//   128     file id                                     none
//   129     none                                        no reply: the client goes
//
// Errors are errno values; 0 is success. The open values are our own
// encoding (below). The service opens existing drives read-only and nothing
// else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxdisk {

enum Opcode : uint32_t {
    kOpOpen = 124,
    kOpGeometry = 125,
    kOpRead = 126,
    kOpSeek = 127,
    kOpClose = 128,
    kOpGoodbye = 129,
};

constexpr size_t kPathBytes = 512;
constexpr size_t kOpenBodyBytes = kPathBytes + 4 * 4;
constexpr size_t kReplyBytes = 12;
constexpr uint32_t kNoFileId = 0xFFFFFFFFu;
// Largest read the service serves in one request.
constexpr uint32_t kMaxReadBytes = 16u << 20;
// Geometry data: {bytes per sector, sector count low} or, for counts above
// 32 bits, {bytes per sector, low, high}.
constexpr uint32_t kGeometryBytes = 8;
constexpr uint32_t kGeometryWideBytes = 12;

// Open values.
constexpr uint32_t kAccessRead = 0x1;
constexpr uint32_t kAccessWrite = 0x2;
constexpr uint32_t kShareRead = 0x1;
constexpr uint32_t kShareWrite = 0x2;
constexpr uint32_t kShareDelete = 0x4;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kFlagUnbuffered = 0x1;
constexpr uint32_t kFlagRandomAccess = 0x2;

// A little-endian u32 field at p (4 bytes the caller has).
uint32_t readU32Le(const uint8_t* p);
void writeU32Le(uint8_t* p, uint32_t v);

struct OpenRequest {
    std::string path;
    uint32_t access = kAccessRead;
    uint32_t share = kShareRead | kShareWrite | kShareDelete;
    uint32_t creation = kOpenExisting;
    uint32_t flags = 0;
};

// The 528-byte body; empty when the path does not fit in 511 bytes or holds
// a NUL.
std::vector<uint8_t> encodeOpenBody(const OpenRequest& request);
// False when the path field has no NUL.
bool decodeOpenBody(const uint8_t* body, OpenRequest& out);

struct Reply {
    uint32_t value = 0;
    uint32_t error = 0;
    uint32_t dataLength = 0;
};
Reply decodeReply(const uint8_t* bytes);
void encodeReply(const Reply& reply, uint8_t* bytes);

// Where the service listens unless told otherwise: "DiskAccess.sock" in the
// data folder.
std::string defaultSocketPath();

// Blocking stream I/O. A peer that goes away gives eClosed; SIGPIPE is never
// raised (MSG_NOSIGNAL). `wakeFd`, when not negative, ends a wait with
// eClosed once it becomes readable.
enum class IoResult { eOk, eClosed, eTimeout, eError };
// Waits for room without limit, or until `wakeFd` is readable.
IoResult sendAll(int fd, const void* data, size_t length, int wakeFd = -1);
// Waits at most timeoutMs in all (negative: no limit).
IoResult recvAll(int fd, void* data, size_t length, int timeoutMs, int wakeFd = -1);

// Connects a stream socket to the path; returns the descriptor, or -1 with
// errno set.
int connectUnix(const std::string& path);

} // namespace oxdisk
