// Playback, search, stream and event-list requests against the recorder
// session peer: exact bytes by protocol level and stream form, the filter's
// search block and list, and the answers to the event list and pictures.
#include <gtest/gtest.h>

#include "ControlRequestsTestSupport.h"
#include "DeviceExchangeTestSupport.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "protocol/SearchFilter.h"

namespace playback_requests_test {

namespace {
using namespace reqtest;

// A picture record with a version-1 header: picture numbers, a time and
// `values` per-camera values.
Bytes pictureRecord(uint32_t number, uint32_t first, uint32_t last, uint16_t values)
{
    // All bytes not set below stay zero. The multi-byte fields are written low byte first.
    Bytes r(512 + 4, 0);
    auto put8 = [&](size_t at, uint8_t v) { r[at] = v; };
    auto put16 = [&](size_t at, uint16_t v) { put8(at, static_cast<uint8_t>(v)); put8(at + 1, static_cast<uint8_t>(v >> 8)); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, static_cast<uint16_t>(v)); put16(at + 2, static_cast<uint16_t>(v >> 16)); };
    put8(1, 14);   // hour
    put8(2, 7);    // minute
    put8(3, 5);    // day
    put8(4, 3);    // month
    put8(5, 109);  // year - 1900
    put8(6, 9);    // second
    put32(10, number);
    put16(38, 119);
    // Has to follow the 16-bit write at 38, which puts a zero into byte 39. In the other order the
    // 1 would be lost.
    put8(39, 1);
    put32(40, first);
    put32(44, last);
    put16(368, values);
    // The count field keeps `values` as given, but at most 32 numbers are written. The last one
    // ends at byte 497, so it cannot run into the fields at 500 and 502.
    for (uint16_t i = 0; i < values && i < 32; ++i)
        put32(370 + 4 * i, 1000u + i);
    put16(500, 1);
    // The checksum covers the 502 bytes before it, so it must be computed after every other field
    // is in place. Changing any of those bytes later makes the record invalid.
    put16(502, CCrc16().compute(r.data(), 502));
    return r;
}


// One request and its outcome: the recorder version that sets the protocol level, the call to
// make, its return value, and the messages expected at the peer. A message is written as target,
// com, ident, lParam and payload. An empty list means that nothing may be sent, which can go with
// either return value.
struct PlayCase {
    const char* name;
    const char* version;
    std::function<bool(CKestCommunicator&)> op;
    bool result;
    std::vector<Sent> expected;
};

// The suites below all run through this one test body; they differ just in their tables.
class PlaybackWire : public RequestSession, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlaybackWire, SendsExactBytes)
{
    const PlayCase& c = GetParam();
    startAt(c.version);
    // Starts as the opposite of the expected value, so a call that never delivers its result fails
    // the test.
    bool result = !c.result;
    auto sent = run(c.op, c.expected.size(), &result);
    EXPECT_EQ(result, c.result);
    expectSentAsExpected(sent, c.expected);
}

// A request with a kind and a value, the remaining fields left at their defaults.
CPlaybackRequest kind(int32_t k, uint32_t value = 0)
{
    CPlaybackRequest r;
    r.kind = k;
    r.setValue(value);
    return r;
}

// The low half goes first, so 0x100000009 would become 9 followed by 1.
Bytes u64(uint64_t v)
{
    return cat({u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32))});
}

// A local date and time, as the recorder gets it in seven u16 fields.
struct Moment {
    int day, month, year, hour, minute, second, millisecond;
    // The date check sits in an expectation, so a mistyped constant shows up as a test failure
    // instead of a silently wrong time.
    int64_t ms() const
    {
        CTimeStamp t;
        EXPECT_TRUE(t.setDate(day, month, year, hour, minute, second, millisecond, false));
        return t.toMs();
    }
    // Day, month and year come before the time of day, each as u16, 14 bytes in total. The order
    // counts because payloads are compared byte by byte.
    Bytes fields() const
    {
        return cat({u16(static_cast<uint16_t>(day)), u16(static_cast<uint16_t>(month)),
                    u16(static_cast<uint16_t>(year)), u16(static_cast<uint16_t>(hour)),
                    u16(static_cast<uint16_t>(minute)), u16(static_cast<uint16_t>(second)),
                    u16(static_cast<uint16_t>(millisecond))});
    }
};
// The times lie in the order kRecorderStart, kFrom, kTo, kRecorderEnd. The search cases rely on
// it: both window times fall inside the recorder's range, so neither is dropped as out of range.
constexpr Moment kFrom{5, 3, 2009, 14, 7, 9, 42};
constexpr Moment kTo{6, 3, 2009, 8, 0, 0, 0};
constexpr Moment kRecorderStart{1, 3, 2009, 0, 0, 0, 0};
constexpr Moment kRecorderEnd{31, 3, 2009, 23, 59, 59, 0};
constexpr Moment kEpoch1970{1, 1, 1970, 0, 0, 0, 0};

// The searchable fields of the filter tests: identifier, offset, width, kind.
const CSearchItem kItems[] = {{21, 12, 10, 1, "Kasse"}, {22, 30, 8, 2, "Tor"},  {23, 40, 6, 1, "Bon"},
                              {24, 50, 6, 3, "Karte"},  {25, 60, 4, 1, "Art"},  {26, 70, 4, 2, "Platz"},
                              {27, 80, 4, 1, "Zone"}};

// A filter over kItems, reset: all cameras, no times, no criteria.
void prepare(CSearchFilter& f)
{
    // The assertion leaves just this helper when it fails; the calling test case goes on with an
    // unbound filter. The fields must be bound before criteria are set, because a criterion is
    // addressed by its index in kItems.
    ASSERT_TRUE(f.bindFieldArray(static_cast<int>(std::size(kItems)), kItems));
    f.reset();
}

// Joins the items and closes them with the four end bytes. An empty vector still gives a valid
// list that consists of the end mark alone.
Bytes listOf(const std::vector<Bytes>& items)
{
    Bytes b;
    for (const Bytes& i : items)
        b.insert(b.end(), i.begin(), i.end());
    return cat({b, bytesOf({0, 0, 0xFF, 0xFF})});
}
// In the playback lists, key 1 carries the request code and key 2 the mode, which is the second
// argument of playbackCommand.
Bytes shortPair(uint16_t key, uint16_t value) { return item(2133, cat({u16(key), u16(value)})); }
// Same keys, different meaning: here key 1 carries the value of a jump, and key 2 the flags item
// that the Flags suite checks.
Bytes longPair(uint16_t key, uint32_t value) { return item(2143, cat({u16(key), u32(value)})); }
// Key 1 is the lower limit and key 2 the upper one. A limit that is not set has no item at all,
// unlike in the binary block, where its bytes are zeroed.
Bytes dateItem(uint16_t key, const Moment& m) { return item(2153, cat({u16(key), m.fields()})); }
// Shares identifier 2153 with the dates and is told apart by key 3. The mask is three bytes,
// lowest cameras first, so 0x3 is sent as 3, 0, 0.
Bytes maskItem(std::initializer_list<int> mask) { return item(2153, cat({u16(3), bytesOf(mask)})); }

// The filter list: the time enable, then the criteria list's items after its index.
Bytes filterList(uint16_t timeEnable, const std::vector<Bytes>& criteria)
{
    // The nested list opens with its index item, and the criteria follow in the caller's order.
    // The caller therefore has to list dates, mask and text criteria in the order in which they
    // are sent.
    std::vector<Bytes> inner = {item(2042, u16(1))};
    inner.insert(inner.end(), criteria.begin(), criteria.end());
    return listOf({shortPair(1, 1106), shortPair(2, timeEnable), longPair(1, 0), item(2020, listOf(inner))});
}

