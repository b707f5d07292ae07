// Short commands and the channel query on a fresh TCP connection to a server.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace talnor {

// Connects to (address, port) with the configured attempts and time-out,
// sends what `build` makes from the connection's local address (network
// order) and then either waits up to 2000 ms for the server to close or,
// with `answer`, reads one answer (up to 1000 bytes, 1000 ms). True when the
// bytes were sent (and, with `answer`, something came back).
// A connected non-blocking TCP socket to (address, port) with the configured
// attempts and time-out; -1 when none could be made.
int connectServer(uint32_t serverAddress, uint16_t port);

// Sends all bytes on a non-blocking socket; a send that would block waits up
// to waitMs for room, at most `waits` times.
bool sendWaiting(int fd, const std::vector<uint8_t>& bytes, int waits, int waitMs);

bool sendShortCommand(uint32_t serverAddress, uint16_t port,
                      const std::function<std::vector<uint8_t>(uint32_t localAddress)>& build,
                      std::vector<uint8_t>* answer);

// Sends the 13-byte short command (command, first, second) and waits for the
// server to close; true when it was sent.
bool sendShortCommandTo(uint32_t serverAddress, uint16_t port, uint8_t command, uint8_t first, uint8_t second);

} // namespace talnor
