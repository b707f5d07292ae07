/*
 * Covers a filter that tests recorded data against time windows and text criteria. Fields are
 * bound first, which creates one empty criterion per field; criteria are then set by index and
 * matched either against a fixed-layout record, by offset and width, or against a tagged parameter
 * list, by field identifier. The filter points at the bound fields and does not copy them, so they
 * must outlive it. Further tests fix how assign, equals, reset and free treat that state,
 * including a change mark that equals itself clears.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/SearchFilter.h"

namespace search_filter_test {

namespace {

// A tagged parameter list: {u16 length, u16 tag, data} items and the end item.
class ListBuilder {
public:
    // The length counts the closing zero written after the text, so Alarm gives an item with 6
    // data bytes.
    ListBuilder& text(uint16_t tag, std::string_view value)
    {
        ox::ByteWriter w(m_bytes);
        w.u16(static_cast<uint16_t>(value.size() + 1));
        w.u16(tag);
        w.bytes(value.data(), value.size());
        w.u8(0);
        return *this;
    }
    // Writes the bytes as given, without a closing zero, which allows empty and one-byte items and
    // the special tags 0 and 0xFFFF.
    ListBuilder& raw(uint16_t tag, std::vector<uint8_t> data)
    {
        ox::ByteWriter w(m_bytes);
        w.u16(static_cast<uint16_t>(data.size()));
        w.u16(tag);
        w.bytes(data.data(), data.size());
        return *this;
    }
    std::vector<uint8_t> end() const
    {
        std::vector<uint8_t> out = m_bytes;
        out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// A filter bound to two fields: tag 2109 at bytes 0-3, tag 2110 at bytes 4-11.
class SearchFilterFields : public ::testing::Test {
protected:
    // Declared before the filter, which keeps pointers into this array; members are destroyed in
    // reverse order, so the array goes last.
    const CSearchItem m_rows[2] = {{2109, 0, 4, 1, "Meldung"}, {2110, 4, 8, 1, "Ort"}};
    CSearchFilter m_filter;

    void SetUp() override
    {
        ASSERT_TRUE(m_filter.bindFieldArray(2, m_rows));
        // Reset may follow the binding, because it empties the criteria and keeps their fields.
        m_filter.reset();
    }
    bool matchRecord(std::string_view record) const { return m_filter.matchRecord(record.data(), record.size()); }
    bool matchList(const std::vector<uint8_t>& list) const
    {
        return m_filter.matchParamList(list.data(), list.size());
    }
};

} // namespace

TEST(SearchFilter, ConstructedAndResetState)
{
    CSearchFilter f;
    EXPECT_EQ(f.cameraMask(), 0);
    EXPECT_EQ(f.mode(), 2);
    EXPECT_FALSE(f.timeEnable());
    EXPECT_EQ(f.criterionCount(), 0);
    EXPECT_EQ(f.rawLength(), 0u);
    f.setCameraMask(3);
    f.setMode(5);
    f.setTimeEnable(true);
    f.setOptionA(true, 4);
    f.setFrom(true, 100);
    f.setTo(true, 200);
    f.setRawData(3, "abc");
    f.reset();
    // Reset opens the mask to all bits, whereas a new filter starts with 0, so the two states are
    // not the same.
    EXPECT_EQ(f.cameraMask(), -1);
    EXPECT_EQ(f.mode(), 2);
    EXPECT_FALSE(f.timeEnable());
    EXPECT_FALSE(f.hasOptionA());
    EXPECT_FALSE(f.hasLimitFrom());
    EXPECT_FALSE(f.hasLimitTo());
    EXPECT_FALSE(f.hasRequestFrom());
    EXPECT_EQ(f.requestFrom(), 0);
    EXPECT_EQ(f.rawLength(), 0u);
    EXPECT_EQ(f.rawData(), nullptr);
    EXPECT_TRUE(f.inLimit(-5));
    EXPECT_TRUE(f.inRequest(0));
}

TEST(SearchFilter, WindowBoundsExclusiveAndInclusive)
{
    CSearchFilter f;
    // setFrom and setTo set the limit window and the request window together. The request window
    // leaves its bounds out and the limit window takes them in, so 100 is in the limit but not in
    // the request.
    f.setFrom(true, 100);
    f.setTo(true, 200);
    struct Case {
        int64_t t;
        bool inRequest;
        bool inLimit;
    } cases[] = {
        {99, false, false}, {100, false, true}, {101, true, true},  {150, true, true},
        {199, true, true},  {200, false, true}, {201, false, false}, {-100, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.inRequest(c.t), c.inRequest) << c.t;
        EXPECT_EQ(f.inLimit(c.t), c.inLimit) << c.t;
    }
    // Signed comparison of times.
    f.setFrom(true, -1000);
    // With the upper bound off, the largest time is still inside. Compared as unsigned numbers,
    // -1000 would be larger than INT64_MAX and the first check would fail.
    f.setTo(false, 0);
    EXPECT_TRUE(f.inLimit(INT64_MAX));
    EXPECT_FALSE(f.inLimit(INT64_MIN));
    EXPECT_TRUE(f.inRequest(-999));
}

TEST(SearchFilter, RequestBoundsClampIntoLimit)
{
    // The steps build on one another, since one filter runs through them all. Without force a
    // lower bound below 100 is raised to 100 and an upper bound above 200 is cut to 200; with
    // force it is taken as it is. The second 50 clamps to the bound already set, so the call
    // returns false.
    struct Step {
        bool upper;
        int64_t t;
        bool force;
        bool changed;
        int64_t bound;
        bool enabled;
    } steps[] = {
        {false, 120, true, true, 120, true},
        {false, 50, false, true, 100, true},   // clamped up to the limit
        {false, 50, false, false, 100, true},  // the same again changes nothing
        {false, 100, false, false, 100, true},
        {false, 50, true, true, 50, true},     // forced
        {false, 150, false, true, 150, true},
        {false, 0, false, true, 150, false},   // 0 disables; the bound stays
        {true, 180, true, true, 180, true},
        {true, 250, false, true, 200, true},
        {true, 200, false, false, 200, true},
        {true, 199, false, true, 199, true},
        {true, 250, true, true, 250, true},
        {true, 0, false, true, 250, false},
    };
    CSearchFilter f;
    f.setFrom(true, 100);
    f.setTo(true, 200);
    int32_t value = 0;
    for (const auto& s : steps) {
        // A new number per step shows that the value is stored even when the call returns false.
        ++value;
        if (s.upper) {
            EXPECT_EQ(f.setRequestTo(s.t, value, s.force), s.changed) << s.t;
            EXPECT_EQ(f.requestTo(), s.bound) << s.t;
            EXPECT_EQ(f.hasRequestTo(), s.enabled) << s.t;
            EXPECT_EQ(f.requestToValue(), value);
        } else {
            EXPECT_EQ(f.setRequestFrom(s.t, value, s.force), s.changed) << s.t;
            EXPECT_EQ(f.requestFrom(), s.bound) << s.t;
            EXPECT_EQ(f.hasRequestFrom(), s.enabled) << s.t;
            EXPECT_EQ(f.requestFromValue(), value);
        }
        // The limit window is never moved by a request.
        EXPECT_EQ(f.limitFrom(), 100);
        EXPECT_EQ(f.limitTo(), 200);
    }
}

TEST(SearchFilter, RequestBoundWithoutLimitIsTakenAsIs)
{
    CSearchFilter f;
    // No limit is enabled here, so 50 stands although force is false.
    EXPECT_TRUE(f.setRequestFrom(50, 0, false));
    EXPECT_EQ(f.requestFrom(), 50);
    EXPECT_TRUE(f.hasRequestFrom());
}

TEST(SearchFilter, BindingCreatesEmptyCriteria)
{
    CRecorderDeviceInfo d;
    d.AddSearchItem(2109, 0, 4, 1, "Meldung", 7);
    d.AddSearchItem(2110, 4, 8, 1, "Ort", 3);
    CSearchFilter f;
    ASSERT_TRUE(f.bindFields(d.SearchItems()));
    ASSERT_EQ(f.criterionCount(), 2);
    // Compares addresses: the filter refers to the description's own items, not to copies.
    EXPECT_EQ(f.criterionField(0), d.GetSearchItem(0));
    EXPECT_EQ(f.criterionField(1), d.GetSearchItem(1));
    EXPECT_EQ(f.criterionField(2), nullptr);
    EXPECT_EQ(f.criterionField(-1), nullptr);
    EXPECT_FALSE(f.isCriterionActive(0));
    EXPECT_EQ(f.criterionText(0), "");
    // Binding froze the list, so the pointers stay valid.
    EXPECT_FALSE(d.AddSearchItem(2111, 0, 1, 1, "x", 1));

    EXPECT_TRUE(f.bindFieldArray(0, nullptr));
    EXPECT_EQ(f.criterionCount(), 0);
    // A count above 0 needs an array. With count 0 the null pointer is accepted and the earlier
    // criteria are dropped.
    EXPECT_FALSE(f.bindFieldArray(3, nullptr));
    EXPECT_EQ(f.criterionCount(), 0);
}

TEST_F(SearchFilterFields, CriterionTexts)
{
    // The rows run on the same filter, so a row must also replace what an earlier one left.
    // Setting a criterion inactive drops its text, an active one may be empty, and an index other
    // than 0 or 1 has no effect.
    struct Case {
        int index;
        bool active;
        std::string text;
        bool storedActive;
        std::string stored;
    } cases[] = {
        {0, true, "Alarm", true, "Alarm"},
        {0, false, "Alarm", false, ""},
        {0, true, "", true, ""},
        {0, true, std::string(40, 'x'), true, std::string(30, 'x')},
        {0, true, std::string(30, 'y'), true, std::string(30, 'y')},
        {0, true, std::string(31, 'z'), true, std::string(30, 'z')},
        // 31 umlauts: cut after 30 characters, never inside one.
        {1, true, [] { std::string s; for (int i = 0; i < 31; ++i) s += "\xC3\xA4"; return s; }(), true,
         [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xC3\xA4"; return s; }()},
        {2, true, "ignored", false, ""},
        {-1, true, "ignored", false, ""},
    };
    for (const auto& c : cases) {
        m_filter.setCriterion(c.index, c.active, c.text);
        EXPECT_EQ(m_filter.isCriterionActive(c.index), c.storedActive) << c.text;
        EXPECT_EQ(m_filter.criterionText(c.index), c.stored) << c.text;
    }
    // Criterion 1 still holds the umlauts from the loop: 30 characters are 60 bytes in UTF-8 but
    // 30 in CP850, where ä is 0x84.
    EXPECT_EQ(m_filter.criterionTextCp850(1).size(), 30u);
    EXPECT_EQ(m_filter.criterionTextCp850(1)[0], '\x84');

    m_filter.setCriterionText(0, "Tor");
    EXPECT_TRUE(m_filter.isCriterionActive(0));
    m_filter.setCriterionText(0, "");
    // setCriterionText ties the active flag to the text, so an empty text switches the criterion
    // off; setCriterion with true would keep it active.
    EXPECT_FALSE(m_filter.isCriterionActive(0));

    m_filter.reset();
    EXPECT_FALSE(m_filter.isCriterionActive(1));
    EXPECT_EQ(m_filter.criterionText(1), "");
    EXPECT_EQ(m_filter.criterionField(1), &m_rows[1]); // bindings survive a reset
}

TEST_F(SearchFilterFields, MatchRecord)
{
    // A field is searched only if the record holds all of it. The record xAbxTorhaus has 11 bytes
    // and the second field ends at 12, so even Tur passes; with one more byte the field is
    // searched and Tur fails. A text longer than its field cannot match: abcde needs 5 bytes and
    // the field has 4.
    struct Case {
        const char* text0; // criterion on bytes 0-3, null: inactive
        const char* text1; // criterion on bytes 4-11
        std::string record;
        bool match;
    } cases[] = {
        {"ab", nullptr, "xAbxTorhaus", true},
        {"AB", nullptr, "xabx", true},
        {"ab", nullptr, "xaxb", false},
        {"xa", nullptr, "xAbx", true},
        {"bx", nullptr, "xAbx", true},
        {"abcde", nullptr, "abcdabcdabcd", false}, // longer than its field
        {"abcd", nullptr, "ABCD", true},
        {"", nullptr, "wxyz", true},
        {nullptr, "Tor", "xAbxTorhaus", true},     // record shorter than the field's end
        {nullptr, "Tur", "xAbxTorhaus", true},
        {nullptr, "haus", "xAbxTorhaus.", true},
        {nullptr, "Tor", "xAbxTorhaus.", true},
        {nullptr, "Tur", "xAbxTorhaus.", false},
        {"ab", "Tor", "xAbxTorhaus.", true},
        {"ab", "Tor", "xAcxTorhaus.", false},
        {"ab", "Tor", "xAcx", false},               // first field is in the record, without a match
        {"ab", "Tor", "xAc", true},
        {nullptr, nullptr, "", true},
        {"ab", "Tor", "", true},                    // nothing of the fields in the record
        // The field search does not run past its width.
        {"bx", nullptr, "xxxbxx", false},
    };
    for (const auto& c : cases) {
        m_filter.reset();
        if (c.text0)
            m_filter.setCriterion(0, true, c.text0);
        if (c.text1)
            m_filter.setCriterion(1, true, c.text1);
        EXPECT_EQ(matchRecord(c.record), c.match)
            << (c.text0 ? c.text0 : "-") << " " << (c.text1 ? c.text1 : "-") << " " << c.record;
    }
}

TEST(SearchFilter, MatchRecordPassesOverFieldsOutsideTheRecord)
{
    // Offsets and widths from recorders and track files may be anything.
    struct Case {
        // The text zz is not in the record, so false means that the field was searched and true
        // that it was passed over. Offset 4 with width 4 ends at 8 and is searched; width 5 ends
        // at 9 and is not. Offset 2 with width INT32_MAX would overflow a 32-bit sum.
        int32_t offset;
        int32_t width;
        bool match; // against "abcdefgh" with the criterion "zz"
    } cases[] = {
        {-1, 4, true}, {-100000, 4, true}, {0, -1, true}, {INT32_MIN, INT32_MIN, true},
        {INT32_MAX, INT32_MAX, true}, {8, 0, false}, {4, 4, false}, {4, 5, true}, {9, 0, true},
        {2, INT32_MAX, true},
    };
    for (const auto& c : cases) {
        const CSearchItem row(1, c.offset, c.width, 0, "f");
        CSearchFilter f;
        f.bindFieldArray(1, &row);
        f.setCriterion(0, true, "zz");
        std::string record = "abcdefgh";
        EXPECT_EQ(f.matchRecord(record.data(), record.size()), c.match) << c.offset << " " << c.width;
    }
}

TEST_F(SearchFilterFields, UmlautCriterionMatchesCp850Record)
{
    m_filter.setCriterion(1, true, "T\xC3\xBCr"); // "Tür"
    // The length 12 takes in the literal's closing zero. With the 11 bytes before it the record
    // would end short of the second field, which would then be passed over and match anything.
    EXPECT_TRUE(matchRecord(std::string("....Ost T\x81r", 12)));
    EXPECT_FALSE(matchRecord(std::string("....Ost T\xC3\xBC", 12))); // UTF-8 bytes are not CP850
    EXPECT_TRUE(matchList(ListBuilder().text(2110, "Hintere T\x81r").end()));
    // The first item with the tag decides, so the later one that fits does not help.
    EXPECT_FALSE(matchList(ListBuilder().text(2110, "TOR").text(2110, "T\x81r").end()));
    // ASCII letters fold, the umlaut itself is compared as it stands.
    EXPECT_TRUE(matchList(ListBuilder().text(2110, "t\x81R").end()));
    EXPECT_FALSE(matchList(ListBuilder().text(2110, "T\x9Ar").end()));
}

TEST_F(SearchFilterFields, MatchParamList)
{
    m_filter.setCriterion(0, true, "ALARM");
    // An item of one byte or none is passed over; the next one with the field's tag settles the
    // criterion. A value shorter than the criterion matches if it agrees as far as it goes, so Ala
    // fits ALARM, unlike in records, where a text longer than its field fails. An end tag or a
    // zero item stops the search before later items.
    struct Case {
        const char* name;
        std::vector<uint8_t> list;
        bool match;
    } cases[] = {
        {"first item decides", ListBuilder().text(2109, "Motion").text(2109, "Alarm 3").end(), false},
        {"lower case value", ListBuilder().text(2109, "alarm input").end(), true},
        {"after other tags", ListBuilder().text(2110, "Hof").text(2109, "Kein ALARM").end(), true},
        {"later items ignored", ListBuilder().text(2109, "Alarm").text(2109, "Motion").end(), true},
        {"field missing", ListBuilder().text(2110, "Alarm").end(), false},
        {"empty list", ListBuilder().end(), false},
        {"no bytes", {}, false},
        {"value shorter than text", ListBuilder().text(2109, "Ala").end(), true},
        {"value of one byte is passed over", ListBuilder().raw(2109, {'A'}).text(2109, "ALARM").end(), true},
        {"empty item is passed over", ListBuilder().raw(2109, {}).text(2109, "xALARMx").end(), true},
        {"stops at an end tag", ListBuilder().raw(0xFFFF, {}).text(2109, "ALARM").end(), false},
        {"stops at a zero item", ListBuilder().raw(0, {}).text(2109, "ALARM").end(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchList(c.list), c.match) << c.name;
}

TEST_F(SearchFilterFields, MatchParamListTextLongerThanValue)
{
    m_filter.setCriterion(0, true, "ALARM1");
    EXPECT_TRUE(matchList(ListBuilder().text(2109, "Alarm").end()));
    // Alert departs from ALARM1 at its third letter, so being shorter does not make it fit.
    EXPECT_FALSE(matchList(ListBuilder().text(2109, "Alert").end()));
}

TEST_F(SearchFilterFields, MatchParamListNeedsEveryCriterion)
{
    m_filter.setCriterion(0, true, "alarm");
    m_filter.setCriterion(1, true, "hof");
    EXPECT_TRUE(matchList(ListBuilder().text(2110, "Innenhof").text(2109, "Alarm").end()));
    EXPECT_FALSE(matchList(ListBuilder().text(2109, "Alarm").end()));
    // Without criteria every list matches, even one that is no list.
    m_filter.reset();
    // The zero item would stop a search, but without an active criterion nothing is looked up.
    EXPECT_TRUE(matchList(ListBuilder().raw(0, {}).end()));
    EXPECT_TRUE(matchList({}));
}

TEST_F(SearchFilterFields, MatchParamListRefusesItemsRunningPastTheEnd)
{
    m_filter.setCriterion(0, true, "ALARM");
    // The item claims 40 bytes but the list holds only the text.
    std::vector<uint8_t> list = {40, 0, 0x3D, 0x08, 'A', 'L', 'A', 'R', 'M', 0, 0x00, 0x00, 0xFF, 0xFF};
    // The bytes 0x3D 0x08 are tag 2109, so the tag fits and the item is refused for its length
    // alone.
    EXPECT_FALSE(matchList(list));
    // Cut just inside the last item: it is not read.
    std::vector<uint8_t> whole = ListBuilder().text(2109, "ALARM").end();
    EXPECT_TRUE(matchList(whole));
    // The whole list has 14 bytes: head 4, text with its zero 6, end item 4. Nine are left here,
    // one short of the item's end at 10. The cut by four below leaves exactly 10, and the item is
    // read.
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 5);
    EXPECT_FALSE(matchList(cut));
    // The last four bytes are the end item, whatever they hold.
    std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 4);
    EXPECT_TRUE(matchList(noEnd));
}

TEST(SearchFilter, MatchParamListLooksAtTwentyCriteria)
{
    std::vector<CSearchItem> rows;
    for (int i = 0; i < 22; ++i)
        rows.emplace_back(3000 + i, 0, 4, 0, "f");
    CSearchFilter f;
    // The filter now points into the vector, so the vector must not grow after this call.
    ASSERT_TRUE(f.bindFieldArray(static_cast<int>(rows.size()), rows.data()));
    f.setCriterion(21, true, "x"); // beyond the twentieth: not looked at
    std::vector<uint8_t> empty = ListBuilder().end();
    EXPECT_TRUE(f.matchParamList(empty.data(), empty.size()));
    // Index 19 is the twentieth criterion and still counts, so a list without tag 3019 no longer
    // matches.
    f.setCriterion(19, true, "x");
    EXPECT_FALSE(f.matchParamList(empty.data(), empty.size()));
    std::vector<uint8_t> hit = ListBuilder().text(3019, "x").end();
    EXPECT_TRUE(f.matchParamList(hit.data(), hit.size()));
}

TEST_F(SearchFilterFields, AssignAndEquals)
{
    CSearchFilter other;
    other.reset();
    EXPECT_FALSE(m_filter.equals(other)); // criterion counts differ
    // The counts differ, so assign also takes over the field bindings.
    other.assign(m_filter);
    EXPECT_TRUE(other.equals(m_filter));
    EXPECT_EQ(other.criterionField(1), &m_rows[1]);

    m_filter.setTimeEnable(true);
    m_filter.setFrom(true, 1000);
    m_filter.setRequestTo(5000, 7, true);
    m_filter.setOptionA(true, 11);
    m_filter.setCameraMask(0x5);
    m_filter.setCriterion(0, true, "Alarm");
    m_filter.setRawData(4, "\x01\x02\x03\x04");
    m_filter.setMode(9);
    EXPECT_FALSE(other.equals(m_filter));
    other.assign(m_filter);
    EXPECT_TRUE(other.equals(m_filter));
    EXPECT_EQ(other.requestTo(), 5000);
    // This getter returns the number given to setOptionA.
    EXPECT_EQ(other.GetSeventeenthWord(), 11u);
    EXPECT_EQ(other.criterionText(0), "Alarm");
    EXPECT_EQ(other.rawLength(), 4u);
    // Request values and mode are not taken over.
    EXPECT_EQ(other.requestToValue(), 0);
    EXPECT_EQ(other.mode(), 2);

    // One change at a time makes them differ.
    struct Change {
        const char* name;
        void (*apply)(CSearchFilter&);
    } changes[] = {
        {"time enable", [](CSearchFilter& f) { f.setTimeEnable(false); }},
        {"request bound", [](CSearchFilter& f) { f.setRequestTo(6000, 0, true); }},
        {"option A", [](CSearchFilter& f) { f.setOptionA(true, 12); }},
        {"option B flag", [](CSearchFilter& f) { f.setOptionB(true, 0); }},
        {"camera mask", [](CSearchFilter& f) { f.setCameraMask(0x4); }},
        {"limit bound", [](CSearchFilter& f) { f.setFrom(true, 1001); }},
        {"raw bytes", [](CSearchFilter& f) { f.setRawData(4, "\x01\x02\x03\x05"); }},
        {"raw length", [](CSearchFilter& f) { f.setRawData(0, nullptr); }},
        {"criterion case", [](CSearchFilter& f) { f.setCriterion(0, true, "alarm"); }},
        {"criterion active", [](CSearchFilter& f) { f.setCriterion(1, true, "x"); }},
    };
    for (const auto& c : changes) {
        CSearchFilter copy;
        copy.assign(m_filter);
        ASSERT_TRUE(copy.equals(m_filter)) << c.name;
        c.apply(copy);
        EXPECT_FALSE(copy.equals(m_filter)) << c.name;
        // Asked from both sides, because the result must not depend on which filter makes the
        // call.
        EXPECT_FALSE(m_filter.equals(copy)) << c.name;
    }

    // Differences the comparison does not look at.
    struct Same {
        const char* name;
        void (*apply)(CSearchFilter&);
    } sames[] = {
        {"mode", [](CSearchFilter& f) { f.setMode(4); }},
        {"request value", [](CSearchFilter& f) { f.setRequestTo(5000, 99, true); }},
        {"disabled option value", [](CSearchFilter& f) { f.setOptionB(false, 77); }},
    };
    // The second row sets the bound to the 5000 it already has, which leaves the extra value 99 as
    // the one difference. In the third, option B is off, so its 77 does not count.
    for (const auto& c : sames) {
        CSearchFilter copy;
        copy.assign(m_filter);
        c.apply(copy);
        EXPECT_TRUE(copy.equals(m_filter)) << c.name;
    }
}

TEST(SearchFilter, EqualsReportsAPendingChangeOnce)
{
    for (int which = 0; which < 2; ++which) {
        CSearchFilter a;
        CSearchFilter b;
        a.reset();
        b.reset();
        EXPECT_TRUE(a.equals(b));
        (which ? b : a).setChangeMark(true);
        // equals is more than a comparison: a mark on either side makes it return false once and
        // is cleared on both, so two calls in a row can give different answers.
        EXPECT_FALSE(a.equals(b));
        EXPECT_FALSE(a.changeMark());
        EXPECT_FALSE(b.changeMark());
        EXPECT_TRUE(a.equals(b));
    }
    CSearchFilter a;
    a.setChangeMark(true);
    CSearchFilter b;
    b.assign(a);
    // The source of assign keeps its mark, so a still carries it here.
    EXPECT_FALSE(a.equals(b)); // assign clears only its own mark
    EXPECT_TRUE(a.equals(b));
}

TEST(SearchFilter, AssignKeepsOwnRequestWindowWhenTimeIsOff)
{
    CSearchFilter a;
    a.setRequestFrom(300, 0, true);
    CSearchFilter b;
    b.setRequestFrom(100, 0, true);
    b.assign(a); // a's time enable is clear: b's request window stays
    EXPECT_EQ(b.requestFrom(), 100);
    a.assign(a);
    EXPECT_EQ(a.requestFrom(), 300);
}

TEST(SearchFilter, AssignRebindsOnlyWhenCountsDiffer)
{
    const CSearchItem mine[] = {{1, 0, 1, 0, "a"}};
    const CSearchItem theirs[] = {{2, 0, 1, 0, "b"}};
    const CSearchItem two[] = {{3, 0, 1, 0, "c"}, {4, 1, 1, 0, "d"}};
    CSearchFilter a;
    a.bindFieldArray(1, mine);
    CSearchFilter b;
    b.bindFieldArray(1, theirs);
    b.setCriterion(0, true, "q");
    // Both have one criterion, so the text and active flag are taken over while a keeps its own
    // field.
    a.assign(b);
    EXPECT_EQ(a.criterionField(0), &mine[0]);
    EXPECT_EQ(a.criterionText(0), "q");
    CSearchFilter c;
    c.bindFieldArray(2, two);
    // One criterion against two: a now points at the fields of c, and its active criterion gives
    // way to an inactive one.
    a.assign(c);
    ASSERT_EQ(a.criterionCount(), 2);
    EXPECT_EQ(a.criterionField(1), &two[1]);
    EXPECT_FALSE(a.isCriterionActive(0));
}

TEST(SearchFilter, FreeDropsCriteriaAndRaw)
{
    const CSearchItem row(1, 0, 1, 0, "a");
    CSearchFilter f;
    f.bindFieldArray(1, &row);
    f.setRawData(2, "ab");
    f.setFrom(true, 100);
    f.setOptionA(true, 5);
    // free leaves the camera mask at 0, where reset leaves -1. It clears the enables but not the
    // numbers behind them, so a bound must be read together with its enable.
    f.free();
    EXPECT_EQ(f.criterionCount(), 0);
    EXPECT_EQ(f.rawLength(), 0u);
    EXPECT_FALSE(f.hasLimitFrom());
    EXPECT_FALSE(f.hasOptionA());
    EXPECT_EQ(f.cameraMask(), 0);
    // Values behind cleared enables are kept.
    EXPECT_EQ(f.limitFrom(), 100);
    EXPECT_EQ(f.GetSeventeenthWord(), 5u);
}

}  // namespace search_filter_test