// One limit of the binary search block: its enable and date fields.
Bytes limit(const Moment* m)
{
    // A missing limit takes the same 16 bytes as a set one, 2 for the enable and 14 for the date,
    // so the fields behind it keep their offsets.
    return m ? cat({u16(1), m->fields()}) : Bytes(16, 0);
}
// The cameras and options of the binary search block.
Bytes blockTail(std::initializer_list<int> mask, uint16_t flagA, uint32_t valueA, uint16_t flagB, uint32_t valueB)
{
    // With a three-byte mask the tail is 23 bytes long. searchBlock adds this length when it works
    // out where the criteria begin.
    return cat({u16(1), bytesOf(mask), u16(flagA), u32(valueA), u16(flagB), u32(valueB), u32(0), u16(0)});
}
// One criterion of the binary search block; `cp850` without its NUL.
Bytes blockCriterion(uint8_t identifier, uint16_t offset, uint8_t kindValue, const Bytes& cp850)
{
    // The length field counts the text without its NUL, though the NUL is sent. A criterion is
    // thus 7 bytes longer than its text: "b" takes 8 bytes.
    return cat({bytesOf({identifier}), u16(offset), u16(static_cast<uint16_t>(cp850.size())), bytesOf({kindValue}),
                cp850, bytesOf({0})});
}
// Code 1106 with its search block; the four slots hold the criteria's
// offsets from the start of the payload.
Bytes searchBlock(uint32_t exact, const Moment* lower, const Moment* upper, const Bytes& tail,
                  const std::vector<Bytes>& criteria = {})
{
    // The head has 42 bytes: 4 for the code, 2, 4 for the exact flag, and twice 16 for the limits.
    Bytes head = cat({u32(1106), u16(0), u32(exact), limit(lower), limit(upper)});
    // Criteria start behind head, slots and tail, at 42 + 16 + 23 = 81. If the first has a
    // three-character text, it takes 10 bytes and the second starts at 91.
    size_t at = head.size() + 16 + tail.size();
    Bytes slots, body;
    // The block has exactly four slots. Unused ones are zero, and criteria beyond the fourth would
    // be left out of both the slots and the body.
    for (size_t i = 0; i < 4; ++i) {
        if (i < criteria.size()) {
            slots = cat({slots, u32(static_cast<uint32_t>(at))});
            at += criteria[i].size();
            body = cat({body, criteria[i]});
        } else {
            slots = cat({slots, u32(0)});
        }
    }
    return cat({head, slots, tail, body});
}
// Raw filter data as the tests feed it in: 32-bit values, low byte first.
Bytes i32s(std::initializer_list<int32_t> values)
{
    Bytes b;
    for (int32_t v : values)
        b = cat({b, u32(static_cast<uint32_t>(v))});
    return b;
}
// The region list of a raw block: area a, b, the regions, and the mode byte.
Bytes regionList(const std::vector<std::vector<uint16_t>>& regions, uint16_t a, uint16_t b, uint8_t modeByte)
{
    // The sub-list opens with its own index 10020. Key 1 holds the pair a and b, key 2 is repeated
    // for each region, and key 100 closes with the mode byte.
    std::vector<Bytes> items = {item(2042, u16(10020)), item(2153, cat({u16(1), u16(a), u16(b)}))};
    for (const auto& region : regions) {
        Bytes r = u16(2);
        for (uint16_t v : region)
            r = cat({r, u16(v)});
        items.push_back(item(2153, r));
    }
    items.push_back(item(2153, cat({u16(100), bytesOf({modeByte})})));
    return item(2020, listOf(items));
}
// Uses the same conversion class as the code under test, so the expected value holds in whatever
// time zone the tests run.
int64_t localOf(int64_t ms)
{
    CTimeStamp t(ms);
    t.toLocal();
    return t.toMs();
}
// What a filter sends when it selects all cameras and sets no option. A request without a filter
// differs in the last option value, which is 0xFFFFFFFF there, so the two cases cannot share this
// constant.
const Bytes kAllCamerasNoOptions = blockTail({0xFF, 0xFF, 0xFF}, 0, 0, 0, 0);

// With speedMode 1 the speed counts, with 0 the number of steps. The direction comes from the
// kind: 4 goes back and 5 goes forward.
CPlaybackRequest stepRequest(int32_t k, uint8_t speedMode, uint16_t speed, uint16_t count, uint8_t confirm = 0)
{
    CPlaybackRequest r;
    r.kind = k;
    r.confirm = confirm;
    r.setStep(speedMode, speed, count, 0);
    return r;
}

// A search request: direction in the send tag, time in the value area.
CPlaybackRequest searchRequest(int32_t direction, int64_t t)
{
    // Direction 8 searches forward from the time and 9 searches back from it. Any other value,
    // such as 0, sets just the lower limit.
    CPlaybackRequest r;
    r.sendTag = direction;
    r.setSecondTime(t);
    return r;
}

// Sets the per-camera picture numbers 1000, 1001, 1002 and the first picture 100.
void loadPicture(CKestCommunicator& c)
{
    // The current picture becomes 150 and the last one 400. Filter options are sent relative to
    // picture 100, and kinds 17 and 18 step from the per-camera numbers, so cases that check these
    // must call this first.
    Bytes record = pictureRecord(150, 100, 400, 3);
    EXPECT_TRUE(c.parsePictureAnswer(record.data(), record.size()));
}

