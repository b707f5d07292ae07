/*
 * Checks two services: a list that enumerates the registered resources of one type and loads their
 * bytes, and an input check that accepts whole numbers and shows an error box otherwise. The list
 * tests read a process-wide registry which the fixture fills once, and each enumerate() call
 * replaces what the list held before. The input tests put a recorder in place of the message
 * presenter for the length of one case, so that the box can be counted and read instead of shown.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "core/services/MessagePresenter.h"
#include "core/files/ResourceNameList.h"
#include "core/files/ResourceTable.h"

namespace resource_name_list_test {

namespace {

using ox::CResourceNameList;
using ox::ResourceName;

// The list tests compare load() pointers with these arrays, so the registry must hand out the
// registered bytes themselves. Static storage keeps them valid for as long as the registry refers
// to them.
const uint8_t kFontA[] = {1, 2, 3};
const uint8_t kFontB[] = {4, 5};
const uint8_t kIcon7[] = {7};
const uint8_t kIconStar[] = {8, 9};

// A bundle of our own, under types no other code registers.
class ResourceNameListTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share these entries and must not
    // rely on a changed registry. Mixed-case names are used on purpose: lookups and returned names
    // are in upper case.
    static void SetUpTestSuite()
    {
        ox::registerResource("TESTFONTS", "ArialT5", kFontA, sizeof(kFontA));
        ox::registerResource("TESTFONTS", "ArialT6", kFontB, sizeof(kFontB));
        ox::registerResource("TESTICONS", ox::resourceIdName(7), kIcon7, sizeof(kIcon7));
        ox::registerResource("TESTICONS", "Star", kIconStar, sizeof(kIconStar));
        ox::registerResource(ox::resourceIdName(300), ox::resourceIdName(12), kIcon7, sizeof(kIcon7));
    }
};

// A name is either text with the id -1 or a number with empty text, so a numbered resource never
// equals a text one.
ResourceName text(const char* t) { return {-1, t}; }
ResourceName number(int id) { return {id, {}}; }

TEST_F(ResourceNameListTest, ListsEveryResourceOfTheTypeWithItsData)
{
    CResourceNameList list;
    ASSERT_TRUE(list.enumerate("testfonts"));
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.name(0), text("ARIALT5"));
    EXPECT_EQ(list.name(1), text("ARIALT6"));
    EXPECT_EQ(list.load(0).data(), kFontA);
    EXPECT_EQ(list.load(1).size(), sizeof(kFontB));
    // An index past the end gives empty data rather than an error.
    EXPECT_TRUE(list.load(2).empty());
}

TEST_F(ResourceNameListTest, NumberedResourcesComeBackAsNumbersAndASecondTypeReplacesTheFirst)
{
    CResourceNameList list;
    ASSERT_TRUE(list.enumerate("TESTFONTS"));
    ASSERT_TRUE(list.enumerate("TESTICONS"));
    // Two, not four: the fonts of the first call are gone.
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.name(0), number(7));
    EXPECT_EQ(list.name(1), text("STAR"));
    EXPECT_EQ(list.load(0).data(), kIcon7);
    EXPECT_EQ(list.load(1).data(), kIconStar);

    ASSERT_TRUE(list.enumerate(300));
    EXPECT_EQ(list.type(), number(300));
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.name(0), number(12));
    EXPECT_EQ(list.load(0).data(), kIcon7);
}

TEST_F(ResourceNameListTest, ATypeWithoutResourcesGivesFalseAndAnEmptyList)
{
    CResourceNameList list;
    // The list is filled first, so that the count of 0 below proves that a failed call clears it.
    ASSERT_TRUE(list.enumerate("TESTFONTS"));
    EXPECT_FALSE(list.enumerate("TESTNOTHING"));
    EXPECT_EQ(list.count(), 0u);
    EXPECT_FALSE(list.enumerate(301));
    EXPECT_EQ(list.count(), 0u);
}

// Records the boxes and answers OK.
class BoxRecorder : public ox::IMessagePresenter {
public:
    // The presenter is global, so a recorder must be destroyed before the next one is made; its
    // destructor resets the presenter to null.
    BoxRecorder() { ox::setMessagePresenter(this); }
    ~BoxRecorder() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& t, const std::string& title, ox::MsgButtons, ox::MsgIcon i) override
    {
        ++boxes;
        lastText = t;
        lastTitle = title;
        icon = i;
        return ox::MsgAnswer::eOk;
    }
    int boxes = 0;
    std::string lastText, lastTitle;
    ox::MsgIcon icon = ox::MsgIcon::eNone;
};

struct IntegerCase {
    const char* text;
    bool accepted;
};

// The edges are those of a signed 32-bit number: 2147483647 and -2147483648 pass and the next
// value outward fails. A sign needs a digit after it, and a trailing blank is refused.
const IntegerCase kIntegerCases[] = {
    {"", false},          {"0", true},           {"12", true},           {"-7", true},
    {"+5", true},         {"abc", false},        {"1e3", false},         {"12 ", false},
    {"-", false},         {"2147483647", true},  {"2147483648", false},  {"-2147483648", true},
    {"-2147483649", false}, {"99999999999", false},
};

class CheckIntegerInputTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(CheckIntegerInputTest, AcceptsOnlyA32BitWholeNumberAndComplainsOtherwise)
{
    BoxRecorder boxes;
    EXPECT_EQ(ox::CheckIntegerInput(GetParam().text), GetParam().accepted);
    // Exactly one box for a refused text and none for an accepted one.
    EXPECT_EQ(boxes.boxes, GetParam().accepted ? 0 : 1);
    if (!GetParam().accepted) {
        EXPECT_EQ(boxes.lastText, "Geben Sie bitte eine ganze Zahl ein.");
        EXPECT_EQ(boxes.lastTitle, "Fehler!");
        EXPECT_EQ(boxes.icon, ox::MsgIcon::eError);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, CheckIntegerInputTest, ::testing::ValuesIn(kIntegerCases),
                         [](const ::testing::TestParamInfo<IntegerCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. The index keeps them apart, and the other characters are
                             // replaced: "-7" at index 3 becomes "3_m7", and "12 " at index 7
                             // becomes "7_12x".
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* c = info.param.text; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : (*c == '-' ? 'm' : 'x');
                             return name;
                         });

} // namespace

}  // namespace resource_name_list_test
