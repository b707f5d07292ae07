// The simulated picture driver: checks the open block, accepts the two
// messages of the open, records every picture it is handed and answers 0 or
// the error a test set. Tests read the record through the Sim* entries.
#include "platform/outside/boards/WaveDriverApi.h"

#include <mutex>
#include <vector>

namespace {

struct Message {
    uint32_t code = 0;
    uint32_t capacity = 0;
    uint32_t used = 0;
    std::vector<uint8_t> bytes;
};

std::mutex g_mutex; // guards everything below
std::vector<Message> g_messages;
long g_answer = 0;
int g_opens = 0;
int g_closes = 0;
int g_driver = 0; // the handle's target

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* ZdvOpen(ZdvOpenBlock* open)
{
    std::lock_guard lock(g_mutex);
    if (!open || open->size != sizeof(ZdvOpenBlock) || open->type != oxp::plx::kZdvTypeCapture ||
        open->version != 1 || open->flags != 8) {
        if (open)
            open->error = 1;
        return nullptr;
    }
    open->error = 0;
    ++g_opens;
    return &g_driver;
}

__attribute__((visibility("default"))) long ZdvMessage(void* driver, uint32_t message, ZdvHeader* header,
                                                       uint32_t headerSize)
{
    std::lock_guard lock(g_mutex);
    if (driver != &g_driver || !header || headerSize != sizeof(ZdvHeader))
        return -1;
    Message record{message, header->bufferLength, header->bytesUsed, {}};
    if (message == oxp::plx::kZdvPicture && header->data && header->bytesUsed <= header->bufferLength)
        record.bytes.assign(header->data, header->data + header->bytesUsed);
    g_messages.push_back(std::move(record));
    if (message == oxp::plx::kZdvPrepareHeader || message == oxp::plx::kZdvAddBuffer)
        return 0;
    return message == oxp::plx::kZdvPicture ? g_answer : -1;
}

__attribute__((visibility("default"))) void ZdvClose(void* driver)
{
    std::lock_guard lock(g_mutex);
    if (driver == &g_driver)
        ++g_closes;
}

// --- for tests ------------------------------------------------------------------

__attribute__((visibility("default"))) void SimZdvReset(long answer)
{
    std::lock_guard lock(g_mutex);
    g_messages.clear();
    g_answer = answer;
    g_opens = g_closes = 0;
}

__attribute__((visibility("default"))) int SimZdvCount(int* opens, int* closes)
{
    std::lock_guard lock(g_mutex);
    if (opens)
        *opens = g_opens;
    if (closes)
        *closes = g_closes;
    return int(g_messages.size());
}

// Message i: its code, capacity and bytes used; copies at most `room` of its
// picture bytes into `bytes`. False for an index out of range.
__attribute__((visibility("default"))) int SimZdvMessage(int i, uint32_t* code, uint32_t* capacity, uint32_t* used,
                                                        uint8_t* bytes, uint32_t room)
{
    std::lock_guard lock(g_mutex);
    if (i < 0 || size_t(i) >= g_messages.size())
        return 0;
    const Message& m = g_messages[size_t(i)];
    *code = m.code;
    *capacity = m.capacity;
    *used = m.used;
    for (size_t k = 0; k < m.bytes.size() && k < room; ++k)
        bytes[k] = m.bytes[k];
    return 1;
}

} // extern "C"
