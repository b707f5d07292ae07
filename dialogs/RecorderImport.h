// The recorder import: the import dialog, after a file choice when no
// database import is configured. True when something was imported.
#pragma once

class QWidget;
class CDataTree;

namespace ox {

bool RunRecorderImport(QWidget* parent, CDataTree& tree);

} // namespace ox
