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
// goes to every client of that channel and server (any channel of 0 or
// above, every index up to 199), a user message into the ring.
void handleServerBlock(const uint8_t* bytes, size_t size, uint32_t sender);

// Starts the listener thread on the port (any local address); false when it
// could not listen. Stop ends it and every connection thread and joins them.
bool startMessageListener(uint16_t port);

// Posts an event to every client below indexLimit with the event's channel
// and server; empty indices are skipped.
void notifyChannelClients(const ServerMessage& event, uint32_t sender, int32_t indexLimit);
void stopMessageListener();

} // namespace talnor
