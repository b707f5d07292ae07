// What the program tests of the search tabs share: places from the trace,
// text lines in a screenshot, and the way to the index tab's event list.
#pragma once

#include "tests/app/ProgramFixture.h"

namespace oxprog {

// The place traced as "<prefix> at ..." after position `from`.
inline bool placeAfter(const Child& child, const std::string& prefix, size_t from, Rect& r)
{
    size_t at = 0;
    return child.waitForOutput(prefix + " at ", 10000, from, &at) && findPlace(child.output(), prefix, r, nullptr, at);
}

// Lines of dark text inside the rectangle's border, left of its scroll bar.
inline int textLines(const QImage& shot, const Rect& r)
{
    int lines = 0;
    bool inLine = false;
    for (int y = r.y + 2; y < r.y + r.h - 2 && y < shot.height(); ++y) {
        bool dark = false;
        for (int x = r.x + 2; x < r.x + r.w - 20 && x < shot.width() && !dark; ++x)
            dark = qGray(shot.pixel(x, y)) < 80;
        if (dark && !inLine)
            ++lines;
        inLine = dark;
    }
    return lines;
}

// STOP, then SEARCH until the search tabs show their headers; then the
// index tab and its list button, which asks the split for its event list.
// `mark` ends at the output before the index tab was clicked, `list` holds
// the list's place. Fails the test when a step does not show.
inline void openIndexList(Child& app, const std::string& x, size_t& mark, Rect& list)
{
    Rect stop{}, search{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_STOP", stop)) << app.output();
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_SEARCH", search)) << app.output();
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        mark = app.output().size();
        ASSERT_EQ(clickAt(x, stop), 0);
        ASSERT_EQ(clickAt(x, search), 0);
        shown = app.waitForOutput("Tab COxP03TabCtrlSearch 2 at ", 4000, mark);
    }
    ASSERT_TRUE(shown) << app.output();
    Rect header{};
    ASSERT_TRUE(placeAfter(app, "Tab COxP03TabCtrlSearch 2", mark, header));
    mark = app.output().size();
    ASSERT_EQ(clickAt(x, header), 0);
    Rect listButton{};
    ASSERT_TRUE(placeAfter(app, "Panel control ID_BUTTON_LIST", mark, listButton)) << app.output();
    ASSERT_TRUE(placeAfter(app, "Panel control index list", mark, list)) << app.output();
    ASSERT_EQ(clickAt(x, listButton), 0);
}

} // namespace oxprog
