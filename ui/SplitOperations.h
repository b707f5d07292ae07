// What the tool dialogs ask of the split container: the split folders, the
// commands and seeks of the selected splits, where the current split window
// is, and the layout control of the synchronisation dialog. The program
// installs its own over the split container at start-up; tests use a
// recording one.
#pragma once

#include <QRect>

#include <cstdint>
#include <string>

class ISplitFolders;
class QWidget;

namespace ox {

class ISplitOperations {
public:
    virtual ~ISplitOperations() = default;
    virtual ISplitFolders& folders() = 0;
    // Command and flag to every selected split.
    virtual bool SendCommandSelected(int32_t command, int32_t flag) = 0;
    // Command and flag to the current split only.
    virtual bool SendCommandCurrent(int32_t command, int32_t flag) = 0;
    // timeMs: ms since 1601-01-01 UTC; each selected split less its group
    // offset.
    virtual void SeekSelected(int64_t timeMs, int32_t flag) = 0;
    // The time range of the selected splits (ms since 1601-01-01 UTC).
    virtual bool selectedTimeRange(int64_t& startMs, int64_t& endMs) = 0;
    // Split i selected alone and current; connected to a recorder by name;
    // disconnected.
    virtual void SelectSplit(int index) = 0;
    virtual bool ConnectSplit(int index, const std::string& recorder) = 0;
    virtual void DisconnectSplit(int index) = 0;
    // The current split window on the screen; empty when none is shown.
    virtual QRect currentSplitRect() = 0;
    // The layout control of the synchronisation dialog and the split picked
    // in it (-1 for none).
    virtual QWidget* createLayoutPicker(QWidget* parent) = 0;
    virtual int pickedSplit(const QWidget* picker) = 0;
    // The current split window, the parent of the choosers; null when none.
    virtual QWidget* currentSplitWindow() { return nullptr; }
    // Whether hidden splits hold connections, and their disconnection.
    virtual bool hasHiddenConnections() { return false; }
    virtual void disconnectInvisible() {}
};

// The split operations the program installed at start-up; null before.
ISplitOperations* ProgramSplitOperations();
void SetProgramSplitOperations(ISplitOperations* operations);

// Moves the dialog's centre over the rectangle's centre (nothing for an
// empty one).
void CentreOver(QWidget& dialog, const QRect& rect);

} // namespace ox
