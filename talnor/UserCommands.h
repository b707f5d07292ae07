// User commands to servers over kept connections, each with a reply thread
// that delivers the server's events and user messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace talnor {

// Builds a command from the connection's local address (network order).
using CommandForm = std::function<std::vector<uint8_t>(uint32_t localAddress)>;

// Sends a user command. A kept connection of `keyAddress` takes `keptForm`;
// else a new connection to (connectAddress, port) takes `newForm` and is
// kept under `keyAddress` with its own reply thread. True when sent.
bool sendUserCommand(uint32_t keyAddress, uint32_t connectAddress, uint16_t port, const CommandForm& keptForm,
                     const CommandForm& newForm);

// Ends every reply thread, closes the kept connections and joins them; later
// commands start afresh.
void closeKeptConnections();

// Connections kept now (for tests).
size_t keptConnectionCount();

} // namespace talnor
