// The picture-region dialog, the picture information window of a split and
// the import file dialog. GUI thread.
#pragma once

#include <QDialog>
#include <QFileDialog>

#include <string>

#include "ui/DialogHost.h"

class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace ox {

class CRegionSelector;

// Dialog 508 "Bildbereich": rectangles drawn on a picture and a matching
// mode.
class CDialogPictureRegion : public QDialog {
public:
    explicit CDialogPictureRegion(QWidget* parent = nullptr);
    ~CDialogPictureRegion() override;

    int DoModal();
    void OnDelete();
    void OnDeleteAll();
    void OnModeChange();
    // Both delete buttons follow the selector's selection.
    void updateButtons();
    void refresh();

    // 0 one object intersecting, 1 one object whole, 2 all objects
    // intersecting.
    int mode = 0;

    CRegionSelector* selector() const { return m_selector; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* deleteAllButton() const { return m_deleteAll; }
    QRadioButton* modeButton(int i) const { return m_modes[i]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CRegionSelector* m_selector;
    QPushButton* m_delete;
    QPushButton* m_deleteAll;
    QRadioButton* m_modes[3];
};

// Dialog 534: the modeless two-column list a split window fills with what
// it knows of its picture.
class CListViewDialog : public QDialog, public IListViewDialog {
public:
    // The background of the list.
    static constexpr QRgb kBackground = qRgb(212, 208, 200);

    explicit CListViewDialog(QWidget* parent = nullptr);

    void insertRow(int row, const std::string& first, const std::string& second) override;
    void setRow(int row, const std::string& first, const std::string& second) override;
    int rowCount() const override;
    void deleteRowsFrom(int row) override;
    void setColumnWidths(int first, int second) override;
    void setTitle(const std::string& title) override;
    bool isVisible() const override { return QDialog::isVisible(); }
    void centreOver(int x, int y, int width, int height) override;

    QTreeWidget* list() const { return m_list; }

private:
    QTreeWidget* m_list;
};

// A file dialog whose accept button reads the translated "Importieren"
// from the start. filter: "Name|*.ext|...||".
class CImportFileDialog : public QFileDialog {
public:
    CImportFileDialog(bool open, const std::string& defaultExtension, const std::string& fileName,
                      const std::string& filter, QWidget* parent = nullptr);
    // The chosen file after OK.
    std::string chosenFile() const;
};

} // namespace ox
