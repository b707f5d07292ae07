// Fuzzes the disk-access client with made-up service replies: the input is
// everything the service sends back, on a real socket, while a drive is
// opened and read and a raw file is opened, sized, moved in and read. No
// reply may make the client read past a buffer or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tracks/drives/DeviceFile.h"
#include "tracks/drives/PhysicalDrive.h"

namespace {

// A data folder that lists drive 0, and a service path that leads nowhere
// (so a dropped connection is never made again).
void setUpOnce()
{
    static const bool done = [] {
        char folder[] = "/tmp/oxlen-fuzz-reply-XXXXXX";
        if (!::mkdtemp(folder))
            return false;
        ::setenv("OXLEN_HOME", folder, 1);
        const std::string ini = std::string(folder) + "/OxlenDevices.ini";
        if (FILE* f = std::fopen(ini.c_str(), "w")) {
            std::fputs("[Drives]\n0=/dev/fuzz-drive\n", f);
            std::fclose(f);
        }
        CDeviceFile::setServicePath(std::string(folder) + "/none.sock");
        static std::string kept;
        kept = folder;
        std::atexit([] {
            std::remove((kept + "/OxlenDevices.ini").c_str());
            ::rmdir(kept.c_str());
        });
        return true;
    }();
    (void)done;
}

void readExact(CPhysicalDrive& drive, int64_t at, int64_t count)
{
    if (count <= 0 || count > (1 << 20))
        return;
    // Exactly the size asked for, so an overrun shows under ASan.
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(count));
    drive.setPosition(at, CPhysicalDrive::eFromStart);
    drive.read(buffer.get(), count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 32768)
        return 0;
    setUpOnce();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(sv[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(sv[1], SHUT_WR);
    CDeviceFile::resetService();
    CDeviceFile::adoptServiceConnection(sv[0]);
    {
        CPhysicalDrive drive;
        if (drive.open(0)) {
            readExact(drive, 0, 10);
            readExact(drive, 510, 1000);
            readExact(drive, drive.getSize() - 3, 3);
            readExact(drive, 4096, 40 * 512);
        }
        CDeviceFile file;
        uint32_t sectorBytes = 0;
        uint64_t sectors = 0;
        if (file.open("/dev/fuzz-drive", oxdisk::kAccessRead, 0, oxdisk::kOpenExisting, 0)) {
            file.getGeometry(sectorBytes, sectors);
            file.seek(12345);
            uint8_t small[7];
            file.read(small, sizeof small);
            file.close();
        }
    }
    ::close(sv[1]);
    CDeviceFile::resetService();
    return 0;
}
