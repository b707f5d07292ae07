// The printed page of a picture: a box of 130 mm by 130 mm centred on the
// page, the picture stretched over its top three quarters (97.5 mm), and
// below it a table of the picture's information. The geometry is worked out
// without a printer (PrintPageLayout); PrintPicturePage paints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/DialogHost.h"

class QImage;
class QPrinter;
class QWidget;

namespace ox {

class ISplitOperations;

struct PrintBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const PrintBox&) const = default;
};

struct PrintPageLayout {
    PrintBox box;     // 130 mm square, centred
    PrintBox picture; // its top three quarters
    int32_t lineHeight = 0;
    int32_t fontHeight = 0;
    // The table: row 1 name, serial number and camera; row 2 date and time;
    // from row 3 the info box (one line more than it has texts) and the mark.
    PrintBox name, serial, camera, date, time, info, mark;
};

constexpr double kPrintBoxMm = 130.0;

// The page of pageWidth x pageHeight device units measuring widthMm x
// heightMm, with infoTextCount info texts.
PrintPageLayout LayoutPrintPage(int32_t pageWidth, int32_t pageHeight, double widthMm, double heightMm,
                                int32_t infoTextCount);

// The texts of the table.
struct PrintTable {
    std::string recorderName;
    std::string serialNumber;
    std::string cameraName;
    std::string date;
    std::string time;
    std::vector<std::string> infoLines; // the search item's name, a blank and the text
    bool modified = false;
};

// Prints one page with the picture and, when given, the table as a document
// named "Oxlen Druckauftrag" (translated). False when the printer cannot be
// drawn on.
// A page printed to a file (the printer's output file name) is written
// under a temporary name and put in place once whole; false when it could
// not be, with no file left under the temporary name.
bool PrintPicturePage(QPrinter& printer, const QImage& picture, const PrintTable* table);
// Paints the page as it is, without the care for a file.
bool PaintPicturePage(QPrinter& printer, const QImage& picture, const PrintTable* table);

// Qt's save-file dialog for a filter "Name|*.ext|...||": the default
// extension added to a name without one, an overwrite prompt. kDialogOk with
// the chosen path, else kDialogCancel.
int RunSaveFileDialog(QWidget* parent, const std::string& defaultExtension, const std::string& filter,
                      std::string& path);
// Qt's print dialog without page range, selection and print-to-file.
int RunPrintDialog(QWidget* parent, QPrinter& printer);

// The program's save-file and print dialogs, the recorder and track
// choosers (ChooserHost.cpp), the tool dialogs (ToolDialogHost.cpp) and the
// program's own windows (ProgramWindowsHost.cpp); every other dialog keeps
// the host's default.
class CPrintDialogHost : public IDialogHost {
public:
    // The dialogs below; every other dialog is not there yet.
    bool Provides(HostDialog dialog) const override
    {
        switch (dialog) {
        case HostDialog::SaveFile:
        case HostDialog::PrintSetup:
        case HostDialog::ChooseRecorder:
        case HostDialog::ChooseTrack:
        case HostDialog::Presets:
        case HostDialog::VirtualWalkList:
        case HostDialog::ChooseVirtualWalk:
            return true;
        default:
            return false;
        }
    }
    int saveFile(const std::string& defaultExtension, const std::string& filter, std::string& path) override;
    int printSetup(QPrinter& printer) override;
    int chooseRecorder(bool hiddenConnections, RecorderChoice& choice) override;
    int chooseRecorderTree(std::string& name) override;
    int chooseTrack(const std::string& recorder, bool oldMode, int& trackId, bool& option) override;
    // ToolDialogHost.cpp
    int presets(int mode, std::string& presetName) override;
    int virtualWalkList() override;
    int chooseVirtualWalk(int& index, std::string& name) override;
    // ProgramWindowsHost.cpp
    std::unique_ptr<IStartupWindow> startupWindow(const std::string& versionText) override;
    int startupWarning(StartupWarning& warning) override;
    int about(QWidget* parent) override;
    int message(const std::string& text, const std::string& caption, uint32_t style) override;
    int leaveMenu(QWidget* parent, int& choice) override;
    int recorderPassword(QWidget* parent, int32_t passwordMode, RecorderCredentials& credentials,
                         const std::string& recorder) override;

    // The split operations the choosers and tool dialogs serve; those the
    // program installed when null.
    ISplitOperations* operations = nullptr;

protected:
    ISplitOperations& splitOperations();
};

} // namespace ox
