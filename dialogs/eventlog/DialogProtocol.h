// CDialogProtocol: the event log viewer (dialog 384, "Protokoll"). It shows
// a snapshot of the event log newest first with an icon per kind, filters by
// kind, user and period, and deletes, prints and exports the log, each
// behind its right. Its rules are in ProtocolRules.
#pragma once

#include <QDialog>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dialogs/eventlog/ProtocolRules.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QPainter;
class QPrinter;
class QPushButton;
class QTableView;

namespace ox {

class CProtocolFile;
class CProtocolModel;

// Where the printed pages go: a printer, or pictures in tests.
class IPageSink {
public:
    virtual ~IPageSink() = default;
    // Starts the document; false when there is nothing to draw on.
    virtual bool begin(const QString& documentName) = 0;
    // The painter of the next page.
    virtual QPainter* nextPage() = 0;
    // Printable size in device pixels.
    virtual QSize pageSize() const = 0;
    virtual void end() = 0;
};

// Paints the pages on the sink: a header line and up to 80 rows a page.
void PrintProtocolPages(IPageSink& sink, const std::vector<ProtocolPage>& pages,
                        const std::function<std::vector<QString>(int32_t shownRow)>& cells);

class CDialogProtocol : public QDialog {
public:
    explicit CDialogProtocol(CProtocolFile& file, QWidget* parent = nullptr);
    ~CDialogProtocol() override;

    // Takes the snapshot and fills the controls; false (after the message)
    // when the snapshot cannot be taken.
    bool OnInitDialog();
    // OnInitDialog, then the modal loop; kDialogCancel when it failed.
    int DoModal();

    void OnDelete();
    void OnPrint();
    void OnExport();

    // The shown rows (snapshot rows), in order.
    std::vector<int32_t> shownRows() const;
    const ProtocolFilter& currentFilter() const { return m_filter; }
    // Makes the page sink for a printer; tests draw into pictures.
    std::function<std::unique_ptr<IPageSink>(QPrinter&)> pageSinkFactory;

private:
    void filter();
    void loadControls();
    void saveKinds();
    void periodStartChanged(QDateTimeEdit* picker);
    void periodEndChanged(QDateTimeEdit* picker);
    void activeChanged();
    void refreshList();

    CProtocolFile& m_file;
    bool m_filtered = false;
    std::vector<int32_t> m_rows;
    ProtocolFilter m_filter;
    std::optional<int64_t> m_oldest;
    bool m_loading = false; // set while the controls are loaded
    std::unique_ptr<CProtocolModel> m_model;
    QTableView* m_list;
    QPushButton* m_delete;
    QPushButton* m_print;
    QPushButton* m_export;
    QCheckBox* m_info;
    QCheckBox* m_warning;
    QCheckBox* m_error;
    QCheckBox* m_active;
    QDateTimeEdit* m_startDate;
    QDateTimeEdit* m_startTime;
    QDateTimeEdit* m_endDate;
    QDateTimeEdit* m_endTime;
    QComboBox* m_user;
};

} // namespace ox
