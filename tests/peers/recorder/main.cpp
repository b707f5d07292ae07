// A recorder for trying the client by hand:
//
//   oxlen_recorder_peer [--port N] [--address A] [--script FILE] [--quiet]
//       [--version TEXT] [--no-greeting] [--ack N]
//
// Listens (default 127.0.0.1:30000), greets every connection with its device
// parameters (protocol version TEXT, default 3.7.11), so a client logs in,
// prints every request, and answers each with an empty frame of the same
// Target, Com and Ident with Ack N (default 1, success) unless the script
// says otherwise. Script lines:
//
//   default answer|silent
//   on <target> <com> [match-ident=N] [times=N] <reply> [; <reply>]...
//
// A reply is made of words: a kind (answer, badsum, overlong, raw, close,
// drop; default answer), delay=MS (after the request, or after the reply
// before), target= com= ident= (default: those of the request), ack=,
// lparam=, len= (DataLen; overlong defaults to 64 MiB + 1), and a payload:
// payload=HEX, text=WORD (sent with its NUL) or zeros=N. Example:
//
//   on 1 6 answer ack=0 payload=01000000
//   on 1 7 times=1 answer ack=1026 ; delay=200 answer
//   on 3 1 badsum ; answer
//   on 3 2 overlong
//   on 9 9 delay=100 close
//
// Ends on SIGINT or SIGTERM.
#include "peers/PeerSignals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "peers/recorder/RecorderPeer.h"

int main(int argc, char** argv)
{
    int port = 30000;
    std::string address = "127.0.0.1";
    std::string script;
    bool quiet = false;
    std::string version = "3.7.11";
    bool greet = true;
    int ack = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (arg == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--version" && i + 1 < argc) {
            version = argv[++i];
        } else if (arg == "--no-greeting") {
            greet = false;
        } else if (arg == "--ack" && i + 1 < argc) {
            ack = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--address A] [--script FILE] [--quiet] [--version TEXT] "
                         "[--no-greeting] [--ack N]\n",
                         argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "port out of range: %d\n", port);
        return 2;
    }
    if (ack < 0 || ack > 65535) {
        std::fprintf(stderr, "ack out of range: %d\n", ack);
        return 2;
    }

    oxpeer::StopSignals stopSignals;

    oxpeer::RecorderPeer peer;
    peer.setDefaultAck(static_cast<uint16_t>(ack));
    if (greet)
        peer.setConnectHandler([version](int, std::vector<oxpeer::Reply>& replies) {
            replies.push_back(oxpeer::greeting(version));
        });
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", script.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        if (!peer.loadScript(text.str())) {
            std::fprintf(stderr, "%s: %s\n", script.c_str(), peer.lastError().c_str());
            return 1;
        }
    }
    if (!quiet)
        peer.setLog(&std::cout);
    if (!peer.start(static_cast<uint16_t>(port), address)) {
        std::fprintf(stderr, "%s\n", peer.lastError().c_str());
        return 1;
    }
    std::cout << "recorder peer listening on " << address << ":" << peer.port() << std::endl;
    stopSignals.wait();
    peer.stop();
    std::cout << "recorder peer stopped, " << peer.requestCount() << " requests" << std::endl;
    return 0;
}
