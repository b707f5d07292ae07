// Printing and exporting a split's picture. Commands 204 and 205 only ask for
// the picture: it is copied into the print unit (split folder 32), or the
// split's stream decoder is asked to copy it there. When the print unit's
// picture output holds it, kMsgPrintPictureReady brings the frame to
// PrintOrExportPicture, which prints the page or writes the file.
#include <QImage>
#include <QPrinter>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "dialogs/PrintPage.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitMenuModel.h"
#include "app/splits/SplitWnd.h"
#include "core/files/SafeFileName.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"
#include "tracks/records/PictureInfo.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

constexpr const char* kRightPrint = "Recht - Drucken";
constexpr const char* kRightExport = "Recht - In Datei exportieren";

using TreeLock = oxp::ScopedLock<CDataTree>;

// One past the split windows, which are numbered 0 to 31: this folder has a node and a picture
// output but is not reached through GetSplit.
constexpr int kPrintUnit = 32;
// This value and the next go to the decoder of the split that shows the picture;
// kDecoderCommandExport goes to the print unit itself.
constexpr int32_t kDecoderCopyForExport = 4;
constexpr int32_t kDecoderCopyForPrint = 5;
constexpr int32_t kDecoderCommandExport = 3;
constexpr int32_t kExportJpegQuality = 100;
constexpr int32_t kSaveAlignment = 4;
// A stored picture record needs more than its header.
constexpr int32_t kMinPrintRecordBytes = 513;
constexpr int32_t kCifWidth = 352;
constexpr int32_t kCifHeight = 288;

constexpr const char* kBitmapFilter = "Bitmap|*.bmp|JPEG|*.jpg||";
constexpr const char* kCifFilter = "Bitmap|*.bmp||";

CDataTree& tree()
{
    return CDataTree::instance();
}

// The German text is the key for the translation, so changing its wording here also changes the
// lookup.
void showError(const char* german)
{
    showMessage(Translate(german), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
}

// A page that did not print: a file printed to could not be written whole
// (the disk is full, the folder refuses it), or the printer did not open.
void showPrintError(const QPrinter& printer)
{
    // An empty output file name means the job went to a real printer.
    showError(printer.outputFileName().isEmpty() ? "Fehler beim oeffnen des Druckertreibers!"
                                                 : "Die Datei konnte nicht geschrieben werden.");
}

bool endsWithJpg(const std::string& path)
{
    // Without this test the subtraction would wrap and substr would throw.
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    // Taken as unsigned char because tolower is undefined for negative values, which umlauts have
    // where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".jpg";
}

// Keeps a picture output locked while it is in reach.
class OutputLock {
public:
    // A null output is accepted and simply not locked, so a caller may take the lock first and
    // test the pointer afterwards.
    explicit OutputLock(CPictureOutput* output) : m_output(output)
    {
        if (m_output)
            m_output->lock(true);
    }
    ~OutputLock()
    {
        if (m_output)
            m_output->unlock(true);
    }
    // A copy would unlock the same output a second time.
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    CPictureOutput* m_output;
};

// The upright picture of an output (32 or 24 bits, its rows top-down unless
// the output is bottom-up); null when the buffer does not hold it.
QImage pictureOf(CPictureOutput& output)
{
    const int32_t w = output.sourceWidth();
    const int32_t h = output.sourceHeight();
    const int32_t bytes = output.bitsPerPixel() == 32 ? 4 : 3;
    // Rows are padded to a multiple of 4 bytes: 101 pixels of 3 bytes are 303, stored as 304. Rows
    // of 4-byte pixels come out unchanged.
    const int64_t stride = (static_cast<int64_t>(w) * bytes + 3) & ~int64_t(3);
    const uint8_t* pixels = output.pixels();
    // The product is computed in 64 bits, so a large size cannot overflow and slip past the length
    // test. The caller holds the output's lock, as the buffer is read until the last row.
    if (!pixels || w <= 0 || h <= 0 || stride * h > output.bufferLength())
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int32_t y = 0; y < h; ++y) {
        // For a bottom-up buffer of 288 rows, row 0 of the image comes from row 287.
        const uint8_t* src = pixels + stride * (output.bottomUp ? h - 1 - y : y);
        auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // Bytes are stored blue, green, red. Alpha is set to 0xFF, and a fourth source byte is
        // ignored.
        for (int32_t x = 0; x < w; ++x)
            dst[x] = 0xFF000000u | uint32_t(src[x * bytes + 2]) << 16 | uint32_t(src[x * bytes + 1]) << 8 |
                     src[x * bytes];
    }
    return image;
}

} // namespace

