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
#include <iostream>
#include <string>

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
    if (int code = oxpeer::serveUntilStopped(peer, options, stopSignals, "recorder session peer"))
        return code;
    for (const oxpeer::LoginRecord& login : session.logins())
        std::cout << "log-in on connection " << login.connection << ": "
                  << (login.accepted ? "accepted" : "refused") << (login.error.empty() ? "" : " (" + login.error + ")")
                  << std::endl;
    return 0;
}
