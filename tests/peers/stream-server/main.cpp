// oxlen_stream_server: a stream server on loopback that streams a Morvik
// stream file to Talnor clients.
// Usage: oxlen_stream_server --file <stream> [--port N] [--address A] [--block BYTES]
//          [--kind K] [--result R] [--split] [--with-reply] [--close]
//          [--relay] [--garbage BYTES] [--audio <file>] [--client-base N]
//          [--repeat] [--no-heartbeat-answers]
// The file's first 40 bytes are the stream header of the reply; the rest is
// streamed (kind 4: as RTP to the client's port --client-base + 2 x index,
// default 5060; kind 1: to the multicast group). It listens on 127.0.0.1, or
// on another loopback address A (a recorder's address, where the client
// looks for its stream server). Every request and answer is logged to
// standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "peers/PeerSignals.h"
#include "peers/stream-server/StreamServerPeer.h"

namespace {

constexpr size_t kStreamHeaderBytes = 40;

bool readAll(const char* path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s --file <stream> [--port N] [--address A] [--block BYTES] [--kind K] [--result R]\n"
                 "          [--split]"
                 " [--with-reply] [--close] [--relay] [--garbage BYTES] [--audio <file>]\n"
                 "          [--client-base N] [--repeat] [--no-heartbeat-answers]\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    oxpeer::StopSignals signals;
    oxpeer::StreamServerScript script;
    uint16_t port = 0;
    std::string address = "127.0.0.1";
    bool answerHeartbeats = true;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--file" && hasValue) {
            file = argv[++i];
        } else if (a == "--port" && hasValue) {
            port = uint16_t(std::atoi(argv[++i]));
        } else if (a == "--address" && hasValue) {
            address = argv[++i];
        } else if (a == "--block" && hasValue) {
            script.blockBytes = size_t(std::max(1, std::atoi(argv[++i])));
        } else if (a == "--kind" && hasValue) {
            script.kind = int8_t(std::atoi(argv[++i]));
        } else if (a == "--result" && hasValue) {
            script.result = int8_t(std::atoi(argv[++i]));
        } else if (a == "--split") {
            script.splitReply = true;
        } else if (a == "--with-reply") {
            script.streamWithReply = true;
        } else if (a == "--close") {
            script.stallAfterStream = false;
        } else if (a == "--relay") {
            script.relay = true;
        } else if (a == "--garbage" && hasValue) {
            script.garbage.assign(size_t(std::max(1, std::atoi(argv[++i]))), 0xA5);
        } else if (a == "--client-base" && hasValue) {
            script.clientDatagramBase = uint16_t(std::atoi(argv[++i]));
        } else if (a == "--repeat") {
            script.repeatDatagrams = true;
        } else if (a == "--no-heartbeat-answers") {
            answerHeartbeats = false;
        } else if (a == "--audio" && hasValue) {
            if (!readAll(argv[++i], script.audio)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
        } else {
            return usage(argv[0]);
        }
    }
    if (!file)
        return usage(argv[0]);
    std::vector<uint8_t> bytes;
    if (!readAll(file, bytes) || bytes.size() < kStreamHeaderBytes) {
        std::fprintf(stderr, "cannot read a stream from %s\n", file);
        return 1;
    }
    script.header.assign(bytes.begin(), bytes.begin() + long(kStreamHeaderBytes));
    script.stream.assign(bytes.begin() + long(kStreamHeaderBytes), bytes.end());
    oxpeer::StreamServerPeer peer;
    peer.echoLog(true);
    peer.answerHeartbeats(answerHeartbeats);
    peer.setScript(script);
    if (!peer.start(port, address)) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", address.c_str(), unsigned(port));
        return 1;
    }
    std::printf("listening on %s:%u\n", address.c_str(), unsigned(peer.port()));
    std::fflush(stdout);
    signals.wait();
    peer.stop();
    return 0;
}
