// Protocol version texts to protocol levels, and the request records.
#include <gtest/gtest.h>

#include <cstring>

#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/RecorderRequests.h"
#include "support/TestSupport.h"

namespace kest_communicator_version_test {

namespace {

// One row of the version table. When ok is false, the level, value and mpg columns are fillers
// that the test never compares.
struct VersionCase {
    const char* text;
    // An explicit length is needed where strlen would give the wrong extent: it stops at the inner
    // NUL of "3.7.11\0garbage", and it cannot express an item cut to "3.7.".
    size_t length;  // 0: the text and its NUL
    bool ok;
    int32_t level;
    // For plain texts this is major * 10000 + minor * 100 + patch, with a missing part counted as
    // 0: "3.7.11" gives 30711 and "3.17" gives 31700.
    int32_t value;
    bool mpg;
};

class KestVersionText : public testing::TestWithParam<VersionCase> {};

TEST_P(KestVersionText, GivesTheLevel)
{
    const VersionCase& c = GetParam();
    // The NUL counts towards the length, so "MPG" is passed as 4 characters here and accepted,
    // while the row with length 3 is rejected.
    size_t length = c.length ? c.length : std::strlen(c.text) + 1;
    KestVersion v;
    ASSERT_EQ(ParseKestVersion(c.text, length, v), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(v.level, c.level);
    EXPECT_EQ(v.value, c.value);
    EXPECT_EQ(v.mpg, c.mpg);
}

// The index goes into the case name because "3.7.11" and "MPG" occur in several rows and gtest
// needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Texts, KestVersionText,
    testing::Values(VersionCase{"3.7.11", 0, true, 15, 30711, false},
                    VersionCase{"3.7.10", 0, true, 14, 30710, false},
                    VersionCase{"2.1.4", 0, true, 9, 20104, false},
                    VersionCase{"1.0.99", 0, true, -1, 10099, false},  // too old: no level
                    VersionCase{"1.1.0", 0, true, 0, 10100, false},
                    VersionCase{"3.0.0", 0, true, 10, 30000, false},
                    VersionCase{"3.17", 0, true, 19, 31700, false},
                    VersionCase{"9.99.99", 0, true, 19, 99999, false},
                    VersionCase{"3.7.11.2", 0, false, 0, 0, false},  // a third dot
                    VersionCase{"3.7b", 0, false, 0, 0, false},
                    VersionCase{"3.7.11\0garbage", 15, true, 15, 30711, false},  // a NUL ends it
                    VersionCase{"3.7.11", 4, true, 13, 30700, false},            // the item is shorter
                    VersionCase{"MPG1.0.24", 0, true, 22, 10024, true},
                    VersionCase{"MPG1.0.20", 0, true, 20, 10020, true},
                    VersionCase{"MPG1.0.23", 0, true, 21, 10023, true},
                    VersionCase{"MPG1.0.25", 0, true, 23, 10025, true},
                    VersionCase{"MPG1.21", 0, true, 20, 121, true},
                    VersionCase{"MPG", 0, true, 20, 100, true},   // 3 characters and the NUL
                    VersionCase{"MPG", 3, false, 0, 0, false},     // no more than "MPG": a plain text
                    VersionCase{"99999999", 0, false, 0, 0, false}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(info.index, c.text); });

TEST(PlaybackRequest, ValueAreaIsOneStore)
{
    CPlaybackRequest r;
    // Each byte differs, so every getter shows which part of the 64-bit store it reads: speedMode
    // the lowest byte, speed bits 16 to 31, stepCount bits 32 to 47, stepSize the top 16.
    r.setSecondTime(0x1122334455667788LL);
    EXPECT_EQ(r.value(), 0x55667788u);
    EXPECT_EQ(r.speedMode(), 0x88);
    EXPECT_EQ(r.speed(), 0x5566);
    EXPECT_EQ(r.stepCount(), 0x3344);
    EXPECT_EQ(r.stepSize(), 0x1122);

    r.setStep(2, 300, 0x0905, 40);
    // The direction is the high byte of the step count: 0x0905 >> 8 is 9.
    EXPECT_EQ(r.searchDirection(), 9);
    EXPECT_EQ(r.stepCount(), 0x0905);
    EXPECT_EQ(r.speed(), 300);
    EXPECT_EQ(r.stepSize(), 40);
    // Writing the low 32 bits also replaces the speed mode set before, as both share the lowest
    // byte.
    r.setValue(7);
    EXPECT_EQ(r.value(), 7u);
    EXPECT_EQ(r.speedMode(), 7);
}

}  // namespace

}  // namespace kest_communicator_version_test
