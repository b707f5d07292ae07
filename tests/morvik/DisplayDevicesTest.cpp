// The display device list: enumeration through the display host's screens,
// device information, the devices of display regions and the capability bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MorvikTestSupport.h"

namespace display_devices_test {

using morviktest::PortGuard;

namespace {

constexpr int32_t kPort = 47;

// A display host that lists the given screens.
struct Screens {
    // listScreens reads this through a raw address, so the object must still exist whenever the
    // host is asked for its screens.
    std::vector<MorvikScreen> list;
    // Copies as many screens as fit but returns the full count. With three screens and a capacity
    // of 2 it writes two and returns 3, so a caller can tell that its array was too small.
    static int32_t listScreens(uintptr_t user, MorvikScreen* screens, int32_t capacity)
    {
        const auto& list = reinterpret_cast<Screens*>(user)->list;
        int32_t n = 0;
        for (; n < capacity && size_t(n) < list.size(); ++n)
            screens[n] = list[size_t(n)];
        return int32_t(list.size());
    }
    void add(const char* description, const char* driver, uint64_t id, MorvikRect monitor)
    {
        MorvikScreen s{};
        // The struct starts zeroed and the copy stops one byte short, so even an overlong text
        // keeps its terminating zero.
        std::strncpy(s.description, description, sizeof s.description - 1);
        std::strncpy(s.driverName, driver, sizeof s.driverName - 1);
        s.monitorId = id;
        s.monitorRect = monitor;
        // The work area ends 40 above the monitor's bottom edge, 1040 for a 1080 high screen, so
        // the two rectangles differ.
        s.workRect = {monitor.left, monitor.top, monitor.right, monitor.bottom - 40};
        list.push_back(s);
    }
};

// The device list and the display host belong to the library, not to a port or a test, so they are
// reset around each test to keep one test's entries out of the next.
class DisplayDevices : public ::testing::Test {
protected:
    void SetUp() override { Vubo_Strova_ReleaseDDrawDevice(); }
    void TearDown() override
    {
        Vubo_Strova_SetDisplayHost(nullptr);
        Vubo_Strova_ReleaseDDrawDevice();
    }
    void useScreens(Screens& s)
    {
        MorvikDisplayHost host{};
        host.size = sizeof host;
        // The host carries the address of s without owning it; listScreens casts it back to reach
        // the list.
        host.user = reinterpret_cast<uintptr_t>(&s);
        host.listScreens = Screens::listScreens;
        Vubo_Strova_SetDisplayHost(&host);
    }
    static std::string description(int32_t device)
    {
        // Zeroed because the information call writes no terminating zero of its own; the return
        // below needs one.
        char text[128] = {};
        char driver[128] = {};
        EXPECT_EQ(Vubo_Strova_GetDDrawDeviceInfo(device, text, sizeof text, driver, sizeof driver, nullptr), 1);
        return text;
    }
};

} // namespace

TEST_F(DisplayDevices, ScreensMakeTheList)
{
    struct Case {
        const char* name;
        // With -1 the loop that adds screens does not run and the host is cleared instead of set.
        int screens; // -1: no host
        int enumerations;
        // One enumeration yields the primary display, plus one entry per screen when there are at
        // least two. A second enumeration appends to the list, so two screens give 3 entries and
        // then 6.
        int32_t entries;
        // One less than the entries, which makes it the highest valid index: 5 for the 6 entries
        // of two screens enumerated twice.
        int32_t total;
    };
    const Case cases[] = {
        {"no host", -1, 1, 1, 0},     {"one screen", 1, 1, 1, 0},      {"two screens", 2, 1, 3, 2},
        {"three screens", 3, 1, 4, 3}, {"one screen twice", 1, 2, 2, 1}, {"two screens twice", 2, 2, 6, 5},
    };
    for (const Case& c : cases) {
        // Enumeration appends, so without this release each case would also count the entries of
        // the case before it.
        Vubo_Strova_ReleaseDDrawDevice();
        Screens s;
        for (int i = 0; i < c.screens; ++i)
            s.add(("Screen " + std::to_string(i + 1)).c_str(), "xrandr", uint64_t(100 + i),
                  {1920 * i, 0, 1920 * (i + 1), 1080});
        if (c.screens >= 0)
            useScreens(s);
        else
            Vubo_Strova_SetDisplayHost(nullptr);
        PortGuard guard(kPort);
        // Device 0 is refused while the list is empty, and accepted further down once it has been
        // enumerated.
        EXPECT_EQ(Vubo_Strova_SetDDrawDevice(kPort, 0), 0) << c.name << ": before enumeration";
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT) << c.name;
        for (int i = 0; i < c.enumerations; ++i)
            EXPECT_EQ(Vubo_Strova_InitDDrawDevice(), 1) << c.name;
        EXPECT_EQ(Vubo_Strova_GetDDrawDeviceTotalNums(), c.total) << c.name;
        EXPECT_EQ(Vubo_Strova_GetDDrawDeviceInfo(c.entries - 1, nullptr, 0, nullptr, 0, nullptr), 1) << c.name;
        EXPECT_EQ(Vubo_Strova_GetDDrawDeviceInfo(c.entries, nullptr, 0, nullptr, 0, nullptr), 0) << c.name;
        // The information call takes no port; its error is read back through port 100.
        EXPECT_EQ(Vubo_Strova_GetLastError(100), MORVIK_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(Vubo_Strova_GetDDrawDeviceInfo(-1, nullptr, 0, nullptr, 0, nullptr), 0) << c.name;
        EXPECT_EQ(Vubo_Strova_SetDDrawDevice(kPort, 0), 1) << c.name;
        EXPECT_EQ(Vubo_Strova_SetDDrawDevice(kPort, c.entries - 1), 1) << c.name;
        EXPECT_EQ(Vubo_Strova_SetDDrawDevice(kPort, c.entries), 0) << c.name;
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(Vubo_Strova_SetDDrawDevice(kPort, -1), 0) << c.name;
        EXPECT_EQ(description(0), "Primary Display Driver") << c.name;
        // With fewer than two screens no entry carries a screen's own description, so there is
        // none to compare.
        if (c.screens >= 2) {
            EXPECT_EQ(description(c.entries - 1), "Screen " + std::to_string(c.screens)) << c.name;
        }
    }
}

TEST_F(DisplayDevices, DeviceInformation)
{
    Screens s;
    s.add("Left monitor", "xrandr-left", 7, {0, 0, 1280, 1024});
    s.add("Right monitor", "xrandr-right", 9, {1280, 0, 3200, 1080});
    useScreens(s);
    ASSERT_EQ(Vubo_Strova_InitDDrawDevice(), 1);
    char text[64];
    char driver[64];
    // Starts at a value that neither lookup expects, so a call that leaves it unwritten fails the
    // comparison.
    uint64_t monitor = 1;
    std::memset(text, 0, sizeof text);
    std::memset(driver, 0, sizeof driver);
    // Index 0 is the primary display, so the screens start at 1 and the right one is at 2.
    ASSERT_EQ(Vubo_Strova_GetDDrawDeviceInfo(2, text, sizeof text, driver, sizeof driver, &monitor), 1);
    EXPECT_STREQ(text, "Right monitor");
    EXPECT_STREQ(driver, "xrandr-right");
    EXPECT_EQ(monitor, 9u);
    ASSERT_EQ(Vubo_Strova_GetDDrawDeviceInfo(0, nullptr, 0, nullptr, 0, &monitor), 1);
    EXPECT_EQ(monitor, 0u); // the primary display has no monitor

    // Buffers of exactly the text's length take it without a terminating
    // zero; shorter buffers stay untouched and the call still succeeds.
    struct Case {
        int32_t descriptionLength;
        int32_t driverLength;
        const char* description;
        const char* driver;
    };
    // "Left monitor" has 12 characters and "xrandr-left" 11. The third row shows that the two
    // buffers are judged separately: the description fits in 12 and is copied, while the driver
    // name does not fit in 10 and its buffer keeps the filler.
    const Case cases[] = {
        {12, 11, "Left monitor####", "xrandr-left#####"},
        {11, 10, "################", "################"},
        {12, 10, "Left monitor####", "################"},
        {-1, 64, "################", "xrandr-left#####"},
    };
    for (const Case& c : cases) {
        char d[17];
        char n[17];
        std::memset(d, '#', 16);
        std::memset(n, '#', 16);
        // Ends the 16 filler characters, so the string comparison sees both the copied text and
        // what was left untouched behind it.
        d[16] = n[16] = 0;
        EXPECT_EQ(Vubo_Strova_GetDDrawDeviceInfo(1, d, c.descriptionLength, n, c.driverLength, nullptr), 1);
        EXPECT_STREQ(d, c.description) << c.descriptionLength;
        EXPECT_STREQ(n, c.driver) << c.driverLength;
    }
}

TEST_F(DisplayDevices, RegionDevices)
{
    Screens s;
    s.add("A", "a", 1, {0, 0, 800, 600});
    s.add("B", "b", 2, {800, 0, 1600, 600});
    useScreens(s);
    ASSERT_EQ(Vubo_Strova_InitDDrawDevice(), 1);
    PortGuard guard(kPort);
    struct Case {
        int32_t region, device, result;
    };
    // Regions 0 to 3 are accepted. Two screens make three entries, so device 2 is the last valid
    // one and 3 is refused.
    for (const Case c : {Case{0, 2, 1}, Case{3, 1, 1}, Case{4, 1, 0}, Case{-1, 1, 0}, Case{2, 3, 0}, Case{1, -1, 0}}) {
        EXPECT_EQ(Vubo_Strova_SetDDrawDeviceEx(kPort, c.region, c.device), c.result) << c.region << " " << c.device;
        if (!c.result) {
            EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
        }
    }
    // Region 0 and device 0 are both in range here, so the refusal comes from the port.
    EXPECT_EQ(Vubo_Strova_SetDDrawDeviceEx(100, 0, 0), 0);
}

TEST_F(DisplayDevices, CapabilityBits)
{
    // Keeps the bits that depend on the processor, so the comparisons below hold on any machine.
    const int32_t processor = Vubo_Strova_GetCapsEx(1) & 0x180;
    // The right side is masked and the left is not, so this also proves that no bit outside 0x180
    // is set.
    EXPECT_EQ(Vubo_Strova_GetCapsEx(1), processor) << "device above the total (0)";
    EXPECT_EQ(Vubo_Strova_GetCapsEx(0), processor | 0x003) << "the memory device blits and nothing more";
    EXPECT_EQ(Vubo_Strova_GetCaps(), Vubo_Strova_GetCapsEx(0));
    Screens s;
    s.add("A", "a", 1, {0, 0, 800, 600});
    s.add("B", "b", 2, {800, 0, 1600, 600});
    useScreens(s);
    ASSERT_EQ(Vubo_Strova_InitDDrawDevice(), 1);
    // The total is 2 here, so device 2 is the last one with the blit bits and 3 falls back to the
    // processor bits, just as device 1 did with a total of 0.
    EXPECT_EQ(Vubo_Strova_GetCapsEx(2), processor | 0x003);
    EXPECT_EQ(Vubo_Strova_GetCapsEx(3), processor);
#if defined(__x86_64__)
    EXPECT_EQ(processor, 0x180);
#endif
}

}  // namespace display_devices_test
