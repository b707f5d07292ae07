// The file choices of the configuration pages: open and save dialogs with a
// filter "Name|*.ext|...||". Tests put their own chooser in place.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace ox {

struct FileRequest {
    bool save = false;
    std::string title;            // untranslated
    std::string filter;           // untranslated "Name|*.ext|...||"
    std::string defaultExtension; // added to a name without one
    std::string path;             // the proposed file in, the chosen one out
    bool mustExist = false;
    bool folder = false;          // a folder is chosen, not a file
};

// True with the chosen path in request.path; false when cancelled.
using FileChooser = std::function<bool(QWidget* parent, FileRequest& request)>;
bool ChooseFile(QWidget* parent, FileRequest& request);
// Null restores Qt's dialogs.
void SetFileChooser(FileChooser chooser);

} // namespace ox
