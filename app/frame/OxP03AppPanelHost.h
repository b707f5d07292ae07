// The program's panel host over its main frame, split container and split
// windows, and the installation of the main panel into the program.
#pragma once

#include <memory>

class QWidget;

namespace ox {

class IOxPPanelHost;

// The host for a panel on the main frame's panel host window.
std::unique_ptr<IOxPPanelHost> MakeAppPanelHost(QWidget* panelHostWindow);
// Makes the main panel the program's (factory and sub-panels).
void InstallMainPanel();

} // namespace ox
