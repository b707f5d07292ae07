// Two small dialogs of the automatic backup window: the camera filter of a
// job (dialog 550 "Kamerafilter") and the choice among several jobs or
// results under one point of the timeline (dialog 495). GUI thread.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace ox {

class CCameraFilterDlg : public QDialog {
public:
    static constexpr int kCameras = 24;

    explicit CCameraFilterDlg(QWidget* parent = nullptr);

    // Set by the caller before the run; the mask is the result after OK.
    int32_t mask = 0;
    std::array<std::string, kCameras> names;

    void OnInitDialog();
    void OnAll();
    void OnNone();
    int DoModal();

    QCheckBox* box(int i) const { return m_boxes[static_cast<size_t>(i)]; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void accept() override;
    void reject() override;

private:
    void updateOk();

    std::array<QCheckBox*, kCameras> m_boxes{};
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

class CChooseEventDlg : public QDialog {
public:
    struct Entry {
        std::string text;
        int32_t id = -1;
    };

    explicit CChooseEventDlg(QWidget* parent = nullptr);

    void SetEntries(const std::vector<Entry>& entries) { m_entries = &entries; }
    void OnInitDialog();
    int DoModal();

    // The chosen entry's id after OK, -1 for none.
    int32_t resultId = -1;

    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void accept() override;

private:
    const std::vector<Entry>* m_entries = nullptr;
    QListWidget* m_list;
    QPushButton* m_ok;
};

} // namespace ox
