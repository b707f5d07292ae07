/*
 * Sets up log4cxx and gives access to its named loggers. ConfigureLogging looks for a property
 * file in two folders, drops the earlier configuration and then applies either that file or a
 * plain console layout. The logger functions fetch by name on each call, and log4cxx returns the
 * same logger for the same name.
 */
#include "core/log/Logging.h"

#include <filesystem>
#include <fstream>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/propertyconfigurator.h>

#include "platform/kernel/Paths.h"

namespace ox {

log4cxx::LoggerPtr baseSocketLogger()
{
    return log4cxx::Logger::getLogger(kLoggerBaseSocket);
}

log4cxx::LoggerPtr kestCommunicatorLogger()
{
    return log4cxx::Logger::getLogger(kLoggerKestCommunicator);
}

log4cxx::LoggerPtr quilloLogger()
{
    return log4cxx::Logger::getLogger(kLoggerQuillo);
}

log4cxx::LoggerPtr serialLogger()
{
    return log4cxx::Logger::getLogger(kLoggerSerial);
}

} // namespace ox

namespace {

bool readable(const std::filesystem::path& path)
{
    std::error_code ec;
    // Checking the type first keeps a FIFO of that name from blocking the opening below.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream in(path);
    return in.good();
}

} // namespace

std::string ConfigureLogging(const std::string& programDirectory)
{
    constexpr char kIniName[] = "OxlenLog.ini";
    std::string iniPath;
    for (const std::filesystem::path& dir : {std::filesystem::path(oxp::dataFolder()), std::filesystem::path(programDirectory)}) {
        // An empty folder is skipped; joined with the file name it would mean the current
        // directory.
        if (!dir.empty() && readable(dir / kIniName)) {
            iniPath = (dir / kIniName).string();
            break;
        }
    }

    // Configuring adds to what is already there, so without this reset a second call could write
    // lines twice.
    log4cxx::LogManager::resetConfiguration();
    if (!iniPath.empty()) {
        log4cxx::PropertyConfigurator::configure(log4cxx::File(iniPath));
    } else {
        // The macro declares `pattern` in log4cxx's own string type, which may be wider than char.
        LOG4CXX_DECODE_CHAR(pattern, std::string(ox::kBasicLogLayout));
        log4cxx::BasicConfigurator::configure(std::make_shared<log4cxx::PatternLayout>(pattern));
        // Every answer of every connection is a debug line: without a file
        // that asks for them, only INFO and above are written.
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    }
    return iniPath;
}
