// Qt keys as the virtual-key codes the stored hot-key bindings use: A-Z,
// 0-9, the keypad digits, F1-F12, the arrows and the other keys where Qt
// tells them apart; 0 for a key without a code.
#pragma once

#include <cstdint>

namespace ox {

// Keyboard messages of the hot-key hook.
constexpr uint32_t kWmKeyDown = 0x100;
constexpr uint32_t kWmKeyUp = 0x101;
constexpr uint32_t kWmChar = 0x102;
constexpr uint32_t kWmKeyLast = 0x108;

constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkControl = 0x11;
constexpr uint16_t kVkMenu = 0x12; // Alt
constexpr uint16_t kVkEscape = 0x1B;

// qtKey is a Qt::Key value; keypad tells a key of the numeric keypad.
uint16_t VirtualKeyOfQtKey(int qtKey, bool keypad);

} // namespace ox