// The same command takes three forms. At level 2 all commands here go out as com 1 with the code
// in a binary payload. At level 5 the code is also the com. At levels 12 and 15 the payload is a
// parameter list. The stream requests stay binary even at level 15: code 2006 sends just the low
// 32 bits of its value, so 0x100000009 arrives as 9, and 2007 is refused.
INSTANTIATE_TEST_SUITE_P(
    Levels, PlaybackWire,
    testing::Values(
        PlayCase{"PlayBinaryAtLevel2", "2.0.30", [](CKestCommunicator& c) { return c.playbackCommand(kind(1), 3, nullptr, 0); },
                 true, {{2, 1, 0, 0, cat({u32(1100), u16(3), u32(0)})}}},
        PlayCase{"PlayListAtLevel12", "3.4.0", [](CKestCommunicator& c) { return c.playbackCommand(kind(1), 3, nullptr, 0); },
                 true, {{2, 1100, 0, 0, list({item(2133, cat({u16(1), u16(1100)})), item(2133, cat({u16(2), u16(3)}))})}}},
        PlayCase{"JumpListAtLevel15", "3.7.11",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(13, 4711), 0, nullptr, 0); }, true,
                 {{2, 1108, 0, 0,
                   list({item(2133, cat({u16(1), u16(1108)})), item(2133, cat({u16(2), u16(0)})),
                         item(2143, cat({u16(1), u32(4711)}))})}}},
        PlayCase{"JumpBinaryAtLevel5", "2.0.70",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(13, 4711), 0, nullptr, 0); }, true,
                 {{2, 1108, 0, 0, cat({u32(1108), u16(0), u32(4711)})}}},
        PlayCase{"Ident21IsSentAsZero", "3.7.11", [](CKestCommunicator& c) { return c.playbackCommand(kind(8), 0, nullptr, 21); },
                 true, {{2, 1101, 0, 0, list({item(2133, cat({u16(1), u16(1101)})), item(2133, cat({u16(2), u16(0)}))})}}},
        PlayCase{"UnknownKindSendsNothing", "3.7.11", [](CKestCommunicator& c) { return c.playbackCommand(kind(7), 0, nullptr, 0); },
                 false, {}},
        PlayCase{"StopWithoutLiveSendsNothing", "2.1.0",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(0), 0, nullptr, 0); }, true, {}},
        PlayCase{"StreamRequestGop", "3.7.11",
                 [](CKestCommunicator& c) { return c.sendStreamRequest(2002, 0, 3, true, false, true, 5000); }, true,
                 {{2, 2002, 3, 1, cat({u32(2002), u16(5), u32(5000), u64(5000)})}}},
        PlayCase{"StreamRequestValue", "3.7.11",
                 [](CKestCommunicator& c) { return c.sendStreamRequest(2006, 0, 0, false, true, false, 0x100000009); },
                 true, {{2, 2006, 0, 0, cat({u32(2006), u16(2), u32(9)})}}},
        PlayCase{"StreamRequestOutOfRange", "3.7.11",
                 [](CKestCommunicator& c) { return c.sendStreamRequest(2007, 0, 0, false, false, false, 0); }, false, {}},
        PlayCase{"LiveSwitchPlain", "3.7.11", [](CKestCommunicator& c) { return c.switchLiveStream(4, 1, 1, 0); }, true,
                 {{2, 19, 4, 1, {}}}},
        PlayCase{"EventList", "3.7.11",
                 [](CKestCommunicator& c) {
                     // The camera has to be set before the request, because its number is the
                     // first item of the list sent.
                     c.setLiveCameraNumber(3);
                     return c.requestEventList(0x24);
                 },
                 true,
                 {{2, 1119, 0, 0,
                   list({item(2000, list({item(2034, u32(3)),
                                          item(2140, list({item(2011, bytesOf({2})), item(2133, cat({u16(1), u16(10)})),
                                                           item(2133, cat({u16(2), u16(10)}))}))}))})}}},
        PlayCase{"Request1051", "3.7.11", [](CKestCommunicator& c) { return c.sendRequest1051(7); }, true,
                 {{2, 1051, 0, 0,
                   list({item(2133, cat({u16(1), u16(1051)})),
                         item(2020, list({item(2042, u16(1)), item(2143, cat({u16(1), u32(7)}))}))})}}},
        PlayCase{"T2Com22", "3.7.11", [](CKestCommunicator& c) { return c.sendT2Com22(0x0102030405060708, 9); }, true,
                 {{2, 22, 0, 0, list({item(2045, u64(0x0102030405060708)), item(2074, u32(9))})}}}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// The binary search block, kinds 17 and 18, the filter list and the filtered
