// A streaming recorder for trying the client by hand:
//
//   oxlen_recorder_stream_peer [--port N] [--version TEXT]
//
// Listens (default 127.0.0.1:30001), announces the version text (default
// "3.17.0") on every connection and streams numbered frames after a stream
// request (see StreamPeer.h). Ends on SIGINT or SIGTERM.
#include "peers/PeerSignals.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "peers/recorder/stream/StreamPeer.h"

int main(int argc, char** argv)
{
    int port = 30001;
    std::string version = "3.17.0";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--version" && i + 1 < argc) {
            version = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--version TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "port out of range: %d\n", port);
        return 2;
    }
    oxpeer::StopSignals stopSignals;

    oxpeer::StreamPeer peer;
    peer.setVersionText(version);
    if (!peer.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "%s\n", peer.lastError().c_str());
        return 1;
    }
    std::cout << "stream peer listening on 127.0.0.1:" << peer.port() << std::endl;
    stopSignals.wait();
    std::cout << "stream peer stopped, " << peer.connectionCount() << " connections, " << peer.totalBytesSent()
              << " bytes sent" << std::endl;
    peer.stop();
    return 0;
}
