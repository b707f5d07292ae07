// Progress of the program's start-up: the start-up window publishes this
// interface in a process-wide pointer while the program starts; the skin
// image loader steps it once per image. The pointer may be null.
#pragma once

namespace ox {

class IStartupProgress {
public:
    virtual ~IStartupProgress() = default;
    // Adds one step, moves the bar to it and repaints at once.
    virtual void Step() = 0;
    // Moves the bar to the current step count and repaints.
    virtual void Refresh() = 0;
};

// The start-up window itself, as the program drives it.
class IStartupWindow : public IStartupProgress {
public:
    // Creates the window (modeless, no parent) and shows it.
    virtual bool Create() = 0;
    // Arms the window's closing countdown.
    virtual void SetPosition(int n) = 0;
};

// GUI thread only.
IStartupProgress* startupProgress();
void setStartupProgress(IStartupProgress* progress);

} // namespace ox