// search.
INSTANTIATE_TEST_SUITE_P(
    Filter, PlaybackWire,
    testing::Values(
        PlayCase{"SearchBlockWithoutFilter", "2.1.0",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(10), 0, nullptr, 0); }, true,
                 {{2, 1106, 0, 0, searchBlock(0, nullptr, nullptr, blockTail({0xFF, 0xFF, 0xFF}, 0, 0, 0, 0xFFFFFFFF))}}},
        PlayCase{"SearchBlockWithFilter", "2.1.0",
                 [](CKestCommunicator& c) {
                     // Options A and B are offsets from the first picture. With picture 100
                     // loaded, 10 and 20 are sent as 110 and 120.
                     loadPicture(c);
                     // Turns the third field of the block from 0 to 1.
                     c.setExactTimePosition(true);
                     CSearchFilter f;
                     prepare(f);
                     f.setCameraMask(0x5);
                     f.setFrom(true, kFrom.ms());
                     f.setTo(true, kTo.ms());
                     f.setOptionA(true, 10);
                     f.setOptionB(true, 20);
                     // Index 1 is the entry with identifier 22, offset 30 and kind 2. The text
                     // arrives as UTF-8 and is sent in code page 850, so the two bytes of the
                     // umlaut become the single byte 0x81 and the length is 3.
                     f.setCriterionText(1, "T\xC3\xBCr");
                     // Index 2 is left without text. The block closes the gap: this criterion
                     // takes the second slot, not the third.
                     f.setCriterionText(3, "ab");
                     return c.playbackCommand(kind(10), 0, &f, 0);
                 },
                 true,
                 {{2, 1106, 0, 0,
                   searchBlock(1, &kFrom, &kTo, blockTail({5, 0, 0}, 1, 110, 1, 120),
                               {blockCriterion(22, 30, 2, bytesOf({'T', 0x81, 'r'})),
                                blockCriterion(24, 50, 3, bytesOf({'a', 'b'}))})}}},
        PlayCase{"SearchBlockDropsALowerLimitBeforeTheRecorder", "2.1.0",
                 [](CKestCommunicator& c) {
                     c.setRecorderTimeRange(kRecorderStart.ms(), kRecorderEnd.ms());
                     CSearchFilter f;
                     prepare(f);
                     // One millisecond before the recorder's first time is enough to lose the
                     // limit. It is dropped, not moved to the recorder's start, so its 16 bytes
                     // are zero while the upper limit stays.
                     f.setFrom(true, kRecorderStart.ms() - 1);
                     f.setTo(true, kTo.ms());
                     // The search direction byte asks for Ident 17.
                     return c.playbackCommand(stepRequest(9, 0, 0, 0x100), 0, &f, 0);
                 },
                 true, {{2, 1106, 17, 0, searchBlock(0, nullptr, &kTo, kAllCamerasNoOptions)}}},
        PlayCase{"SearchBlockSendsFourOfSixCriteria", "2.1.0",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     // Entries 1 to 6 get the texts "b" to "g". The block has room for four, so
                     // "b" to "e" are sent and the last two are left out without an error.
                     for (int i = 1; i <= 6; ++i)
                         f.setCriterionText(i, std::string(1, static_cast<char>('a' + i)));
                     return c.playbackCommand(kind(10), 0, &f, 0);
                 },
                 true,
                 {{2, 1106, 0, 0,
                   searchBlock(0, nullptr, nullptr, kAllCamerasNoOptions,
                               {blockCriterion(22, 30, 2, bytesOf({'b'})), blockCriterion(23, 40, 1, bytesOf({'c'})),
                                blockCriterion(24, 50, 3, bytesOf({'d'})),
                                blockCriterion(25, 60, 1, bytesOf({'e'}))})}}},
        PlayCase{"Kind17StepsFromTheLowestFilteredCamera", "2.1.0",
                 [](CKestCommunicator& c) {
                     loadPicture(c);
                     CSearchFilter f;
                     prepare(f);
                     // Mask 0x6 selects cameras 1 and 2 counted from zero. The lowest, camera 1,
                     // shows picture 1001, so kind 17 asks for 1002. Below level 5 the same kind
                     // sends code 1102 with the value 1 instead and needs no picture number.
                     f.setCameraMask(0x6);
                     return c.playbackCommand(kind(17), 0, &f, 0);
                 },
                 true, {{2, 1013, 0, 0, cat({u32(1013), u16(1), u32(1002)})}}},
        PlayCase{"Kind18StepsFromTheFilteredCamera", "2.1.0",
                 [](CKestCommunicator& c) {
                     loadPicture(c);
                     CSearchFilter f;
                     prepare(f);
                     // Mask 0x4 leaves camera 2 with picture 1002, and kind 18 goes one back to
                     // 1001. Mode 2 is sent as 5 here, while mode 0 is sent as 1.
                     f.setCameraMask(0x4);
                     return c.playbackCommand(kind(18), 2, &f, 0);
                 },
                 true, {{2, 1013, 0, 0, cat({u32(1013), u16(5), u32(1001)})}}},
        PlayCase{"Kind18WithoutFilterStepsFromTheFirstCamera", "2.1.0",
                 [](CKestCommunicator& c) {
                     // Without a filter the first camera counts: 1000 - 1 = 999.
                     loadPicture(c);
                     return c.playbackCommand(kind(18), 0, nullptr, 0);
                 },
                 true, {{2, 1013, 0, 0, cat({u32(1013), u16(1), u32(999)})}}},
        PlayCase{"Kind17BelowLevel5", "2.0.30",
                 [](CKestCommunicator& c) { return c.playbackCommand(kind(17), 2, nullptr, 0); }, true,
                 {{2, 1, 0, 0, cat({u32(1102), u16(2), u32(1)})}}},
        PlayCase{"FilterListWithoutCriteria", "3.7.11",
                 [](CKestCommunicator& c) {
                     // With no limits and no texts, the criteria list holds nothing but the camera
                     // mask; the nested list for texts is left out, not sent empty.
                     CSearchFilter f;
                     prepare(f);
                     return c.sendFilterList(f, 0);
                 },
                 true, {{2, 1106, 0, 0, filterList(0, {maskItem({0xFF, 0xFF, 0xFF})})}}},
        PlayCase{"FilterListWithRequestWindowAndCriteria", "3.7.11",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     f.setCameraMask(0x3);
                     // Puts 1 under key 2 and lets the request times take precedence over the
                     // filter's limits. That is why kFrom is sent here, although the lower limit
                     // is kRecorderStart.
                     f.setTimeEnable(true);
                     f.setFrom(true, kRecorderStart.ms());
                     f.setTo(true, kTo.ms());
                     f.setRequestFrom(kFrom.ms(), 0, false);
                     f.setRequestTo(0, 0, false);  // falls back to the limit
                     f.setCriterionText(1, "T\xC3\xBCr");
                     // Index 4 has identifier 25. In the list form a criterion is just identifier
                     // and text; offset and kind from kItems are not sent.
                     f.setCriterionText(4, "Art");
                     // The second argument becomes the Ident of the message.
                     return c.sendFilterList(f, 4);
                 },
                 true,
                 {{2, 1106, 4, 0,
                   filterList(1, {dateItem(1, kFrom), dateItem(2, kTo), maskItem({3, 0, 0}),
                                  item(2020, listOf({item(2042, u16(1)),
                                                     item(2173, cat({u16(22), bytesOf({'T', 0x81, 'r', 0})})),
                                                     item(2173, cat({u16(25), text("Art")}))}))})}}},
        PlayCase{"FilterListWithoutTimeEnableUsesTheLimits", "3.7.11",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     f.setFrom(true, kRecorderStart.ms());
                     // Ignored because the time enable is off: the limit set one line above is
                     // sent. The counterpart with the enable on is the case before.
                     f.setRequestFrom(kFrom.ms(), 0, false);
                     return c.sendFilterList(f, 0);
                 },
                 true, {{2, 1106, 0, 0, filterList(0, {dateItem(1, kRecorderStart), maskItem({0xFF, 0xFF, 0xFF})})}}},
        PlayCase{"FilterListWithRegions", "3.7.11",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     f.setCriterionText(0, "K");
                     // Eleven values: two regions of four, then a trailer of three. The trailer's
                     // first value 0 turns into mode byte 4, while 7 and 9 become the pair a and
                     // b.
                     Bytes raw = i32s({1, 2, 3, 4, 5, 6, 7, 8, 0, 7, 9});
                     f.setRawData(static_cast<uint32_t>(raw.size()), raw.data());
                     return c.sendFilterList(f, 0);
                 },
                 true,
                 {{2, 1106, 0, 0,
                   filterList(0, {maskItem({0xFF, 0xFF, 0xFF}),
                                  item(2020, listOf({item(2042, u16(1)), item(2173, cat({u16(21), text("K")})),
                                                     regionList({{1, 2, 3, 4}, {5, 6, 7, 8}}, 7, 9, 4)}))})}}},
        PlayCase{"FilterListWithTrailerOnly", "3.7.11",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     // Mode 1, no regions, three bytes too short for one.
                     Bytes raw = cat({i32s({1, 300, 200}), bytesOf({9, 9, 9})});
                     // The 15 bytes hold three whole values, which are the trailer. The odd three
                     // bytes are ignored, and first value 1 gives mode byte 0.
                     f.setRawData(static_cast<uint32_t>(raw.size()), raw.data());
                     return c.sendFilterList(f, 0);
                 },
                 true,
                 {{2, 1106, 0, 0,
                   filterList(0, {maskItem({0xFF, 0xFF, 0xFF}),
                                  item(2020, listOf({item(2042, u16(1)), regionList({}, 300, 200, 0)}))})}}},
        PlayCase{"SearchForwardAsFilterList", "3.7.11",
                 [](CKestCommunicator& c) {
                     // A search sends three messages in a fixed order: the filter with a window,
                     // the play command, and the filter once more without the window. The last one
                     // matters because the recorder would otherwise keep playing inside the search
                     // window. Forward, the window runs from the search time to the recorder's
                     // last time, so the range must be known beforehand.
                     c.setRecorderTimeRange(kRecorderStart.ms(), kRecorderEnd.ms());
                     CSearchFilter f;
                     prepare(f);
                     return c.searchWithFilter(searchRequest(8, kFrom.ms()), f, false, false);
                 },
                 true,
                 {{2, 1106, 0, 0,
                   filterList(0, {dateItem(1, kFrom), dateItem(2, kRecorderEnd), maskItem({0xFF, 0xFF, 0xFF})})},
                  {2, 1100, 0, 0, listOf({shortPair(1, 1100), shortPair(2, 1)})},
                  {2, 1106, 0, 0, filterList(0, {maskItem({0xFF, 0xFF, 0xFF})})}}},
        PlayCase{"SearchBackStepAsFilterList", "3.7.11",
                 [](CKestCommunicator& c) {
                     // Backwards the window runs from the recorder's first time up to the search
                     // time, and the middle message is 1101 instead of 1100. With both flags set
                     // it carries Ident 6 and mode 0.
                     c.setRecorderTimeRange(kRecorderStart.ms(), kRecorderEnd.ms());
                     CSearchFilter f;
                     prepare(f);
                     return c.searchWithFilter(searchRequest(9, kTo.ms()), f, true, true);
                 },
                 true,
                 {{2, 1106, 0, 0,
                   filterList(0, {dateItem(1, kRecorderStart), dateItem(2, kTo), maskItem({0xFF, 0xFF, 0xFF})})},
                  {2, 1101, 6, 0, listOf({shortPair(1, 1101), shortPair(2, 0)})},
                  {2, 1106, 0, 0, filterList(0, {maskItem({0xFF, 0xFF, 0xFF})})}}},
        PlayCase{"SearchOtherDirectionAlternate", "3.7.11",
                 [](CKestCommunicator& c) {
                     c.setRecorderTimeRange(kRecorderStart.ms(), kRecorderEnd.ms());
                     CSearchFilter f;
                     prepare(f);
                     // Direction 0 leaves the upper end open even though the recorder's range is
                     // known. The last flag changes the mode from 1 to 17.
                     return c.searchWithFilter(searchRequest(0, kFrom.ms()), f, false, true);
                 },
                 true,
                 {{2, 1106, 0, 0, filterList(0, {dateItem(1, kFrom), maskItem({0xFF, 0xFF, 0xFF})})},
                  {2, 1100, 0, 0, listOf({shortPair(1, 1100), shortPair(2, 17)})},
                  {2, 1106, 0, 0, filterList(0, {maskItem({0xFF, 0xFF, 0xFF})})}}},
        PlayCase{"SearchForwardAsSearchBlock", "2.1.0",
                 [](CKestCommunicator& c) {
                     // Below the list levels the same three steps go out in binary form; the
                     // closing block again has both limits zeroed.
                     c.setRecorderTimeRange(kRecorderStart.ms(), kRecorderEnd.ms());
                     CSearchFilter f;
                     prepare(f);
                     return c.searchWithFilter(searchRequest(8, kFrom.ms()), f, false, false);
                 },
                 true,
                 {{2, 1106, 0, 0, searchBlock(0, &kFrom, &kRecorderEnd, kAllCamerasNoOptions)},
                  {2, 1100, 0, 0, cat({u32(1100), u16(1), u32(0)})},
                  {2, 1106, 0, 0, searchBlock(0, nullptr, nullptr, kAllCamerasNoOptions)}}},
        PlayCase{"SearchWithStreamExtensionSendsTheWindowOnly", "2.1.0",
                 [](CKestCommunicator& c) {
                     // With the stream extension one Target 5 message replaces the three steps.
                     // The camera mask 0x3 travels in lParam, and neither a play command nor a
                     // reset of the window follows.
                     c.setStreamExtension(true);
                     c.setRecorderTimeRange(kRecorderStart.ms(), kRecorderEnd.ms());
                     CSearchFilter f;
                     prepare(f);
                     f.setCameraMask(0x3);
                     return c.searchWithFilter(searchRequest(9, kTo.ms()), f, false, false);
                 },
                 true, {{5, 7, 0, 3, cat({kRecorderStart.fields(), kTo.fields()})}}},
        PlayCase{"Kind85SendsCom32", "3.7.11", [](CKestCommunicator& c) { return c.playbackCommand(kind(85, 77), 0, nullptr, 0); },
                 true, {{2, 32, 0, 77, u32(32)}}},
        PlayCase{"Kind85OnLinkMarksTheCode", "3.7.11",
                 [](CKestCommunicator& c) {
                     // Both settings are on here. The link flag 0x20000000 is added to the code
                     // itself, and 32 is 0x20, so the payload becomes 0x20000020.
                     c.setStreamExtension(true);
                     c.setLinkMode(true);
                     return c.playbackCommand(kind(85, 77), 1, nullptr, 0);
                 },
                 true, {{2, 32, 0, 77, u32(0x20000020)}}},
        PlayCase{"StreamRequestAtExactTime", "3.7.11",
                 [](CKestCommunicator& c) {
                     // With exact positioning the 32-bit field is 1 instead of the value, and the
                     // 64-bit time is shifted to local time. Without it, as in StreamRequestGop,
                     // the number is sent unchanged.
                     c.setExactTimePosition(true);
                     return c.sendStreamRequest(2005, 0, 0, false, false, false, kFrom.ms());
                 },
                 true, {{2, 2005, 0, 0, cat({u32(2005), u16(0), u32(1), u64(static_cast<uint64_t>(localOf(kFrom.ms())))})}}}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// The playback command with the recorder's stream extension: Target 5.
