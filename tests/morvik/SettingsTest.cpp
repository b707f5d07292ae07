// The port settings as one table: each export's good call, range limits and
// state errors, in the port state the row names.
#include <gtest/gtest.h>

#include <functional>

#include "MorvikTestSupport.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"

namespace settings_test {

using namespace morviktest;

namespace {

// A constant at namespace scope, so the row lambdas can use it without capturing anything.
constexpr int32_t kPort = 85;

// What the loop does to the port before a row's call: nothing, open it, or open and play it.
enum class State { eClosed, eOpen, ePlaying };

// Do-nothing callbacks: the rows check whether a non-null pointer is accepted and need no
// deliveries.
void noDecode(int32_t, const uint8_t*, int32_t, const MorvikFrameInfo*, uintptr_t, int32_t) {}
void noOriginal(int32_t, const MorvikOriginalFrame*, uintptr_t) {}

// One row is one call on a freshly prepared port. It names the return value, the error code left
// behind and, where a setting is stored, a look at the port's field.
struct Row {
    const char* name;
    State state;
    std::function<int32_t()> call;
    int32_t result;
    int32_t error; // -1: no code written
    // Rows that have no stored value to look at keep this default, which passes.
    std::function<bool()> stored = [] { return true; };
};

} // namespace

TEST(MorvikSettings, Table)
{
    // Static, so the lambdas reach it without a capture. Its 352 * 288 * 3 / 2 = 152064 bytes
    // matter: on an open port one byte less is refused with error 1, while a closed port takes
    // even a size of 1.
    static uint8_t buffer[352 * 288 * 3 / 2];
    morvik::CPlayPort& p = morvik::portAt(kPort);
    // Limits are tested from both sides: 50 display buffers are stored, 51 are refused and leave
    // the default of 10. Success doesn't always mean the value was taken over: SetDecodeFrameType
    // answers 1 for 7 but stores 0. GetDisplayBuf answers 0 until the port plays and then 11 for
    // the default of 10. SetEncChangeMsg goes the other way round from most setters: it works on a
    // closed port and gives error 14 on an open one.
    const Row rows[] = {
        {"SetDisplayBuf 50", State::eOpen, [] { return Vubo_Strova_SetDisplayBuf(kPort, 50); }, 1, -1,
         [&] { return p.displayBufferCount.load() == 50; }},
        {"SetDisplayBuf 51", State::eOpen, [] { return Vubo_Strova_SetDisplayBuf(kPort, 51); }, 0, 1,
         [&] { return p.displayBufferCount.load() == 10; }},
        {"SetDisplayBuf closed", State::eClosed, [] { return Vubo_Strova_SetDisplayBuf(kPort, 5); }, 0, 2},
        {"SetDisplayBuf playing", State::ePlaying, [] { return Vubo_Strova_SetDisplayBuf(kPort, 5); }, 0, 2},
        {"GetDisplayBuf open", State::eOpen, [] { return Vubo_Strova_GetDisplayBuf(kPort); }, 0, -1},
        {"GetDisplayBuf playing", State::ePlaying, [] { return Vubo_Strova_GetDisplayBuf(kPort); }, 11, -1},
        {"SetDecodeFrameType 7", State::eOpen, [] { return Vubo_Strova_SetDecodeFrameType(kPort, 7); }, 1, -1,
         [&] { return p.decodeFrameType.load() == 0; }},
        {"SetDecodeFrameType 2", State::ePlaying, [] { return Vubo_Strova_SetDecodeFrameType(kPort, 2); }, 1, -1,
         [&] { return p.decodeFrameType.load() == 2; }},
        {"ThrowBFrameNum 3", State::eOpen, [] { return Vubo_Strova_ThrowBFrameNum(kPort, 3); }, 0, 1},
        {"ThrowBFrameNum 1", State::eOpen, [] { return Vubo_Strova_ThrowBFrameNum(kPort, 1); }, 1, -1,
         [&] { return p.throwLevel.load() == 1; }},
        {"SetDecCallBack null", State::eOpen, [] { return Vubo_Strova_SetDecCallBack(kPort, nullptr); }, 0, 1},
        {"SetDecCallBack playing", State::ePlaying, [] { return Vubo_Strova_SetDecCallBack(kPort, noDecode); }, 0,
         2},
        {"SetDecCallBackEx after SetDecCallBack", State::eOpen,
         [] {
             // The first call installs the plain callback, and its result is not looked at. The
             // second then fails with 2 although its buffer is large enough, because one kind of
             // decode callback shuts out the other.
             Vubo_Strova_SetDecCallBack(kPort, noDecode);
             return Vubo_Strova_SetDecCallBackEx(kPort, noDecode, buffer, int32_t(sizeof buffer));
         },
         0, 2},
        {"SetDecCallBackEx small", State::eOpen,
         [] { return Vubo_Strova_SetDecCallBackEx(kPort, noDecode, buffer, int32_t(sizeof buffer) - 1); }, 0, 1},
        {"SetDecCallBackEx closed takes any size", State::eClosed,
         [] { return Vubo_Strova_SetDecCallBackEx(kPort, noDecode, buffer, 1); }, 1, -1},
        {"GetOriginalFrameCallBack closed", State::eClosed,
         [] { return Vubo_Strova_GetOriginalFrameCallBack(kPort, 0, 1, 0, 0, 0, noOriginal, 0); }, 0, 2},
        {"GetOriginalFrameCallBack version", State::eOpen,
         [] { return Vubo_Strova_GetOriginalFrameCallBack(kPort, 1, 1, 0, 0, 0x20040308, noOriginal, 0); }, 0, 18},
        {"GetOriginalFrameCallBack null", State::eOpen,
         [] { return Vubo_Strova_GetOriginalFrameCallBack(kPort, 0, 1, 0, 0, 0, nullptr, 0); }, 0, 1},
        {"GetOriginalFrameCallBack same version", State::eOpen,
         [] { return Vubo_Strova_GetOriginalFrameCallBack(kPort, 1, 0, 5, 6, 0x20040309, noOriginal, 0); }, 1, -1,
         [&] { return p.overrideBase.load() == 1 && p.overrideStamp.load() == 6 && p.deliverWithOriginal == 0; }},
        {"SetEncChangeMsg closed", State::eClosed, [] { return Vubo_Strova_SetEncChangeMsg(kPort, 1, 2); }, 1, -1},
        {"SetEncChangeMsg open", State::eOpen, [] { return Vubo_Strova_SetEncChangeMsg(kPort, 1, 2); }, 0, 14},
        {"ResetBuffer 5", State::eOpen, [] { return Vubo_Strova_ResetBuffer(kPort, 5); }, 0, 1},
        {"ResetBuffer 3", State::ePlaying, [] { return Vubo_Strova_ResetBuffer(kPort, MORVIK_BUFFER_DISPLAY); }, 1, -1},
        {"GetBufferValue 0", State::eOpen, [] { return int32_t(Vubo_Strova_GetBufferValue(kPort, 0)); }, 0, -1},
        {"SetStreamOpenMode playing", State::ePlaying, [] { return Vubo_Strova_SetStreamOpenMode(kPort, 1); }, 0, 2},
        {"SetPlayMode playing", State::ePlaying, [] { return Vubo_Strova_SetPlayMode(kPort, 1); }, 0, 2},
        {"SetTimerType open", State::eOpen, [] { return Vubo_Strova_SetTimerType(kPort, 1, 0); }, 0, 2},
        {"SetDisplayCallBack null", State::eClosed, [] { return Vubo_Strova_SetDisplayCallBack(kPort, nullptr); }, 0,
         1},
        {"GetThrowBFrameCallBack null", State::eClosed,
         [] { return Vubo_Strova_GetThrowBFrameCallBack(kPort, nullptr, 0); }, 0, 1},
        {"SetGetUserDataCallBack null", State::eClosed,
         [] { return Vubo_Strova_SetGetUserDataCallBack(kPort, nullptr, 0); }, 0, 1},
        {"SetDecCBStream", State::ePlaying, [] { return Vubo_Strova_SetDecCBStream(kPort, 1); }, 1, -1,
         [&] { return p.decodeStream.load() == 1; }},
    };
    for (const Row& row : rows) {
        {
            // The inner block ends the guard before the resets below run. That order is needed
            // because SetEncChangeMsg refuses an open port.
            PortGuard guard(kPort);
            if (row.state != State::eClosed) {
                ASSERT_EQ(open(kPort, HeaderOptions{}), 1) << row.name;
            }
            if (row.state == State::ePlaying) {
                ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1) << row.name;
            }
            // Written after opening and playing, so that no code left by those steps is taken for
            // the row's own. A call that succeeds must leave the -1 untouched.
            morvik::setLastError(kPort, -1);
            EXPECT_EQ(row.call(), row.result) << row.name;
            EXPECT_EQ(Vubo_Strova_GetLastError(kPort), row.error) << row.name;
            // Checked while the port is still in the row's state, before the guard goes out of
            // scope and the port's fields can change.
            EXPECT_TRUE(row.stored()) << row.name;
        }
        // Settings that outlive Stop go back to their defaults for the next row.
        Vubo_Strova_SetDecodeFrameType(kPort, 0);
        Vubo_Strova_ThrowBFrameNum(kPort, 0);
        Vubo_Strova_SetDecCBStream(kPort, 3);
        Vubo_Strova_SetEncChangeMsg(kPort, 0, 0);
        // Stored directly, because SetDecCallBack refuses a null pointer and so can't remove a
        // callback. One left behind would make later rows fail with 2.
        p.decodeCallback.store(nullptr);
        p.decodeExCallback.store(nullptr);
        // Also stored directly: SetDisplayBuf refuses a closed port with 2. The next row that
        // expects the default of 10 depends on it.
        p.displayBufferCount.store(10);
    }
}

}  // namespace settings_test
