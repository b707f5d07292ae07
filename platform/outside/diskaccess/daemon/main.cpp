// OxlenDiskAccess: the disk-access service program.
//
//   OxlenDiskAccess [--socket=PATH] [--devices=FILE] [--allow-uid=UID]
//
// Serves the drives named in [Drives] of the devices file (default:
// OxlenDevices.ini in the data folder) over a Unix-domain socket (default:
// DiskAccess.sock in the data folder) to the allowed user (default: the
// user it runs as). SIGINT and SIGTERM end it; SIGPIPE is ignored.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/DeviceConfig.h"
#include "platform/outside/diskaccess/DiskAccessService.h"

namespace {

std::atomic<oxdisk::DiskAccessService*> g_service{nullptr};

void onStopSignal(int)
{
    if (auto* s = g_service.load())
        s->stop();
}

bool takeValue(const char* arg, const char* key, std::string& out)
{
    size_t n = std::strlen(key);
    if (std::strncmp(arg, key, n) != 0 || arg[n] != '=')
        return false;
    out = arg + n + 1;
    return true;
}

void usage()
{
    std::fprintf(stderr, "usage: OxlenDiskAccess [--socket=PATH] [--devices=FILE] [--allow-uid=UID]\n");
}

} // namespace

int main(int argc, char** argv)
{
    oxdisk::ServiceConfig config;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (takeValue(argv[i], "--socket", value)) {
            config.socketPath = value;
        } else if (takeValue(argv[i], "--devices", value)) {
            config.devicesFile = value;
        } else if (takeValue(argv[i], "--allow-uid", value)) {
            int uid = -1;
            if (!oxp::parseDecimal(value, uid) || uid < 0) {
                usage();
                return 2;
            }
            config.allowedUid = static_cast<uid_t>(uid);
        } else {
            usage();
            return 2;
        }
    }

    std::signal(SIGPIPE, SIG_IGN);
    oxdisk::DiskAccessService service(config);
    std::string error;
    if (!service.listen(error)) {
        std::fprintf(stderr, "OxlenDiskAccess: %s\n", error.c_str());
        return 1;
    }
    g_service.store(&service);
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::printf("OxlenDiskAccess listening on %s\n", service.socketPath().c_str());
    std::fflush(stdout);
    int result = service.run();
    g_service.store(nullptr);
    return result;
}
