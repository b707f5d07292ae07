// CPageConfigRecorder: the configuration page "Rekorder": the recorder list
// with its six columns, sorted by name, address or user; new, edit, delete,
// check one or all recorders, the recorder import, the handheld export and
// the reconnect option.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/config/PropertySheet.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class CTreeNode;

namespace ox {

// The columns of the recorder list; the first three sort it.
enum RecorderListColumn : int {
    kRecorderColumnName = 0,
    kRecorderColumnAddress = 1,
    kRecorderColumnUser = 2,
    kRecorderColumnPassword = 3,
    kRecorderColumnConnection = 4,
    kRecorderColumnRequested = 5,
    kRecorderColumnCount = 6,
    kRecorderSortColumns = 3,
};

// The recorder list as rows in display order; texts are read from the tree
// under its lock when the view asks for them.
class CRecorderListModel : public QAbstractTableModel {
public:
    explicit CRecorderListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The display order again from the tree: sort column 0..2, direction.
    void rebuild(int sortColumn, bool ascending);
    // The list position of the entry shown in row, or -1.
    int entryOfRow(int row) const;
    // The text of a cell; the caller holds the tree lock.
    static std::string cellText(CTreeNode* entry, int column);

private:
    std::vector<int> m_order;
};

class CPageConfigRecorder : public CPropertyPage {
public:
    explicit CPageConfigRecorder(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    void OnOK() override;
    bool OnQueryCancel() override;

    void OnNew();
    void OnEdit();
    void OnDelete();
    void OnCheckRecorder();
    void OnCheckList();
    void OnImport();
    void OnExport();
    void OnColumnClick(int column);
    // A click selects the row; a double click opens the editor at the
    // page of the cell's column.
    void OnCellClick(int row, int column);
    void OnCellDoubleClick(int row, int column);

    // Opens the recorder editor: an empty entry item for a new entry. True
    // when it wrote the entry. Tests replace it.
    std::function<bool(const std::string& entryItem, int page)> runEditor;

    QTableView* list() const { return m_view; }
    CRecorderListModel* model() const { return m_model; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* checkButton() const { return m_check; }
    QPushButton* checkListButton() const { return m_checkList; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* exportButton() const { return m_export; }
    QCheckBox* reconnect() const { return m_reconnect; }
    QLabel* lastImport() const { return m_lastImport; }
    int sortColumn() const { return m_sortColumn; }
    bool ascending() const { return m_ascending; }
    int rememberedRow() const { return m_row; }

private:
    void rebuild();
    void enableRowButtons(bool on);
    void showLastImport();
    std::string itemOfRow(int row) const;

    CRecorderListModel* m_model;
    QTableView* m_view;
    QPushButton* m_new;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QPushButton* m_check;
    QPushButton* m_checkList;
    QPushButton* m_import;
    QPushButton* m_export;
    QCheckBox* m_reconnect;
    QLabel* m_lastImportLabel;
    QLabel* m_lastImport;
    int m_row = -1;
    int m_column = 0;
    int m_sortColumn = 0;
    bool m_ascending = true;
    bool m_reconnectValue = false;
};

// The editor page (RecorderSheetPage) for a list column: the user and the
// password both open the password page; -1 for none.
int EditorPageOfColumn(int column);

// The handheld export text of the list folder (caller holds the tree lock),
// before shifting.
std::string BuildRecorderExport(CTreeNode* list);
// The file bytes of an export text: the text in Windows-1252, every byte
// plus 0x50 modulo 256, then one 0x50.
std::string ShiftRecorderExport(const std::string& text);

// The text of the last recorder import ("" when none); the program installs
// the import's own.
void SetLastImportTextSource(std::function<std::string()> source);

} // namespace ox
