// Process-wide debug switches from the command line, set by the application
// at start-up; any thread may read them.
#pragma once

enum class DebugSwitch {
    Object,    // "object": the communication thread's command handling and the picture path report more
    MpegDebug, // "mpegdebug": the stream decoder's status shows its debug lines
    ShowFps,   // "ShowFPS": frame rates in the stream decoder's status and the live sources
};

void SetDebugSwitch(DebugSwitch which, bool on);
bool DebugSwitchOn(DebugSwitch which);