bool inStream(CKestCommunicator& c, const CPlaybackRequest& r, uint32_t ident = 0, const CSearchFilter* f = nullptr)
{
    // Must be set before the command, since it decides between Target 5 and Target 2. Mode 2 is
    // passed each time and does not show up in the Target 5 messages.
    c.setStreamExtension(true);
    return c.playbackCommand(r, 2, f, ident);
}

// A speed is sent as com 15, halved and capped at 1000: 3000 gives 1000, 641 gives 320 and 600
// gives 300. A confirmed request adds com 4, with lParam 0 for forward and 1 for back. Steps send
// a signed count in com 13, so three steps back are 0xFFFFFFFD, followed by com 5 to start.
// Several kinds send nothing and still return true.
INSTANTIATE_TEST_SUITE_P(
    Stream, PlaybackWire,
    testing::Values(
        PlayCase{"Play", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(1), 4); }, true, {{5, 5, 4, 3, {}}}},
        PlayCase{"Forward", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(8)); }, true, {{5, 5, 0, 2, {}}}},
        PlayCase{"Stop", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(0)); }, true, {{5, 6, 0, 0, {}}}},
        PlayCase{"StopInSpeedModeSendsNothing", "2.1.0",
                 [](CKestCommunicator& c) { return inStream(c, stepRequest(0, 1, 100, 0)); }, true, {}},
        PlayCase{"SpeedConfirmed", "2.1.0",
                 [](CKestCommunicator& c) { return inStream(c, stepRequest(5, 1, 3000, 0, 1)); }, true,
                 {{5, 15, 0, 1000, {}}, {5, 4, 0, 0, {}}}},
        PlayCase{"SpeedBackConfirmed", "2.1.0",
                 [](CKestCommunicator& c) { return inStream(c, stepRequest(4, 1, 641, 0, 1)); }, true,
                 {{5, 15, 0, 320, {}}, {5, 4, 0, 1, {}}}},
        PlayCase{"SpeedUnconfirmed", "2.1.0",
                 [](CKestCommunicator& c) { return inStream(c, stepRequest(4, 1, 600, 0)); }, true,
                 {{5, 15, 0, 300, {}}}},
        PlayCase{"StepBack", "2.1.0", [](CKestCommunicator& c) { return inStream(c, stepRequest(4, 0, 0, 3), 4); },
                 true, {{5, 13, 4, 0xFFFFFFFD, {}}, {5, 5, 4, 1, {}}}},
        PlayCase{"StepForward", "2.1.0", [](CKestCommunicator& c) { return inStream(c, stepRequest(5, 0, 0, 2)); },
                 true, {{5, 13, 0, 2, {}}, {5, 5, 0, 0, {}}}},
        PlayCase{"SearchWindow", "2.1.0",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     // The mask goes out in lParam and the two limits follow as 28 bytes of date
                     // fields.
                     f.setCameraMask(0x5);
                     f.setFrom(true, kFrom.ms());
                     f.setTo(true, kTo.ms());
                     return inStream(c, kind(10), 0, &f);
                 },
                 true, {{5, 7, 0, 5, cat({kFrom.fields(), kTo.fields()})}}},
        PlayCase{"SearchWindowUpperOnly", "2.1.0",
                 [](CKestCommunicator& c) {
                     CSearchFilter f;
                     prepare(f);
                     // The message has no enable flags, so a missing lower limit is filled with
                     // the start of 1970. An unrestricted filter sends all 32 mask bits, whereas a
                     // search without a filter sends 24.
                     f.setTo(true, kTo.ms());
                     return inStream(c, kind(9), 0, &f);
                 },
                 true, {{5, 7, 0, 0xFFFFFFFF, cat({kEpoch1970.fields(), kTo.fields()})}}},
        PlayCase{"SearchWithoutFilter", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(10)); }, true,
                 {{5, 7, 0, 0xFFFFFF, {}}}},
        PlayCase{"JumpAtLevel8", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(13, 4711)); }, true,
                 {{5, 22, 0, 4711, {}}}},
        PlayCase{"TrackJumpAtLevel8", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(21, 12)); }, true,
                 {{5, 22, 0, 12, {}}}},
        PlayCase{"JumpBelowLevel8SendsNothing", "2.0.70", [](CKestCommunicator& c) { return inStream(c, kind(13, 4711)); },
                 true, {}},
        PlayCase{"RestartJumpSendsNothing", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(13, 4711), 3); },
                 true, {}},
        PlayCase{"OtherKindSendsNothing", "2.1.0", [](CKestCommunicator& c) { return inStream(c, kind(15)); }, true, {}},
        PlayCase{"Level10", "3.0.0", [](CKestCommunicator& c) { return inStream(c, kind(1)); }, true, {{5, 5, 0, 3, {}}}},
        PlayCase{"Level12KeepsTheListForm", "3.4.0",
                 [](CKestCommunicator& c) {
                     // At level 12 the extension no longer moves playback to Target 5; the command
                     // keeps its list form. At level 10 it still does, as the case before shows.
                     c.setStreamExtension(true);
                     return c.playbackCommand(kind(1), 0, nullptr, 0);
                 },
                 true, {{2, 1100, 0, 0, listOf({shortPair(1, 1100), shortPair(2, 0)})}}},
        PlayCase{"Level20SetsTheOtherStreamFlag", "MPG1.0.20",
                 [](CKestCommunicator& c) {
                     c.setStreamExtension(true);
                     // The getter must stay false here although the setter was called. If it
                     // turned true, the command would not run and the case would fail on both its
                     // result and its empty message list. Level 20 also goes back to the binary
                     // payload.
                     return !c.getStreamExtension() && c.playbackCommand(kind(1), 0, nullptr, 0);
                 },
                 true, {{2, 1100, 0, 0, cat({u32(1100), u16(0), u32(0)})}}}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// Sets the live option the way the owner does: selecting a track with it
