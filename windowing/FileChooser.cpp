/*
 * Routes file and printer questions to whichever chooser is installed. Callers go through
 * fileChooser(), which returns the one set by setFileChooser or else a built-in Qt chooser. The Qt
 * version turns a FileChoice into dialog settings and reports a cancel as nullopt, while the
 * recording version logs the call and replies from its queues.
 */
#include "windowing/FileChooser.h"

#include <QFileDialog>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

#include <atomic>

namespace ox {

namespace {

// Not owned: an installed chooser must outlive its use, or be replaced by null first.
std::atomic<IFileChooser*> g_chooser{nullptr};

// Qt expects one string with the filters parted by two semicolons, as in "Text (*.txt);;All (*)".
QString filterText(const FileChoice& choice)
{
    QStringList list;
    for (const std::string& f : choice.filters)
        list << QString::fromStdString(f);
    return list.join(QStringLiteral(";;"));
}

// Folder "docs" and name "a.txt" give "docs/a.txt"; if one is empty, the other stands alone.
QString startPath(const FileChoice& choice)
{
    if (choice.fileName.empty())
        return QString::fromStdString(choice.folder);
    if (choice.folder.empty())
        return QString::fromStdString(choice.fileName);
    return QString::fromStdString(choice.folder + "/" + choice.fileName);
}

} // namespace

IFileChooser& fileChooser()
{
    static CQtFileChooser qtChooser;
    IFileChooser* c = g_chooser.load();
    return c ? *c : qtChooser;
}

void setFileChooser(IFileChooser* chooser)
{
    g_chooser.store(chooser);
}

std::optional<std::string> CQtFileChooser::open(const FileChoice& choice)
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QString::fromStdString(choice.title),
                                                      startPath(choice), filterText(choice));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> CQtFileChooser::save(const FileChoice& choice)
{
    QFileDialog dialog(nullptr, QString::fromStdString(choice.title), startPath(choice), filterText(choice));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog adds the extension before it asks about replacing a file.
    if (!choice.defaultSuffix.empty())
        dialog.setDefaultSuffix(QString::fromStdString(choice.defaultSuffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<PrintSetup> CQtFileChooser::printSetup(const PrintSetup& current)
{
    QPrinter printer;
    if (!current.printerName.empty())
        printer.setPrinterName(QString::fromStdString(current.printerName));
    printer.setPageOrientation(current.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setCopyCount(current.copies);
    // The dialog writes the user's choice into printer, so the new setup is read back from there.
    QPrintDialog dialog(&printer);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    PrintSetup out;
    out.printerName = printer.printerName().toStdString();
    out.landscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
    out.copies = printer.copyCount();
    return out;
}

std::optional<std::string> CRecordingFileChooser::open(const FileChoice& choice)
{
    // Recorded before the answer is looked up, so cancelled calls show up too.
    calls.push_back({"open", choice});
    if (pathAnswers.empty())
        return std::nullopt;
    auto answer = pathAnswers.front();
    pathAnswers.pop_front();
    return answer;
}

std::optional<std::string> CRecordingFileChooser::save(const FileChoice& choice)
{
    // save draws from the same queue as open, so answers must be queued in the order of the calls.
    calls.push_back({"save", choice});
    if (pathAnswers.empty())
        return std::nullopt;
    auto answer = pathAnswers.front();
    pathAnswers.pop_front();
    return answer;
}

std::optional<PrintSetup> CRecordingFileChooser::printSetup(const PrintSetup& current)
{
    FileChoice c;
    // Only the printer name is recorded, in the title field; orientation and copies are not.
    c.title = current.printerName;
    calls.push_back({"print", c});
    if (printAnswers.empty())
        return std::nullopt;
    auto answer = printAnswers.front();
    printAnswers.pop_front();
    return answer;
}

} // namespace ox
