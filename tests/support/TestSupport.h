// Small helpers shared by the tests: temporary folders and file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxtest {

// A fresh folder below the system's temporary folder, removed on destruction;
// throws std::filesystem::filesystem_error when none can be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Points OXLEN_HOME at a temporary folder for the lifetime of the object.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Sets the time zone (TZ) for the lifetime of the object, then restores it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

std::vector<uint8_t> readFile(const std::string& path);
// The file's bytes as a string (empty when it cannot be read).
std::string readFileString(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);

// Folder of the source tree (for checked-in test data).
std::filesystem::path sourceDir();

// True when a program is on the PATH (ffmpeg, openssl, ...).
bool haveProgram(const std::string& name);

// True when a UDP socket is bound to 127.0.0.1:port now.
bool udpBoundOnLoopback(uint16_t port);

// Runs a shell command, returns its exit status; output goes to `output` when given.
int runCommand(const std::string& command, std::string* output = nullptr);

// A program run as a child with the test's environment changed by `env`
// (an empty value removes the variable); its standard output and error go
// to the file `output`. A child that did not end is killed on destruction.
class ChildProcess {
public:
    // extraFd, when given, becomes the child's descriptor 3.
    ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& output, int extraFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    void signal(int sig);
    // The exit status once the child ended by itself; nothing on time-out
    // or when a signal ended it.
    std::optional<int> wait(int timeoutMs = 10000);
    bool running();
    std::string output() const;
    // Waits until the output holds the text.
    bool waitForOutput(const std::string& text, int timeoutMs) const;

private:
    std::string m_output;
    int m_pid = -1;
    bool m_ended = false;
};

} // namespace oxtest
