// Qt keys as virtual-key codes.
#include <gtest/gtest.h>

#include <Qt>

#include "windowing/VirtualKeys.h"

namespace virtual_keys_test {

using ox::VirtualKeyOfQtKey;

namespace {

TEST(VirtualKeys, QtKeysByTable)
{
    // Each row pairs a key and its keypad flag with the expected code. Qt::Key_0 appears twice
    // because the flag changes the answer: 0x30 without it, 0x60 with it. Rows ending in 0, such
    // as F13, expect no code.
    struct Case {
        int key;
        bool keypad;
        uint16_t vk;
    } cases[] = {
        {Qt::Key_A, false, 0x41},     {Qt::Key_Z, false, 0x5A},      {Qt::Key_0, false, 0x30},
        {Qt::Key_9, false, 0x39},     {Qt::Key_0, true, 0x60},       {Qt::Key_9, true, 0x69},
        {Qt::Key_F1, false, 0x70},    {Qt::Key_F12, false, 0x7B},    {Qt::Key_Left, false, 0x25},
        {Qt::Key_Up, false, 0x26},    {Qt::Key_Right, false, 0x27},  {Qt::Key_Down, false, 0x28},
        {Qt::Key_Shift, false, 0x10}, {Qt::Key_Control, false, 0x11}, {Qt::Key_Alt, false, 0x12},
        {Qt::Key_Escape, false, 0x1B}, {Qt::Key_Enter, true, 0x0D},  {Qt::Key_F13, false, 0},
        {Qt::Key_Adiaeresis, false, 0},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so the printed key tells the failing rows
    // apart.
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyOfQtKey(c.key, c.keypad), c.vk) << c.key;
}

} // namespace

}  // namespace virtual_keys_test