// Only starts the job: it either finishes directly through PrintOrExportDirect or leaves
// m_printJob set and returns. PrintOrExportPicture completes that job and sets it back to idle.
void CMainFrame::RequestPrintOrExport(bool print)
{
    if (!CSecurity::instance().hasRight(print ? kRightPrint : kRightExport))
        return;
    // True means the request was dealt with, which includes an error shown or a dialog cancelled.
    if (PrintOrExportDirect(print))
        return;
    // The print unit holds one picture at a time, so a second request is turned away until the
    // first is finished.
    if (m_printJob == kPrintJobPrinting) {
        showError("Es ist gerade ein Druckauftrag in bearbeitung.\nBitte warten sie bis der Druckauftrag ausgefuehrt ist.");
        return;
    }
    if (m_printJob == kPrintJobExporting) {
        showError("Es ist gerade ein Bild Export in bearbeitung.\nBitte warten sie bis der Bild Export ausgefuehrt ist.");
        return;
    }
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return;
    bool stream = false;
    int32_t pictureMode = 0;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        pictureMode = intAt(split, {"View", "PictureMode"});
        // The conditional covers the whole `||`: a Zentrix split is judged by isMpeg4 alone, any
        // other by isMPEG or isH264.
        stream = intAt(split, {"State"}) == kSplitStateZentrix
                     ? intAt(split, {"Zentrix", "isMpeg4"}) != 0
                     : intAt(split, {"Connection", "isMPEG"}) != 0 || intAt(split, {"Connection", "isH264"}) != 0;
    }
    if (stream) {
        // Starts as true so that a split without a picture output is turned away like one that
        // shows only its background.
        bool background = true;
        if (CPictureOutput* picture = current->picture()) {
            OutputLock lock(picture);
            background = picture->backgroundValid();
        }
        if (background)
            return;
    } else if (current->operationMode == kModePictureProcessing ||
               pictureMode == moxial::ePictureModeErrorInformation) {
        return;
    }

    // Held to the end, so the job state and the values sent to the print unit belong together. The
    // nodes are looked up again because the lock was released since the first read.
    TreeLock lock(tree());
    CTreeNode* split = m_splits.GetCurrentSplitNode();
    CTreeNode* unit = m_splits.GetSplitNode(kPrintUnit);
    if (print) {
        m_printJob = kPrintJobPrinting;
        m_printFromStream = 0;
        // Kept now because the current split may be another one by the time the page is printed.
        m_printRecorderName = ox::textAt(split, {"Connection", "Name"});
    } else {
        m_printJob = kPrintJobExporting;
    }
    if (stream) {
        // The decoder gets the command and, as its value, the unit to copy to. Both are set before
        // the one flush.
        if (CTreeNode* n = findNodeByPath(split, "View/DecoderCommand"))
            n->setIntNotify(print ? kDecoderCopyForPrint : kDecoderCopyForExport);
        if (CTreeNode* n = findNodeByPath(split, "View/DecoderComValue"))
            n->setIntNotify(kPrintUnit);
        // Tells PrintOrExportPicture to take the information from the picture output, as no record
        // is copied into the unit on this path.
        if (print)
            m_printFromStream = 1;
        tree().flushChanges();
        return;
    }
    // Copies a value from the split to the same path in the print unit, and does nothing when
    // either node is missing.
    auto copy = [&](const char* path) {
        CTreeNode* from = findNodeByPath(split, path);
        CTreeNode* to = findNodeByPath(unit, path);
        if (from && to)
            to->copyValueNotify(from);
    };
    copy("View/Picture");
    copy("View/PictureMode");
    copy("Connection/Name");
    // The information display is on for an export and off for a print, where PrintOrExportPicture
    // fills a table for the page instead.
    if (CTreeNode* n = findNodeByPath(unit, "View/InfoDisplay"))
        n->setIntNotify(print ? 0 : 1);
    if (!print) {
        // Only an export gives the unit a command of its own.
        if (CTreeNode* n = findNodeByPath(unit, "View/DecoderCommand"))
            n->setIntNotify(kDecoderCommandExport);
        copy("View/TrackName");
    }
    tree().flushChanges();
}

