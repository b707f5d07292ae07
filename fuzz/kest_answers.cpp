// Fuzzes the recorder answer dispatch: the input arrives on the
// communicator's own connection (a socket pair) and every complete answer is
// resolved, as in a session. Nothing may read outside what arrived, and the
// results must be whole values.
// Input: byte 0 bit 0 selects compressed payloads, bits 1-2 the unit mode;
// the rest is the received stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/QuietLogs.h"

#include "lib_communication/recorder/KestCommunicator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLogs({"Quillo", "kestcommunicator", "basesocket"});
    if (size < 1 || size > 1 << 16)
        return 0;
    static const int32_t kModes[] = {0, 1, 3, 0};

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    int buffer = 1 << 18;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    CValueList results;
    {
        CKestCommunicator comm;
        comm.setProtocolVersion((data[0] & 1) ? CKestCommunicator::kCompressedVersion
                                              : CKestCommunicator::kPlainVersion);
        if (!comm.prepare("", "pw", "", "", &results, kModes[(data[0] >> 1) & 3]) ||
            !comm.mainSocket()->attach(fds[0])) {
            ::close(fds[1]);
            return 0;
        }
        size_t sent = 0;
        while (sent < size - 1) {
            ssize_t n = ::send(fds[1], data + 1 + sent, size - 1 - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        for (int pass = 0; pass < 3; ++pass) {
            comm.mainSocket()->onReceive(0);
            comm.sendReceive();
        }
        // The communicator closes its end.
    }
    ::close(fds[1]);

    for (int i = 0; i < results.count(); ++i) {
        const CValue* v = results.valueAt(i);
        const uint8_t* d = results.dataAt(i);
        if (!v || v->length < 0 || (v->length > 0 && !d))
            __builtin_trap();
        volatile uint8_t sum = 0;
        for (int32_t k = 0; k < v->length; ++k)
            sum = static_cast<uint8_t>(sum + d[k]);
    }
    return 0;
}
