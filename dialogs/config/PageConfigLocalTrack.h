// CPageConfigLocalTrack: the configuration page "Lokale Spuren": picture size,
// count, path and ring buffer of the local tracks "Shoot" and "Mirror", and
// the default file names of Zentrix recordings, backups and exports.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dialogs/config/PropertySheet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ox {

class CPageConfigLocalTrack : public CPropertyPage {
public:
    static constexpr int32_t kMaxPictureKb = 64;
    static constexpr int32_t kMaxPictures = 1000000;

    explicit CPageConfigLocalTrack(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    void OnOK() override;
    bool OnQueryCancel() override;

    // Shows the default names of kind 0 (Zentrix recording), 1 (backup) or
    // 2 (export); another kind does nothing.
    void ShowNameKind(int kind);
    // Keeps the group's controls as the values of the kind shown.
    void StoreNameKind();
    void UpdateShootTotal();
    void UpdateMirrorTotal();

    void OnCountChanged(bool mirror);
    void OnSizeChanged(bool mirror);
    void OnKindChanged();
    void OnUseDefault();
    void OnBrowseTrack(bool mirror);
    void OnBrowseDefault();

    struct Group {
        QLineEdit* size;
        QLineEdit* count;
        QLineEdit* path;
        QCheckBox* ring;
        QLabel* total;
        QPushButton* browse;
    };
    const Group& shoot() const { return m_shoot; }
    const Group& mirror() const { return m_mirror; }
    QComboBox* kinds() const { return m_kinds; }
    QCheckBox* useDefault() const { return m_useDefault; }
    QLineEdit* defaultPath() const { return m_defaultPath; }
    QPushButton* defaultBrowse() const { return m_defaultBrowse; }
    QComboBox* templates() const { return m_templates; }
    // Where the chosen kind's name template applies.
    QLabel* templateScope() const { return m_templateScope; }

private:
    struct Track {
        int32_t size = 64;
        int32_t count = 1000;
        std::string path;
        bool ring = true;
    };
    struct NameKind {
        bool useDefault = false;
        std::string path;
        int32_t templ = 1;
    };
    Group makeGroup(const char* title, QWidget* box);
    void readTrack(const char* folder, Track& track);
    void writeTrack(const char* folder, const Track& track);
    void updateTotal(const Group& group);
    void enableDefaults();

    Group m_shoot;
    Group m_mirror;
    Track m_shootValues;
    Track m_mirrorValues;
    std::array<NameKind, 3> m_names;
    int m_kind = 0;
    bool m_showing = false;
    QComboBox* m_kinds;
    QCheckBox* m_useDefault;
    QLineEdit* m_defaultPath;
    QPushButton* m_defaultBrowse;
    QComboBox* m_templates;
    QLabel* m_templateScope;
};

// A folder path with "/" at its end.
std::string WithTrailingSlash(const std::string& path);

} // namespace ox