// (here one the recorder does not have, so nothing is sent).
bool withLiveOption(CKestCommunicator& c)
{
    // Both parts have to hold, so a selection that succeeds without storing the option fails the
    // case instead of testing the wrong state.
    return c.selectTrack(99, true, 0, 0) && c.liveOption();
}

CPlaybackRequest timeRequest(int32_t k)
{
    CPlaybackRequest r;
    r.kind = k;
    // Both times are filled in although not every kind uses them: kind 20 sends the two of them,
    // kind 82 the first alone. Both go out as com 1104, with their own code 1126 or 1128 under key
    // 1.
    r.firstTime = kFrom.ms();
    r.setSecondTime(kTo.ms());
    return r;
}
// Here the time is a 64-bit millisecond count, not seven date fields, and it is not shifted to
// local time.
Bytes timeItem(uint16_t key, const Moment& m) { return item(2183, cat({u16(key), u64(static_cast<uint64_t>(m.ms()))})); }

// The flags item of the parameter-list form at levels 12-19.
INSTANTIATE_TEST_SUITE_P(
    Flags, PlaybackWire,
    testing::Values(
        PlayCase{"LinkOnPlay", "3.7.11",
                 [](CKestCommunicator& c) {
                     // The link flag needs the stream extension as well as link mode. It is sent
                     // as its own item behind the mode.
                     c.setStreamExtension(true);
                     c.setLinkMode(true);
                     return c.playbackCommand(kind(1), 2, nullptr, 0);
                 },
                 true, {{2, 1100, 0, 0, listOf({shortPair(1, 1100), shortPair(2, 2), longPair(2, 0x20000000)})}}},
        PlayCase{"RelayedIdent", "3.7.11",
                 [](CKestCommunicator& c) {
                     c.setStreamExtension(true);
                     // Ident 21 is not passed on: the message has Ident 0, and the flags item
                     // carries 0xC0000000 in its place.
                     return c.playbackCommand(kind(8), 1, nullptr, 21);
                 },
                 true, {{2, 1101, 0, 0, listOf({shortPair(1, 1101), shortPair(2, 1), longPair(2, 0xC0000000)})}}},
        PlayCase{"NoneWithModeZero", "3.7.11",
                 [](CKestCommunicator& c) {
                     c.setStreamExtension(true);
                     c.setLinkMode(true);
                     // Mode 0 suppresses the flags item, although both link mode and Ident 21
                     // would otherwise ask for one.
                     return c.playbackCommand(kind(1), 0, nullptr, 21);
                 },
                 true, {{2, 1100, 0, 0, listOf({shortPair(1, 1100), shortPair(2, 0)})}}},
        PlayCase{"NoneWithoutStreamExtension", "3.7.11",
                 [](CKestCommunicator& c) {
                     // Without the stream extension neither link mode nor Ident 21 leaves a trace
                     // in the list.
                     c.setLinkMode(true);
                     return c.playbackCommand(kind(1), 2, nullptr, 21);
                 },
                 true, {{2, 1100, 0, 0, listOf({shortPair(1, 1100), shortPair(2, 2)})}}},
        PlayCase{"LiveJumpAtLevel18", "3.16.1",
                 [](CKestCommunicator& c) {
                     // Three things come together for the flag 0x80000000: the extension, the live
                     // option and level 18. The Ident 30 is kept in the message.
                     c.setStreamExtension(true);
                     return withLiveOption(c) && c.playbackCommand(kind(13, 5), 1, nullptr, 30);
                 },
                 true,
                 {{2, 1108, 30, 0,
                   listOf({shortPair(1, 1108), shortPair(2, 1), longPair(1, 5), longPair(2, 0x80000000)})}}},
        PlayCase{"NoLiveJumpAtLevel17", "3.15.2",
                 [](CKestCommunicator& c) {
                     // The same call one level lower. The jump itself is still sent, just without
                     // its flags item.
                     c.setStreamExtension(true);
                     return withLiveOption(c) && c.playbackCommand(kind(13, 5), 1, nullptr, 30);
                 },
                 true, {{2, 1108, 30, 0, listOf({shortPair(1, 1108), shortPair(2, 1), longPair(1, 5)})}}},
        PlayCase{"TimeJumpOnLink", "3.7.11",
                 [](CKestCommunicator& c) {
                     // In a time jump the flags item comes last, behind the time items.
                     c.setStreamExtension(true);
                     c.setLinkMode(true);
                     return c.playbackCommand(timeRequest(20), 1, nullptr, 0);
                 },
                 true,
                 {{2, 1104, 0, 0,
                   listOf({shortPair(1, 1126), shortPair(2, 1), timeItem(1, kFrom), timeItem(2, kTo),
                           longPair(2, 0x20000000)})}}},
        PlayCase{"LiveTimeJump", "3.7.11",
                 [](CKestCommunicator& c) {
                     // The live option marks a time jump with 0x40000000, and this works at level
                     // 15 already, unlike the jump by picture, which needs level 18.
                     c.setStreamExtension(true);
                     return withLiveOption(c) && c.playbackCommand(timeRequest(82), 1, nullptr, 31);
                 },
                 true,
                 {{2, 1104, 31, 0,
                   listOf({shortPair(1, 1128), shortPair(2, 1), timeItem(1, kFrom), longPair(2, 0x40000000)})}}},
        PlayCase{"TimeJumpWithNoFlagSet", "3.7.11",
                 [](CKestCommunicator& c) {
                     // With the extension on, a time jump sends its flags item even when no flag
                     // is set. A play or picture jump leaves the item out in that case.
                     c.setStreamExtension(true);
                     return c.playbackCommand(timeRequest(82), 1, nullptr, 0);
                 },
                 true,
                 {{2, 1104, 0, 0, listOf({shortPair(1, 1128), shortPair(2, 1), timeItem(1, kFrom), longPair(2, 0)})}}},
        PlayCase{"TimeJumpWithoutStreamExtension", "3.7.11",
                 [](CKestCommunicator& c) { return c.playbackCommand(timeRequest(82), 1, nullptr, 0); }, true,
                 {{2, 1104, 0, 0, listOf({shortPair(1, 1128), shortPair(2, 1), timeItem(1, kFrom)})}}}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// A raw block must be whole regions and the trailer: anything shorter is
// refused before a byte of it is read, and nothing is sent.
TEST_F(RequestSession, FilterListRefusesARawBlockThatIsNoWholeRegions)
{
    startAt("3.7.11");
    struct LengthCase {
        size_t length;
        bool sent;
    };
    // The data is counted in whole 32-bit values: three for the trailer plus four for each region.
    // Lengths 12, 28 and 44 give 3, 7 and 11 values and pass. 15 also holds 3 values and passes,
    // while 16, 27, 32 and 43 hold 4, 6, 8 and 10 and are refused.
    const LengthCase cases[] = {{1, false},  {11, false}, {12, true},  {15, true},  {16, false},
                                {27, false}, {28, true},  {32, false}, {43, false}, {44, true}};
    for (const LengthCase& lc : cases) {
        SCOPED_TRACE(lc.length);
        // A new filter for each length, so that no raw data from the previous round is left.
        CSearchFilter f;
        prepare(f);
        Bytes raw(lc.length, 1);
        f.setRawData(static_cast<uint32_t>(raw.size()), raw.data());
        bool result = !lc.sent;
        auto sent = run([&](CKestCommunicator& c) { return c.sendFilterList(f, 0); }, lc.sent ? 1 : 0, &result);
        // The result and the messages are checked separately: a refusal has to return false and
        // also keep the peer's list empty.
        EXPECT_EQ(result, lc.sent);
        EXPECT_EQ(sent.size(), lc.sent ? 1u : 0u);
    }
    // The filtered search stops at the refused filter.
    CSearchFilter f;
    prepare(f);
    // Sixteen bytes are four values, one of the refused sizes from the table.
    Bytes raw(16, 1);
    f.setRawData(static_cast<uint32_t>(raw.size()), raw.data());
    bool result = true;
    auto sent = run([&](CKestCommunicator& c) { return c.searchWithFilter(searchRequest(8, kFrom.ms()), f, false, false); },
                    0, &result);
    // A refused first filter must also hold back the play command, which would otherwise run
    // without the wanted restriction.
    EXPECT_FALSE(result);
    EXPECT_TRUE(sent.empty());
}

// A status of the request itself (the recorder's answers bring statuses
// with data).
bool hasStatus(const std::vector<Taken>& all, int32_t id)
{
    // An entry counts as a plain status if its type is 0 and it has no data.
    return std::any_of(all.begin(), all.end(),
                       [&](const Taken& t) { return t.type == 0 && t.id == id && t.data.empty(); });
}

TEST_F(RequestSession, StreamJumpsReportTheirStatus)
{
    startAt("2.1.0");
    comm.setStreamExtension(true);
    // A jump with Ident 0 goes out as a message and then reports status 54.
    auto sent = run([](CKestCommunicator& c) { return c.playbackCommand(kind(13, 9), 0, nullptr, 0); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(hasStatus(taken(), 54));

    // A restart learns the whole time range of the recorder instead.
    results.clear();
    // The clock is read on both sides of the call, because the end of the range is the moment of
    // the call and cannot be known exactly.
    int64_t before = NowMs();
    // Ident 3 makes this a restart. It sends nothing to the recorder and reports the range through
    // a result of type 2 instead.
    sent = run([](CKestCommunicator& c) { return c.playbackCommand(kind(13, 9), 0, nullptr, 3); }, 0);
    int64_t after = NowMs();
    EXPECT_TRUE(sent.empty());
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].type, 2);
    EXPECT_EQ(t[0].id, 2);
    // Two 64-bit times, first and last, in milliseconds.
    ASSERT_EQ(t[0].data.size(), 16u);
    ox::ByteReader r(t[0].data.data(), t[0].data.size());
    int64_t first = r.i64(), last = r.i64();
    // The start is a fixed date, not something the recorder was asked for.
    EXPECT_EQ(first, (Moment{1, 1, 1976, 0, 0, 0, 0}.ms()));
    EXPECT_GE(last, before);
    EXPECT_LE(last, after);
    // The reported range must also be stored in the communicator, since later searches take their
    // open window ends from it.
    EXPECT_EQ(comm.recorderFirstTime(), first);
    EXPECT_EQ(comm.recorderLastTime(), last);
}

TEST_F(RequestSession, StreamFastSearchSendsANewSpeedOnly)
{
    startAt("2.1.0");
    comm.setStreamExtension(true);
    // Confirmed, so two messages follow: com 15 with the speed and com 4 with the start.
    auto sent = run([](CKestCommunicator& c) { return c.playbackCommand(stepRequest(5, 1, 2000, 0, 1), 0, nullptr, 0); }, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].com, 4);
    // After a start the communicator is busy and holds back status 52. The unconfirmed requests
    // below report it at once.
    EXPECT_TRUE(comm.isBusy());
    EXPECT_FALSE(hasStatus(taken(), 52));

    // The same speed again, unconfirmed: nothing to send.
    sent = run([](CKestCommunicator& c) { return c.playbackCommand(stepRequest(5, 1, 2000, 0), 0, nullptr, 0); }, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(hasStatus(taken(), 52));

    // Needed because the status 52 of the previous step would otherwise satisfy the last check on
    // its own.
    results.clear();
    sent = run([](CKestCommunicator& c) { return c.playbackCommand(stepRequest(5, 1, 1000, 0), 0, nullptr, 0); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].com, 15);
    // A changed speed is sent alone, without com 4: 1000 is halved to 500.
    EXPECT_EQ(sent[0].lParam, 500u);
    EXPECT_TRUE(hasStatus(taken(), 52));
}

TEST_F(RequestSession, StepForwardRepositionsFromTheCurrentPicture)
{
    startAt("3.4.0");  // level 12
    CPlaybackRequest r;
    r.kind = 4;
    r.setStep(0, 0, 5, 0);
    // At position 0 a step back is not possible: status 19 and a plain play.
    auto sent = run([&](CKestCommunicator& c) { return c.playbackCommand(r, 0, nullptr, 0); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].com, 1100);
    EXPECT_EQ(sent[0].ident, 0);
    auto t = taken();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].type, 0);
    EXPECT_EQ(t[0].id, 19);

    r.kind = 5;
    r.setStep(0, 0, 3, 0);
    // Three steps forward from position 0 ask for position 4, as a jump with code 1104 and Ident
    // 10.
    sent = run([&](CKestCommunicator& c) { return c.playbackCommand(r, 0, nullptr, 0); }, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].com, 1104);
    EXPECT_EQ(sent[0].ident, 10);
    EXPECT_EQ(sent[0].payload, list({item(2133, cat({u16(1), u16(1104)})), item(2133, cat({u16(2), u16(0)})),
                                     item(2143, cat({u16(1), u32(4)}))}));
}

