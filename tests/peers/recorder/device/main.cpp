// A recorder that logs clients in and describes itself, for trying the
// communicator by hand:
//
//   oxlen_recorder_device_peer [--port N] [--address A] [--version TEXT]
//       [--password P] [--compressed] [--quiet]
//
// Listens (default 127.0.0.1:30000), greets every connection with its device
// parameters (protocol version TEXT, default 3.7.11), checks the password
// and answers with a small recorder: three cameras, two relays, search
// items, a sequencer, stream settings, track sections, a sensor channel,
// device settings and quotas, a track list, and a device behind the
// recorder at every address whose 9216-byte memory image can be read and
// written. Ends on SIGINT or SIGTERM and prints the section writes received.
#include "peers/PeerSignals.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/Cp850.h"
#include "peers/recorder/device/RecorderDevice.h"

int main(int argc, char** argv)
{
    int port = 30000;
    std::string address = "127.0.0.1";
    oxpeer::SessionConfig config;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--port")
            port = std::atoi(next().c_str());
        else if (arg == "--address")
            address = next();
        else if (arg == "--version")
            config.versionText = next();
        else if (arg == "--password")
            config.password1 = ox::utf8ToCp850(next());
        else if (arg == "--compressed")
            config.compressed = true;
        else if (arg == "--quiet")
            quiet = true;
        else {
            std::fprintf(stderr, "usage: %s [--port N] [--address A] [--version TEXT] [--password P] [--compressed]"
                                 " [--quiet]\n",
                         argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "port out of range: %d\n", port);
        return 2;
    }

    oxpeer::StopSignals stopSignals;

    oxpeer::RecorderPeer peer;
    oxpeer::RecorderSession session(peer, config);
    oxpeer::RecorderDevice device(session);
    if (!quiet)
        peer.setLog(&std::cout);
    if (!peer.start(static_cast<uint16_t>(port), address)) {
        std::fprintf(stderr, "%s\n", peer.lastError().c_str());
        return 1;
    }
    std::cout << "recorder device peer listening on " << address << ":" << peer.port() << std::endl;
    stopSignals.wait();
    peer.stop();
    for (const oxpeer::Bytes& write : device.writes())
        std::cout << "section write of " << write.size() << " bytes" << std::endl;
    return 0;
}
