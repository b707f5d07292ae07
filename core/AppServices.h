// Services of the application that lower code asks for. The settings save
// works on the settings tree alone; the others reach the main frame through
// hooks the application installs (until then they do nothing).
#pragma once

// Marks Runtime/General/SaveTree changed for all observers and sets
// Runtime/General/CopyTreeFile to 1, then delivers the changes; the
// settings network client, which watches them, saves the file. True.
bool RequestSettingsSave();

// Asks the main frame to place its control panel and splits again (it
// posts the frame's command 265). Any thread.
void RequestControlPanelPlacement();
void setControlPanelPlacementHook(void (*hook)());
