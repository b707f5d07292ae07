// The event list of the current split's track (dialog 435): one line per
// entry of TrackInfo/EventList; choosing a line makes the split jump to the
// event's picture. No command opens it.
#pragma once

#include <QDialog>

class QListWidget;

namespace ox {

class CDialogEventList : public QDialog {
public:
    explicit CDialogEventList(QWidget* parent = nullptr);
    // Fills the list from the current split's folder.
    void Refill();
    // The selected line's picture becomes the split's track position
    // (Command 13), then the dialog closes with OK.
    void OnSelChange();
    QListWidget* list() const { return m_list; }

private:
    QListWidget* m_list;
    bool m_filled = false;
};

} // namespace ox
