// The window sweep: the main panel with every sub-panel and tab page as the
// operating modes show them, and the event log and user management dialogs,
// in English and in German, with the program font and long realistic
// content (dates with times, a 31-character recorder name, 32 cameras).
// Every report must be named with its reason in WindowSweepAllow.txt. The
// pictures go to the sweep's screenshot folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QLocale>
#include <QFontInfo>
#include <QDateTimeEdit>
#include <QDialog>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Skin/OxPStatic.h"
#include "Panel/SubPanels/OxP03SubPanelBackup.h"
#include "Panel/SubPanels/OxP03SubPanelPopupSlider.h"
#include "Panel/SubPanels/OxP03SubpanelQualityRelay.h"
#include "Panel/SubPanels/OxP03SubpanelRelais.h"
#include "Panel/PanelTreeSupport.h"
#include "core/security/Security.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "lib_communication/mgmt/AppStartup.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "dialogs/AboutDlg.h"
#include "dialogs/MessageDialog.h"
#include "dialogs/ProgramDialogHost.h"
#include "dialogs/config/NewRecorderSheet.h"
#include "dialogs/RecordingPresenter.h"
#include "dialogs/SplitOpsFixture.h"
#include "dialogs/config/PropertySheet.h"
#include "windowing/ProgramFont.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"
#include "support/qt/QtGermanTexts.h"
#include "support/qt/WindowSweep.h"
#include "ui/DateFormat.h"
#include "ui/ToolkitLanguage.h"

