// oxlen_zentrix_server: a Zentrix server to point the program at.
//   oxlen_zentrix_server --stream FILE.m4v [--port N] [--interval MS] [--once]
//                        [--no-pong] [--close-after N] [--stall-after N]
//                        [--control-port N] [--version N] [--login-reply TEXT]
// It streams FILE's pictures as DATA packets on the stream port (30002 by
// default), answers control lines on the control port (30001 by default) and
// prints every packet and line it receives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peers/PeerSignals.h"
#include "peers/zentrix-server/ZentrixControlPeer.h"
#include "peers/zentrix-server/ZentrixServerPeer.h"

int main(int argc, char** argv)
{
    oxpeer::StopSignals signals;
    oxpeer::ZentrixServerPeer::Options options;
    options.verbose = true;
    int port = 30002;
    int controlPort = 30001;
    oxpeer::ZentrixControlPeer::Options control;
    control.verbose = true;
    control.afterLogin = {"MPEG4 OK"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--stream")
            options.streamFile = value();
        else if (a == "--port")
            port = std::atoi(value());
        else if (a == "--interval")
            options.intervalMs = std::atoi(value());
        else if (a == "--once")
            options.loop = false;
        else if (a == "--no-pong")
            options.answerPing = false;
        else if (a == "--close-after")
            options.closeAfter = std::atoi(value());
        else if (a == "--stall-after")
            options.stallAfter = std::atoi(value());
        else if (a == "--control-port")
            controlPort = std::atoi(value());
        else if (a == "--version")
            control.version = std::atoi(value());
        else if (a == "--login-reply")
            control.loginReply = value();
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    oxpeer::ZentrixServerPeer peer;
    if (!peer.start(options, static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "cannot start: %s\n", peer.error().c_str());
        return 1;
    }
    oxpeer::ZentrixControlPeer controlPeer;
    if (!controlPeer.start(control, static_cast<uint16_t>(controlPort))) {
        std::fprintf(stderr, "cannot start the control side: %s\n", controlPeer.error().c_str());
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u, control on %u\n", peer.port(), controlPeer.port());
    std::fflush(stdout);
    signals.wait();
    controlPeer.stop();
    peer.stop();
    return 0;
}
