// The streaming recorder peer program a person points the client at:
// started as a process of its own at protocol level 20, it answers GOP
// requests with GOP messages of the stream it was given (or of its stand-in
// GOPs), refuses a picture past the track's end, and prints every stream
// request when it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "DeviceExchangeTestSupport.h"
#include "protocol/DeviceInfoTables.h"
#include "protocol/MoxialCommand.h"
#include "peers/recorder/playback/StreamGops.h"
#include "support/TestSupport.h"

namespace stream_peer_program_test {

namespace {

using Bytes = std::vector<uint8_t>;

struct ProgramCase {
    const char* what;
    bool mpeg4File;     // an ffmpeg-made MPEG-4 stream, else the stand-in GOPs
    int64_t pastLast;   // a picture after the track's last one
};

// The fixture's communicator and polling; its in-process peer stays unused.
class StreamPeerProgram : public devicetest::DevicePeerTest, public testing::WithParamInterface<ProgramCase> {};
class StreamPeerProgramExtension : public devicetest::DevicePeerTest {};

TEST_P(StreamPeerProgram, AnswersGopRequestsAndRefusesPicturesPastTheEnd)
{
    const ProgramCase c = GetParam();
    std::vector<std::string> args{OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--version", "MPG1.0.20",
                                  "--password", "geheim"};
    Bytes firstGop;  // the data the first GOP message carries
    if (c.mpeg4File) {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string file = (home.path() / "track.m4v").string();
        ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 12, "-c:v mpeg4 -g 4 -bf 1", "m4v"));
        const auto gops = oxpeer::cutMpeg4(oxtest::readFile(file));
        ASSERT_FALSE(gops.empty());
        firstGop = gops.front().bytes;
        args.insert(args.end(), {"--stream-file", file});
    } else {
        firstGop = oxpeer::plainGops(1, 12, 1000).front().bytes;
    }
    oxtest::ChildProcess program(args, {}, (home.path() / "peer.txt").string());
    ASSERT_TRUE(program.started());
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(program.waitForOutput(listening, 5000)) << program.output();
    const std::string out = program.output();
    const int port = std::stoi(out.substr(out.find(listening) + listening.size()));

    comm.setPort(static_cast<uint16_t>(port));
    container.AddSocket(comm.mainSocket());
    ASSERT_TRUE(comm.connect("127.0.0.1", "", "geheim", "", "", &results, 0));
    ASSERT_TRUE(pollUntil([&] { return comm.isSessionReady(); })) << program.output();
    ASSERT_EQ(comm.protocolLevel(), 20);

    // The first GOP: a GOP message whose "DATA" chunk ends it.
    ASSERT_TRUE(comm.sendStreamRequest(2000, 0, 0, false, false, false, 0));
    auto streamValue = [&](int32_t type) -> const CValueItem* {
        for (const CValueItem* item = comm.streamList().first(); item; item = item->next())
            if (item->value().type == type)
                return item;
        return nullptr;
    };
    ASSERT_TRUE(pollUntil([&] { return streamValue(1) != nullptr; })) << program.output();
    const CValueItem* gop = streamValue(1);
    EXPECT_EQ(gop->value().id, 2000);
    const Bytes message(gop->data(), gop->data() + gop->value().length);
    ASSERT_GT(message.size(), firstGop.size() + 8);
    const Bytes tail(message.end() - static_cast<long>(firstGop.size()), message.end());
    EXPECT_EQ(tail, firstGop);
    Bytes dataHeader;
    oxpeer::putLe32(dataHeader, oxpeer::chunkTag("DATA"));
    oxpeer::putLe32(dataHeader, static_cast<uint32_t>(firstGop.size()));
    EXPECT_EQ(Bytes(message.end() - static_cast<long>(firstGop.size() + 8),
                    message.end() - static_cast<long>(firstGop.size())),
              dataHeader);
    comm.streamList().removeAll();

    // Past the last picture: the ending answer 2013.
    ASSERT_TRUE(comm.sendStreamRequest(2002, 0, 0, false, false, false, c.pastLast));
    ASSERT_TRUE(pollUntil([&] { return streamValue(0) != nullptr; })) << program.output();
    const CValueItem* ending = streamValue(0);
    ASSERT_EQ(ending->value().length, CMoxialCommand::kHeaderSize);
    CMoxialCommand header;
    ASSERT_TRUE(header.readHeader(ending->data(), false));
    EXPECT_EQ(header.getAck(), 2);
    EXPECT_EQ(header.getLParam(), 2013u);

    comm.disconnect();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(5000), std::optional<int>(0)) << program.output();
    const std::string log = program.output();
    EXPECT_NE(log.find("stream com 2000 ident 0 code 2000"), std::string::npos) << log;
    EXPECT_NE(log.find("stream com 2002 ident 0 code 2002"), std::string::npos) << log;
    EXPECT_NE(log.find("reason 2013"), std::string::npos) << log;
}

// With --stream-extension (here at level 15) the program lists a search
// track; selecting it as a search track selects it through the stream
// extension, and its first GOP record comes with the selection.
TEST_F(StreamPeerProgramExtension, ListsASearchTrackWhoseSelectionBringsItsFirstGop)
{
    oxtest::ChildProcess program({OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--version", "3.7.11",
                                  "--password", "geheim", "--stream-extension"},
                                 {}, (home.path() / "peer.txt").string());
    ASSERT_TRUE(program.started());
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(program.waitForOutput(listening, 5000)) << program.output();
    const std::string out = program.output();
    comm.setPort(static_cast<uint16_t>(std::stoi(out.substr(out.find(listening) + listening.size()))));
    container.AddSocket(comm.mainSocket());
    ASSERT_TRUE(comm.connect("127.0.0.1", "", "geheim", "", "", &results, 0));
    ASSERT_TRUE(pollUntil([&] { return comm.isSessionReady() && comm.stateRecord()->FindTrack(5); }))
        << program.output();
    ASSERT_TRUE(IsSTrackType(comm.stateRecord()->FindTrack(5)->GetEighthWord()));

    ASSERT_TRUE(comm.selectTrack(5, true, 1, 0));
    EXPECT_TRUE(comm.getStreamExtension());
    ASSERT_TRUE(pollUntil([&] {
        for (const CValueItem* item = comm.streamList().first(); item; item = item->next())
            if (item->value().type == 1 && item->value().id == 2000)
                return true;
        return false;
    })) << program.output();

    comm.disconnect();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(5000), std::optional<int>(0)) << program.output();
    EXPECT_NE(program.output().find("stream com 5 ident 5"), std::string::npos) << program.output();
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamPeerProgram,
                         testing::Values(ProgramCase{"StandIn", false, 1000 + 40 * 12},
                                         ProgramCase{"Mpeg4File", true, 1000 + 12}),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.what); });

}  // namespace

}  // namespace stream_peer_program_test
