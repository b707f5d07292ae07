// control-peer: a separate process that talks to OxlenME through its shared
// blocks, written on its own from the block layouts.
//
//   oxlen_control_peer [--kind 1|2] [--listen N] [--backup] [--dump] [EVENT...]
//
// EVENT is code[:number[:recorder[:track[:split[:text[:flag]]]]]] (flag: the
// record's last byte, an alarm when not 0); "-" reads events from stdin, one
// a line; a text "=a,b,..." puts whole numbers at 212, 216, ... instead. With
// --kind the peer attaches to the notification queue first. --listen prints
// "ready <pid>", then each of N "Oxlen_Info" arrivals as "info <wParam>
// layout <n> split <n> state <n> headersize <n> magic <hex> ip <text> body
// <size> bodystate <n>" (the body part only after a 132-byte header).
// --backup adds " backup <n>" (the backup field) to each "info" line.
// --dump prints the instance information header and both lists.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string Scope()
{
    const char* home = std::getenv("OXLEN_HOME");
    std::string folder = home ? home : ".";
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real)) folder = real;
    uint32_t h = 2166136261u;
    for (unsigned char c : folder) h = (h ^ c) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

std::string Object(const std::string& name) { return "/oxlen." + Scope() + "." + name; }

struct Map {
    uint8_t* p = nullptr;
    size_t n = 0;
};

Map Open(const std::string& name)
{
    Map m;
    const int fd = shm_open(Object(name).c_str(), O_RDWR, 0);
    if (fd < 0) return m;
    struct stat st {};
    fstat(fd, &st);
    void* v = st.st_size > 0 ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (v != MAP_FAILED) {
        m.p = static_cast<uint8_t*>(v);
        m.n = static_cast<size_t>(st.st_size);
    }
    return m;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The program's queue mutex: a pthread mutex 8 bytes into its object.
pthread_mutex_t* QueueMutex()
{
    static Map m = Open("OxPGMutex");
    return m.p && m.n >= 8 + sizeof(pthread_mutex_t) ? reinterpret_cast<pthread_mutex_t*>(m.p + 8) : nullptr;
}

void LockQueue()
{
    if (pthread_mutex_t* mu = QueueMutex(); mu && pthread_mutex_lock(mu) == EOWNERDEAD) pthread_mutex_consistent(mu);
}
void UnlockQueue()
{
    if (pthread_mutex_t* mu = QueueMutex()) pthread_mutex_unlock(mu);
}

bool Post(uint32_t pid, uint32_t code)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* home = std::getenv("OXLEN_HOME");
    std::string path = std::string(runtime && *runtime ? runtime : (home ? home : ".")) + "/oxlen." + Scope() + "." + std::to_string(pid);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // Never waits: a full socket already holds a wake-up for the program.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    uint8_t d[12] = {};
    Put32(d, code);
    const bool ok = sendto(fd, d, 12, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a) == 12;
    close(fd);
    return ok;
}

// Appends one 325-byte record; false when the queue is full or missing.
// The program is woken after the queue's mutex is released.
bool Append(Map& q, const std::vector<uint8_t>& rec)
{
    if (!q.p || q.n < 16270) return false;
    LockQueue();
    const uint32_t n = Get32(q.p + 16);
    const bool ok = n < 50;
    uint32_t window = 0;
    if (ok) {
        std::memcpy(q.p + 20 + 325 * n, rec.data(), 325);
        Put32(q.p + 16, n + 1);
        window = Get32(q.p + 4);
    }
    UnlockQueue();
    if (window) Post(window, 1);
    return ok;
}

std::vector<uint8_t> Event(int kind, const std::string& fields)
{
    std::vector<uint8_t> r(325, 0);
    std::vector<std::string> f;
    std::stringstream ss(fields);
    for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
    while (f.size() < 7) f.push_back("");
    Put32(&r[0], static_cast<uint32_t>(kind));
    Put32(&r[4], static_cast<uint32_t>(std::atoi(f[0].c_str())));
    Put32(&r[8], static_cast<uint32_t>(std::atoi(f[1].c_str())));
    std::memcpy(&r[12], f[2].c_str(), std::min<size_t>(f[2].size(), 99));
    std::memcpy(&r[112], f[3].c_str(), std::min<size_t>(f[3].size(), 9));
    if (!f[4].empty()) {
        r[122] = 1;
        r[123] = static_cast<uint8_t>(std::atoi(f[4].c_str()));
    }
    if (!f[5].empty() && f[5][0] == '=') {
        // "=a,b,...": whole numbers at 212, 216, ... instead of a text.
        std::stringstream numbers(f[5].substr(1));
        size_t at = 212;
        for (std::string n; at + 4 <= 312 && std::getline(numbers, n, ','); at += 4)
            Put32(&r[at], static_cast<uint32_t>(std::atoi(n.c_str())));
    } else {
        std::memcpy(&r[212], f[5].c_str(), std::min<size_t>(f[5].size(), 99));
    }
    Put32(&r[312], 0xFFFFFFFFu);
    r[324] = static_cast<uint8_t>(std::atoi(f[6].c_str()));
    return r;
}