Bytes eventRecord(uint8_t camera, uint32_t value, uint32_t kindValue, const Bytes& textBytes)
{
    // The time bytes are in the same order as in a picture record: hour, minute, day, month, year
    // less 1900, second. Position 40 under key 1 is the same for each record. The text is passed
    // as raw bytes, so the caller provides its NUL.
    return item(2150, list({item(2011, bytesOf({camera})),
                            item(2063, cat({bytesOf({14, 7, 5, 3, 109, 9}), u16(250)})), item(2109, textBytes),
                            item(2143, cat({u16(1), u32(40)})), item(2143, cat({u16(2), u32(value)})),
                            item(2143, cat({u16(3), u32(kindValue)}))}));
}

TEST_F(RequestSession, EventListAnswerFillsTheList)
{
    // The answer carries three records. The first has an unknown kind, the second a value of 0,
    // and the third is complete.
    startAnswering("3.7.11", 2, 1119,
                   {accepted(list({item(2000, list({item(2034, u32(3)), eventRecord(1, 5, 25, bytesOf({0x84, 0})),
                                                    eventRecord(2, 0, 3, text("kein Wert")),
                                                    eventRecord(0, 6, 4, text("Tor"))}))}))});
    // The list is accepted just for the camera being watched, so this must match the 3 in the
    // answer.
    comm.setLiveCameraNumber(3);
    ASSERT_TRUE(comm.requestEventList(1));
    // The list is filled when the answer arrives, not when the request returns. The result of type
    // 8 with id 11 tells that it is ready.
    ASSERT_TRUE(pollUntil([&] {
        for (const Taken& t : taken())
            if (t.type == 8 && t.id == 11)
                return true;
        return false;
    }));
    const auto& events = comm.eventList();
    // The record with value 0 is dropped, so the third one moves up to index 1. An unknown kind
    // does not drop its record; it is stored as 0.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].camera, 1);
    EXPECT_EQ(events[0].kind, 0);  // 25 is no event kind
    // Byte 0x84 of code page 850 is turned into UTF-8.
    EXPECT_EQ(events[0].text, "ä");
    EXPECT_EQ(events[0].value, 5u);
    EXPECT_EQ(events[0].position, 40);
    EXPECT_EQ(events[1].kind, 4);
    EXPECT_EQ(events[1].text, "Tor");
}

