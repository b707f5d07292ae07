// The recorder import: the import dialog, after a file choice when no
// database import is configured. True when something was imported.
#pragma once

#include <functional>

class QWidget;
class CDataTree;

namespace ox {

bool RunRecorderImport(QWidget* parent, CDataTree& tree);

// What the recorder page's "Import" runs: RunRecorderImport unless a test
// put another run in place (an empty one puts RunRecorderImport back).
using RecorderImportFn = std::function<bool(QWidget*, CDataTree&)>;
const RecorderImportFn& RecorderImportRun();
void SetRecorderImportRun(RecorderImportFn run);

} // namespace ox