namespace window_sweep_test {

using namespace paneltest;
using ox::COxP03SubPanelBackup;
using oxtest::SplitPath;
using oxtest::WindowSweep;

namespace {

constexpr const char* kRelayNames[] = {"Tor", "Licht", "Heizung", "Sirene", "Schranke"};
constexpr char kLongRecorderName[] = "Lagerhalle Nord Einfahrt Tor 12"; // 31 characters
static_assert(sizeof kLongRecorderName - 1 == 31);
// Inside this margin a toggle's face lies on its own opaque body.
constexpr int kFaceInset = 4;
// A relay or quality toggle is a lamp: a dark green lens when off, grey
// when greyed, lighter under the pointer, bright green when on.
const std::vector<oxtest::LampFace> kLampFaces = {
    {0, qRgb(46, 84, 56)}, {1, qRgb(178, 178, 184)}, {2, qRgb(92, 150, 104)}, {3, qRgb(60, 232, 84)}};

int64_t localMs(int day, int hour, int minute, int second)
{
    CTimeStamp t;
    t.setDate(day, 12, 2024, hour, minute, second, 0, false);
    return t.toMs();
}

std::string allowListPath()
{
    const char* source = std::getenv("OXLEN_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/Panel/Sweep/WindowSweepAllow.txt";
}

// The panels' labels draw their own text.
std::optional<oxtest::TextDraw> panelTextDraw(QWidget* w)
{
    auto* label = dynamic_cast<ox::COxPStatic*>(w);
    if (!label)
        return std::nullopt;
    const ox::COxPStatic::TextFit fit = label->FitText();
    const bool wraps = (label->style() & ox::kSsAlignMask) != ox::kSsLeftNoWordWrap;
    return oxtest::TextDraw{fit.font, label->text(), fit.elided, wraps};
}

struct Mode {
    int opMode;
    const char* name;
};

// The operating modes, each with the sub-panels and tabs it shows.
constexpr Mode kModes[] = {
    {0, "live"}, {1, "backup"}, {2, "camera-control"}, {4, "tour"}, {5, "zentrix"}, {7, "recorder-config"},
};

class WindowSweepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldFont = QApplication::font();
        if (const char* lang = std::getenv("LANG"))
            m_oldLang = std::string(lang);
        ox::InstallProgramFont();
        ASSERT_TRUE(LoadTree());
        // The built-in administrator sees every page of every dialog.
        ASSERT_TRUE(CSecurity::instance().initDefaults());
        ASSERT_TRUE(CSecurity::instance().login(CSecurity::kAdministrator, CSecurity::kDefaultPassword));
        AddRecorder(32, 0xFFFF);
        ASSERT_TRUE(oxtest::SetTreeText(kRec + "Name", kLongRecorderName));
        Connect(1, 1, 32);
        setTime("TrackInfo/TimeStart", localMs(28, 23, 58, 59));
        setTime("TrackInfo/TimeEnd", localMs(29, 23, 59, 58));
        setTime("TrackInfo/PosTime", localMs(29, 10, 30, 0));
        setI(SplitPath(0, "TrackInfo/TrackMaxPos"), 8639999);
        setI(SplitPath(0, "TrackInfo/TrackPos"), 4320000);
        setI(SplitPath(0, "Backup/MaxPictureSize"), 50);
        setI(kRec + "iSearchFlags", 0x1f);
        setI(SplitPath(0, "Backup/StartPicture"), 4320000);
        setI(SplitPath(0, "Backup/StopPicture"), 8639999);
        addRelays();
        hostWindow.resize(1024, 200);
        hostWindow.show();
    }
    void TearDown() override
    {
        main.reset();
        CTranslationTable::instance().loadChosen(CTranslationTable::kSourceLanguage);
        ox::ApplyToolkitLanguage("");
        if (m_oldLang)
            ::setenv("LANG", m_oldLang->c_str(), 1);
        else
            ::unsetenv("LANG");
        QApplication::setFont(m_oldFont);
    }
    static void setTime(const char* key, int64_t ms)
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* n = findNodeByPath(tree.root(), SplitPath(0, key).c_str());
        ASSERT_NE(n, nullptr) << key;
        n->setInt64(ms);
    }
    // Five relays switched by hand, all off, each with its name.
    static void addRelays()
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* entry = findNodeByPath(tree.root(), "Programm/RecorderList/Rec");
        ASSERT_NE(entry, nullptr);
        entry->findChild("isRelais")->setInt(1);
        for (const char* name : kRelayNames) {
            CTreeNode* relay = tree.createNumberedChild(entry->findChild("RelaisList"), 0);
            ASSERT_NE(relay, nullptr);
            relay->findChild("Name")->setText(name);
            relay->findChild("Function")->setInt(12);
        }
    }
    void open(bool english)
    {
        main.reset();
        // The language as the program finds it at its first start: none
        // saved, the user's locale names it.
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", english ? "en_GB.UTF-8" : "de_DE.UTF-8", 1);
        ASSERT_TRUE(oxtest::SetTreeText("Programm/Configuration/Misc/Language", ""));
        CAppStartup::loadLanguage();
        ASSERT_EQ(oxtest::TreeText("Programm/Configuration/Misc/Language"), english ? "English" : "German");
        // The program's next start-up step: Qt's own texts in that language.
        ox::ApplyToolkitLanguage(oxtest::TreeText("Programm/Configuration/Misc/Language"));
        ASSERT_STREQ(Translate("Bereit"), english ? "Ready" : "Bereit");
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        // The pointer rests away from the panel: the popup timer keeps a
        // popup open while the pointer is over it.
        QCursor::setPos(4000, 4000);
        // The camera buttons have no window name; the sweep reports them by these.
        for (int i = 0; i < ox::COxP03MainPanel::kCameraButtonCount; ++i)
            main->CameraButton(i).setObjectName(QStringLiteral("camera button %1").arg(i + 1));
        main->UpdatePanelState(true);
    }
    // Every mode of the panel, swept and photographed.
    void sweepModes(WindowSweep& sweep, const char* language)
    {
        for (const Mode& m : kModes) {
            fake.opMode = m.opMode;
            main->UpdatePanelState(true);
            QApplication::processEvents();
            const std::string name = std::string("main-panel-") + language + "-" + m.name;
            sweep.sweep(name, main.get());
            EXPECT_FALSE(sweep.screenshot(name, &hostWindow).empty()) << name;
        }
        // A live camera: its name and the live connection in the labels.
        fake.opMode = 0;
        setI(SplitPath(0, "Mode"), 0);
        main->UpdatePanelState(true);
        shoot(sweep, std::string("main-panel-") + language + "-live-camera");
        setI(SplitPath(0, "Mode"), 1);
        // The search tab control with each of its pages, over a played MPEG
        // track shown in the longest display mode.
        setI(SplitPath(0, "Connection/isMPEG"), 1);
        setI(SplitPath(0, "View/DeinterlaceMode"), 3);
        fake.opMode = 0;
        main->UpdatePanelState(true);
        click(main->Button(ox::kBtnSearch));
        main->SearchTab().SetEnabledMask(0x1f);
        for (int page = 0; page < ox::COxP03TabCtrlSearch::kTabCount; ++page) {
            main->SelectSearchTabPage(page);
            QApplication::processEvents();
            const std::string name = std::string("search-") + language + "-" + std::to_string(page);
            sweep.sweep(name, main.get());
            EXPECT_FALSE(sweep.screenshot(name, &hostWindow).empty()) << name;
        }
        click(main->Button(ox::kBtnSearch));
        setI(SplitPath(0, "Connection/isMPEG"), 0);
        setI(SplitPath(0, "View/DeinterlaceMode"), 0);
        // The camera control of a camera with digital PTZ comes with its own
        // sub-panel.
        setI(SplitPath(0, "Velkor/DigitalPTZ"), 1);
        fake.opMode = 2;
        main->UpdatePanelState(true);
        EXPECT_TRUE(main->CameraDigitalPanel().isVisible());
        shoot(sweep, std::string("digital-camera-control-") + language);
        setI(SplitPath(0, "Velkor/DigitalPTZ"), 0);
        fake.opMode = 0;
        main->UpdatePanelState(true);
        sweepSubPanels(sweep, language);
    }
    void shoot(WindowSweep& sweep, const std::string& name)
    {
        QApplication::processEvents();
        sweep.sweep(name, main.get());
        EXPECT_FALSE(sweep.screenshot(name, &hostWindow).empty()) << name;
    }
    // The tab controls with each page they offer, the sub-panels that open
    // from the panel's buttons, and the popups.
    void sweepSubPanels(WindowSweep& sweep, const std::string& language)
    {
        fake.opMode = 0;
        main->UpdatePanelState(true);
        const struct {
            ox::MainButton button;
            const char* name;
            ox::COxPTabCtrl* tab;
        } tabs[] = {{ox::kBtnTrackSelect, "track", &main->TrackTab()}, {ox::kBtnConnect, "connect", &main->ConnectTab()}};
        for (const auto& t : tabs) {
            click(main->Button(t.button));
            QApplication::processEvents();
            EXPECT_TRUE(t.tab->isVisible()) << t.name;
            EXPECT_NE(t.tab->EnabledMask(), 0) << t.name;
            for (int page = 0; page < 3; ++page) {
                if (!(t.tab->EnabledMask() & (1 << page)))
                    continue;
                EXPECT_TRUE(t.tab->SelectTab(page)) << t.name << " " << page;
                shoot(sweep, std::string(t.name) + "-" + language + "-" + std::to_string(page));
            }
            click(main->Button(t.button));
        }
        // CFG on the connected split, as a user opens the recorder
        // configuration: its sub-panel with its tool tips.
        click(main->Button(ox::kBtnRecConfiguration));
        QApplication::processEvents();
        EXPECT_TRUE(main->RecConfigPanel().isVisible());
        shoot(sweep, "cfg-" + language);
        click(main->Button(ox::kBtnRecConfiguration));
        QApplication::processEvents();
        // PIC asks the frame for the picture-processing mode (3), which the
        // panel then shows.
        fake.opMode = 3;
        main->UpdatePanelState(true);
        EXPECT_TRUE(main->PicProcessingPanel().isVisible());
        shoot(sweep, "picture-processing-" + language);
        fake.opMode = 0;
        main->UpdatePanelState(true);

        click(main->Button(ox::kBtnRelay));
        QApplication::processEvents();
        EXPECT_TRUE(main->RelayPanel().isVisible());
        shoot(sweep, "relay-" + language);
        std::vector<std::pair<QWidget*, int>> relays;
        for (int i = 0; i < ox::COxP03SubpanelRelais::kRelayCount; ++i)
            relays.emplace_back(&main->RelayPanel().RelayButton(i), main->RelayPanel().RelayButton(i).PaintedPicture());
        sweep.sweepLampFaces("relay-" + language, relays, kFaceInset, kLampFaces);
        click(main->Button(ox::kBtnRelay));

        // The quality popup and the popup sliders, each as its button holds it.
        const struct {
            ox::MainButton button;
            QWidget* popup;
            std::string name;
        } popups[] = {
            {ox::kBtnQualityRelay, &main->QualityPanel(), "quality"},
            {ox::kBtnReverse, &main->PopupSlider(ox::COxP03MainPanel::kPopReverse), "popup-reverse"},
            {ox::kBtnForward, &main->PopupSlider(ox::COxP03MainPanel::kPopForward), "popup-forward"},
            {ox::kBtnAudioOn, &main->PopupSlider(ox::COxP03MainPanel::kPopAudio), "popup-audio"},
            {ox::kBtnFastReverse, &main->PopupSlider(ox::COxP03MainPanel::kPopFastReverse), "popup-fast-reverse"},
            {ox::kBtnFastForward, &main->PopupSlider(ox::COxP03MainPanel::kPopFastForward), "popup-fast-forward"},
        };
        for (const auto& p : popups) {
            ox::COxPPopupManager* manager = main->PopupManagerOf(p.button);
            ASSERT_NE(manager, nullptr) << p.name;
            manager->AddHolder(&main->Button(p.button));
            manager->UpdateVisibility();
            EXPECT_TRUE(p.popup->isVisible()) << p.name;
            if (p.popup == &main->QualityPanel())
                main->QualityPanel().Refresh(true);
            shoot(sweep, p.name + "-" + language);
            if (p.popup == &main->QualityPanel()) {
                std::vector<std::pair<QWidget*, int>> levels;
                for (int i = 0; i < ox::kQualityButtonCount; ++i)
                    levels.emplace_back(&main->QualityPanel().PresetButton(i),
                                        main->QualityPanel().PresetButton(i).PaintedPicture());
                sweep.sweepLampFaces(p.name + "-" + language, levels, kFaceInset, kLampFaces);
            }
            manager->RemoveHolder(&main->Button(p.button));
            manager->UpdateVisibility();
        }
    }
    // Opens a modal dialog through the program's dialog host; as soon as it
    // shows it is swept, photographed and closed.
    void sweepDialog(WindowSweep& sweep, const std::string& name, const std::function<void()>& open,
                     const std::function<void(QDialog*)>& inside = {})
    {
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            seen = true;
            if (inside) {
                inside(dialog);
            } else {
                sweep.sweep(name, dialog);
                EXPECT_FALSE(sweep.screenshot(name, dialog).empty()) << name;
            }
            dialog->reject();
        });
        poll.start();
        open();
        EXPECT_TRUE(seen) << name << " did not show";
    }
    // Every page of a property sheet, each swept and photographed as it shows.
    static void sweepPages(WindowSweep& sweep, const std::string& name, QDialog* dialog)
    {
        auto* sheet = dynamic_cast<ox::CPropertySheet*>(dialog);
        ASSERT_NE(sheet, nullptr) << name;
        EXPECT_GE(sheet->GetPageCount(), 8) << name;
        for (int page = 0; page < sheet->GetPageCount(); ++page) {
            ASSERT_TRUE(sheet->SetActivePage(page)) << name << " page " << page;
            QApplication::processEvents();
            const std::string pageName = name + "-" + std::to_string(page);
            sweep.sweep(pageName, sheet);
            EXPECT_FALSE(sweep.screenshot(pageName, sheet).empty()) << pageName;
        }
    }
    static void click(ox::COxPButton& b)
    {
        b.OnButtonEvent(true);
        b.OnButtonEvent(false);
    }

    QFont m_oldFont;
    std::optional<std::string> m_oldLang;
    dialogtest::RecordingPresenter boxes;
    oxtest::FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<ox::COxP03MainPanel> main;
};

