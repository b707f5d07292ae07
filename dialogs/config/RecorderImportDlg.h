// The recorder import dialog "Import": reads the source chosen by the
// settings of "oxlen.xml" (a text or XML file, or a database), merges it
// with Programm/RecorderList, shows what would change and writes it on
// "Importieren". GUI thread: the file is read and parsed on a worker thread
// while the window's events go on, its merging and the writing go in
// slices with the window's events between them; the database work blocks
// it.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>
#include <string>

#include "dialogs/config/RecorderImportData.h"

class CDataTree;
class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ox {

// Import files above this size are refused.
constexpr size_t kMaxImportFileBytes = 64u << 20;

class CDialogRecorderImport : public QDialog {
public:
    explicit CDialogRecorderImport(CDataTree& tree, QWidget* parent = nullptr);

    // 0 a file is chosen, 1 a database import, -1 faulty (reported).
    int readImportSettings();
    // The settings from a text instead of "oxlen.xml" (null: no file).
    int readImportSettingsFrom(const std::string* text);
    // Reads the chosen file once (on a worker thread while the window's
    // events go on, when interactive) and decides between text and XML
    // file; -1 when it cannot be read, is refused, or a stop came.
    int probeImportFile();
    // The recorders of the database; -1 after an error.
    int readDatabase();
    // The users of the database into Programm/Security/UserList.
    void importUsers();
    void OnInitDialog();
    void OnOnlyFromFileClicked();
    // Writes the records, with a progress bar when interactive; all of them
    // or, after a stop or a shortage, none.
    void accept() override;
    // While the file is read and merged or the records are written: asks
    // the work to stop after its slice (the program's stop closes modal
    // windows so); the list is left as it was and the dialog closes then.
    void reject() override;
    int DoModal();
    void setStatus(const std::string& text);

    std::string importFilePath;
    // Where the change dumps go (the data folder by default).
    std::string dumpFolder;
    // Messages go to boxes and the status, "Importieren" closes the dialog.
    bool interactive = true;
    ImportSettings settings;
    ImportList records;
    ImportCounters counters;
    std::string summary;
    std::string status;
    bool onlyFromImportFile = false;
    std::map<int32_t, int64_t> groupMasks;
    // The clock the slices of the reading and of the writing are timed by;
    // empty: the steady clock.
    ImportClock sliceClock;

    QLabel* statusLabel() const { return m_status; }
    QCheckBox* onlyFromFileBox() const { return m_only; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* cancelButton() const { return m_cancel; }
    QProgressBar* progressBar() const { return m_progress; }

private:
    void runXmlOrDatabaseImport();
    void runFileImport();
    void showQuestion();
    std::string skippedLine() const;
    // The records of the file into the list; their number (or the reading's
    // negative result).
    int takeFileRecords();
    // An allocation failed: the import is dropped and the failure shown.
    void outOfMemory();
    // Beyond kMaxImportRecords or kMaxImportTreeBytes: the import is dropped
    // and the limits shown.
    void tooLarge();
    // Whether the merged list fits the limits (else tooLarge()).
    bool costAcceptable();
    // Escape and the close box wait while the records are written.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dump(const char* name);
    void reportSettings(const ImportReport& report);

    CDataTree& m_tree;
    QLabel* m_status;
    QCheckBox* m_only;
    QPushButton* m_import;
    QPushButton* m_cancel;
    QProgressBar* m_progress;
    bool m_applying = false;
    bool m_reading = false;
    // Asked by Cancel, Escape, the close box and the program's stop; read
    // by the reading's worker thread too.
    std::atomic<bool> m_stopAsked{false};
    // The reading ended on a stop: the dialog closes without a question.
    bool m_readStopped = false;
    // What the file's reading found, for the flow that follows.
    ImportList m_fileRecords;
    int m_fileCount = 0;
    int m_fileRefused = 0;
    int m_fileRefusedTotal = 0;
    std::vector<int> m_refusedLines;
    // The reading's and merging's breaks for the window.
    ImportPacer m_pacer;
};

// The time of the last import for display, in the program's date form and
// "hh:mm:ss"; empty when there was none.
std::string formatLastRecorderUpdate(CDataTree& tree);

} // namespace ox
