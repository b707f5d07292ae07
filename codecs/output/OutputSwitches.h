// Process-wide switches of the decoded-picture output, set by the application
// from its command line before decoders run; any thread may read them.
#pragma once

enum class OutputSwitch {
    MpegPostProcessing, // noise filter of decoded pictures
    CvbsInsertions,     // picture buffer of the analogue-output insertion path
    ForceDeinterlace,   // deinterlace modes 2 and 3 treat every picture as interlaced
};

void SetOutputSwitch(OutputSwitch which, bool on);
bool OutputSwitchOn(OutputSwitch which);

// The number given with "CVBSInsertions" (0 without one): how many pixels
// picture information keeps away from the edges.
void SetCvbsInsertionCount(int count);
int CvbsInsertionCount();
