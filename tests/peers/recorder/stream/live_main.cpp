// A recorder that streams a live camera as GOPs, for trying the client's
// live stream by hand:
//
//   oxlen_recorder_live_peer --live-file FILE [--interval MS] [--relay-kind K]
//       [--refresh-tracks NAME,NAME...] [--port N] [--address A]
//       [--version TEXT] [--password P] ... (the session's options)
//
// Listens (default 127.0.0.1:30000) as the recorder device peer does. From
// protocol level 20 (the default, MPG1.0.20) a live start is answered with
// the GOPs of FILE, an MPEG-2 elementary stream (an MPEG-4 one when the name
// ends in ".m4v"), in a loop, one GOP per GOP duration (pictures x MS,
// default 40), until the live stop; a connection's second GOP is told on
// the output. --relay-kind reports both relays with
// kind K (12: switched by hand) instead of 2 and 3. --refresh-tracks
// answers the client's track-list refresh with tracks of these names
// (numbers 11, 12, ... in order, constant, all cameras) instead of leaving it
// unanswered. Ends on SIGINT or SIGTERM.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/session/SessionProgram.h"
#include "peers/recorder/stream/LiveGops.h"

namespace {

constexpr const char* kDefaultVersion = "MPG1.0.20";

} // namespace

int main(int argc, char** argv)
{
    // Before the peer starts its threads.
    oxpeer::StopSignals stopSignals;
    std::string file;
    int interval = oxpeer::LiveGops::kDefaultIntervalMs;
    int relayKind = 0;
    std::vector<oxpeer::TrackRecord> refreshTracks;
    std::vector<char*> rest{argv[0]};
    bool versionGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        versionGiven = versionGiven || arg == "--version";
        if (arg == "--live-file" && i + 1 < argc)
            file = argv[++i];
        else if (arg == "--interval" && i + 1 < argc)
            interval = std::atoi(argv[++i]);
        else if (arg == "--relay-kind" && i + 1 < argc)
            relayKind = std::atoi(argv[++i]);
        else if (arg == "--refresh-tracks" && i + 1 < argc) {
            std::istringstream names(argv[++i]);
            std::string name;
            while (std::getline(names, name, ','))
                if (!name.empty())
                    refreshTracks.push_back(
                        {static_cast<uint32_t>(refreshTracks.size() + 11), 2, 7, name, false, {}});
        } else
            rest.push_back(argv[i]);
    }
    oxpeer::SessionProgramOptions options;
    // Live GOPs need protocol level 20: that is the default here.
    if (!versionGiven)
        options.config.versionText = kDefaultVersion;
    if (!oxpeer::readSessionOptions(static_cast<int>(rest.size()), rest.data(), options) || file.empty() ||
        interval <= 0 || relayKind < 0 || relayKind > 255) {
        std::cerr << "  and --live-file FILE [--interval MS] [--relay-kind K] [--refresh-tracks NAME,NAME...]"
                  << std::endl;
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    const oxpeer::Bytes es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool mpeg4 = file.size() >= 4 && file.compare(file.size() - 4, 4, ".m4v") == 0;
    std::vector<oxpeer::CutGop> gops = mpeg4 ? oxpeer::cutMpeg4(es) : oxpeer::cutMpeg2(es);
    if (gops.empty()) {
        std::cerr << "no GOPs in " << file << std::endl;
        return 2;
    }
    oxpeer::RecorderPeer peer;
    oxpeer::RecorderSession session(peer, options.config);
    oxpeer::DeviceDescription description = oxpeer::RecorderDevice::defaultDescription();
    if (relayKind != 0)
        description.sections["Relais"] =
            oxpeer::RecorderDevice::relaySection(static_cast<uint8_t>(relayKind), static_cast<uint8_t>(relayKind));
    if (!refreshTracks.empty())
        description.refreshTrackList = oxpeer::RecorderDevice::trackRecords(refreshTracks);
    oxpeer::RecorderDevice device(session, description);
    oxpeer::LiveGops live(peer, session, std::move(gops), mpeg4 ? "MPG4" : "MPG2", interval);
    live.setProgressLog(&std::cout);
    const int code = oxpeer::serveUntilStopped(peer, options, stopSignals, "recorder live peer");
    std::cout << "live GOPs sent: " << live.gopsSent() << std::endl;
    return code;
}
