// The display text of a track event type (0 to 18; any other type reads as
// 0), translated: contacts 1 to 7 "On"/"Off", recording start, motion,
// bookmark and field contact.
#pragma once

#include <cstdint>
#include <string>

namespace ox {

std::string EventTypeName(int32_t type);

} // namespace ox
