// The criterion combo boxes of the search tab and of the search filter: each
// offers "<Keines>", a hyphen line and the search criteria of the current
// split; no two boxes may hold the same criterion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDataTree;
class CTreeNode;
class ISplitFolders;
class QComboBox;

namespace ox {

// The rows a criterion box needs; item data -1 marks a row without a
// criterion.
class ICriterionCombo {
public:
    virtual ~ICriterionCombo() = default;
    virtual void clear() = 0;
    virtual void addRow(const std::string& text, int32_t data) = 0;
    virtual void selectRow(int row) = 0;
    // Item data of the selected row; -1 without a selection.
    virtual int32_t selectedData() const = 0;
    // Widens the drop-down list to its longest row.
    virtual void fitDropDownWidth() {}
};

// A QComboBox as a criterion box.
class CQtCriterionCombo : public ICriterionCombo {
public:
    explicit CQtCriterionCombo(QComboBox& combo) : m_combo(combo) {}
    void clear() override;
    void addRow(const std::string& text, int32_t data) override;
    void selectRow(int row) override;
    int32_t selectedData() const override;
    void fitDropDownWidth() override;

private:
    QComboBox& m_combo;
};

// Receives a criterion's filter text.
using CriterionValueSink = std::function<void(const std::string&)>;

// The search item list that applies to split `index` (caller holds the tree
// lock): the recorder's for a split connected to one (State 1 or 3), the
// split's TrackInfo/SearchItemList for a local track (State 2), else null.
CTreeNode* SplitSearchItemList(ISplitFolders& folders, int index);
// Entry k of the split's SearchFilter (caller holds the lock): by position
// for a recorder, by the name "%08d" of k for a local track; null when the
// split has none.
CTreeNode* SplitSearchFilterEntry(ISplitFolders& folders, int index, int k);

// Fills the box with "<Keines>", 50 hyphens and the current split's criteria,
// gives the value field the text of criterion k and selects it when that
// text is set (else "<Keines>"). Without a split folder or search item list
// the box stays as it was.
void fillCriterionCombo(CDataTree& tree, ISplitFolders& folders, ICriterionCombo& combo,
                        const CriterionValueSink& value, int k);
// A new choice in `changed`: a row without a criterion selects "<Keines>";
// a criterion that one of `others` holds gives the error "Das ausgewaehlte
// Suchkriterium wird bereits verwendet!" and selects "<Keines>"; otherwise
// the value field gets the criterion's filter text (empty without a
// recorder).
void onCriterionChanged(CDataTree& tree, ISplitFolders& folders, ICriterionCombo& changed,
                        const std::vector<const ICriterionCombo*>& others, const CriterionValueSink& value);
// Name and filter text of criterion k of the current split's recorder;
// false for a split without a recorder or without criterion k.
bool getCriterion(CDataTree& tree, ISplitFolders& folders, int k, std::string& name, std::string& filter);

} // namespace ox
