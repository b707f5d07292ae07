// The criterion boxes of the search tab: filling from the current split and
// keeping every criterion in one box at most.
#include <gtest/gtest.h>

#include <QComboBox>

#include <string>
#include <vector>

#include "ui/CriterionCombo.h"
#include "core/services/MessagePresenter.h"
#include "core/tree/SplitFolders.h"
#include "platform/kernel/Mutex.h"
#include "support/RecorderTreeFixture.h"

namespace criterion_combo_test {

namespace {

// Keeps the box in memory. The filling code writes through the interface, while the tests read
// rows and selected directly and set a selection without Qt.
class FakeCombo : public ox::ICriterionCombo {
public:
    void clear() override { rows.clear(), selected = -1; }
    void addRow(const std::string& text, int32_t data) override { rows.push_back({text, data}); }
    void selectRow(int row) override { selected = row; }
    // No selection and an index past the rows both give -1, the same number the fill stores for
    // its two leading rows. A caller therefore sees "no criterion" in all these cases.
    int32_t selectedData() const override
    {
        return selected < 0 || selected >= static_cast<int>(rows.size()) ? -1 : rows[static_cast<size_t>(selected)].data;
    }
    struct Row {
        std::string text;
        int32_t data;
    };
    std::vector<Row> rows;
    int selected = -1;
};

// Registers itself as the message presenter for its own lifetime and unregisters in the
// destructor, so no pointer to a finished test's member stays behind.
class Boxes : public ox::IMessagePresenter {
public:
    Boxes() { ox::setMessagePresenter(this); }
    ~Boxes() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon) override
    {
        shown.push_back(title + ": " + text);
        return ox::MsgAnswer::eOk;
    }
    std::vector<std::string> shown;
};

class CriterionComboTest : public RecorderTreeFixture {
protected:
    void SetUp() override
    {
        RecorderTreeFixture::SetUp();
        CTreeNode* entry = recorder("Rek");
        // Covers the direct tree edits below and ends with SetUp, so the tests call the filling
        // code without holding this lock.
        oxp::ScopedLock<CDataTree> lock(tree);
        for (const char* name : {"Kennzeichen", "Farbe", "Typ"})
            tree.createNumberedChild(entry->child("SearchItemList"), 0)->child("Name")->setText(name);
        split = tree.createNumberedChildByPath("Runtime/SplitList", 0);
        split->child("State")->setInt(1);
        findNodeByPath(split, "Connection/Name")->setText("Rek");
        // Filter items belong to criteria by position: the empty text to Kennzeichen, "rot" to
        // Farbe. Typ gets no item at all, which is a separate case below.
        for (const char* text : {"", "rot"})
            tree.createNumberedChild(split->child("SearchFilter"), 0)->child("Item")->setText(text);
    }

    CTreeSplitFolders folders{tree};
    CTreeNode* split = nullptr;
    Boxes boxes;
};

TEST_F(CriterionComboTest, FillListsTheCriteriaAndSelectsASetOne)
{
    struct Case {
        int k;
        int selected;
        const char* value;
    };
    // A criterion's row is its index plus 2, so k = 1 with the filter "rot" selects row 3. An
    // empty filter (0) and a missing one (2) both select row 0 and send an empty text. With k = 5,
    // past the three criteria, nothing is sent and the old value stays.
    for (const Case& c : {Case{0, 0, ""}, Case{1, 3, "rot"}, Case{2, 0, ""}, Case{5, 0, "unchanged"}}) {
        FakeCombo combo;
        std::string value = "unchanged";
        ox::fillCriterionCombo(tree, folders, combo, [&](const std::string& t) { value = t; }, c.k);
        ASSERT_EQ(combo.rows.size(), 5u);
        EXPECT_EQ(combo.rows[0].text, "<Keines>");
        EXPECT_EQ(combo.rows[1].text, std::string(50, '-'));
        EXPECT_EQ(combo.rows[0].data, -1);
        EXPECT_EQ(combo.rows[1].data, -1);
        EXPECT_EQ(combo.rows[4].text, "Typ");
        EXPECT_EQ(combo.rows[4].data, 2);
        EXPECT_EQ(combo.selected, c.selected) << c.k;
        EXPECT_EQ(value, c.value) << c.k;
    }
}

TEST_F(CriterionComboTest, WithoutASearchItemListTheBoxStays)
{
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        split->child("State")->setInt(0);
    }
    FakeCombo combo;
    combo.addRow("alt", 9);
    combo.selected = 0;
    // With State 0 the fill must return before clearing, so the old row survives.
    ox::fillCriterionCombo(tree, folders, combo, {}, 0);
    ASSERT_EQ(combo.rows.size(), 1u);
    EXPECT_EQ(combo.rows[0].text, "alt");
}

TEST_F(CriterionComboTest, NoTwoBoxesHoldOneCriterion)
{
    FakeCombo a, b, c, d;
    for (FakeCombo* box : {&a, &b, &c, &d})
        ox::fillCriterionCombo(tree, folders, *box, {}, 0);
    std::string value;
    const auto sink = [&](const std::string& t) { value = t; };
    a.selectRow(3); // Farbe
    ox::onCriterionChanged(tree, folders, a, {&b, &c, &d}, sink);
    EXPECT_EQ(value, "rot");
    EXPECT_TRUE(boxes.shown.empty());
    // Row 3 is already held by a. The box falls back to row 0, one message appears and the sink is
    // not called, so "x" stays.
    b.selectRow(3);
    value = "x";
    ox::onCriterionChanged(tree, folders, b, {&a, &c, &d}, sink);
    EXPECT_EQ(b.selected, 0);
    EXPECT_EQ(value, "x");
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Fehler: Das ausgewaehlte Suchkriterium wird bereits verwendet!"});
    // This row's data is -1, so it falls back to row 0 as well, but silently. That b also rests on
    // row 0 is no clash.
    c.selectRow(1); // the hyphen line
    ox::onCriterionChanged(tree, folders, c, {&a, &b, &d}, sink);
    EXPECT_EQ(c.selected, 0);
    d.selectRow(2);
    ox::onCriterionChanged(tree, folders, d, {&a, &b, &c}, sink);
    EXPECT_EQ(value, "");
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(CriterionComboTest, QtComboCarriesTheRows)
{
    QComboBox box;
    ox::CQtCriterionCombo combo(box);
    ox::fillCriterionCombo(tree, folders, combo, {}, 1);
    EXPECT_EQ(box.count(), 5);
    EXPECT_EQ(box.currentIndex(), 3);
    EXPECT_EQ(combo.selectedData(), 1);
    // Qt uses index -1 for no current entry, and the adapter must turn that into data -1 too.
    box.setCurrentIndex(-1);
    EXPECT_EQ(combo.selectedData(), -1);
}

} // namespace

}  // namespace criterion_combo_test
