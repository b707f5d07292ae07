// Fuzzes the disk-access service with made-up client requests: the input is
// everything a client sends, on a real socket, to one session. The service
// must answer or hang up, never crash; it may open only the listed image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/outside/diskaccess/DiskAccessService.h"

namespace {

// The listed drive is the running program itself: a file that always exists
// under a name that seed inputs can spell.
constexpr const char* kListedDrive = "/proc/self/exe";

const std::string& devicesFile()
{
    static std::string folder;
    static const std::string path = [] {
        char name[] = "/tmp/oxlen-fuzz-request-XXXXXX";
        if (!::mkdtemp(name))
            return std::string("/nonexistent/OxlenDevices.ini");
        folder = name;
        const std::string ini = folder + "/OxlenDevices.ini";
        if (FILE* f = std::fopen(ini.c_str(), "w")) {
            std::fprintf(f, "[Drives]\n0=%s\n", kListedDrive);
            std::fclose(f);
        }
        std::atexit([] {
            std::remove((folder + "/OxlenDevices.ini").c_str());
            ::rmdir(folder.c_str());
        });
        return ini;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string& ini = devicesFile();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    // The client side: sends the input, then reads every reply until the
    // service hangs up.
    std::thread client([&] {
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(sv[1], SHUT_WR);
        uint8_t sink[4096];
        while (::recv(sv[1], sink, sizeof sink, 0) > 0) {
        }
    });
    oxdisk::DiskAccessService::serveSession(sv[0], ini, 100, -1);
    ::shutdown(sv[0], SHUT_RDWR);
    client.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
