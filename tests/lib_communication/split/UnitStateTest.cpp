// The unit state record: defaults, which setter marks which bit, what diff
// reports, and the text limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib_communication/split/element/UnitState.h"

namespace unit_state_test {

namespace {

using Bit = CUnitState::Bit;

// Three setters first move the record away from its defaults and mark bits, so the checks show
// that reset restores the values, empties the credentials and clears the dirty mask.
TEST(UnitState, DefaultsAfterReset)
{
    CUnitState s;
    s.setState(1, false);
    s.setCamera(4, 2);
    s.setUserName(0, "user");
    s.reset();
    EXPECT_EQ(s.state(), 0);
    EXPECT_TRUE(s.stopReport());
    EXPECT_EQ(s.trackId(), -1);
    EXPECT_EQ(s.camera(), -1);
    EXPECT_TRUE(s.commanding());
    EXPECT_TRUE(s.isAudio());
    EXPECT_EQ(s.fastPlayFactor(), 1.0);
    EXPECT_EQ(s.displayChannel(), -1);
    EXPECT_EQ(s.displayMode(), -1);
    EXPECT_EQ(s.userName(0), "");
    EXPECT_EQ(s.dirtyMask(), 0u);
}

// Keeps the marked bit and the reported difference apart because they do not always agree: Hybrid
// marks one bit but diff reports two, and Audio marks none but diff still reports one.
struct SetterCase {
    const char* name;
    std::function<void(CUnitState&)> set;
    uint32_t dirty;  // the setter's bit, 0 for none
    uint32_t diff;   // what diff reports against a fresh record
};

class UnitStateSetters : public testing::TestWithParam<SetterCase> {};

// Runs once per row of the table below. diff is asked in both directions, so a row also demands
// that the result does not depend on which record is the changed one.
TEST_P(UnitStateSetters, MarkTheirBitAndDiffByValue)
{
    const SetterCase& c = GetParam();
    CUnitState fresh, s;
    c.set(s);
    EXPECT_EQ(s.dirtyMask(), c.dirty);
    EXPECT_EQ(s.diff(fresh), c.diff);
    EXPECT_EQ(fresh.diff(s), c.diff);
    // The same value again still marks the bit, but differs in nothing.
    CUnitState copy = s;
    // Clearing first makes the mask checked below the result of the second call alone; a bit left
    // from the first call would hide a setter that skips marking an equal value.
    copy.clearDirty();
    c.set(copy);
    EXPECT_EQ(copy.dirtyMask(), c.dirty);
    EXPECT_EQ(copy.diff(s), 0u);
}

// The name of each row becomes the end of the test name, as in
// Fields/UnitStateSetters.MarkTheirBitAndDiffByValue/State, so it must be unique and made of
// letters, digits or underscores. A new setter gets its coverage by adding a row.
INSTANTIATE_TEST_SUITE_P(
    Fields, UnitStateSetters,
    testing::Values(
        SetterCase{"State", [](CUnitState& s) { s.setState(1, false); }, Bit::kState, Bit::kState},
        SetterCase{"Mode", [](CUnitState& s) { s.setMode(1); }, Bit::kMode, Bit::kMode},
        SetterCase{"TrackPlayerAccess", [](CUnitState& s) { s.setTrackPlayerAccess(true); }, Bit::kMode, Bit::kMode},
        SetterCase{"LocalDevice", [](CUnitState& s) { s.setLocalDevice(3); }, Bit::kLocalDevice, Bit::kLocalDevice},
        SetterCase{"LocalMedium", [](CUnitState& s) { s.setLocalMedium("/tracks/a"); }, Bit::kLocalMedium,
                   Bit::kLocalMedium},
        SetterCase{"Address", [](CUnitState& s) { s.setAddress("10.0.0.5"); }, Bit::kAddress, Bit::kAddress},
        SetterCase{"TrackId", [](CUnitState& s) { s.setTrackId(7); }, Bit::kTrackId, Bit::kTrackId},
        SetterCase{"Camera", [](CUnitState& s) { s.setCamera(2, 0); }, Bit::kCamera, Bit::kCamera},
        SetterCase{"CamerasFlags", [](CUnitState& s) { s.setCamera(-1, 4); }, Bit::kCamera, Bit::kCamera},
        SetterCase{"Commanding", [](CUnitState& s) { s.setCommanding(false); }, Bit::kCommanding, Bit::kCommanding},
        SetterCase{"Quality", [](CUnitState& s) { s.setQuality(3); }, Bit::kQuality, Bit::kQuality},
        SetterCase{"Exclusive", [](CUnitState& s) { s.setExclusiveMode(true); }, Bit::kExclusiveMode,
                   Bit::kExclusiveMode},
        // isHybrid alone raises both 0x8 and 0x800.
        SetterCase{"Hybrid", [](CUnitState& s) { s.setHybrid(true); }, Bit::kHybrid, Bit::kHybrid | Bit::kAddress},
        SetterCase{"Streaming", [](CUnitState& s) { s.setStreaming({1, 2, 3, 4}); }, Bit::kStreaming,
                   Bit::kStreaming},
        SetterCase{"PreferTcp", [](CUnitState& s) { s.setPreferTcp(true); }, Bit::kPreferTcp, Bit::kPreferTcp},
        SetterCase{"DisplayChannel", [](CUnitState& s) { s.setDisplayChannel(0, 2); }, Bit::kDisplayChannel,
                   Bit::kDisplayChannel},
        SetterCase{"Audio", [](CUnitState& s) { s.setAudio(false); }, 0, Bit::kAudio},
        // Without a bit and never a difference.
        SetterCase{"UserName", [](CUnitState& s) { s.setUserName(1, "u"); }, 0, 0},
        SetterCase{"Password", [](CUnitState& s) { s.setPassword(0, "p"); }, 0, 0},
        SetterCase{"ConnectionName", [](CUnitState& s) { s.setConnectionName("Filiale"); }, 0, 0},
        SetterCase{"WaveletLiveFramerate", [](CUnitState& s) { s.setWaveletLiveFramerate(5); }, 0, 0},
        SetterCase{"Delay", [](CUnitState& s) { s.setDelay(200); }, 0, 0},
        SetterCase{"FastPlayFactor", [](CUnitState& s) { s.setFastPlayFactor(2.5); }, 0, 0},
        SetterCase{"SystemTime", [](CUnitState& s) { s.setSystemTime(true); }, 0, 0},
        SetterCase{"StopReportAlone", [](CUnitState& s) { s.setStopReport(false); }, 0, 0}),
    [](const testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// Writes outside 0 and 1 are dropped and reads outside that range give an empty text. The last
// check shows that the password written to index -1 did not land in slot 0 instead.
TEST(UnitState, CredentialsTakeIndexZeroAndOneOnly)
{
    CUnitState s;
    s.setUserName(0, "first");
    s.setUserName(1, "second");
    s.setUserName(2, "third");
    s.setPassword(-1, "none");
    EXPECT_EQ(s.userName(0), "first");
    EXPECT_EQ(s.userName(1), "second");
    EXPECT_EQ(s.userName(2), "");
    EXPECT_EQ(s.userName(-1), "");
    EXPECT_EQ(s.password(-1), "");
    EXPECT_EQ(s.password(0), "");
}

// The limit is 259 bytes, counted in bytes and not in characters, and a cut never leaves half of a
// UTF-8 character behind.
TEST(UnitState, LongTextsAreCutAtACharacterBoundary)
{
    CUnitState s;
    const std::string ascii(300, 'a');
    s.setLocalMedium(ascii);
    EXPECT_EQ(s.localMedium(), std::string(259, 'a'));
    // 258 ASCII bytes and then two-byte characters: byte 259 would split one.
    const std::string umlauts = std::string(258, 'a') + "\xC3\xBC\xC3\xBC";
    // The first two-byte character would take bytes 259 and 260. Keeping 259 bytes would leave its
    // lead byte alone, so the whole character goes and 258 bytes remain.
    s.setAddress(umlauts);
    EXPECT_EQ(s.address(), std::string(258, 'a'));
    // Here 257 + 2 = 259, so the character just fits and stays; the added b would be byte 260 and
    // is cut.
    const std::string exact = std::string(257, 'a') + "\xC3\xBC";
    s.setConnectionName(exact + "b");
    EXPECT_EQ(s.connectionName(), exact);
    // A text of exactly the limit keeps its full length, so the cut begins at byte 260.
    s.setUserName(0, std::string(259, 'u'));
    EXPECT_EQ(s.userName(0).size(), 259u);
}

} // namespace

}  // namespace unit_state_test
