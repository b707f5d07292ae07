// Qt's own texts (standard buttons, file and print dialogs) as the program's
// language gives them.
#pragma once

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>

#include <filesystem>
#include <string>

namespace oxtest {

// True when Qt's German catalogue (Debian's qt6-translations-l10n) is
// installed where the program looks for it.
inline bool haveQtGerman()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return std::filesystem::exists(std::filesystem::path(folder.toStdString()) / "qtbase_de.qm");
}

// The text of Qt's standard Cancel button as the installed catalogues give it.
inline std::string qtCancelText()
{
    return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString();
}

} // namespace oxtest