void DumpTexts(const char* title, const std::string& name)
{
    Map m = Open(name);
    if (!m.p || m.n < 8) {
        std::printf("%s missing\n", title);
        return;
    }
    std::printf("%s %u %u", title, Get32(m.p), Get32(m.p + 4));
    for (size_t i = 8; i < m.n;) {
        size_t len = strnlen(reinterpret_cast<const char*>(m.p + i), m.n - i);
        std::printf(" [%.*s]", static_cast<int>(len), reinterpret_cast<const char*>(m.p + i));
        i += len + 1;
    }
    std::printf("\n");
}

bool g_backupField = false;

void PrintInfo(uint32_t w)
{
    Map m = Open("OxlenInfo");
    if (!m.p || m.n < 132) {
        std::printf("info %u missing\n", w);
        return;
    }
    std::printf("info %u layout %u split %u state %u headersize %u magic %08x ip %.16s", w, Get32(m.p), Get32(m.p + 4),
                Get32(m.p + 8), Get32(m.p + 96), Get32(m.p + 108), reinterpret_cast<const char*>(m.p + 44));
    // The body after a 132-byte header: its size and the current split's state.
    const uint32_t split = Get32(m.p + 4);
    if (Get32(m.p + 108) == 0xBADCBADCu && Get32(m.p + 96) == 132 && m.n >= 132 + 2052 && split < 32)
        std::printf(" body %u bodystate %u", Get32(m.p + 132), Get32(m.p + 132 + 4 + 4 * split));
    if (g_backupField) std::printf(" backup %u", Get32(m.p + 88));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    int kind = 0, listen = 0;
    bool dump = false;
    std::vector<std::string> events;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--kind" && i + 1 < argc) kind = std::atoi(argv[++i]);
        else if (a == "--listen" && i + 1 < argc) listen = std::atoi(argv[++i]);
        else if (a == "--dump") dump = true;
        else if (a == "--backup") g_backupField = true;
        else if (a == "-") for (std::string line; std::getline(std::cin, line);) events.push_back(line);
        else events.push_back(a);
    }
    int sock = -1;
    std::string socketPath;
    if (listen > 0) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* home = std::getenv("OXLEN_HOME");
        std::string path = std::string(runtime && *runtime ? runtime : (home ? home : ".")) + "/oxlen." + Scope() + "." + std::to_string(getpid());
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        socketPath = path;
        sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("bind");
            return 1;
        }
    }
    Map q = Open("OxPG");
    if (kind == 1 || kind == 2) {
        if (!q.p) {
            std::printf("no queue\n");
            return 1;
        }
        LockQueue();
        Put32(q.p + (kind == 1 ? 12 : 8), static_cast<uint32_t>(getpid()));
        UnlockQueue();
        std::vector<uint8_t> attach(325, 0);
        Put32(&attach[0], static_cast<uint32_t>(kind));
        Put32(&attach[4], 6);
        Put32(&attach[312], 0xFFFFFFFFu);
        Append(q, attach);
    }
    for (const std::string& e : events) std::printf("append %s %s\n", e.c_str(), Append(q, Event(kind, e)) ? "ok" : "failed");
    if (dump) {
        PrintInfo(0);
        DumpTexts("recorders", "OxRL");
        DumpTexts("presets", "OxSHM_PRESETLIST_MAPOBJECT");
    }
    if (sock >= 0) {
        std::printf("ready %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        for (int got = 0; got < listen;) {
            pollfd p {sock, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                std::printf("timeout\n");
                break;
            }
            uint8_t d[16];
            if (recv(sock, d, sizeof d, 0) != 12 || Get32(d) != 2) continue;
            PrintInfo(Get32(d + 4));
            std::fflush(stdout);
            ++got;
        }
    }
    if (!socketPath.empty()) unlink(socketPath.c_str());
    std::fflush(stdout);
    return 0;
}