TEST_F(RequestSession, EventListOfAnotherCameraFails)
{
    startAnswering("3.7.11", 2, 1119,
                   {accepted(list({item(2000, list({item(2034, u32(8)), eventRecord(1, 5, 2, text("x"))}))}))});
    comm.setLiveCameraNumber(3);
    ASSERT_TRUE(comm.requestEventList(1));
    // Waits for the request and some first result, but does not insist on it: the checks below
    // decide.
    pollUntil([&] { return session->requests().size() > 0 && !taken().empty(); }, 2000);
    // Gives a late completion message another 50 ms to arrive. Without the wait, the test could
    // pass before the answer has been handled.
    pollUntil([] { return false; }, 50);
    EXPECT_TRUE(comm.eventList().empty());
    for (const Taken& t : taken())
        EXPECT_FALSE(t.type == 8 && t.id == 11);
}

}  // namespace

namespace {
using namespace reqtest;

TEST_F(RequestSession, PictureAnswerUpdatesPictureNumbersAndCopiesAtMostEveryCamera)
{
    startAt("3.7.11");
    // Thirty values are more than the cameras that are kept; the check below reads up to index 23.
    // The record itself is valid, so it must not be refused for its count.
    Bytes record = pictureRecord(150, 100, 400, 30);
    ASSERT_TRUE(comm.parsePictureAnswer(record.data(), record.size()));
    EXPECT_EQ(comm.currentPicture(), 150u);
    EXPECT_EQ(comm.firstPicture(), 100u);
    EXPECT_EQ(comm.lastPicture(), 400u);
    EXPECT_EQ(comm.cameraPictureNumber(0), 1000u);
    EXPECT_EQ(comm.cameraPictureNumber(23), 1023u);
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].type, 5);
    ASSERT_EQ(t[0].data.size(), 32u);
    ox::ByteReader r(t[0].data.data(), t[0].data.size());
    // Positions are reported relative to the first picture: 150 - 100 = 50 for the current one and
    // 400 - 100 = 300 for the last.
    EXPECT_EQ(r.u32(), 50u);
    EXPECT_EQ(r.u32(), 300u);

    // A record that does not parse changes nothing and is no failure.
    Bytes broken = record;
    // No field checked here lies at byte 100, but the checksum covers it, so the record fails on
    // the checksum alone.
    broken[100] ^= 1;
    ASSERT_TRUE(comm.parsePictureAnswer(broken.data(), broken.size()));
    EXPECT_EQ(comm.currentPicture(), 150u);
    // Still the one message from the valid record: a broken one is not announced.
    EXPECT_EQ(taken().size(), 1u);
}

}  // namespace

namespace {

// With a described recorder: tracks, cameras and search items.
class PlaybackTrack : public devicetest::DevicePeerTest {};

TEST_F(PlaybackTrack, LinkModeChangeReplaysTheCurrentPictureOnASelectedTrack)
{
    startReady(devicetest::at("3.7.11"));
    // Makes 150 the current picture, which is the target of the jumps checked below.
    loadPicture(comm);
    comm.setStreamExtension(true);
    // No track selected: the flag is only stored.
    comm.setLinkMode(true);
    // Sets the selection directly, so that no track selection messages get in between.
    comm.m_trackSelected = true;
    // The flag is already on, so this is no change and must send nothing. The next line is the
    // first real change, and the repeated call after it is again none.
    comm.setLinkMode(true);
    comm.setLinkMode(false);
    comm.setLinkMode(false);
    ASSERT_TRUE(pollUntil([&] { return sent(2, 1104).size() >= 1; }));
    // One jump has arrived; the extra 30 ms let any unwanted second one show up before the exact
    // count is checked.
    pollUntil([] { return false; }, 30);
    auto jumps = sent(2, 1104);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0].ident, 0);
    // The jump back to picture 150 uses mode 1. With link mode off and no other flag, it has no
    // flags item.
    EXPECT_EQ(jumps[0].payload, listOf({shortPair(1, 1104), shortPair(2, 1), longPair(1, 150)}));

    comm.setLinkMode(true);
    ASSERT_TRUE(pollUntil([&] { return sent(2, 1104).size() >= 2; }));
    // Switching the link on replays the same picture, now with the link flag as an additional
    // item.
    EXPECT_EQ(sent(2, 1104)[1].payload,
              listOf({shortPair(1, 1104), shortPair(2, 1), longPair(1, 150), longPair(2, 0x20000000)}));
}

TEST_F(PlaybackTrack, TrackCursorRunsOverTheSearchItems)
{
    startReady(devicetest::at("MPG1.0.24"));
    CRecorderDeviceInfo& info = *comm.stateRecord();
    ASSERT_GT(info.GetTrackCount(), 1);
    // The track is taken by index but looked up by its number below; the two need not be equal.
    CTrackEntry* track = info.GetTrack(1);
    CListCursor cursor;
    // The caller owns the cursor. On success the same object comes back, filled in.
    ASSERT_EQ(comm.getTrackCursor(cursor, track->GetNumber()), &cursor);
    EXPECT_EQ(cursor.GetOwner(), track);
    EXPECT_EQ(cursor.GetOption1(), 1);
    EXPECT_EQ(cursor.GetOption2(), 1);
    // The cursor shows the recorder's search items in their own order, so index 1 is the same
    // object in both.
    ASSERT_EQ(cursor.GetCount(), info.GetSearchItemCount());
    EXPECT_EQ(cursor.GetAt(1), info.GetSearchItem(1));
    // An unknown track number gives a null pointer, so callers have to check the result before
    // they use the cursor.
    EXPECT_EQ(comm.getTrackCursor(cursor, 4711), nullptr);
}

}  // namespace

}  // namespace playback_requests_test
