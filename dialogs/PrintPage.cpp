/*
 * Lays out and prints a page with a picture and an information table, and runs the save-file and
 * print dialogs. PrintPicturePage handles the output file and leaves the drawing to
 * PaintPicturePage, which takes its boxes from LayoutPrintPage. The layout works in the printer's
 * device units and knows nothing of the painter, so line height and font follow the resolution.
 * For a file the order matters: paint, end the document, check the end mark, then commit. The
 * host's methods at the end pass their calls to the dialog functions.
 */
#include "dialogs/PrintPage.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/files/AtomicFile.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "ui/SplitOperations.h"
#include "platform/kernel/Paths.h"

namespace ox {

namespace {

constexpr int32_t kLabelInset = 4;
constexpr int32_t kSerialInset = 8;

QRect rectOf(const PrintBox& b)
{
    // PrintBox excludes its right and bottom edges, whereas a QRect built from two points includes
    // them. A box from 100 to 300 thus becomes 100 to 299, still 200 wide.
    return QRect(QPoint(b.left, b.top), QPoint(b.right - 1, b.bottom - 1));
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// One line of a box: the label 4 units inside its left edge, the value from a
// quarter of the box width on (or right-aligned 8 units inside the box), both
// centred on the line.
void drawCell(QPainter& p, const PrintBox& box, int32_t lineHeight, const char* label, const std::string& value,
              bool valueRight = false)
{
    p.drawRect(rectOf(box));
    // Just the first line of the box takes text. In a box 650 wide the label starts 4 units in and
    // the value at 650 / 4 = 162.
    const QRect line(box.left, box.top, box.width(), lineHeight);
    p.drawText(line.adjusted(kLabelInset, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(Translate(label)));
    if (valueRight)
        p.drawText(line.adjusted(0, 0, -kSerialInset, 0), Qt::AlignRight | Qt::AlignVCenter, qs(value));
    else
        p.drawText(line.adjusted(box.width() / 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, qs(value));
}

} // namespace

PrintPageLayout LayoutPrintPage(int32_t pageWidth, int32_t pageHeight, double widthMm, double heightMm,
                                int32_t infoTextCount)
{
    PrintPageLayout l;
    // The negated comparisons also catch NaN. The layout returned here is all zero, and its line
    // height of 0 makes PaintPicturePage leave out the table.
    if (pageWidth <= 0 || pageHeight <= 0 || !(widthMm > 0) || !(heightMm > 0))
        return l;
    // Each axis has its own scale, so the box stays square on paper even if the resolutions
    // differ. A page of 2100 x 2970 units measuring 210 x 297 mm gives kx = ky = 1300 and a box
    // from (400, 835) to (1700, 2135).
    const auto kx = static_cast<int32_t>(std::lround(pageWidth * kPrintBoxMm / widthMm));
    const auto ky = static_cast<int32_t>(std::lround(pageHeight * kPrintBoxMm / heightMm));
    l.box.left = (pageWidth - kx) / 2;
    l.box.top = (pageHeight - ky) / 2;
    l.box.right = l.box.left + kx;
    l.box.bottom = l.box.top + ky;
    l.picture = l.box;
    l.picture.bottom = l.box.top + ky * 3 / 4;
    // The lower quarter holds twelve lines. With ky = 1300 the picture takes 975, and the
    // remaining 325 / 12 gives lines of 27 units and a font height of 24.
    l.lineHeight = (ky - ky * 3 / 4) / 12;
    l.fontHeight = static_cast<int32_t>(std::lround(0.9 * l.lineHeight));

    const int32_t x0 = l.picture.left;
    const int32_t w = l.picture.width();
    const int32_t lh = l.lineHeight;
    const int32_t r1 = l.picture.bottom;
    const int32_t r2 = r1 + lh;
    const int32_t r3 = r2 + lh;
    l.name = {x0, r1, x0 + w / 4, r1 + lh};
    l.serial = {x0 + w / 4, r1, x0 + w / 2, r1 + lh};
    l.camera = {x0 + w / 2, r1, l.picture.right, r1 + lh};
    l.date = {x0, r2, x0 + w / 2, r2 + lh};
    l.time = {x0 + w / 2, r2, l.picture.right, r2 + lh};
    // One line is added for the heading, and a negative count is treated as none. Three texts make
    // four lines, which is 108 units at a line height of 27. The rows above use two of the twelve
    // lines, so the heading and nine texts fit into the square.
    const int32_t lines = infoTextCount < 0 ? 1 : infoTextCount + 1;
    l.info = {x0, r3, x0 + w * 5 / 6, r3 + lines * lh};
    l.mark = {x0 + w * 5 / 6, r3, l.picture.right, r3 + lh};
    return l;
}

namespace {

// A PDF file is whole when its end mark is in its last bytes.
bool pdfEnds(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char tail[32] = {};
    size_t n = 0;
    // Seeking 32 bytes back from the end fails for a shorter file, which is then read from its
    // start. An empty file yields n = 0 and counts as not whole.
    if (std::fseek(f, -static_cast<long>(sizeof tail), SEEK_END) == 0 ||
        std::fseek(f, 0, SEEK_SET) == 0)
        n = std::fread(tail, 1, sizeof tail, f);
    std::fclose(f);
    return std::string_view(tail, n).find("%%EOF") != std::string_view::npos;
}

} // namespace

bool PrintPicturePage(QPrinter& printer, const QImage& picture, const PrintTable* table)
{
    // A page printed to a file is written under a temporary name beside it
    // and put in place once whole.
    const QString target = printer.outputFileName();
    // Stays empty when the output goes to a printer, and the file steps below are skipped then.
    std::optional<TempFileWrite> file;
    if (!target.isEmpty()) {
        file.emplace(target.toStdString());
        printer.setOutputFileName(QString::fromStdString(file->tempPath()));
    }
    const bool painted = PaintPicturePage(printer, picture, table);
    // The caller's printer gets its own file name back whether or not painting worked; otherwise
    // its next page would take the temporary name as the target.
    if (file)
        printer.setOutputFileName(target);
    std::string error;
    if (painted && file && !pdfEnds(file->tempPath()))
        error = "the file was not written whole";
    // The short-circuit keeps commit from running after a failed painting or a missing end mark.
    // The general message is used if commit gives no reason of its own.
    if (painted && file && error.empty() && !file->commit(&error) && error.empty())
        error = "cannot put the file in place";
    if (!painted || !error.empty()) {
        Trace("Printing a page to \"%s\" failed%s%s\n", target.toUtf8().constData(), error.empty() ? "" : ": ",
              error.c_str());
        return false;
    }
    // Traced once the page is written: a PDF file is whole from here on.
    Trace("Printed a page to \"%s\"\n",
          (target.isEmpty() ? printer.printerName() : target).toUtf8().constData());
    return true;
}

bool PaintPicturePage(QPrinter& printer, const QImage& picture, const PrintTable* table)
{
    printer.setDocName(QString::fromUtf8(Translate("Oxlen Druckauftrag")));
    QPainter p;
    if (!p.begin(&printer))
        return false;
    // The layout is needed for the picture even without a table, so a null table counts as no info
    // texts.
    const int32_t infoCount = table ? static_cast<int32_t>(table->infoLines.size()) : 0;
    const PrintPageLayout l = LayoutPrintPage(printer.width(), printer.height(), printer.widthMM(),
                                              printer.heightMM(), infoCount);
    p.drawImage(QRect(l.picture.left, l.picture.top, l.picture.width(), l.picture.height()), picture);
    if (table && l.lineHeight > 0) {
        QFont font;
        font.setStyleHint(QFont::SansSerif);
        font.setFamily(font.defaultFamily());
        font.setWeight(QFont::Normal);
        font.setPixelSize(std::max(1, l.fontHeight));
        p.setFont(font);
        // A pen of width 0 is cosmetic: the frames are one device pixel wide at any resolution.
        p.setPen(QPen(Qt::black, 0));
        p.setBrush(Qt::NoBrush);
        drawCell(p, l.name, l.lineHeight, "Name:", table->recorderName);
        drawCell(p, l.serial, l.lineHeight, "Seriennummer:", table->serialNumber, true);
        drawCell(p, l.camera, l.lineHeight, "Kamera:", table->cameraName);
        drawCell(p, l.date, l.lineHeight, "Datum:", table->date);
        drawCell(p, l.time, l.lineHeight, "Uhrzeit:", table->time);
        p.drawRect(rectOf(l.info));
        std::vector<QString> lines{QString::fromUtf8(Translate("Info:"))};
        for (const std::string& text : table->infoLines)
            lines.push_back(qs(text));
        for (size_t i = 0; i < lines.size(); ++i) {
            const QRect line(l.info.left + kLabelInset, l.info.top + static_cast<int32_t>(i) * l.lineHeight,
                             l.info.width() - kLabelInset, l.lineHeight);
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        }
        p.drawRect(rectOf(l.mark));
        p.drawText(rectOf(l.mark).adjusted(kLabelInset, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(Translate(table->modified ? "Modifiziert" : "Original")));
    }
    // Ending the painter finishes the document, so the end mark can be looked for once this
    // function has returned.
    return p.end();
}

namespace {

constexpr int kSaveDialogWidth = 820;
constexpr int kSaveDialogHeight = 460;
constexpr int kSaveDialogPlacesWidth = 130;

} // namespace

int RunSaveFileDialog(QWidget* parent, const std::string& defaultExtension, const std::string& filter,
                      std::string& path)
{
    // "Bitmap|*.bmp|JPEG|*.jpg||" holds pairs of a name and a pattern.
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // The example splits into six parts, the last two empty. The pairs give "Bitmap (*.bmp)" and
    // "JPEG (*.jpg)", the empty name is skipped, and a last part without a partner is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    QFileDialog dialog(parent ? parent : QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString::fromStdString(defaultExtension));
    // Wide enough for the places' names and the files' whole dates.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(kSaveDialogWidth, kSaveDialogHeight)));
    // These are child widgets of Qt's own file dialog, looked up by object name. If a lookup finds
    // nothing, as with a native dialog, that adjustment is skipped.
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes({kSaveDialogPlacesWidth, kSaveDialogWidth - kSaveDialogPlacesWidth});
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int column = 1; column < files->header()->count(); ++column)
            files->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // path is not written on cancel, so the caller's value survives.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return kDialogCancel;
    path = dialog.selectedFiles().first().toStdString();
    return kDialogOk;
}

int RunPrintDialog(QWidget* parent, QPrinter& printer)
{
    // Without a printer the dialog prints to a PDF file, by default in the
    // data folder.
    const bool noPrinter = QPrinterInfo::availablePrinterNames().isEmpty();
    if (noPrinter) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        // A file name the caller has already set takes precedence over the default.
        if (printer.outputFileName().isEmpty())
            printer.setOutputFileName(QString::fromStdString(oxp::dataFolder() + "/Oxlen.pdf"));
    }
    QPrintDialog dialog(&printer, parent ? parent : QApplication::activeWindow());
    // A page range preset on the printer is offered from 1 to its last page.
    const int lastPage = printer.toPage();
    // toPage() is 0 when no range was preset, and the range choice is then switched off. A preset
    // last page of 5 offers pages 1 to 5.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, lastPage > 0);
    if (lastPage > 0)
        dialog.setMinMax(1, lastPage);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, noPrinter);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

int CPrintDialogHost::saveFile(const std::string& defaultExtension, const std::string& filter, std::string& path)
{
    return RunSaveFileDialog(nullptr, defaultExtension, filter, path);
}

int CPrintDialogHost::printSetup(QPrinter& printer)
{
    return RunPrintDialog(nullptr, printer);
}

ISplitOperations& CPrintDialogHost::splitOperations()
{
    // With operations null, the program's split operations must already be installed, because the
    // pointer is dereferenced here.
    return operations ? *operations : *ProgramSplitOperations();
}

} // namespace ox
