// Command line and serving of the recorder session peer programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/text/Cp850.h"
#include "peers/PeerSignals.h"
#include "peers/recorder/session/RecorderSession.h"

namespace oxpeer {

struct SessionProgramOptions {
    int port = 30000;
    std::string address = "127.0.0.1";
    SessionConfig config;
    bool quiet = false;
};

// Reads [--port N] [--address A] [--version TEXT] [--password P]
// [--password2 P] [--user U] [--user2 U] [--key KEY.pem] [--compressed]
// [--quiet]; texts are taken as UTF-8. Prints the usage or the fault and
// returns false on an unknown option or a port out of range.
inline bool readSessionOptions(int argc, char** argv, SessionProgramOptions& options)
{
    SessionConfig& config = options.config;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--port")
            options.port = std::atoi(next().c_str());
        else if (arg == "--address")
            options.address = next();
        else if (arg == "--version")
            config.versionText = next();
        else if (arg == "--password")
            config.password1 = ox::utf8ToCp850(next());
        else if (arg == "--password2")
            config.password2 = ox::utf8ToCp850(next());
        else if (arg == "--user")
            config.user1 = ox::utf8ToCp850(next());
        else if (arg == "--user2")
            config.user2 = ox::utf8ToCp850(next());
        else if (arg == "--key")
            config.privateKeyPath = next();
        else if (arg == "--compressed")
            config.compressed = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--active-cameras")
            config.activeCameras = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 0));
        else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--address A] [--version TEXT] [--password P] [--password2 P]"
                         " [--user U] [--user2 U] [--key KEY.pem] [--compressed] [--quiet] [--active-cameras MASK]\n",
                         argv[0]);
            return false;
        }
    }
    if (options.port < 0 || options.port > 65535) {
        std::fprintf(stderr, "port out of range: %d\n", options.port);
        return false;
    }
    return true;
}

// Starts the peer, says where `what` listens, and serves until SIGINT or
// SIGTERM. The exit code: 0, or 1 when the peer cannot start.
inline int serveUntilStopped(RecorderPeer& peer, const SessionProgramOptions& options, StopSignals& stopSignals,
                             const char* what)
{
    if (!options.quiet)
        peer.setLog(&std::cout);
    if (!peer.start(static_cast<uint16_t>(options.port), options.address)) {
        std::fprintf(stderr, "%s\n", peer.lastError().c_str());
        return 1;
    }
    std::cout << what << " listening on " << options.address << ":" << peer.port() << std::endl;
    stopSignals.wait();
    peer.stop();
    return 0;
}

}  // namespace oxpeer
