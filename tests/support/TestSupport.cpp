/*
 * Gives the tests their surroundings: temporary folders, environment settings that are put back,
 * file access, looks at this process through /proc, and programs run from the shell or as
 * children. Scope objects make their change in the constructor and undo it in the destructor, so
 * nested ones unwind in reverse order. Waits on folders and child processes multiply their timeout
 * by a factor taken from the build and the machine's load. Cached commands build on the plain
 * command runner and store results under a hash of command, program and inputs.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; ChildProcess starts from it when it builds the
// environment of a child.
extern char** environ;

namespace oxtest {

// The process id keeps test programs running side by side apart, and the random number separates
// folders within one process.
TempDir::TempDir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("oxlen-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        // Returns false with `ec` clear when the folder is already there, so a folder made by
        // somebody else is not taken over.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            break;
        }
        // Only a name already taken is worth another try.
        if (ec)
            throw std::filesystem::filesystem_error("cannot make a temporary folder", candidate, ec);
    }
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedDataHome::ScopedDataHome()
{
    // The old value is copied before setenv, which may invalidate the pointer. The separate flag
    // tells a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv("OXLEN_HOME")) {
        m_previous = old;
        m_hadPrevious = true;
    }
    ::setenv("OXLEN_HOME", m_dir.path().c_str(), 1);
}

// The variable is put back before the member folder is removed, so it does not point to a deleted
// folder in between.
ScopedDataHome::~ScopedDataHome()
{
    if (m_hadPrevious)
        ::setenv("OXLEN_HOME", m_previous.c_str(), 1);
    else
        ::unsetenv("OXLEN_HOME");
}

// Milliseconds since the start of 1601 in UTC, with seconds at 0.
int64_t UtcMs1601(int year, int month, int day, int hour, int minute)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    constexpr int64_t kUnixEpochMs = 11644473600000LL; // 1601 to 1970
    // timegm reads the fields as UTC, so a zone set by ScopedTimeZone does not shift the result.
    // 1970-01-01 00:01 gives 60 seconds and so 11644473660000.
    return static_cast<int64_t>(timegm(&tm)) * 1000 + kUnixEpochMs;
}

// tzset makes the C library take over the new TZ; localtime_r is not bound to look at it by
// itself. The setting holds for the whole process, other threads included.
ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    if (const char* old = std::getenv("TZ")) {
        m_had = true;
        m_old = old;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (m_had)
        ::setenv("TZ", m_old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A file that cannot be opened gives an empty result, the same as an empty file. The /proc readers
// below use this for threads that end while being looked at.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readFileString(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content. The parent folder must exist, as the stream does not make one.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::filesystem::path sourceDir()
{
    // The environment wins over the path compiled in; an empty value counts as not set.
    if (const char* dir = std::getenv("OXLEN_SOURCE_DIR"); dir && *dir)
        return dir;
    return OXLEN_TEST_SOURCE_DIR;
}

std::filesystem::path standardsDir()
{
    // A sibling of the source folder: /a/src leads to /a/shared/standards. OXLEN_SOURCE_DIR must
    // not end in a slash, because parent_path would then drop just the slash.
    return sourceDir().parent_path() / "shared" / "standards";
}

bool haveStandard(const std::string& name)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(standardsDir() / name, ec);
}

bool underCi()
{
    const char* ci = std::getenv("CI");
    // Unset, empty, "0" and "false" mean no; any other text means yes, and the comparison heeds
    // case.
    if (!ci || !*ci)
        return false;
    const std::string value = ci;
    return value != "0" && value != "false";
}

::testing::TestPartResult::Type missingResult()
{
    // A skipped test is easily overlooked in an automatic run, so there the missing piece fails
    // the test; elsewhere it is skipped.
    return underCi() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

const char* missingText()
{
    return underCi() ? "CI=true and a tool or data this test needs is missing"
                     : "skipped: a tool or data this test needs is missing";
}

// Makes a name of letters, digits and underscores, as GoogleTest demands for parameterized cases.
// "a -1.5" becomes "a_m1_5": the minus before a digit turns into m, and each run of other
// characters into one underscore. "a b" and "a/b" both give "a_b", so the caller must choose texts
// that stay distinct.
std::string caseName(const std::string& text)
{
    std::string name;
    bool gap = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool minus = c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (std::isalnum(c) || minus) {
            // The underscore is added just before the next kept character, so none appears at the
            // start or the end.
            if (gap && !name.empty())
                name += '_';
            gap = false;
            name += minus ? 'm' : static_cast<char>(c);
        } else {
            gap = true;
        }
    }
    return name.empty() ? "empty" : name;
}

namespace {

// Calls `visit` with the /proc folder of each thread of this process that
// has the name.
template <class F>
void forThreadsNamed(const std::string& name, F visit)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string comm = readFileString((task.path() / "comm").string());
        // The kernel ends the name with a newline. It also keeps 15 bytes of a thread name at
        // most, so a longer `name` finds nothing.
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            visit(task.path());
    }
}

// The one-letter states of this process's threads with the name.
std::string threadStates(const std::string& name)
{
    std::string states;
    forThreadsNamed(name, [&](const std::filesystem::path& task) {
        // "tid (comm) S ...": the state follows the last parenthesis.
        const std::string stat = readFileString((task / "stat").string());
        // Searched from the back because a thread name may itself contain a parenthesis.
        const size_t close = stat.rfind(')');
        // A thread that has just ended leaves an empty text and adds no letter.
        if (close != std::string::npos && close + 2 < stat.size())
            states += stat[close + 2];
    });
    return states;
}

} // namespace

int64_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second field is the resident size in pages: 1000 pages of 4096 bytes give 4096000.
        // An unreadable file gives 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

int threadsNamed(const std::string& name)
{
    // There is one letter per thread, so the length is the count.
    return static_cast<int>(threadStates(name).size());
}

// Returns the last answer of `ready`, which is asked again after each batch of events in the
// folder. Subfolders are not watched. If the watch cannot be set up, it does not wait and goes by
// `ready` alone.
bool waitForFolderWrites(const std::string& folder, const std::function<bool()>& ready, int timeoutMs)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Non-blocking, so that the loop that empties the queue ends once no event is left.
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return ready();
    const bool watched =
        inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * waitFactor();
    // Asked after the watch is in place: a write before this point is seen by `ready`, a later one
    // raises an event. The other order could lose a write in between and wait out the full time.
    bool done = ready();
    while (!done && watched) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        // The events are read just to empty the queue; their content does not matter, since
        // `ready` decides.
        alignas(inotify_event) char events[4096];
        while (read(fd, events, sizeof events) > 0) {
        }
        done = ready();
    }
    close(fd);
    // One more look, for a change that came between the last check and the end of the wait.
    return done || ready();
}

bool waitUntilThreadsSleep(const std::string& name, int timeoutMs)
{
    // Counts its own 2 ms pauses, so the real time is somewhat longer, and the load factor does
    // not apply.
    for (int waited = 0;; waited += 2) {
        const std::string states = threadStates(name);
        // "SS" is enough, "SR" is not, as one thread is still running. An empty text means that no
        // such thread exists yet and keeps the wait going.
        if (!states.empty() && states.find_first_not_of('S') == std::string::npos)
            return true;
        if (waited >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool udpBoundOnLoopback(uint16_t port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        if (fields >> slot >> local && local == wanted)
            return true;
    }
    return false;
}

long long threadSleeps(const std::string& name)
{
    long long total = 0;
    forThreadsNamed(name, [&](const std::filesystem::path& task) {
        const std::string status = readFileString((task / "status").string());
        // The leading newline keeps the key from matching inside "nonvoluntary_ctxt_switches:".
        // The counter is a running total, so the difference of two readings tells how often the
        // threads blocked in between.
        const std::string key = "\nvoluntary_ctxt_switches:";
        const size_t at = status.find(key);
        if (at != std::string::npos)
            total += std::strtoll(status.c_str() + at + key.size(), nullptr, 10);
    });
    return total;
}

bool haveProgram(const std::string& name)
{
    return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Runs `body` in a forked child, so the limit does not touch the test program. Changes `body`
// makes in memory are lost with the child; its return value comes back as an exit code of 0 to
// 255. A failed fork or a child ended by a signal gives -1.
int runWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body)
{
    // Empties the stdio buffers before the fork; otherwise both processes could write the same
    // pending text.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
        // child.
        struct rlimit limit{};
        limit.rlim_cur = limit.rlim_max = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        const int result = body();
        // Flushed by hand, because _exit does not write stdio buffers and skips the exit handlers
        // inherited from the test program.
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int runCommand(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end even without `output`, so the command does not stall on a full pipe. Text
    // is appended to what `output` already holds, and just standard output is collected.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output)
            output->append(buffer, n);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Two 64-bit hashes of different kinds over the same bytes.
struct KeyHash {
    uint64_t fnv = 0xcbf29ce484222325ULL;
    uint64_t mix = 0x9E3779B97F4A7C15ULL;
    void add(const void* data, size_t size)
    {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            fnv = (fnv ^ b[i]) * 0x100000001b3ULL;
            mix = (mix ^ b[i]) * 0xff51afd7ed558ccdULL;
            // Multiplication carries changes upward only; the shift brings the high bits back
            // down.
            mix ^= mix >> 29;
        }
        // The length closes each piece, so that "ab" then "c" hashes differently from "a" then
        // "bc".
        const uint64_t n = size;
        fnv = (fnv ^ n) * 0x100000001b3ULL;
        mix = (mix ^ n) * 0xc4ceb9fe1a85ec53ULL;
    }
    void add(const std::string& text) { add(text.data(), text.size()); }
    std::string hex() const
    {
        char text[40];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(fnv),
                      static_cast<unsigned long long>(mix));
        return text;
    }
};

std::string statLine(const std::string& path)
{
    struct stat st {};
    // A missing file gets a line of its own, so a library that disappears changes the signature
    // too.
    if (::stat(path.c_str(), &st) != 0)
        return path + " missing\n";
    return path + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
}

// The program on the PATH with each library it loads, as they are on disk
// (device, inode, size, modification time). The library list comes from ldd
// once per build of the program and is kept beside the cache.
std::string toolSignature(const std::string& program, const std::filesystem::path& cache)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> signatures;
    std::lock_guard<std::mutex> lock(mutex);
    // Kept for the life of the process: a program replaced during the run keeps its old signature
    // until the next start.
    if (auto it = signatures.find(program); it != signatures.end())
        return it->second;
    std::string where;
    // An empty result tells runCachedCommand to run the command without the cache.
    if (runCommand("command -v " + program, &where) != 0 || where.empty())
        return {};
    where.erase(where.find_last_not_of("\n") + 1);
    const std::string binary = statLine(where);
    const std::filesystem::path listFile = cache / (program + ".libraries");
    std::string list = readFileString(listFile.string());
    // The list's first line names the program as it was when ldd ran.
    if (list.rfind(binary, 0) != 0) {
        // A script loads no library of its own; a program whose libraries
        // ldd cannot list is never cached.
        std::string ldd;
        if (runCommand("ldd '" + where + "' 2>/dev/null", &ldd) != 0 && readFileString(where).rfind("#!", 0) != 0)
            return {};
        list = binary;
        std::istringstream lines(ldd);
        for (std::string line; std::getline(lines, line);) {
            // From "libx.so => /lib/libx.so (0x...)" this takes "/lib/libx.so": three characters
            // after the arrow starts the path, and " (" ends it. Lines without a path after an
            // arrow are left out.
            const size_t arrow = line.find("=> /");
            if (arrow == std::string::npos)
                continue;
            const size_t start = arrow + 3;
            list += line.substr(start, line.find(" (", start) - start) + "\n";
        }
        // Written under a name of its own and renamed, so a parallel process reads either the old
        // list or the complete new one.
        const std::string temporary = listFile.string() + "." + std::to_string(::getpid());
        writeFile(temporary, list);
        std::filesystem::rename(temporary, listFile);
    }
    // The libraries are looked up on disk again even when the list came from the file, so an
    // updated library changes the signature although the program did not.
    std::string signature = binary;
    std::istringstream libraries(list.substr(binary.size()));
    for (std::string library; std::getline(libraries, library);)
        signature += statLine(library);
    // Part of the signature because it can change which libraries the program loads.
    if (const char* path = std::getenv("LD_LIBRARY_PATH"))
        signature += std::string("LD_LIBRARY_PATH=") + path + "\n";
    signatures[program] = signature;
    return signature;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty text is found at every position, so the loop would not end.
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

// The command's result must depend on nothing but its text, the program and the content of
// `inputs`, and it must name its files by the paths given here. A kept result restores the output
// files and the printed text. Failed commands are not kept, so they run again.
int runCachedCommand(const std::string& command, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs, std::string* output)
{
    namespace fs = std::filesystem;
    const char* build = std::getenv("OXLEN_BINARY_DIR");
    if (!build || !*build)
        return runCommand(command, output);
    std::error_code error;
    const fs::path cache = fs::path(build) / "ffmpeg-cache";
    fs::create_directories(cache, error);
    // The program is the first word, so the command may not begin with a variable assignment or a
    // quoted path.
    const std::string program = command.substr(0, command.find(' '));
    const std::string signature = toolSignature(program, cache);
    if (signature.empty())
        return runCommand(command, output);
    // The command with its paths as places: longer paths first, so that a
    // path inside another is not replaced within it.
    std::vector<std::pair<std::string, std::string>> places;
    for (size_t i = 0; i < inputs.size(); ++i)
        places.emplace_back(inputs[i], "<in" + std::to_string(i) + ">");
    for (size_t i = 0; i < outputs.size(); ++i)
        places.emplace_back(outputs[i], "<out" + std::to_string(i) + ">");
    // With "/t/a" and "/t/a.yuv", replacing the short path first would turn the long one into
    // "<in0>.yuv".
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string generic = command;
    for (const auto& [path, place] : places)
        replaceAll(generic, path, place);
    KeyHash hash;
    hash.add(generic);
    hash.add(signature);
    // Inputs count by content and not by path, so the same data in another temporary folder finds
    // the same entry.
    for (const std::string& input : inputs) {
        const std::vector<uint8_t> bytes = readFile(input);
        hash.add(bytes.data(), bytes.size());
    }
    const fs::path entry = cache / hash.hex();
    // A kept entry whose command is this one: its files into place.
    if (readFileString((entry / "command").string()) == generic) {
        // If one file cannot be copied, the command below runs after all and writes the outputs
        // afresh.
        bool all = true;
        for (size_t i = 0; i < outputs.size() && all; ++i)
            all = fs::copy_file(entry / ("out" + std::to_string(i)), outputs[i], fs::copy_options::overwrite_existing,
                                error);
        if (all) {
            if (output)
                output->append(readFileString((entry / "stdout").string()));
            return 0;
        }
    }
    std::string printed;
    const int status = runCommand(command, &printed);
    if (output)
        output->append(printed);
    if (status != 0)
        return status;
    // Written apart, then renamed in one step: a parallel run of the same
    // command keeps the entry that came first.
    const fs::path temporary = cache / (hash.hex() + ".part" + std::to_string(::getpid()));
    fs::create_directories(temporary, error);
    bool kept = !error;
    for (size_t i = 0; i < outputs.size() && kept; ++i)
        kept = fs::copy_file(outputs[i], temporary / ("out" + std::to_string(i)), fs::copy_options::overwrite_existing,
                             error);
    if (kept) {
        writeFile((temporary / "stdout").string(), printed);
        writeFile((temporary / "command").string(), generic);
        // Renaming onto a folder that has content fails, which leaves the earlier entry alone. The
        // removal below then clears the unused copy; after a successful rename it finds nothing.
        fs::rename(temporary, entry, error);
    }
    fs::remove_all(temporary, error);
    return status;
}

} // namespace oxtest

namespace oxtest {

// Starts the program at once. The first argument must be a path, since posix_spawn does not search
// the PATH. An empty value in `env` removes that variable from the child's environment.
ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                           const std::string& output, int extraFd)
    : m_output(output), m_program(args.empty() ? std::string() : args.front())
{
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
        if (value.empty())
            all.erase(key);
        else
            all[key] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : all)
        envText.push_back(key + "=" + value);
    // The pointers lead into these strings, so both vectors are complete before the first pointer
    // is taken and live until the spawn is done.
    std::vector<std::string> argText = args;
    std::vector<char*> envp, argv;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (argText.empty())
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened first and then doubled as 2, so both streams share one file position
    // and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child finds the extra descriptor as number 3, whatever its number is here.
    if (extraFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    // Ending and reaping the child first makes its output complete for the check below and leaves
    // no zombie.
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_pid > 0)
        if (const std::string report = sanitizerReport(output()); !report.empty())
            ADD_FAILURE() << m_program << " reported (output " << m_output << "):\n" << report;
}

std::string sanitizerReport(const std::string& output)
{
    size_t first = std::string::npos;
    // npos is the largest value, so the minimum is the earliest marker found, or npos when there
    // is none.
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "})
        first = std::min(first, output.find(marker));
    if (first == std::string::npos)
        return {};
    // Steps back to the start of the line, because in "a.cpp:3:5: runtime error: " the position in
    // the source stands before the marker.
    const size_t line = output.rfind('\n', first);
    const size_t begin = line == std::string::npos ? 0 : line + 1;
    // A report is long only through its stack traces: the head says enough.
    constexpr size_t kShownBytes = 16384;
    return output.substr(begin, kShownBytes);
}

void ChildProcess::signal(int sig)
{
    // Once the child is reaped its id may belong to another process, so nothing is sent any more.
    if (m_pid > 0 && !m_ended)
        ::kill(m_pid, sig);
}

#ifndef OXLEN_TEST_WAIT_FACTOR
// A build may set a larger fixed factor; with 1 the load alone stretches the waits.
#define OXLEN_TEST_WAIT_FACTOR 1
#endif

int loadFactor()
{
    // The one-minute load average, or the tasks runnable now (besides this
    // one) when more (the average lags behind a burst of starts), over the
    // cores this process may run on.
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        double five = 0, fifteen = 0;
        int running = 0;
        // The fourth field looks like "3/512"; reading an integer stops at the slash and gives the
        // runnable tasks.
        if (std::fscanf(f, "%lf %lf %lf %d", &load, &five, &fifteen, &running) == 4)
            load = std::max(load, static_cast<double>(running - 1));
        else
            load = 0;
        std::fclose(f);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
    const double ratio = load / cores;
    // A load of 6 on 4 cores is 1.5 and gives 2; 40 on 4 cores would be 10 and is held at 4, so a
    // wait that is bound to fail still ends.
    return ratio <= 1 ? 1 : std::min(4, static_cast<int>(std::ceil(ratio)));
}

int waitFactor()
{
    return OXLEN_TEST_WAIT_FACTOR * loadFactor();
}

// An empty result means a timeout or an end by signal; running() afterwards tells which, as it is
// still true after a timeout. The exit code is handed out once, and later calls return empty.
std::optional<int> ChildProcess::wait(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * waitFactor();
    while (m_pid > 0 && !m_ended && std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_ended = true;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool ChildProcess::running()
{
    int status = 0;
    if (m_pid <= 0 || m_ended)
        return false;
    // This reaps the child as well, so when running() is the first to notice the end, wait() can
    // no longer give the exit code.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = true;
        return false;
    }
    return true;
}

std::string ChildProcess::output() const
{
    return readFileString(m_output);
}

// Searches from byte `from` and reports the place counted from the start of the file. To wait for
// the next occurrence, pass that place plus the length of `text`. A child that ends early does not
// shorten the wait.
bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs, size_t from, size_t* at) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * waitFactor();
    while (std::chrono::steady_clock::now() < end) {
        const std::string out = output();
        if (const size_t found = out.size() > from ? out.find(text, from) : std::string::npos;
            found != std::string::npos) {
            if (at)
                *at = found;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace oxtest
