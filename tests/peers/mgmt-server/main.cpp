// The management-server test peer as a program: listens, answers the start of
// a client's conversation and prints every message until SIGINT or SIGTERM.
//
//   oxlen_mgmt_server [--port N] [--address A] [--instance ID] [--client-id N]
//                     [--class NAME] [--quiet-registration]
#include <csignal>

#include "peers/PeerSignals.h"
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>

#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"

namespace {

int usage(const char* program)
{
    std::cerr << "usage: " << program
              << " [--port N] [--address A] [--instance ID] [--client-id N] [--class NAME]"
                 " [--quiet-registration] [--rights-node ID]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    uint16_t port = 0;
    std::string address = "127.0.0.1";
    oxpeer::Behaviour behaviour;
    uint32_t rightsNode = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            const long value = std::strtol(argv[++i], nullptr, 10);
            if (value < 0 || value > 65535)
                return usage(argv[0]);
            port = static_cast<uint16_t>(value);
        } else if (arg == "--address" && hasValue) {
            address = argv[++i];
        } else if (arg == "--instance" && hasValue) {
            behaviour.instanceId = argv[++i];
        } else if (arg == "--client-id" && hasValue) {
            behaviour.clientId = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--class" && hasValue) {
            behaviour.serverClass = argv[++i];
        } else if (arg == "--rights-node" && hasValue) {
            rightsNode = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--quiet-registration") {
            behaviour.answerClient = false;
            behaviour.answerRegistration = false;
        } else {
            return usage(argv[0]);
        }
    }

    oxpeer::StopSignals stopSignals;

    oxpeer::MgmtServerPeer peer;
    peer.setBehaviour(behaviour);
    peer.setLog(&std::cout);
    std::unique_ptr<oxpeer::TreeMirror> mirror;
    if (rightsNode != 0) {
        mirror = std::make_unique<oxpeer::TreeMirror>(peer);
        mirror->setMirroredList(rightsNode, oxpeer::treemsg::allRights());
    }
    if (!peer.start(port, address)) {
        std::cerr << "cannot listen on " << address << ":" << port << ": " << peer.lastError() << "\n";
        return 1;
    }
    std::cout << "management server listening on " << address << ":" << peer.port() << std::endl;
    const int received = stopSignals.wait();
    std::cout << "stopping (" << strsignal(received) << ")" << std::endl;
    peer.stop();
    return 0;
}