// Finishes a job. With kExportSplit or kPrintSplit the caller names the split and no earlier
// request is needed; other kinds use the print unit's picture and the job already set. From there
// on each way out sets the job to idle and returns 1, also on errors and cancelled dialogs.
int32_t CMainFrame::PrintOrExportPicture(int32_t kind, int32_t index)
{
    CPictureOutput* source = m_printPicture;
    if (kind == kExportSplit || kind == kPrintSplit) {
        // These kinds do not come through RequestPrintOrExport, so the right is checked here.
        if (!CSecurity::instance().hasRight(kind == kPrintSplit ? kRightPrint : kRightExport))
            return 1;
        m_printJob = kind == kExportSplit ? kPrintJobExporting : kPrintJobPrinting;
        // An index outside the splits gives no source, which ends the job below.
        CSplitWnd* split = index >= 0 && index < kSplitWindowCount ? m_splits.GetSplit(index) : nullptr;
        source = split ? split->picture() : nullptr;
        if (kind == kPrintSplit) {
            TreeLock treeLock(tree());
            m_printRecorderName = ox::textAt(m_splits.GetSplitNode(index), {"Connection", "Name"});
        }
    }
    // A picture that arrives when no job is waiting is ignored.
    if (m_printJob == kPrintJobIdle)
        return 1;
    if (!source) {
        m_printJob = kPrintJobIdle;
        return 1;
    }
    // The decoder threads write the print unit's output too: it is locked
    // like a split's, and never while the tree is locked or a dialog is open
    // (a decoder thread holds the decoders' lock while it waits for an
    // output, and a tree writer waits for the decoders' lock).
    bool copyFailed = false;
    {
        OutputLock lock(source);
        // Read and reset under one lock, so this failure does not stop the next job too.
        copyFailed = source->copyFailed != 0;
        source->copyFailed = 0;
    }
    if (copyFailed) {
        showError("Export war nicht moeglich\nBitte nochmal versuchen");
        m_printJob = kPrintJobIdle;
        return 1;
    }

    if (m_printJob == kPrintJobExporting) {
        // The settings are copied into locals so that the tree is unlocked again before the output
        // is locked or a dialog opens.
        int32_t exportAuto = 0;
        int32_t nameTemplate = 0;
        std::string name;
        {
            TreeLock treeLock(tree());
            CTreeNode* settings = findNodeByPath(tree().root(), "Programm/Configuration/Export");
            exportAuto = intAt(settings, {"ExportAuto"});
            nameTemplate = intAt(settings, {"FileNameTemplate"});
            name = ox::textAt(settings, {"ExportAutoPath"});
            // Only the export of a named split with template 1 gets the source in its file name:
            // the medium for a local split, otherwise the name of its recorder entry.
            if (exportAuto && kind == kExportSplit && nameTemplate == 1) {
                CTreeNode* split = m_splits.GetSplitNode(index);
                std::string sourceName;
                if (intAt(split, {"State"}) == kSplitStateLocal)
                    sourceName = ox::textAt(split, {"LocalMedium"});
                else if (CTreeNode* entry = m_splits.GetRecorderEntry(index, false))
                    sourceName = ox::textAt(entry, {"Name"});
                name += SourceFileNamePart(sourceName);
            }
        }
        bool ok = false;
        if (exportAuto) {
            CTimeStamp now;
            now.setNow();
            // Path, source part and time are joined without a separator, so a folder in
            // ExportAutoPath has to end with one.
            name += now.formatFileName().str() + ".jpg";
            OutputLock lock(source);
            ok = source->saveJpeg(name, kExportJpegQuality, kSaveAlignment);
        } else {
            std::string path;
            if (dialogHost().saveFile("bmp", kBitmapFilter, path) != kDialogOk) {
                m_printJob = kPrintJobIdle;
                return 1;
            }
            // Locked only after the dialog has closed; the decoder threads would otherwise wait
            // for the user.
            OutputLock lock(source);
            // The ending of the chosen path decides the format, not the filter: "a.JPG" becomes a
            // JPEG, while "a.jpeg" is written as a bitmap.
            ok = endsWithJpg(path) ? source->saveJpeg(path, kExportJpegQuality, kSaveAlignment)
                                   : source->saveBitmap(path, kSaveAlignment);
        }
        if (!ok)
            showError("Die Datei konnte nicht geschrieben werden.");
        m_printJob = kPrintJobIdle;
        return 1;
    }

    // Print: the picture and its information are copied.
    QImage picture;
    CPictureInfo info;
    {
        // Picture and information are taken under one lock so that they belong to the same
        // picture. The copies let the print dialog stay open without holding the output.
        OutputLock lock(source);
        picture = pictureOf(*source);
        info = source->pictureInfo;
    }
    if (picture.isNull()) {
        m_printJob = kPrintJobIdle;
        return 1;
    }
    // A still picture was copied into the unit as a record, so its information is parsed from
    // there and replaces the output's. A missing node counts as length 0 and fails the same test.
    if (kind == kPrintUnitReady && !m_printFromStream) {
        TreeLock treeLock(tree());
        CTreeNode* stored = findNodeByPath(m_splits.GetSplitNode(kPrintUnit), "View/Picture");
        const int32_t length = stored ? stored->valueLength() : 0;
        if (length < kMinPrintRecordBytes || info.parse(stored->value(), static_cast<size_t>(length)) != kPictureParsed) {
            showError("Kein gueltiges Bild zum drucken!");
            m_printJob = kPrintJobIdle;
            return 1;
        }
    }
    PrintTable table;
    table.recorderName = m_printRecorderName;
    table.serialNumber = info.deviceName;
    table.cameraName = info.cameraName;
    // A time of 0 means none is known; date and time then stay empty.
    if (info.timeMs != 0) {
        const CTimeStamp stamp(info.timeMs);
        table.date = stamp.formatDate(0).str();
        table.time = stamp.formatTime(true).str();
    }
    table.modified = info.isModified(0);
    {
        TreeLock treeLock(tree());
        CSplitWnd* current = m_splits.GetCurrentSplit();
        CTreeNode* items = current ? current->GetSearchItemList() : nullptr;
        // Each text is labelled with the first search item of the current split that has its ID:
        // an item "Place" with ID 7 turns the text "A" into "Place A". Without a match the text
        // stands alone.
        for (const auto& [id, text] : info.infoTexts) {
            std::string line;
            for (int i = 0; items && i < items->childCount(); ++i)
                if (CTreeNode* item = items->childAt(i); item && intAt(item, {"ID"}) == id) {
                    line = ox::textAt(item, {"Name"}) + " ";
                    break;
                }
            table.infoLines.push_back(line + text);
        }
    }

    QPrinter printer(QPrinter::HighResolution);
    if (dialogHost().printSetup(printer) != kDialogOk) {
        m_printJob = kPrintJobIdle;
        return 1;
    }
    // A picture that asks for a page without its table asks it for one print.
    const bool withTable = !info.suppressPrintTable;
    {
        // Cleared in the output itself, since `info` is only a copy. A cancelled setup dialog
        // returns earlier and leaves the request for the next print.
        OutputLock lock(source);
        source->pictureInfo.suppressPrintTable = false;
    }
    if (!PrintPicturePage(printer, picture, withTable ? &table : nullptr))
        showPrintError(printer);
    m_printJob = kPrintJobIdle;
    return 1;
}