TEST_F(WindowSweepTest, TheProgramFontIsTheCondensedFace)
{
    const QFontInfo info(ox::ProgramFont());
    // fontconfig names the face as a family of its own or as a style.
    EXPECT_TRUE((info.family() + info.styleName()).contains(QStringLiteral("Condensed")))
        << (info.family() + " " + info.styleName()).toStdString();
    EXPECT_EQ(info.pixelSize(), ox::kProgramFontPixels);
}

TEST_F(WindowSweepTest, EveryPanelTextIsWholeInBothLanguages)
{
    std::vector<std::string> faults;
    const std::set<std::string> allowed = WindowSweep::LoadAllowList(allowListPath(), faults);
    EXPECT_TRUE(faults.empty()) << faults.front();

    std::vector<oxtest::SweepReport> reports;
    for (const bool english : {true, false}) {
        WindowSweep sweep(english ? oxtest::SweepLanguage::kEnglish : oxtest::SweepLanguage::kGerman);
        sweep.setTextDraw(panelTextDraw);
        sweep.addContent(QStringLiteral("Spur A"));
        sweep.addContent(QString::fromLatin1(kLongRecorderName));
        sweep.addContent(QStringLiteral("Cam "));
        // File formats are shown by their names.
        for (const char* format : {"Wlt", "jpg", "bmp"})
            sweep.addContent(QString::fromLatin1(format));
        // The product's name and version line in the About box.
        sweep.addContent(QStringLiteral("Trevalis Pro Version"));
        for (const char* relay : kRelayNames)
            sweep.addContent(QString::fromLatin1(relay));
        // The user, the serial ports and the languages are shown by their own names.
        sweep.addContent(QString::fromLatin1(CSecurity::kAdministrator));
        for (const char* port : {"COM1", "COM2", "COM3", "COM4", "FG11"})
            sweep.addContent(QString::fromLatin1(port));
        for (const std::string& language : CTranslationTable::builtInLanguages())
            sweep.addContent(QString::fromStdString(language));
        // The split fonts are shown by their names.
        for (const char* font : {"ARIAL5", "ARIAL6", "ARIAL8", "ARIAL10", "ARIAL12"})
            sweep.addContent(QString::fromLatin1(font));
        // The language list names each language in itself.
        for (const char* own : {"Deutsch", "Espa\u00f1ol", "Fran\u00e7ais", "Italiano", "Nederlands", "Polski"})
            sweep.addContent(QString::fromUtf8(own));
        // The calendar's weekday names are Qt's own, from the locale.
        for (int day = 1; day <= 7; ++day)
            sweep.addContent(QLocale(english ? QLocale::English : QLocale::German).dayName(day, QLocale::ShortFormat));
        open(english);
        ASSERT_FALSE(HasFatalFailure()) << (english ? "English" : "German");
        sweepModes(sweep, english ? "en" : "de");
        const std::string lang = english ? "en" : "de";
        ox::CProgramDialogHost dialogs;
        dialogtest::RecordingSplitOperations splitOps(CDataTree::instance());
        splitOps.rangeStart = localMs(28, 23, 58, 59);
        splitOps.rangeEnd = localMs(29, 23, 59, 58);
        dialogs.operations = &splitOps;
        // The recorder dialogs work on the current split, split 0.
        splitOps.SelectSplit(0);
        sweepDialog(sweep, "event-log-" + lang, [&] { dialogs.protocol(); });
        sweepDialog(sweep, "users-" + lang, [&] { dialogs.runUserManagementSheet("Benutzerverwaltung"); });
        sweepDialog(sweep, "config-" + lang, [&] { dialogs.runConfigurationSheet("Konfiguration"); },
                    [&](QDialog* dialog) { sweepPages(sweep, "config-" + lang, dialog); });
        // The dialogs of the menus and the split menu.
        std::string user, password, name = "Spur A";
        int64_t when = localMs(29, 10, 30, 0);
        int split = 0, device = 0, track = 0;
        const std::pair<const char*, std::function<void()>> menuDialogs[] = {
            {"login", [&] { dialogs.login(user, password); }},
            {"date-time", [&] { dialogs.dateTime(when, false, Translate("Zeitpunkt setzen")); }},
            {"date-time-range", [&] { dialogs.dateTime(when, true, Translate("Zeitpunkt setzen")); }},
            {"sync-delay", [&] { dialogs.syncDelay(split); }},
            {"quick-search", [&] { dialogs.quickSearch(); }},
            {"search-filter", [&] { dialogs.searchFilter(); }},
            {"rename", [&] { dialogs.rename(name, ""); }},
            {"recorder-time", [&] { dialogs.setRecorderTime(); }},
            {"recorder-restart", [&] { dialogs.recorderRestart(); }},
            {"recorder-delete-track", [&] { dialogs.recorderDeleteTrack(kLongRecorderName); }},
            {"temp-track-recording", [&] { dialogs.enableTempTrackRecording(0, kLongRecorderName, track); }},
            {"scsi-device", [&] { dialogs.chooseScsiDevice(device); }},
            {"auto-backup", [&] { dialogs.autoBackup(); }},
            {"backup-split", [&] { dialogs.backupSplit(oxtest::FakePanelHost::SplitNode(0), &hostWindow, nullptr); }},
        };
        sweepDialog(sweep, "about-" + lang, [] {
            ox::CAboutDlg about(nullptr);
            about.exec();
        });
        // The new-recorder wizard, page by page.
        sweepDialog(sweep, "new-recorder-" + lang, [] {
            ox::CNewRecorderSheet wizard(Translate("Neuer Rekorder"));
            wizard.Run(std::string());
        }, [&](QDialog* dialog) {
            auto* sheet = dynamic_cast<ox::CPropertySheet*>(dialog);
            ASSERT_NE(sheet, nullptr);
            for (int page = 0; page < sheet->GetPageCount(); ++page) {
                if (!sheet->SetActivePage(page))
                    continue;
                QApplication::processEvents();
                const std::string pageName = "new-recorder-" + lang + "-" + std::to_string(page);
                sweep.sweep(pageName, sheet);
                EXPECT_FALSE(sweep.screenshot(pageName, sheet).empty()) << pageName;
            }
        });
        for (const auto& [dialogName, run] : menuDialogs)
            sweepDialog(sweep, std::string(dialogName) + "-" + lang, run);
        // The choosers, the tool dialogs and the recorder file dialog in
        // each of its modes.
        ox::RecorderChoice choice;
        std::string preset, local, treeName;
        int trackId = 0, walk = 0;
        bool option = false;
        ox::DateTimeRequest request;
        request.caption = Translate("Zeitpunkt setzen");
        request.timeMs = localMs(29, 10, 30, 0);
        request.currentTimeMs = request.timeMs;
        request.trackStartMs = localMs(28, 23, 58, 59);
        request.trackEndMs = localMs(29, 23, 59, 58);
        const std::pair<std::string, std::function<void()>> moreDialogs[] = {
            {"choose-recorder", [&] { dialogs.chooseRecorder(true, choice); }},
            {"choose-recorder-tree", [&] { dialogs.chooseRecorderTree(treeName); }},
            {"choose-track", [&] { dialogs.chooseTrack(kLongRecorderName, false, trackId, option); }},
            {"presets-load", [&] { dialogs.presets(0, preset); }},
            {"presets-save", [&] { dialogs.presets(1, preset); }},
            {"presets-delete", [&] { dialogs.presets(2, preset); }},
            {"virtual-tours", [&] { dialogs.virtualWalkList(); }},
            {"choose-virtual-tour", [&] { dialogs.chooseVirtualWalk(walk, preset); }},
            {"picture-region", [&] { dialogs.pictureRegion(); }},
            {"track-date-time", [&] { dialogs.trackDateTime(request); }},
            {"recorder-files-0", [&] { dialogs.recorderFiles(0, local); }},
            {"recorder-files-1", [&] { dialogs.recorderFiles(1, local); }},
            {"recorder-files-2", [&] { dialogs.recorderFiles(2, local); }},
            {"recorder-files-3", [&] { dialogs.recorderFiles(3, local); }},
            {"recorder-files-4", [&] { dialogs.recorderFiles(4, local); }},
        };
        // The recorder dialogs find the recorder by the split's connection.
        setText(SplitPath(0, "Connection/Name"), kLongRecorderName);
        for (const auto& [dialogName, run] : moreDialogs)
            sweepDialog(sweep, dialogName + "-" + lang, run);
        setText(SplitPath(0, "Connection/Name"), "Rec");
        // The message boxes: an error, a warning, a question with Yes and
        // No, an information, each with one of the program's texts.
        const struct {
            const char* name;
            const char* text;
            const char* caption;
            uint32_t style;
        } boxes[] = {
            {"message-error", "Die Verbindungsanfrage wurde abgelehnt.", "Fehler", ox::kMbIconHand},
            {"message-warning", "Einstellungen konnten nicht gespeichert werden!\nEventuell ist die Datei "
                                "ProgramData.bin oder der gesmte Oxlen Ordner schreibgeschuetzt!",
             "Fehler", ox::kMbIconExclamation},
            {"message-question", "Moechten Sie die Aenderungen wirklich verwerfen?", "Information",
             ox::kMbYesNo | ox::kMbIconQuestion},
            {"message-information", "Das Backup ist beendet.", "Information", ox::kMbIconAsterisk},
        };
        for (const auto& box : boxes)
            sweepDialog(sweep, std::string(box.name) + "-" + lang, [&] {
                ox::ShowMessageDialog(QString::fromUtf8(Translate(box.text)), QString::fromUtf8(Translate(box.caption)),
                                      box.style);
            });
        // The start-up's error boxes as the start shows them: the data
        // folder that cannot be used, a damaged settings file, a failed
        // start.
        CTreeSpace::FileProblem damaged;
        damaged.kind = CTreeSpace::FileProblem::Kind::Damaged;
        damaged.path = "/home/user/.local/share/OxlenME/ProgramData.bin";
        damaged.keptAs = damaged.path + ".damaged-20261217-053000";
        damaged.why = {"kein vollstaendiges Baumabbild (%1 Bytes)", "4096"};
        const struct {
            const char* name;
            std::string text;
            const char* caption;
        } startBoxes[] = {
            {"startup-data-folder", CAppStartup::dataFolderText("/home/user/oxlen", 0), "Fehler"},
            {"startup-data-folder-missing", CAppStartup::dataFolderText("/home/user/oxlen", ENOENT), "Fehler"},
            {"startup-settings-file", CAppStartup::problemText(damaged), "Fehler"},
            {"startup-init", Translate("Application init failed!"), "Fatal error!"},
        };
        for (const auto& box : startBoxes)
            sweepDialog(sweep, std::string(box.name) + "-" + lang, [&] {
                ox::ShowMessageDialog(QString::fromStdString(box.text), QString::fromUtf8(Translate(box.caption)),
                                      ox::kMbIconHand);
            });
        // The file and print dialogs are the toolkit's own: their layout is
        // swept, and their buttons speak the program's language through Qt's
        // own catalogue.
        WindowSweep layoutOnly(oxtest::SweepLanguage::kLayoutOnly);
        const bool qtGerman = oxtest::haveQtGerman();
        if (!english && !qtGerman)
            GTEST_MESSAGE_AT_(__FILE__, __LINE__, oxtest::missingText(), oxtest::missingResult())
                << "Qt's German texts are not installed (Debian package qt6-translations-l10n)";
        auto toolkitDialog = [&](const std::string& dialogName) {
            return [&, dialogName](QDialog* dialog) {
                layoutOnly.sweep(dialogName, dialog);
                EXPECT_FALSE(layoutOnly.screenshot(dialogName, dialog).empty()) << dialogName;
                if (!english && !qtGerman)
                    return;
                QStringList buttons;
                for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                    if (b->isVisible() && !b->text().isEmpty())
                        buttons << b->text();
                const QString cancel = english ? QStringLiteral("Cancel") : QStringLiteral("Abbrechen");
                EXPECT_TRUE(buttons.contains(cancel)) << dialogName << ": " << buttons.join(", ").toStdString();
                if (!english) {
                    EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel")))
                        << dialogName << ": " << buttons.join(", ").toStdString();
                }
            };
        };
        std::string exportPath;
        sweepDialog(layoutOnly, "export-" + lang,
                    [&] { dialogs.saveFile("jpg", "JPEG|*.jpg|Bitmap|*.bmp||", exportPath); },
                    toolkitDialog("export-" + lang));
        sweepDialog(layoutOnly, "print-" + lang, [&] {
            QPrinter printer;
            dialogs.printSetup(printer);
        }, toolkitDialog("print-" + lang));
        reports.insert(reports.end(), layoutOnly.reports().begin(), layoutOnly.reports().end());
        reports.insert(reports.end(), sweep.reports().begin(), sweep.reports().end());
    }
    std::string unlisted;
    for (const oxtest::SweepReport& r : reports)
        if (!WindowSweep::Allowed(allowed, r))
            unlisted += r.key() + "  # " + r.detail + "\n";
    EXPECT_TRUE(unlisted.empty()) << "reports not in " << allowListPath() << ":\n" << unlisted;
    std::printf("screenshots in %s\n", WindowSweep::ShotFolder().c_str());
}

