// The link profile file: defaults without a file, single values from a file,
// signs and digits as the profile functions read them, and the table read
// from the data folder.
#include <gtest/gtest.h>

#include "lib_communication/net/LinkProfiles.h"
#include "platform/kernel/DeviceConfig.h"
#include "support/TestSupport.h"

namespace link_profiles_test {

namespace {

// Checks how profile text becomes the table of link settings. Two tests and part of a third send
// text through this helper, which parses it in memory, so they touch neither a file nor the shared
// table. The number reader is also called on its own with odd input. The last test goes the long
// way through the data folder and changes the table that linkProfiles() hands out.
LinkProfiles fromText(const char* text)
{
    oxp::DeviceConfig config;
    config.parse(text);
    return LinkProfiles::fromConfig(config);
}

TEST(LinkProfiles, WithoutAFileEveryDefaultHolds)
{
    const LinkProfiles p = fromText("");
    EXPECT_EQ(p.rows[kLinkLan], (LinkProfile{28, 8, 25, 900, 25, 30, 900, 25, 30, 0, 1}));
    EXPECT_EQ(p.rows[kLinkPstn], (LinkProfile{28, 8, 25, 20, 10, 10, 15, 5, 5, 2, 2}));
    EXPECT_EQ(p.rows[kLinkIsdn], (LinkProfile{28, 8, 25, 50, 12, 15, 35, 10, 10, 0, 0}));
    EXPECT_EQ(p.rows[kLinkIsdn2], (LinkProfile{28, 8, 25, 100, 25, 30, 80, 12, 15, 0, 0}));
    EXPECT_EQ(p.bufferTimeMs, 500);
    EXPECT_EQ(p.randomAccessTracksThreshold, 128);
    EXPECT_EQ(p.bitRateThreshold, 3500);
    EXPECT_EQ(p.spareTimeoutMs, 5000);
    EXPECT_EQ(p.spareWidth, 352);
    EXPECT_EQ(p.spareHeight, 288);
    EXPECT_EQ(p.serialSleepMs, 80);
    EXPECT_EQ(p.spareBps, 40);
    EXPECT_EQ(p.spareFps, 9);
    EXPECT_EQ(p.reduceBps, 10);
    EXPECT_EQ(p.spareBpsThreshold, 128);
}

TEST(LinkProfiles, AFileWithOnlyOneValueChangesOnlyThatValue)
{
    // Section and key are in lower case here, while the tests below write [PSTN] and MP4BPS, so
    // the lookup has to ignore case.
    const LinkProfiles p = fromText("[isdn]\nmp4bps=64\n");
    LinkProfiles expected = LinkProfiles::defaults();
    expected.rows[kLinkIsdn].mp4BitRate = 64;
    EXPECT_EQ(p.rows, expected.rows);
    EXPECT_EQ(p.bufferTimeMs, expected.bufferTimeMs);
}

TEST(LinkProfiles, ValuesAreReadAsTheProfileFunctionsReadThem)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Text without a number gives 0, and letters after the digits end the number, so 12abc is 12.
    // Values beyond 32 bits stop at the nearest limit: 2147483648 becomes 2147483647.
    const Case cases[] = {{"-5", -5},       {"+7", 7},         {"12abc", 12},     {"abc", 0},
                          {"", 0},          {" 42", 42},       {"2147483647", 2147483647},
                          {"2147483648", 2147483647},          {"-2147483648", -2147483647 - 1},
                          {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(profileIntFromText(c.text), c.value) << c.text;
    }
    const LinkProfiles p = fromText("[PSTN]\nBPS=-5\n[TransparentPort]\nSerialSleep=40\n");
    // A negative rate is passed on as it stands; reading does not raise it to 0.
    EXPECT_EQ(p.rows[kLinkPstn].bitRate, -5);
    EXPECT_EQ(p.serialSleepMs, 40);
}

TEST(LinkProfiles, TheTableIsReadFromTheDataFolder)
{
    oxtest::ScopedDataHome home;
    oxtest::writeFile((home.path() / kLinkProfileFileName).string(), std::string("[LAN]\nMP4BPS=1200\n"));
    EXPECT_EQ(loadLinkProfiles(), (home.path() / kLinkProfileFileName).string());
    EXPECT_EQ(linkProfiles().rows[kLinkLan].mp4BitRate, 1200);
    // The loaded table outlives this test, so without the reset later tests in the same process
    // would find 1200.
    setLinkProfiles(LinkProfiles::defaults());
}

} // namespace

}  // namespace link_profiles_test
