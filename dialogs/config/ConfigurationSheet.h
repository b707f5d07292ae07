// CConfigurationSheet: the program's configuration ("Konfiguration"). Takes
// an image of "Programm" before it opens and puts it back on Cancel; OK asks
// for the settings to be saved. Pages: "Allgemein"; "Lokale Spuren" (right
// "Recht - Konfigurieren der lokalen Spuren"); "Rekorder" (right "Recht -
// Konfigurieren Allgemein", or an administrator); "Kamerasteuerung" (right
// "Recht - Setup Kamerasteuerung"); then, like "Rekorder", the foreign
// program, hot key, log-in, single recorder and server pages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/config/PropertySheet.h"

class CTreeSpace;

namespace ox {

// What the pages need of the program.
struct ConfigurationServices {
    // The main window's language switch.
    std::function<void()> applyLanguage;
    // The settings file's space (export and import); null: the buttons report
    // failure.
    CTreeSpace* treeSpace = nullptr;
};

class CConfigurationSheet : public CPropertySheet {
public:
    CConfigurationSheet(const std::string& caption, QWidget* parent = nullptr, int startPage = 0,
                        ConfigurationServices services = {});
    // Adds the pages, runs the sheet and restores or saves. Always true.
    bool Run();
    // "Moechten Sie die Aenderungen wirklich verwerfen?": true on Yes; true
    // at once when nothing changed.
    bool ConfirmDiscardChanges();
    // A page's control changed since it was shown, or "Programm" differs
    // from its image taken at the start.
    bool HasChanges() const;
    const ConfigurationServices& services() const { return m_services; }

    // The parts of Run, for tests that drive the sheet themselves.
    void addPages();
    void begin();
    void end(int result);

private:
    ConfigurationServices m_services;
    bool m_pagesAdded = false;
    // "Programm" as the sheet opened.
    std::vector<uint8_t> m_startImage;
};

// The sheet of a page, when it is a configuration sheet.
CConfigurationSheet* configurationSheetOf(const CPropertyPage* page);
// The page's cancel query on a configuration sheet; true elsewhere.
bool ConfirmDiscardOf(const CPropertyPage* page);

} // namespace ox