// A change of language at run time, as the configuration makes it: the
// panel made in one language shows every mode, sub-panel and tab in the
// other afterwards, both ways.
TEST_F(WindowSweepTest, AChangeOfLanguageAtRunTimeReachesEveryPanelText)
{
    std::vector<std::string> faults;
    const std::set<std::string> allowed = WindowSweep::LoadAllowList(allowListPath(), faults);
    EXPECT_TRUE(faults.empty()) << faults.front();
    std::string unlisted;
    for (const bool toEnglish : {false, true}) {
        open(!toEnglish);
        ASSERT_FALSE(HasFatalFailure());
        const char* language = toEnglish ? "English" : "German";
        ASSERT_TRUE(oxtest::SetTreeText("Programm/Configuration/Misc/Language", language));
        ASSERT_TRUE(CTranslationTable::instance().loadChosen(language));
        CAppStartup::applyDateStyle(language);
        ox::ApplyToolkitLanguage(language);
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            findNodeByPath(CDataTree::instance().root(), "Runtime/General/Retranslate")->notifyChanged();
            CDataTree::instance().flushChanges();
        }
        main->Retranslate();
        main->UpdatePanelState(true);
        QApplication::processEvents();
        WindowSweep sweep(toEnglish ? oxtest::SweepLanguage::kEnglish : oxtest::SweepLanguage::kGerman);
        sweep.setTextDraw(panelTextDraw);
        sweep.addContent(QStringLiteral("Spur A"));
        sweep.addContent(QString::fromLatin1(kLongRecorderName));
        sweep.addContent(QStringLiteral("Cam "));
        for (const char* relay : kRelayNames)
            sweep.addContent(QString::fromLatin1(relay));
        sweepModes(sweep, toEnglish ? "en-after-de" : "de-after-en");
        // The date pickers show the new language's date form.
        for (const QDateTimeEdit* picker : main->findChildren<QDateTimeEdit*>()) {
            if (picker->calendarPopup()) {
                EXPECT_EQ(picker->displayFormat().toStdString(), ox::DatePickerFormat().toStdString())
                    << picker->objectName().toStdString() << " after the change to " << language;
            }
        }
        for (const oxtest::SweepReport& r : sweep.reports())
            if (!WindowSweep::Allowed(allowed, r))
                unlisted += r.key() + "  # " + r.detail + "\n";
    }
    EXPECT_TRUE(unlisted.empty()) << "reports not in " << allowListPath() << ":\n" << unlisted;
}

