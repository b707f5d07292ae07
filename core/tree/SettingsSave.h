// The settings save a window asks for: it works on the settings tree alone.
#pragma once

// Marks Runtime/General/SaveTree changed for all observers and sets
// Runtime/General/CopyTreeFile to 1, then delivers the changes; the
// settings network client, which watches them, saves the file. True.
bool RequestSettingsSave();
