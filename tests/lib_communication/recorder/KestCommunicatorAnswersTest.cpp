// Answers of Targets 1, 4 and 16 that a logged-in communicator reads item by
// item: the data of a device behind the recorder, the camera option answer
// and the camera mapping among the device parameters. Short and missing
// items give the refusal entries, never bytes from beyond an item.
#include <gtest/gtest.h>

#include "DeviceExchangeTestSupport.h"
#include "core/data/ByteStream.h"

namespace kest_communicator_answers_test {

namespace {
using namespace devicetest;
using namespace oxpeer;

Bytes u32Bytes(uint32_t value)
{
    Bytes out;
    ox::ByteWriter(out).u32(value);
    return out;
}

struct AnswerCase {
    const char* name;
    uint16_t target, com, ident, ack;
    Bytes payload;
    std::vector<Result> results;
    bool fails = false;
};

class KestAnswerTable : public DevicePeerTest, public testing::WithParamInterface<AnswerCase> {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        startReady(at("3.7.11"));
        results.removeAll();
        failedSteps = 0;
    }
};

TEST_P(KestAnswerTable, GivesItsEntries)
{
    const AnswerCase& c = GetParam();
    peer.push(RecorderPeer::frame(c.target, c.com, c.ident, c.ack, 0, c.payload));
    pollUntil([&] { return static_cast<size_t>(results.count()) >= c.results.size() && failedSteps >= (c.fails ? 1 : 0); },
              c.results.empty() && !c.fails ? 100 : 3000);
    pollUntil([] { return false; }, 30);  // nothing more follows
    std::vector<Result> got = taken();
    ASSERT_EQ(got.size(), c.results.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, c.results[i].type) << i;
        EXPECT_EQ(got[i].id, c.results[i].id) << i;
        EXPECT_EQ(got[i].data, c.results[i].data) << i;
    }
    EXPECT_EQ(failedSteps > 0, c.fails);
}

const Bytes kNoList = {0, 0, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, KestAnswerTable,
    testing::Values(
        // Target 16 Com 3: the last 2143 item answers when its key is 65001.
        AnswerCase{"OptionValue", 16, 3, 0, 17, buildList({keyU32(7, 9), keyU32(65001, 0x04030201)}),
                   {{0, 79, {0xE9, 0xFD, 1, 2, 3, 4}}}},
        AnswerCase{"OptionLastItemOtherKey", 16, 3, 0, 17, buildList({keyU32(65001, 5), keyU32(7, 9)}),
                   {{0, 79, u32Bytes(17)}}},
        AnswerCase{"OptionShortItem", 16, 3, 0, 17, buildList({bytesItem(2143, {0xE9, 0xFD, 1})}),
                   {{0, 79, u32Bytes(17)}}},
        AnswerCase{"OptionNoList", 16, 3, 0, 17, kNoList, {}, true},
        AnswerCase{"OptionRefused", 16, 3, 0, 20, {}, {{0, 79, u32Bytes(20)}}},
        AnswerCase{"OptionIdent22", 16, 3, 22, 1, {}, {{17, 22, {}}}},
        // Target 1 Com 7: the device behind the recorder (2031) and its data (2045).
        AnswerCase{"DeviceData", 1, 7, 0, 1026, buildList({bytesItem(2031, {9}), bytesItem(2045, {1, 2, 3})}),
                   {{9, 9, {1, 2, 3}}}},
        AnswerCase{"DeviceRefused", 1, 7, 0, 6, buildList({bytesItem(2031, {4})}), {{0, 50, u32Bytes(4)}}},
        AnswerCase{"DeviceEmptyAddress", 1, 7, 0, 6, buildList({bytesItem(2031, {})}), {{0, 50, u32Bytes(0)}}},
        AnswerCase{"DeviceNoList", 1, 7, 0, 1026, kNoList, {{9, 0, {}}}},
        AnswerCase{"DeviceDone", 1, 7, 0, 1, {}, {}},
        AnswerCase{"DeviceIdent22", 1, 7, 22, 1, {}, {{17, 22, {}}}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

class KestAnswersPeer : public DevicePeerTest {};

// Device parameter 12 maps known cameras to an index; other parameters,
// unknown cameras and short items change nothing.
TEST_F(KestAnswersPeer, DeviceParametersMapTheKnownCameras)
{
    startReady(at("3.7.11"));
    CRecorderDeviceInfo& info = *comm.stateRecord();
    ASSERT_NE(info.FindCamera(1), nullptr);
    ASSERT_NE(info.FindCamera(2), nullptr);
    const int32_t before1 = info.FindCamera(1)->GetMappedIndex();
    const int32_t before3 = info.FindCamera(3)->GetMappedIndex();
    Bytes parameters = buildList({textItem(1, "KX-4711"), u16Item(2, 0), textItem(3, "7.2.0"), textItem(4, "3.7.11"),
                                  listItem(2020, {u16Item(2042, 11), keyU32(1, 3)}),
                                  listItem(2020, {u16Item(2042, 12), keyU32(2, 7), keyU32(9, 5),
                                                  bytesItem(2143, {3, 0, 1})})});
    peer.push(RecorderPeer::frame(4, 2, 0, 1, 0, parameters));
    ASSERT_TRUE(pollUntil([&] { return info.FindCamera(2)->GetMappedIndex() == 7; }));
    EXPECT_EQ(info.FindCamera(1)->GetMappedIndex(), before1);
    EXPECT_EQ(info.FindCamera(3)->GetMappedIndex(), before3);
    EXPECT_EQ(comm.protocolLevel(), 15);
    EXPECT_FALSE(hasResult(0, 13));
    EXPECT_EQ(failedSteps, 0);
}

}  // namespace

}  // namespace kest_communicator_answers_test
