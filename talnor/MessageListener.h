// The listener on the local message port where servers deliver event
// notifications and user messages, and the ring that keeps user messages for
// Talnor_ClientReadLastMessage.
#pragma once

#include <cstdint>
#include <string>

#include "talnor/CommandWire.h"

namespace talnor {

MessageRing& messageRing();

// Handles one block a server sent from `sender` (network order): an event
// of a channel from 0 to channelMax goes to every client below indexLimit
// of that channel and server, a user message into the ring.
void handleServerBlock(const uint8_t* bytes, size_t size, uint32_t sender, int channelMax = 127,
                       int32_t indexLimit = 200);

// Starts the listener thread on the port (any local address); false when it
// could not listen. Stop ends it and every connection thread and joins them.
bool startMessageListener(uint16_t port);

void stopMessageListener();

// How long a connection may stay without a byte before it is closed
// (30000 ms unless set); idle connections cannot hold the port's 100 places.
void setMessageIdleTimeoutMs(int ms);

} // namespace talnor
