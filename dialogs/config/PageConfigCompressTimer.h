// CPageConfigCompressTimer: the page "Kompression", a week grid of seven
// labelled day columns. It holds no settings; the configuration sheet builds
// it but does not show it.
#pragma once

#include "dialogs/config/PropertySheet.h"

namespace ox {

class CPageConfigCompressTimer : public CPropertyPage {
public:
    static constexpr int kFirstX = 41;
    static constexpr int kStep = 41;
    static constexpr int kEndX = 328;

    explicit CPageConfigCompressTimer(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ox
