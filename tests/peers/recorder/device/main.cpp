// A recorder that logs clients in and describes itself, for trying the
// communicator by hand:
//
//   oxlen_recorder_device_peer [--port N] [--address A] [--version TEXT]
//       [--password P] [--password2 P] [--user U] [--user2 U] [--key KEY.pem]
//       [--compressed] [--quiet]
//
// Listens (default 127.0.0.1:30000), greets every connection with its device
// parameters (protocol version TEXT, default 3.7.11), checks the password
// and answers with a small recorder: three cameras, two relays, search
// items, a sequencer, stream settings, track sections, a sensor channel,
// device settings and quotas, a track list, and a device behind the
// recorder at every address whose 9216-byte memory image can be read and
// written. Ends on SIGINT or SIGTERM and prints the section writes received.
#include <iostream>

#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/session/SessionProgram.h"

int main(int argc, char** argv)
{
    // Before the peer starts its threads.
    oxpeer::StopSignals stopSignals;
    oxpeer::SessionProgramOptions options;
    if (!oxpeer::readSessionOptions(argc, argv, options))
        return 2;
    oxpeer::RecorderPeer peer;
    oxpeer::RecorderSession session(peer, options.config);
    oxpeer::RecorderDevice device(session);
    if (int code = oxpeer::serveUntilStopped(peer, options, stopSignals, "recorder device peer"))
        return code;
    for (const oxpeer::Bytes& write : device.writes())
        std::cout << "section write of " << write.size() << " bytes" << std::endl;
    return 0;
}
