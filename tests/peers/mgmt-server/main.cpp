// The management-server test peer as a program: listens, answers the start of
// a client's conversation and prints every message until SIGINT or SIGTERM.
//
//   oxlen_mgmt_server [--port N] [--address A] [--instance ID] [--client-id N]
//                     [--class NAME] [--quiet-registration] [--rights-node ID]
//                     [--recorder-list-node ID --recorder NAME=IP[=PASSWORD]...]
//
// With --recorder-list-node the server mirrors one recorder entry per
// --recorder into the program's list folder of that node id
// (Programm/RecorderList), as a server that keeps the recorder list does.
#include <csignal>

#include "peers/PeerSignals.h"
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"

namespace {

// Returns 2 so that main() can pass it straight on, apart from the 1 that means the peer could not
// listen.
int usage(const char* program)
{
    std::cerr << "usage: " << program
              << " [--port N] [--address A] [--instance ID] [--client-id N] [--class NAME]"
                 " [--quiet-registration] [--rights-node ID]"
                 " [--recorder-list-node ID --recorder NAME=IP[=PASSWORD]...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Port 0 lets the system choose a free port; the real one is printed once the peer listens.
    uint16_t port = 0;
    std::string address = "127.0.0.1";
    oxpeer::Behaviour behaviour;
    uint32_t rightsNode = 0;
    uint32_t recorderListNode = 0;
    struct Recorder {
        std::string name, ip, password;
    };
    std::vector<Recorder> recorders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value matches no branch and ends in the usage message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            const long value = std::strtol(argv[++i], nullptr, 10);
            // Checked before the cast, because 65536 would wrap to 0 as a 16-bit port.
            if (value < 0 || value > 65535)
                return usage(argv[0]);
            port = static_cast<uint16_t>(value);
        } else if (arg == "--address" && hasValue) {
            address = argv[++i];
        } else if (arg == "--instance" && hasValue) {
            behaviour.instanceId = argv[++i];
        } else if (arg == "--client-id" && hasValue) {
            // Base 0 accepts decimal and 0x forms; a leading 0 means octal. The node id options
            // read their numbers the same way.
            behaviour.clientId = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--class" && hasValue) {
            behaviour.serverClass = argv[++i];
        } else if (arg == "--rights-node" && hasValue) {
            rightsNode = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--recorder-list-node" && hasValue) {
            recorderListNode = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--recorder" && hasValue) {
            const std::string value = argv[++i];
            const size_t first = value.find('=');
            // Refuses a missing '=', an empty name and an entry with nothing after the first '='.
            if (first == 0 || first == std::string::npos || first + 1 == value.size())
                return usage(argv[0]);
            const size_t second = value.find('=', first + 1);
            Recorder r;
            r.name = value.substr(0, first);
            // "Cam=host=a=b" has its separators at 3 and 8, so the address is the 8 - 3 - 1 = 4
            // characters "host". The password is all the rest, "a=b", and may itself contain '='.
            r.ip = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            if (second != std::string::npos)
                r.password = value.substr(second + 1);
            recorders.push_back(r);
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
    // Declared after the peer and so destroyed before it, because the mirror's destructor still
    // calls stop() on the peer.
    std::unique_ptr<oxpeer::TreeMirror> mirror;
    // The folder id and the recorders are only accepted together; either one alone is a usage
    // error.
    if ((recorderListNode == 0) != recorders.empty())
        return usage(argv[0]);
    // One mirror serves both options. Without either, the peer keeps its default answers.
    if (rightsNode != 0 || recorderListNode != 0)
        mirror = std::make_unique<oxpeer::TreeMirror>(peer);
    if (rightsNode != 0)
        mirror->setMirroredList(rightsNode, oxpeer::treemsg::allRights());
    // Any recorder here implies a folder id by the check above, so the mirror exists. All values
    // are in place before start(), ready for the first client. A recorder given without a password
    // gets an empty text, which is one zero byte.
    for (const Recorder& r : recorders) {
        using oxpeer::treemsg::textValue;
        mirror->addMirroredValue(recorderListNode, r.name + "/Name", textValue(r.name));
        mirror->addMirroredValue(recorderListNode, r.name + "/IP", textValue(r.ip));
        mirror->addMirroredValue(recorderListNode, r.name + "/Password", textValue(r.password));
    }
    if (!peer.start(port, address)) {
        std::cerr << "cannot listen on " << address << ":" << port << ": " << peer.lastError() << "\n";
        return 1;
    }
    // Printed only after start(), when the port is known. The flush matters when the output is a
    // pipe: the program test waits for this line and takes the port from behind its last colon.
    std::cout << "management server listening on " << address << ":" << peer.port() << std::endl;
    const int received = stopSignals.wait();
    std::cout << "stopping (" << strsignal(received) << ")" << std::endl;
    // With a mirror, its destructor calls stop() a second time on return, so stop() has to accept
    // repeated calls.
    peer.stop();
    return 0;
}
