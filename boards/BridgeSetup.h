// Which bridge driver the program uses: OxlenDevices.ini, section [Boards],
// key Simulated = 0 to 3 installs the simulated driver with that many boards
// ("Pci9054-0" ...); without it the bridge finds no board.
#pragma once

namespace oxp {
class DeviceConfig;
}

namespace ox::boards {

inline constexpr char kSimulatedBoardsKey[] = "Simulated";
inline constexpr int kMaxSimulatedBoards = 3;

// The number of simulated boards the file asks for (0 when none, or when the
// value is not a number from 0 to 3).
int simulatedBoardCount(const oxp::DeviceConfig& devices);
// Installs the simulated driver when the file asks for boards; returns how many.
int installBridgeDriver(const oxp::DeviceConfig& devices);

} // namespace ox::boards
