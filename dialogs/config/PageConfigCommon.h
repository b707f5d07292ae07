// CPageConfigCommon: the configuration page "Allgemein": language, fast play,
// live frame step, remote-server and view options, picture-info overlay,
// data display font, dual head, dial-up gateway, exact time positioning and
// the serial port of the external control panel (written at once), with
// the export and import of the settings image.
#pragma once

#include <cstdint>
#include <string>

#include "dialogs/config/PropertySheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class CTreeSpace;

namespace ox {

class CPageConfigCommon : public CPropertyPage {
public:
    static constexpr int32_t kFastPlayMin = 2;
    static constexpr int32_t kFastPlayMax = 1000000;
    static constexpr int32_t kFrameStepMax = 255;

    explicit CPageConfigCommon(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    void OnOK() override;
    bool OnQueryCancel() override;
    // Fills the rate list: the nine rates, item data = position, the first
    // selected.
    virtual void FillBaudRates();

    void OnFastPlayChanged();
    void OnFrameStepChanged();
    void OnDualHead();
    void OnPanelActive();
    void OnComPortChanged();
    void OnBaudRateChanged();
    void OnExport();
    void OnImport();

    QComboBox* language() const { return m_language; }
    QLineEdit* fastPlay() const { return m_fastPlay; }
    QLineEdit* frameStep() const { return m_frameStep; }
    QCheckBox* panelActive() const { return m_panelActive; }
    QComboBox* comPort() const { return m_comPort; }
    QComboBox* baudRate() const { return m_baudRate; }
    QComboBox* pictureInfo() const { return m_pictureInfo; }
    QComboBox* font() const { return m_font; }
    QComboBox* splitTyp() const { return m_splitTyp; }
    QCheckBox* dualHead() const { return m_dualHead; }
    QCheckBox* exactTimePos() const { return m_exactTimePos; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* importButton() const { return m_import; }

private:
    struct Values {
        std::string language;
        int32_t fastPlay = 5;
        int32_t frameStep = 3;
        bool lowDelay = true;
        bool rightMouse = false;
        bool mixer = true;
        bool audioOn = false;
        bool sizeSplits = true;
        int32_t pictureInfo = 1;
        bool sliderDrag = false;
        bool directDraw = true;
        std::string font;
        bool dualHead = false;
        int32_t splitTyp = 0;
        bool stdGateway = true;
        bool exactTimePos = true;
        bool panelActive = false;
        int32_t comPort = 0;
        int32_t baudIndex = 0;
    };
    // Selects the language stored as `language` (its item's data).
    void selectLanguage(const std::string& language);
    void selectStartingWith(QComboBox* box, const std::string& text);
    QString selectedText(QComboBox* box) const;

    Values m_v;
    bool m_initialised = false;
    bool m_showing = false;
    QComboBox* m_language;
    QLineEdit* m_fastPlay;
    QLineEdit* m_frameStep;
    QCheckBox* m_lowDelay;
    QCheckBox* m_rightMouse;
    QCheckBox* m_mixer;
    QCheckBox* m_audioOn;
    QCheckBox* m_sizeSplits;
    QComboBox* m_pictureInfo;
    QCheckBox* m_sliderDrag;
    QCheckBox* m_directDraw;
    QComboBox* m_font;
    QCheckBox* m_dualHead;
    QComboBox* m_splitTyp;
    QCheckBox* m_stdGateway;
    QCheckBox* m_exactTimePos;
    QCheckBox* m_panelActive;
    QComboBox* m_comPort;
    QComboBox* m_baudRate;
    QPushButton* m_export;
    QPushButton* m_import;
};

// The settings image (the folders the settings file holds) written to path,
// mode 0600. False when there is no image or it cannot be written.
bool ExportSettingsImage(const CTreeSpace* space, const std::string& path);
// Copies a sound settings file (whole, good CRC, plain or encrypted) to the
// pending file "ProgramData.new" beside the settings; false for anything else.
bool ImportSettingsImage(const CTreeSpace* space, const std::string& source, const std::string& target);

} // namespace ox
