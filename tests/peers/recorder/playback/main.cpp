// A recorder that plays tracks, for trying the split's playback by hand:
//
//   oxlen_recorder_playback_peer [--port N] [--address A] [--version TEXT]
//       [--password P] [--password2 P] [--user U] [--user2 U] [--key KEY.pem]
//       [--compressed] [--quiet] [--stream-file FILE] [--stream-extension]
//       [--all-searches] [--cut-from-gop G] [--slow-gop G:MS[:K]]
//       [--active-cameras MASK] [--live-jpeg FILE]
//
// Listens (default 127.0.0.1:30000) as the recorder device peer does
// (protocol version TEXT, default 3.7.11) and plays three tracks: 1 "Alarm"
// (pictures 1-200000 with four events), 2 "Dauer" (1-5000) and 4 "Suche"
// (1-500). Prints every playback request.
//
// At protocol level 20 and above it streams a track as GOPs: those of FILE,
// an MPEG-2 elementary stream (an MPEG-4 one when the name ends in ".m4v"),
// else 40 GOPs of 12 stand-in pictures. With --stream-extension it also
// lists track 5 "Suche S", a search track, and answers its selection and
// the requests of the stream extension (levels 12 to 19) with GOP records;
// its event list holds two events, at its first picture and halfway.
// With --cut-from-gop G it refuses the stream requests for GOP G on as past
// the track's end, though the GOPs name the whole track (the first- and
// last-GOP requests are still answered).
// With --slow-gop G:MS[:K] the K-th answer (default the first) that carries
// GOP G is held until SIGUSR1 comes, MS milliseconds at the most (it says
// "slow answer for GOP G" when it holds it back).
// With --live-jpeg FILE (below level 20) every live picture carries the
// JPEG picture FILE behind an old picture header, stamped with the time of
// the answer: pictures the program shows and records on its own. A FILE
// with a number field ("pictures/%05d.jpg") names numbered pictures from 1
// on, sent one after the other.
// Ends on SIGINT or SIGTERM.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "peers/recorder/session/SessionProgram.h"

namespace {
constexpr int kStandInGops = 40;
constexpr int kStandInPictures = 12;
constexpr size_t kStandInBytes = 1000;

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

int main(int argc, char** argv)
{
    // Before the peer starts its threads.
    oxpeer::StopSignals stopSignals;
    // SIGUSR1 releases a held slow answer (--slow-gop): blocked here, taken
    // by the answering thread.
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &release, nullptr);
    // The stream options first; the rest are the session's.
    oxpeer::StreamTrack track;
    std::string streamFile, liveJpeg;
    bool allSearches = false;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stream-file" && i + 1 < argc)
            streamFile = argv[++i];
        else if (arg == "--live-jpeg" && i + 1 < argc)
            liveJpeg = argv[++i];
        else if (arg == "--stream-extension")
            track.extension = true;
        else if (arg == "--all-searches")
            allSearches = true;
        else if (arg == "--cut-from-gop" && i + 1 < argc)
            track.cutFrom = static_cast<size_t>(std::max(std::atoi(argv[++i]), 0));
        else if (arg == "--slow-gop" && i + 1 < argc &&
                 std::sscanf(argv[i + 1], "%d:%d:%d", &track.slowGop, &track.slowMs, &track.slowAnswer) >= 2 &&
                 track.slowMs >= 0)
            ++i;
        else
            rest.push_back(argv[i]);
    }
    oxpeer::SessionProgramOptions options;
    if (!oxpeer::readSessionOptions(static_cast<int>(rest.size()), rest.data(), options)) {
        std::cerr << "  and [--stream-file FILE] [--stream-extension] [--all-searches] [--cut-from-gop G]"
                     " [--slow-gop G:MS[:K]] [--live-jpeg FILE]"
                  << std::endl;
        return 2;
    }
    if (streamFile.empty()) {
        track.gops = oxpeer::plainGops(kStandInGops, kStandInPictures, kStandInBytes);
    } else {
        std::ifstream in(streamFile, std::ios::binary);
        const oxpeer::Bytes es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool mpeg4 = endsWith(streamFile, ".m4v");
        track.type = mpeg4 ? "MPG4" : "MPG2";
        track.gops = mpeg4 ? oxpeer::cutMpeg4(es) : oxpeer::cutMpeg2(es);
        if (track.gops.empty()) {
            std::cerr << "no GOPs in " << streamFile << std::endl;
            return 2;
        }
    }
    oxpeer::RecorderPeer peer;
    oxpeer::RecorderSession session(peer, options.config);
    oxpeer::DeviceDescription description = oxpeer::RecorderDevice::defaultDescription();
    if (track.extension)
        description = oxpeer::withSearchTrack(description, track.number);
    if (allSearches) {
        using oxpeer::listItem;
        using oxpeer::u16Item;
        std::vector<oxpeer::Item> quota{u16Item(2042, 8)};
        for (uint16_t item : {701, 702, 703, 1001, 1002, 1003, 1004, 1005})
            quota.push_back(u16Item(2082, static_cast<uint16_t>(0x8000 | item)));
        description.quota = {listItem(2020, {u16Item(2042, 1), listItem(2020, quota)})};
        description.sections["TrackA"].clear();
        for (uint8_t camera = 0; camera < 4; ++camera)
            description.sections["TrackA"].push_back(
                listItem(2100, {oxpeer::u8Item(2042, camera), oxpeer::u32Item(2054, 0x91)}));
    }
    oxpeer::RecorderDevice device(session, description);
    std::vector<oxpeer::PlaybackTrack> tracks = oxpeer::PlaybackRecorder::defaultTracks();
    if (track.extension) {
        // The search track's events, by picture (0 ..) and time of its GOP records.
        const oxpeer::GopRecordSpec shape;
        tracks.push_back(oxpeer::PlaybackRecorder::streamedTrack(
            track.number, 0, static_cast<uint32_t>(track.pictureCount() - 1), shape.startMs1970, track.intervalMs));
    }
    oxpeer::PlaybackRecorder playback(session, tracks);
    if (!liveJpeg.empty()) {
        // A name with a number field ("%05d") names numbered pictures from 1 on.
        std::vector<std::string> names;
        if (liveJpeg.find('%') == std::string::npos) {
            names.push_back(liveJpeg);
        } else {
            for (int n = 1; n < 100000; ++n) {
                char name[4096];
                std::snprintf(name, sizeof name, liveJpeg.c_str(), n);
                if (!std::ifstream(name).good())
                    break;
                names.push_back(name);
            }
        }
        std::vector<oxpeer::Bytes> jpegs;
        for (const std::string& name : names) {
            std::ifstream in(name, std::ios::binary);
            oxpeer::Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
                std::cerr << "no JPEG picture in " << name << std::endl;
                return 2;
            }
            jpegs.push_back(std::move(jpeg));
        }
        if (jpegs.empty()) {
            std::cerr << "no JPEG picture in " << liveJpeg << std::endl;
            return 2;
        }
        playback.setLiveJpeg(std::move(jpegs));
    }
    oxpeer::StreamRecorder stream(peer, session, track);
    if (int code = oxpeer::serveUntilStopped(peer, options, stopSignals, "recorder playback peer"))
        return code;
    for (const oxpeer::PlaybackLogEntry& entry : playback.log())
        std::cout << entry.text() << std::endl;
    for (const oxpeer::StreamLogEntry& entry : stream.log())
        std::cout << entry.text() << std::endl;
    return 0;
}
