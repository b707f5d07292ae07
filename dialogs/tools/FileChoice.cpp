/*
 * Asks for a file or folder through the chooser set with SetFileChooser, or through Qt's dialogs
 * when none is set. ChooseFile passes the same FileRequest to whichever applies, and the chosen
 * path comes back in it.
 */
#include "dialogs/tools/FileChoice.h"

#include <QFileDialog>
#include <QStringList>

#include <mutex>

#include "ui/Translate.h"

namespace ox {

namespace {

std::mutex g_mutex;
FileChooser g_chooser;

// "Name|*.ext|Name|*.ext||" as Qt name filters.
QStringList nameFilters(const std::string& filter)
{
    // The filter is translated as one string before the split. "Video|*.avi||" gives the parts
    // "Video", "*.avi", "" and "", hence the one filter "Video (*.avi)"; the empty pair from the
    // closing bars is dropped.
    const QStringList parts = TrText(QString::fromStdString(filter)).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty() || !parts[i + 1].isEmpty())
            filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    return filters;
}

bool qtChooser(QWidget* parent, FileRequest& request)
{
    if (request.folder) {
        const QString folder = QFileDialog::getExistingDirectory(parent, TrText(QString::fromStdString(request.title)),
                                                                 QString::fromStdString(request.path));
        if (folder.isEmpty())
            return false;
        request.path = folder.toStdString();
        return true;
    }
    QFileDialog dialog(parent, TrText(QString::fromStdString(request.title)));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters(nameFilters(request.filter));
    std::string ext = request.defaultExtension;
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    if (!ext.empty())
        dialog.setDefaultSuffix(QString::fromStdString(ext));
    if (!request.path.empty())
        dialog.selectFile(QString::fromStdString(request.path));
    // On cancel request.path keeps the proposed file, as it is assigned after a choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    request.path = dialog.selectedFiles().first().toStdString();
    return true;
}

} // namespace

bool ChooseFile(QWidget* parent, FileRequest& request)
{
    // The chooser is copied under the lock and called without it, so an open dialog does not block
    // SetFileChooser, and a chooser may call that itself.
    FileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        chooser = g_chooser;
    }
    return chooser ? chooser(parent, request) : qtChooser(parent, request);
}

void SetFileChooser(FileChooser chooser)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_chooser = std::move(chooser);
}

} // namespace ox
