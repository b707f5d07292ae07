// The split operations of the tool dialogs and choosers over the program's
// split container; the program installs one at start-up.
#pragma once

#include "ui/SplitOperations.h"

namespace ox {

class CSplitContainer;

class CContainerSplitOperations : public ISplitOperations {
public:
    explicit CContainerSplitOperations(CSplitContainer& splits) : m_splits(splits) {}
    ISplitFolders& folders() override;
    bool SendCommandSelected(int32_t command, int32_t flag) override;
    bool SendCommandCurrent(int32_t command, int32_t flag) override;
    void SeekSelected(int64_t timeMs, int32_t flag) override;
    bool selectedTimeRange(int64_t& startMs, int64_t& endMs) override;
    void SelectSplit(int index) override;
    bool ConnectSplit(int index, const std::string& recorder) override;
    void DisconnectSplit(int index) override;
    QRect currentSplitRect() override;
    QWidget* createLayoutPicker(QWidget* parent) override;
    int pickedSplit(const QWidget* picker) override;
    QWidget* currentSplitWindow() override;
    bool hasHiddenConnections() override;
    void disconnectInvisible() override;

private:
    CSplitContainer& m_splits;
};

} // namespace ox
