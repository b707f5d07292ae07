/*
 * Turns the device configuration's board count into an installed simulated bridge driver; a
 * missing, unparsable or out-of-range value counts as zero.
 */
#include "boards/BridgeSetup.h"

#include "platform/kernel/DeviceConfig.h"
#include "platform/outside/boards/SimulatedBridgeDriver.h"

#include <memory>

namespace ox::boards {

int simulatedBoardCount(const oxp::DeviceConfig& devices)
{
    const std::string* text = devices.value(oxp::kBoardsSection, kSimulatedBoardsKey);
    int count = 0;
    if (!text || !oxp::parseDecimal(*text, count) || count < 0 || count > kMaxSimulatedBoards)
        return 0;
    return count;
}

int installBridgeDriver(const oxp::DeviceConfig& devices)
{
    const int count = simulatedBoardCount(devices);
    // With 0 nothing is installed, and the driver already in place stays.
    if (count > 0)
        oxp::plx::setBridgeDriver(std::make_shared<oxp::plx::SimulatedBridgeDriver>(count));
    return count;
}

} // namespace ox::boards