// The status labels end before a shown search tab control or camera
// control, where their texts fit smaller or cut with the whole text as
// tool tip, and take their whole width again when it hides.
TEST_F(WindowSweepTest, StatusLabelsEndBeforeTheSubPanelThatCoversThem)
{
    open(true);
    ASSERT_FALSE(HasFatalFailure());
    fake.opMode = 0;
    main->UpdatePanelState(true);
    std::vector<int> widths;
    for (int i = 0; i < 5; ++i)
        widths.push_back(main->Label(i).width());
    auto uncovered = [&](QWidget& cover, const char* name) {
        ASSERT_TRUE(cover.isVisible()) << name;
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE(main->Label(i).geometry().intersects(cover.geometry()))
                << "label " << i << " lies under the " << name;
    };
    click(main->Button(ox::kBtnSearch));
    uncovered(main->SearchTab(), "search tabs");
    click(main->Button(ox::kBtnSearch));
    // The track and connect tabs leave the labels whole.
    const struct {
        ox::MainButton button;
        QWidget* tab;
        const char* name;
    } tabs[] = {{ox::kBtnTrackSelect, &main->TrackTab(), "track tabs"},
                {ox::kBtnConnect, &main->ConnectTab(), "connect tabs"}};
    for (const auto& t : tabs) {
        click(main->Button(t.button));
        uncovered(*t.tab, t.name);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(main->Label(i).width(), widths[static_cast<size_t>(i)]) << "label " << i << " under the " << t.name;
        click(main->Button(t.button));
    }
    // A popup opens above the controls under it: the relay panel above the
    // track slider.
    click(main->Button(ox::kBtnRelay));
    ASSERT_TRUE(main->RelayPanel().isVisible());
    const QWidget* slider = &main->TrackSlider(0);
    const QObjectList& order = main->children();
    EXPECT_GT(order.indexOf(&main->RelayPanel()), order.indexOf(const_cast<QWidget*>(slider)))
        << "the track slider lies above the relay panel";
    click(main->Button(ox::kBtnRelay));
    fake.opMode = 2;
    main->UpdatePanelState(true);
    uncovered(main->CameraPanel(), "camera control");
    fake.opMode = 0;
    main->UpdatePanelState(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(main->Label(i).width(), widths[static_cast<size_t>(i)]) << "label " << i;
}

// The sweep sees the fault it is for: a backup label at the old width in the
// old, wider face cuts the range's start time.
TEST_F(WindowSweepTest, ReportsABackupLabelNarrowedInTheOldFace)
{
    open(true);
    ASSERT_FALSE(HasFatalFailure());
    fake.opMode = 1;
    main->UpdatePanelState(true);
    ox::COxPStatic& label = main->BackupPanel().LabelAt(COxP03SubPanelBackup::kStart);
    QFont old(QStringLiteral("DejaVu Sans"));
    old.setPixelSize(12);
    label.setFont(old);
    label.resize(185, label.height());

    WindowSweep sweep(oxtest::SweepLanguage::kEnglish);
    sweep.setTextDraw(panelTextDraw);
    sweep.sweep("narrowed", &main->BackupPanel());
    bool cut = false;
    for (const oxtest::SweepReport& r : sweep.reports())
        cut = cut || ((r.kind == "text-wider" || r.kind == "elided") && r.detail.find("Start : (4320001)") != std::string::npos);
    EXPECT_TRUE(cut) << "the sweep misses \"" << label.text().toStdString() << "\"";
}

// The sweep sees the faults planted where it once looked away: an English
// text in a German window, a content word inside a text of no language, a
// lamp toggle drawn as a digit, and allow-list keys that name more than
// one widget.
TEST(WindowSweepPlants, AnEnglishTextInAGermanWindowAndAContentWordInsideATextAreReported)
{
    const struct {
        oxtest::SweepLanguage language;
        const char* text;
        const char* kind; // empty: no report
    } cases[] = {
        {oxtest::SweepLanguage::kGerman, "Local track", "no-german"},
        {oxtest::SweepLanguage::kGerman, "Lokale Spur", ""},
        {oxtest::SweepLanguage::kEnglish, "Lokale Spur", "no-english"},
        {oxtest::SweepLanguage::kEnglish, "Local track", ""},
        {oxtest::SweepLanguage::kEnglish, "Lichtschranke", "no-english"},
        {oxtest::SweepLanguage::kEnglish, "Licht einschalten", "no-english"},
        {oxtest::SweepLanguage::kEnglish, "Torweg", "no-english"},
        {oxtest::SweepLanguage::kEnglish, "Licht", ""},
        {oxtest::SweepLanguage::kEnglish, "Cam 12", ""},
        {oxtest::SweepLanguage::kGerman, "Licht Local track", "no-german"},
        // A key of the table that is written in English is no German text;
        // its German text is.
        {oxtest::SweepLanguage::kGerman, "Fast Search", "no-german"},
        {oxtest::SweepLanguage::kGerman, "Actual Time: 29.12.2026", "no-german"},
        {oxtest::SweepLanguage::kGerman, "Schnellsuche", ""},
        {oxtest::SweepLanguage::kGerman, "Minute", ""},
        {oxtest::SweepLanguage::kEnglish, "Fast Search", ""},
        {oxtest::SweepLanguage::kLayoutOnly, "Local track", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QWidget window;
        window.resize(400, 60);
        auto* label = new QLabel(QString::fromUtf8(c.text), &window);
        label->setGeometry(4, 4, 390, 40);
        window.show();
        WindowSweep sweep(c.language);
        sweep.addContent(QStringLiteral("Licht"));
        sweep.addContent(QStringLiteral("Tor"));
        sweep.addContent(QStringLiteral("Cam "));
        sweep.sweep("plant", &window);
        std::string kinds;
        for (const oxtest::SweepReport& r : sweep.reports())
            kinds += r.kind;
        EXPECT_EQ(kinds, c.kind);
    }
}

TEST(WindowSweepPlants, ALampToggleDrawnAsADigitIsReported)
{
    const QRgb off = qRgb(46, 84, 56);
    QWidget window;
    window.resize(100, 40);
    // Three lamps as the skin draws them, and three digit faces.
    std::vector<std::pair<QWidget*, int>> lamps, digits;
    for (int i = 0; i < 3; ++i) {
        QImage lamp(20, 20, QImage::Format_RGB32);
        lamp.fill(qRgb(200, 200, 210));
        QPainter p(&lamp);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(off));
        p.drawEllipse(QPointF(10, 10), 7.2, 7.2);
        p.end();
        auto* face = new QLabel(&window);
        face->setPixmap(QPixmap::fromImage(lamp));
        face->setGeometry(i * 22, 0, 20, 20);
        face->setObjectName(QStringLiteral("lamp %1").arg(i));
        lamps.emplace_back(face, 0);
        auto* digit = new QLabel(QStringLiteral("7"), &window);
        digit->setAlignment(Qt::AlignCenter);
        digit->setGeometry(i * 22, 20, 20, 20);
        digit->setObjectName(QStringLiteral("digit %1").arg(i));
        digits.emplace_back(digit, 0);
    }
    window.show();
    WindowSweep sweep(oxtest::SweepLanguage::kLayoutOnly);
    sweep.sweepLampFaces("lamps", lamps, kFaceInset, kLampFaces);
    EXPECT_TRUE(sweep.reports().empty()) << sweep.reports().front().detail;
    sweep.sweepLampFaces("digits", digits, kFaceInset, kLampFaces);
    ASSERT_EQ(sweep.reports().size(), 3u);
    for (const oxtest::SweepReport& r : sweep.reports())
        EXPECT_EQ(r.kind, "wrong-face") << r.key();
}

TEST(WindowSweepPlants, AnAllowListKeyNamesOneWidget)
{
    const struct {
        const char* pattern;
        const char* key;
        bool matches;
    } cases[] = {
        {"config-* | tabs\\[tab 7] | outside-parent", "config-en-0 | tabs[tab 7] | outside-parent", true},
        {"config-* | tabs\\[tab 7] | outside-parent", "config-en-0 | tabs[tab 8] | outside-parent", false},
        {"search-* | QLabel?1 ~ QLabel?2 | overlap", "search-de-3 | QLabel#1 ~ QLabel#2 | overlap", true},
        {"search-* | QLabel?1 ~ QLabel?2 | overlap", "search-de-3 | QLabelx1 ~ QLabel#2 | overlap", false},
        {"relay-* | Relais 1 | unlike-faces", "relay-en | Relais 1 | unlike-faces", true},
        // "*" stays inside one name: no "/" and no " | " in what it stands for.
        {"w | panel/* | no-english", "w | panel/label | no-english", true},
        {"w | panel/* | no-english", "w | panel/box/label | no-english", false},
        {"w-* | no-english", "w-en | panel | no-english", false},
        {"w | * | overlap", "w | a ~ b | overlap", true},
        {"w | * | overlap", "w | a/b ~ c | overlap", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowSweep::KeyMatches(c.pattern, c.key), c.matches) << c.pattern << " ~ " << c.key;
    // A line that admits every item of a list or every cell of a table
    // names more than one text: the list refuses it.
    oxtest::TempDir dir;
    const std::string list = dir.file("allow.txt");
    {
        std::ofstream out(list);
        out << "config-* | QComboBox?0\\[item] | no-english  # every language\n"
            << "auto-backup-* | QCalendarView?0\\[cell] | no-german  # every day\n"
            << "config-* | tabs\\[tab 7] | outside-parent  # scrolls\n"
            // A "*" in the widget (or the kind) names every widget there.
            << "track-de* | */*/* | no-german  # everything\n"
            << "cfg-* | */* | no-english  # everything\n"
            << "relay-* | * | wrong-face  # every face\n"
            << "relay-* | Relais 1 | *  # every kind\n"
            << "relay-* | Relais 1  # no kind\n";
    }
    std::vector<std::string> faults;
    const std::set<std::string> keys = WindowSweep::LoadAllowList(list, faults);
    EXPECT_EQ(faults.size(), 7u);
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.count("config-* | tabs\\[tab 7] | outside-parent"), 1u);
}

} // namespace

}  // namespace window_sweep_test
