/*
 * Runs the configuration dialog as a transaction on the "Programm" subtree of the settings tree.
 * Run adds the pages that the user's rights allow, takes a snapshot for the rollback and a byte
 * image for comparison, shows the sheet modally, and then either restores the snapshot or asks for
 * a save. Pages use the two free functions at the end to reach their sheet and to ask whether a
 * cancel would lose anything.
 */
#include "dialogs/config/ConfigurationSheet.h"

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/SettingsSave.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/PageConfigCamera.h"
#include "dialogs/config/PageConfigCommon.h"
#include "dialogs/config/PageConfigCompressTimer.h"
#include "dialogs/config/PageConfigFurther.h"
#include "dialogs/config/PageConfigLocalTrack.h"
#include "dialogs/config/PageConfigRecorder.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

const char* const kLocalTrackRight = "Recht - Konfigurieren der lokalen Spuren";
const char* const kGeneralRight = "Recht - Konfigurieren Allgemein";
} // namespace

CConfigurationSheet::CConfigurationSheet(const std::string& caption, QWidget* parent, int startPage,
                                         ConfigurationServices services)
    : CPropertySheet(caption, parent, startPage), m_services(std::move(services))
{
    setObjectName(QStringLiteral("ConfigurationSheet"));
}

void CConfigurationSheet::addPages()
{
    // Run calls this again after a test has called it, so the flag keeps the pages from being
    // added twice.
    if (m_pagesAdded)
        return;
    m_pagesAdded = true;
    AddPage(new CPageConfigCommon);
    CSecurity& security = CSecurity::instance();
    if (security.hasRight(kLocalTrackRight))
        AddPage(new CPageConfigLocalTrack);
    // Asked once and used twice, because the camera page with its own right sits between the two
    // groups.
    const bool general = security.hasRight(kGeneralRight);
    if (general)
        AddPage(new CPageConfigRecorder);
    if (security.hasRight("Recht - Setup Kamerasteuerung"))
        AddPage(new CPageConfigCamera);
    if (general) {
        AddPage(new CPageConfigForeignProgramms);
        AddPage(new CPageConfigHotKey);
        AddPage(new CPageConfigLogin);
        AddPage(new CPageConfigurateRecorderLight);
        AddPage(new CPageConfigVMSServer);
    }
    // Built with the others but never shown.
    auto* timer = new CPageConfigCompressTimer(this);
    timer->hide();
}

void CConfigurationSheet::begin()
{
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    tree.snapshot(tree.rootChild("Programm"));
    // A failed image is left empty, which HasChanges takes as changed: the user is then asked once
    // too often rather than losing edits unasked.
    if (!tree.writeImage(m_startImage, tree.rootChild("Programm")))
        m_startImage.clear();
}

void CConfigurationSheet::end(int result)
{
    // Only kDialogCancel rolls back; any other result goes on to the save request.
    if (result == kDialogCancel) {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        tree.restore(tree.rootChild("Programm"));
        return;
    }
    RequestSettingsSave();
}

bool CConfigurationSheet::Run()
{
    addPages();
    begin();
    end(DoModal());
    return true;
}

bool CConfigurationSheet::HasChanges() const
{
    // Edits still held in the controls do not show in the tree, so both must be looked at. Asking
    // the controls first also spares the lock and a second image.
    if (ControlsChanged())
        return true;
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    std::vector<uint8_t> image;
    return m_startImage.empty() || !tree.writeImage(image, tree.rootChild("Programm")) || image != m_startImage;
}

bool CConfigurationSheet::ConfirmDiscardChanges()
{
    // Nothing to lose: Cancel closes at once.
    if (!HasChanges())
        return true;
    return showMessage(Translate("Moechten Sie die Aenderungen wirklich verwerfen?"), Translate("Abbrechen"),
                       MsgButtons::eYesNo, MsgIcon::eQuestion) == MsgAnswer::eYes;
}

CConfigurationSheet* configurationSheetOf(const CPropertyPage* page)
{
    // Null for a page on another kind of sheet and for a page on none, since dynamic_cast passes
    // null through.
    return dynamic_cast<CConfigurationSheet*>(page->sheet());
}

bool ConfirmDiscardOf(const CPropertyPage* page)
{
    CConfigurationSheet* sheet = configurationSheetOf(page);
    return sheet == nullptr || sheet->ConfirmDiscardChanges();
}

} // namespace ox
