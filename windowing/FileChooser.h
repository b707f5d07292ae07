// Choosing files and printers: open, save (with filters) and print setup.
// The program installs the Qt chooser; tests install a recording chooser
// that answers as told. Calls run on the GUI thread.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ox {

struct FileChoice {
    std::string title;       // UTF-8, translated
    std::string folder;      // start folder, may be empty
    std::string fileName;    // proposed name, may be empty
    // Filters in Qt form, e.g. "Bilder (*.bmp *.jpg)"; the first is selected.
    std::vector<std::string> filters;
    // Saving: the extension a name typed without one gets, e.g. "txt".
    std::string defaultSuffix;
};

struct PrintSetup {
    std::string printerName;
    bool landscape = false;
    int copies = 1;
};

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // The chosen path, or nothing when cancelled.
    virtual std::optional<std::string> open(const FileChoice& choice) = 0;
    virtual std::optional<std::string> save(const FileChoice& choice) = 0;
    // Shows the print setup with the given values; the new values, or
    // nothing when cancelled.
    virtual std::optional<PrintSetup> printSetup(const PrintSetup& current) = 0;
};

// The chooser in use (never null); until one is installed, the Qt chooser.
IFileChooser& fileChooser();
// Installs a chooser; null restores the Qt chooser. Not owned.
void setFileChooser(IFileChooser* chooser);

// Qt's own file and print dialogs.
class CQtFileChooser : public IFileChooser {
public:
    std::optional<std::string> open(const FileChoice& choice) override;
    std::optional<std::string> save(const FileChoice& choice) override;
    std::optional<PrintSetup> printSetup(const PrintSetup& current) override;
};

// Records every call and answers from queues; an empty queue answers cancel.
class CRecordingFileChooser : public IFileChooser {
public:
    struct Call {
        std::string kind; // "open", "save" or "print"
        FileChoice choice;
    };
    std::optional<std::string> open(const FileChoice& choice) override;
    std::optional<std::string> save(const FileChoice& choice) override;
    std::optional<PrintSetup> printSetup(const PrintSetup& current) override;

    std::deque<std::optional<std::string>> pathAnswers;
    std::deque<std::optional<PrintSetup>> printAnswers;
    std::vector<Call> calls;
};

} // namespace ox
