// log4cxx set-up and the named loggers of the network and device code.
// Call sites test their logger's level before they format a message.
#pragma once

#include <string>

#include <log4cxx/logger.h>

namespace ox {

inline constexpr char kLoggerBaseSocket[] = "basesocket";
inline constexpr char kLoggerKestCommunicator[] = "kestcommunicator";
inline constexpr char kLoggerQuillo[] = "Quillo";
inline constexpr char kLoggerSerial[] = "serial";

log4cxx::LoggerPtr baseSocketLogger();
log4cxx::LoggerPtr kestCommunicatorLogger();
log4cxx::LoggerPtr quilloLogger();
log4cxx::LoggerPtr serialLogger();

// Layout of the basic configuration.
inline constexpr char kBasicLogLayout[] = "%r [%t] %p %c %x - %m%n";

} // namespace ox

// Configures log4cxx once at start-up from "OxlenLog.ini" (a property file)
// in the data folder, else in programDirectory; without one, log4cxx's basic
// configuration: a console appender with ox::kBasicLogLayout at level INFO
// (DEBUG only through the file). Returns the
// file used, empty for the basic configuration.
std::string ConfigureLogging(const std::string& programDirectory);
