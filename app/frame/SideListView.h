// The main frame's side list in dual-head mode: the current split's event
// list in boxes right of the splits, each text line with the name of the
// search item it belongs to.
#pragma once

#include <QFont>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/splits/SplitEventList.h"

namespace ox {

class CSideListView : public QWidget {
public:
    using NameOfTag = std::function<std::string(int32_t tag)>;

    explicit CSideListView(QWidget* parent);

    void setEntries(const std::vector<SplitEventEntry>& entries, NameOfTag names);
    // Height of one text line in the list's font.
    int lineHeight() const;
    const std::vector<SplitEventEntry>& entries() const { return m_entries; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
    std::vector<SplitEventEntry> m_entries;
    NameOfTag m_names;
};

} // namespace ox
