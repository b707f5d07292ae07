/*
 * Runs ConfigureLogging against temporary folders and checks which configuration wins: an ini file
 * in the data folder, one in the program folder, or a basic console setup when neither exists. The
 * log4cxx configuration is global to the process, so the fixture resets it after each test. The
 * ini cases also write real log lines and compare the file's content with what the chosen ini
 * should produce.
 */
#include <gtest/gtest.h>

#include <string>

#include <log4cxx/consoleappender.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>

#include "core/log/Logging.h"
#include "support/TestSupport.h"

namespace logging_test {

namespace {

// gtest builds a new fixture object for each test, so both folder members are constructed anew and
// TearDown runs before they are destroyed.
class Logging : public ::testing::Test {
protected:
    void TearDown() override { log4cxx::LogManager::resetConfiguration(); }
    oxtest::ScopedDataHome m_home;
    oxtest::TempDir m_programDir;
};

// The root level WARN holds for loggers without a level of their own, while basesocket is lowered
// to DEBUG. The tag starts each line and so tells which ini was in force.
std::string iniWritingTo(const std::string& logFile, const std::string& tag)
{
    return "log4j.rootLogger=WARN, file\n"
           "log4j.logger.basesocket=DEBUG\n"
           "log4j.appender.file=org.apache.log4j.FileAppender\n"
           "log4j.appender.file.File=" + logFile + "\n"
           "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
           "log4j.appender.file.layout.ConversionPattern=" + tag + " %c %p %m%n\n";
}

std::string contentOf(const std::string& path)
{
    auto bytes = oxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(Logging, WithoutIniTheBasicConfigurationIsUsed)
{
    // An empty result stands for "no ini file used"; otherwise the path of the file is returned.
    EXPECT_EQ(ConfigureLogging(m_programDir.path().string()), "");
    auto root = log4cxx::Logger::getRootLogger();
    auto appenders = root->getAllAppenders();
    ASSERT_EQ(appenders.size(), 1u);
    // The log4cxx cast gives a null pointer for another appender type, hence the assertion before
    // it is used.
    auto console = log4cxx::cast<log4cxx::ConsoleAppender>(appenders[0]);
    ASSERT_TRUE(console);
    auto layout = log4cxx::cast<log4cxx::PatternLayout>(console->getLayout());
    ASSERT_TRUE(layout);
    // log4cxx keeps text in its own string type, whose character width depends on its build, so it
    // is converted before comparing.
    LOG4CXX_ENCODE_CHAR(pattern, layout->getConversionPattern());
    EXPECT_EQ(pattern, ox::kBasicLogLayout);
    // INFO by default: the debug lines of every answer stay out.
    EXPECT_EQ(root->getLevel(), log4cxx::Level::getInfo());
    EXPECT_TRUE(ox::baseSocketLogger()->isInfoEnabled());
    EXPECT_FALSE(ox::baseSocketLogger()->isDebugEnabled());
    EXPECT_FALSE(ox::kestCommunicatorLogger()->isDebugEnabled());

    // Configuring again does not add a second appender.
    ConfigureLogging(m_programDir.path().string());
    EXPECT_EQ(log4cxx::Logger::getRootLogger()->getAllAppenders().size(), 1u);
}

TEST_F(Logging, IniFromTheDataFolderComesBeforeTheProgramFolder)
{
    struct Case {
        bool inData, inProgram;
        const char* expectedTag;
    } cases[] = {{true, false, "DATA"}, {false, true, "PROGRAM"}, {true, true, "DATA"}};
    int round = 0;
    for (const auto& c : cases) {
        // A new file name each round, because FileAppender appends by default and older lines
        // would spoil the exact comparison.
        const std::string logFile = m_programDir.file("out" + std::to_string(++round) + ".log");
        const std::string dataIni = (m_home.path() / "OxlenLog.ini").string();
        const std::string programIni = m_programDir.file("OxlenLog.ini");
        // Both files go first: the data ini left from round one would otherwise win in round two,
        // which expects "PROGRAM".
        std::filesystem::remove(dataIni);
        std::filesystem::remove(programIni);
        if (c.inData)
            oxtest::writeFile(dataIni, iniWritingTo(logFile, "DATA"));
        if (c.inProgram)
            oxtest::writeFile(programIni, iniWritingTo(logFile, "PROGRAM"));

        EXPECT_EQ(ConfigureLogging(m_programDir.path().string()), c.inData ? dataIni : programIni);
        auto logger = ox::baseSocketLogger();
        ASSERT_TRUE(logger->isDebugEnabled());
        LOG4CXX_DEBUG(logger, "connected " << 3);
        EXPECT_FALSE(ox::serialLogger()->isInfoEnabled()); // root level WARN
        LOG4CXX_WARN(ox::serialLogger(), "port busy");
        log4cxx::LogManager::resetConfiguration(); // closes the file

        EXPECT_EQ(contentOf(logFile), std::string(c.expectedTag) + " basesocket DEBUG connected 3\n" + c.expectedTag +
                                          " serial WARN port busy\n");
    }
}

TEST_F(Logging, NamedLoggers)
{
    struct Case {
        log4cxx::LoggerPtr logger;
        const char* name;
    } cases[] = {{ox::baseSocketLogger(), "basesocket"},
                 {ox::kestCommunicatorLogger(), "kestcommunicator"},
                 {ox::quilloLogger(), "Quillo"},
                 {ox::serialLogger(), "serial"}};
    for (const auto& c : cases) {
        LOG4CXX_ENCODE_CHAR(name, c.logger->getName());
        EXPECT_EQ(name, c.name);
    }
}

} // namespace

}  // namespace logging_test
