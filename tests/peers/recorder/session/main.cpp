// A recorder that logs clients in, for trying the communicator by hand:
//
//   oxlen_recorder_session_peer [--port N] [--address A] [--version TEXT]
//       [--password P] [--password2 P] [--user U] [--user2 U] [--key KEY.pem]
//       [--compressed] [--quiet]
//
// Listens (default 127.0.0.1:30000), greets every connection with its device
// parameters (protocol version TEXT, default 3.7.11), checks the log-in
// (sealed credentials are opened with the private key KEY.pem of the
// certificate the client has as cert.pem), and answers the start-up
// requests and the stream channel requests (Target 200). With --compressed
// every payload is raw-deflated both ways.
// Ends on SIGINT or SIGTERM.
#include "peers/PeerSignals.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/Cp850.h"
#include "peers/recorder/session/RecorderSession.h"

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
            quiet = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--address A] [--version TEXT] [--password P] [--password2 P]"
                         " [--user U] [--user2 U] [--key KEY.pem] [--compressed] [--quiet]\n",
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
    if (!quiet)
        peer.setLog(&std::cout);
    if (!peer.start(static_cast<uint16_t>(port), address)) {
        std::fprintf(stderr, "%s\n", peer.lastError().c_str());
        return 1;
    }
    std::cout << "recorder session peer listening on " << address << ":" << peer.port() << std::endl;
    stopSignals.wait();
    peer.stop();
    for (const oxpeer::LoginRecord& login : session.logins())
        std::cout << "log-in on connection " << login.connection << ": "
                  << (login.accepted ? "accepted" : "refused") << (login.error.empty() ? "" : " (" + login.error + ")")
                  << std::endl;
    return 0;
}