// Handles a Zentrix split that is not MPEG-4, straight from its RGB buffer and without the print
// unit. False means the split is of another kind and the caller goes on with the usual way.
bool CMainFrame::PrintOrExportDirect(bool print)
{
    CSplitWnd* current = m_splits.GetCurrentSplit();
    if (!current)
        return false;
    {
        TreeLock lock(tree());
        CTreeNode* split = m_splits.GetCurrentSplitNode();
        if (intAt(split, {"State"}) != kSplitStateZentrix || intAt(split, {"Zentrix", "isMpeg4"}) != 0)
            return false;
    }
    CPictureOutput* output = current->picture();
    QImage picture;
    {
        OutputLock lock(output);
        const uint8_t* rgb = output ? output->getRgbBuffer() : nullptr;
        // Needs 352 * 288 = 101376 pixels of 4 bytes. A smaller buffer, or no output at all,
        // leaves the picture null.
        if (rgb && output->rgbBufferPixels() >= size_t(kCifWidth) * kCifHeight) {
            // The buffer's rows run top-down, 0x00RRGGBB each.
            picture = QImage(kCifWidth, kCifHeight, QImage::Format_RGB32);
            // The null test covers a failed allocation, where scanLine would have no row to give.
            for (int32_t y = 0; y < kCifHeight && !picture.isNull(); ++y) {
                auto* dst = reinterpret_cast<uint32_t*>(picture.scanLine(y));
                std::memcpy(dst, rgb + size_t(y) * kCifWidth * 4, size_t(kCifWidth) * 4);
                // The source's top byte is 0, while Format_RGB32 expects 0xFF there.
                for (int32_t x = 0; x < kCifWidth; ++x)
                    dst[x] |= 0xFF000000u;
            }
        }
    }
    if (picture.isNull()) {
        showError("Kein gueltiges Bild zum drucken gefunden.");
        // Returns true although nothing was printed, so the caller does not start a second attempt
        // through the print unit.
        return true;
    }
    if (!print) {
        std::string path;
        if (dialogHost().saveFile("bmp", kCifFilter, path) == kDialogOk) {
            OutputLock lock(output);
            // Saved from the output, not from `picture`, which served here only to show that the
            // buffer holds one. The output cannot be null at this point.
            if (!output->saveBitmapCif(path))
                showError("Die Datei konnte nicht geschrieben werden.");
        }
        m_printJob = kPrintJobIdle;
        return true;
    }
    QPrinter printer(QPrinter::HighResolution);
    // Printing is tried only after the setup was confirmed, so a cancel shows no error. The page
    // carries the picture without a table.
    if (dialogHost().printSetup(printer) == kDialogOk && !PrintPicturePage(printer, picture, nullptr))
        showPrintError(printer);
    m_printJob = kPrintJobIdle;
    return true;
}

} // namespace ox
