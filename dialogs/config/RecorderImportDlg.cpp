/*
 * Runs a recorder import from the choice of source to the writing of the settings tree, with a
 * window or, when interactive is off, without one. A file is read on a worker thread before the
 * merge, a database during it; both end in the list records. The tree's own entries join that
 * list, the merge counts the differences, and the counts are put to the user as a question. The
 * recorder list is written only in accept, completely or not at all. Reading, merging and writing
 * all watch m_stopAsked, which reject and closeEvent set instead of closing a dialog that is still
 * at work.
 */
#include "dialogs/config/RecorderImportDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVBoxLayout>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/services/MessagePresenter.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "dialogs/config/RecorderImport.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"
#include "windowing/FileChooser.h"

namespace ox {

namespace {

// probeImportFile gives each outcome its own message or silent return, while readFile turns all
// but eOk into false.
enum class FileRead { eOk, eCannotOpen, eTooLarge, eStopped };

// A regular file of at most kMaxImportFileBytes, as UTF-8; stop, when
// given, is asked after each block.
FileRead readImportFile(const std::string& path, std::string& text, const std::atomic<bool>* stop = nullptr)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait here until someone writes to it.
    // With it the open returns at once and the S_ISREG test below turns the FIFO away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileRead::eCannotOpen;
    struct stat info{};
    // The open descriptor is asked, not the path, so the type and size belong to the very file
    // that is read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileRead::eCannotOpen;
    }
    if (info.st_size > static_cast<off_t>(kMaxImportFileBytes)) {
        ::close(fd);
        return FileRead::eTooLarge;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(block, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is checked again on the bytes really read.
        // At most one block of 64 KB beyond the limit is ever held.
        if (bytes.size() > kMaxImportFileBytes) {
            ::close(fd);
            return FileRead::eTooLarge;
        }
        if (stop && stop->load(std::memory_order_relaxed)) {
            ::close(fd);
            return FileRead::eStopped;
        }
    }
    ::close(fd);
    text = ImportFileText(bytes, stop);
    // A stop makes ImportFileText return early with a text that is to be dropped, so the flag is
    // asked once more before the text is passed on as eOk.
    if (stop && stop->load(std::memory_order_relaxed))
        return FileRead::eStopped;
    return FileRead::eOk;
}

bool readFile(const std::string& path, std::string& text)
{
    return readImportFile(path, text) == FileRead::eOk;
}

// A failed database step; its text goes to the trace only.
struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "key=value;..." of DBCONNECTSTRING: the Qt driver and the database.
struct ConnectionParts {
    // Stays in force when the connect string names no driver.
    std::string driver = "QSQLITE";
    std::string database;
};

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes from 0x80 up have where char is signed.
std::string trimmed(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

// Keys are compared in lower case and trimmed; values are trimmed but keep their case. "Driver =
// QSQLITE; Data Source=/data/r.db" gives the driver "QSQLITE" and the database "/data/r.db". Only
// the first '=' splits, so a value may hold further ones, but never a ';'. Pieces without '=' and
// unknown keys are skipped, and of a repeated key the last one counts.
ConnectionParts parseConnection(const std::string& text)
{
    ConnectionParts parts;
    std::stringstream in(text);
    std::string pair;
    while (std::getline(in, pair, ';')) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trimmed(pair.substr(0, eq));
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = trimmed(pair.substr(eq + 1));
        if (key == "driver")
            parts.driver = value;
        else if (key == "database" || key == "data source")
            parts.database = value;
    }
    return parts;
}

// One connection for one import, closed and removed at the end.
class DatabaseSession {
public:
    // Qt keeps connections in a registry by name, and adding a name that is in use replaces that
    // connection. The UUID keeps two sessions, or a session and the rest of the program, from
    // meeting under one name.
    explicit DatabaseSession(const std::string& connectString)
        : m_name(QStringLiteral("recorder-import-") + QUuid::createUuid().toString())
    {
        const ConnectionParts parts = parseConnection(connectString);
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromStdString(parts.driver), m_name);
        if (!db.isValid())
            throw DatabaseError("no driver " + parts.driver);
        // A FIFO or a device would block the opening for good.
        struct stat info{};
        if (parts.driver == "QSQLITE" && (::stat(parts.database.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
            throw DatabaseError("not a regular file: " + parts.database);
        db.setDatabaseName(QString::fromStdString(parts.database));
        // The options are those of the SQLite driver and are left out for others. The source is
        // opened for reading only, and a database locked by another program is waited for up to 20
        // seconds before a statement fails.
        if (parts.driver == "QSQLITE")
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=20000"));
        if (!db.open())
            throw DatabaseError(db.lastError().text().toStdString());
    }
    // The inner block destroys the QSqlDatabase handle before removeDatabase, which expects that
    // no handle or query still uses the connection. Queries from run must therefore die before the
    // session: callers declare them after it.
    ~DatabaseSession()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    DatabaseSession(const DatabaseSession&) = delete;
    DatabaseSession& operator=(const DatabaseSession&) = delete;

    // Forward-only must be set before exec to take effect; the driver then need not keep rows
    // already passed. The query returned stands before its first row, so callers start with
    // next().
    QSqlQuery run(const std::string& statement, bool forwardOnly) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.setForwardOnly(forwardOnly);
        if (!query.exec(QString::fromStdString(statement)))
            throw DatabaseError(query.lastError().text().toStdString());
        return query;
    }

private:
    QString m_name;
};

// Needs a query standing on a row. A missing column and a NULL both throw, so a statement that
// does not deliver what is expected ends the reading instead of yielding records with empty
// fields.
QVariant column(const QSqlQuery& query, const char* name)
{
    const int at = query.record().indexOf(QString::fromLatin1(name));
    if (at < 0)
        throw DatabaseError(std::string("no column ") + name);
    const QVariant value = query.value(at);
    if (value.isNull())
        throw DatabaseError(std::string("NULL in ") + name);
    return value;
}

// Read as 64 bits first, so that a value beyond the 32-bit range is refused rather than wrapped
// into another valid number.
int32_t intColumn(const QSqlQuery& query, const char* name)
{
    bool ok = false;
    const qlonglong v = column(query, name).toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        throw DatabaseError(std::string("not an integer: ") + name);
    return static_cast<int32_t>(v);
}

// For id columns that may arrive as a floating-point number; the fraction is dropped toward zero.
// The bounds lie one beyond the 32-bit range and are themselves excluded: 2147483647.5 passes and
// gives 2147483647, while 2147483648 is refused. The cast below would be undefined for anything
// outside them, as for NaN, which isfinite stops.
int32_t truncatedColumn(const QSqlQuery& query, const char* name)
{
    bool ok = false;
    const double v = column(query, name).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= INT32_MIN - 1.0 || v >= INT32_MAX + 1.0)
        throw DatabaseError(std::string("not a number: ") + name);
    return static_cast<int32_t>(std::trunc(v));
}

std::string textColumn(const QSqlQuery& query, const char* name)
{
    return column(query, name).toString().toStdString();
}

// importUsers creates this group once and enters each user it makes into it.
constexpr const char* kImportedGroup = "DBImportedUsers";

} // namespace

CDialogRecorderImport::CDialogRecorderImport(CDataTree& tree, QWidget* parent)
    : QDialog(parent), dumpFolder(oxp::dataFolder()), m_tree(tree), m_status(new QLabel(this)),
      m_only(new QCheckBox(QStringLiteral("Nur Rekorder aus Importdatei uebernehmen."), this)),
      m_import(new QPushButton(QStringLiteral("Importieren"), this)),
      m_cancel(new QPushButton(QStringLiteral("Abbrechen"), this)), m_progress(new QProgressBar(this))
{
    setWindowTitle(QStringLiteral("Import"));
    auto* layout = new QVBoxLayout(this);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long message (the limits of a refused file) wraps instead of being cut.
    m_status->setWordWrap(true);
    m_status->setMinimumSize(300, 120);
    layout->addWidget(m_status);
    // Shown while "Importieren" writes the records.
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    layout->addWidget(m_only);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_import);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_import->setDefault(true);
    // Stays off until a merged list within the limits is there to be written. A failed or stopped
    // reading leaves it off.
    m_import->setEnabled(false);
    // QDialog's accept and reject are virtual, so the clicks reach the overrides of this class,
    // which write the list or ask for a stop.
    connect(m_import, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected to clicked, not toggled: setStatus sets the box from code, which does not emit
    // clicked and so cannot lead back into showQuestion.
    connect(m_only, &QCheckBox::clicked, this, [this] { OnOnlyFromFileClicked(); });
    TranslateWindowTexts(this);
}

// A syntax error takes precedence over a missing key. The event log gets its own wording without a
// line break, and gets it with or without a window.
void CDialogRecorderImport::reportSettings(const ImportReport& report)
{
    std::string box;
    std::string protocol;
    if (report.syntax) {
        box = Translate("Syntax Fehler in oxlen.xml");
        protocol = Translate("Recorder Import - Syntax Fehler in oxlen.xml");
    } else {
        const std::string tail = Translate(" konnte nicht in Sektion RECORDER_IMPORT gefunden werden.");
        box = Translate("Fehler in oxlen.xml:\n") + report.missingKey + tail;
        protocol = Translate("Recorder Import - Fehler in oxlen.xml:") + report.missingKey + tail;
    }
    if (interactive)
        showMessage(box, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
    writeEventLog("ERR", protocol.c_str());
}

int CDialogRecorderImport::readImportSettingsFrom(const std::string* text)
{
    ImportReport report;
    const int result = ReadImportSettings(text, settings, report);
    if (result < 0)
        reportSettings(report);
    return result;
}

// A settings file that is not found, cannot be opened, is no regular file or is too large is
// treated the same: the reader gets null and decides as for no file.
int CDialogRecorderImport::readImportSettings()
{
    const std::string path = oxp::findReadOnlyFile("oxlen.xml");
    std::string text;
    if (path.empty() || !readFile(path, text))
        return readImportSettingsFrom(nullptr);
    return readImportSettingsFrom(&text);
}

// Returns 0 with the records parked in m_fileRecords, or -1 once the failure has been reported. A
// stop also gives -1 but shows no message; m_readStopped tells it apart. A database source passes
// straight through, as its rows are read later by readDatabase.
int CDialogRecorderImport::probeImportFile()
{
    if (settings.sourceKind == eRI_FromDatabase)
        return 0;
    // The file is read and parsed once, on a worker thread while the
    // window's events go on when interactive; its records wait in
    // m_fileRecords for the flow that follows.
    FileRead read = FileRead::eOk;
    // These locals are written by the worker and read here only after join, so they need no lock.
    // m_stopAsked is different: the window's thread sets it while the worker reads it.
    ImportFileRead result;
    ImportList fileRecords;
    const auto work = [&] {
        // Memory running out must be caught inside the worker, since an exception that leaves a
        // thread's function ends the program. It travels back as a count instead.
        try {
            std::string text;
            read = readImportFile(importFilePath, text, &m_stopAsked);
            if (read == FileRead::eOk)
                result = ReadImportFileText(fileRecords, text, settings.useUserGroups, &m_stopAsked);
        } catch (const std::bad_alloc&) {
            result.count = kImportNoMemory;
        }
    };
    Trace("Recorder import reads %s\n", importFilePath.c_str());
    if (interactive) {
        QEventLoop loop;
        std::thread worker([&] {
            pthread_setname_np(pthread_self(), "ImportRead");
            work();
            // Queued, the quit is carried out by the loop's own thread once exec runs. A direct
            // call from a worker that finishes before exec has begun would be lost, and the window
            // would wait without end.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        // The join also keeps loop alive until the worker has finished its last use of it.
        worker.join();
    } else {
        work();
    }
    // Asked before the other outcomes because a stop leaves them incomplete. The flag is looked at
    // on its own too, so a cancel that comes just after the last block still drops the records.
    if (read == FileRead::eStopped || result.count == kImportStopped || m_stopAsked) {
        m_readStopped = true;
        return -1;
    }
    if (result.count == kImportNoMemory) {
        outOfMemory();
        return -1;
    }
    if (read == FileRead::eTooLarge) {
        if (interactive)
            showMessage(Translate("Die Importdatei ist zu gross (hoechstens 64 MB)."), Translate("Fehler"),
                        MsgButtons::eOk, MsgIcon::eWarning);
        return -1;
    }
    if (read != FileRead::eOk) {
        if (interactive)
            showMessage(Translate("Fehler beim Öffnen der Datei"), Translate("Fehler"), MsgButtons::eOk,
                        MsgIcon::eWarning);
        return -1;
    }
    if (result.count == kImportXmlTooLarge) {
        char line[400];
        // The arguments go by position, so a translation must keep the conversions in this order
        // and kind: %d, %zu, %zu, %d. A longer text is cut at the buffer's end.
        std::snprintf(line, sizeof line,
                      Translate("Importdatei zu aufwendig (Zeile %d): hoechstens %zu Elemente und Attribute, Werte "
                                "bis %zu Bytes, %d Ebenen. Rekorderliste unveraendert."),
                      result.errorLine, kMaxImportXmlItems, kMaxImportXmlValueBytes, kMaxImportXmlDepth);
        writeEventLog("ERR", (std::string(Translate("Recorder Import - ")) + line).c_str());
        Trace("Recorder import refused: the XML file is beyond the limits (line %d)\n", result.errorLine);
        if (interactive) {
            setStatus(line);
            showMessage(line, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
        }
        return -1;
    }
    if (result.count == -1 && result.errorLine > 0) {
        char line[160];
        std::snprintf(line, sizeof line, Translate("Ungueltige Zeichenreferenz in Zeile %d der Importdatei."),
                      result.errorLine);
        writeEventLog("ERR", (std::string(Translate("Recorder Import - ")) + line).c_str());
        if (interactive)
            showMessage(line, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
        return -1;
    }
    // The content decides, not the file's name or the settings: OnInitDialog picks the XML or the
    // text flow by this value.
    settings.sourceKind = result.sourceKind;
    // May still be kImportTooManyRecords. That result is not reported here; takeFileRecords hands
    // it on and the flow then calls tooLarge.
    m_fileCount = result.count;
    m_fileRecords = std::move(fileRecords);
    m_fileRefused = result.refused;
    m_refusedLines = std::move(result.refusedLines);
    return 0;
}

// SQL5 fills the group masks first, because the cameras of each recorder are looked up in them.
// SQL1 then lists the recorders, and SQL2 runs once for each of them. The rows gather in a local
// list, so an error or too many recorders leaves records untouched. Returns the number taken, -1
// after an error, or kImportTooManyRecords.
int CDialogRecorderImport::readDatabase()
{
    int count = 0;
    try {
        DatabaseSession session(settings.dbConnectString);
        if (settings.useUserGroups) {
            QSqlQuery groups = session.run(settings.sql5, false);
            while (groups.next()) {
                const uint32_t low = static_cast<uint32_t>(intColumn(groups, "usersum1"));
                const uint32_t high = static_cast<uint32_t>(intColumn(groups, "usersum2"));
                // Two 32-bit columns form one 64-bit mask: usersum1 = 5 and usersum2 = 1 give
                // 0x100000005. The detour over uint32_t matters for a negative usersum1, whose
                // sign would otherwise fill the upper half: -1 and 0 give 0xFFFFFFFF.
                groupMasks[intColumn(groups, "id")] = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
            }
        }
        QSqlQuery recorders = session.run(settings.sql1, true);
        std::vector<CImportRecorder> read;
        while (recorders.next()) {
            CImportRecorder r;
            const int32_t id = intColumn(recorders, "ID");
            r.name = textColumn(recorders, "Descriptor");
            r.ip = textColumn(recorders, "IP");
            r.password = textColumn(recorders, "Password");
            r.userName = textColumn(recorders, "Username");
            QSqlQuery cameras = session.run(FillRecorderStatement(settings.sql2, id), false);
            // Gathers the bits of all cameras: masks 1 and 4 make 5. A recorder without a match
            // gets 0, which differs from the -1 that stands when user groups are not used.
            uint64_t mask = 0;
            while (cameras.next()) {
                CImportCamera c;
                const int32_t camId = truncatedColumn(cameras, "camid");
                c.name = textColumn(cameras, "name");
                c.number = intColumn(cameras, "reccamid");
                c.domeId = intColumn(cameras, "domeid");
                // Shifts the numbering down by one: 1 becomes 0, and 0 becomes -1.
                c.comPort = intColumn(cameras, "ptzcomport") - 1;
                c.protocol = textColumn(cameras, "Protocol");
                // Keeps what precedes the first dot, so "abc.dll" becomes "abc". Without a dot,
                // find gives npos and substr returns the whole text.
                c.protocol = c.protocol.substr(0, c.protocol.find('.'));
                c.action = eRI_Add;
                if (settings.useUserGroups)
                    if (auto it = groupMasks.find(camId); it != groupMasks.end())
                        mask |= static_cast<uint64_t>(it->second);
                if (c.number < 1 || c.number > kMaxImportCameraNumber)
                    continue; // no position for it on the recorder
                r.cameras.push_back(std::move(c));
            }
            OrderImportCameras(r.cameras);
            if (settings.useUserGroups)
                r.userGroups = static_cast<int64_t>(mask);
            // The count rises only for accepted records, so refused ones leave no gap: of three
            // rows with the second refused, the others get 0 and 1.
            r.index = count;
            r.action = eRI_Add;
            if (!CheckImportRecord(r)) {
                ++counters.refused;
                continue;
            }
            read.push_back(std::move(r));
            if (++count > kMaxImportRecords)
                return kImportTooManyRecords;
        }
        InsertImportRecords(records, std::move(read));
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "Recorder import: %s\n", e.what());
        if (interactive)
            showMessage(Translate("Beim Importieren der Recorderliste aus der Datenbank ist ein Fehler aufgetreten"),
                        Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
        writeEventLog("ERR", Translate("Recorder Import - Fehler beim Importieren der Recorderliste aus der Datenbank"));
        return -1;
    }
    return count;
}

// Works in two parts. Under one lock the users of an earlier import are removed and the group is
// prepared; then the rows of SQL4 are added, with the lock taken anew for each. Errors of the
// database are reported here and not returned, so the recorder import goes on.
void CDialogRecorderImport::importUsers()
{
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        CTreeNode* users = findNodeByPath(m_tree.root(), "Programm/Security/UserList");
        const int count = users ? users->childCount() : 0;
        // After a removal the next child moves into the same place, so the position advances only
        // past a child that is kept. With A, B, C and B to be removed, position 1 is visited
        // twice, the second time for C. The step counter ends the loop after the original number
        // of children.
        for (int step = 0, at = 0; users && step < count; ++step) {
            CTreeNode* user = users->childAt(at);
            CTreeNode* groups = user ? user->child("UserGroups") : nullptr;
            // A value other than -1 marks a user as imported, since the rows below store their ID
            // there. Users with -1, or without the node, stay.
            if (user && groups && intOf(groups) != -1)
                users->removeChild(user);
            else
                ++at;
        }
        CTreeNode* groupList = findNodeByPath(m_tree.root(), "Programm/Security/GroupList");
        // Only a missing group is filled with rights. One that exists keeps the rights it has,
        // including later changes by hand.
        if (groupList && !groupList->child(kImportedGroup)) {
            CTreeNode* group = m_tree.createChild(groupList, kImportedGroup);
            CTreeNode* rights = group ? group->child("RightsList") : nullptr;
            CTreeNode* all = findNodeByPath(m_tree.root(), "Programm/Security/RightsList");
            for (int i = 0; rights && all && i < all->childCount(); ++i) {
                const std::string right = all->childAt(i)->name().c_str();
                // The group gets all rights except these three. The names are compared exactly, so
                // renaming one of them in the tree would hand it to the imported users.
                if (right != "Recht - Konfigurieren des Logins" && right != "Recht - Benutzerverwaltung" &&
                    right != "Recht - Nicht im Protokoll beruecksichtigt")
                    m_tree.createChild(rights, right.c_str());
            }
        }
    }
    try {
        DatabaseSession session(settings.dbConnectString);
        QSqlQuery rows = session.run(settings.sql4, false);
        while (rows.next()) {
            const std::string name = textColumn(rows, "NAME");
            const std::string password = textColumn(rows, "PASSWORD");
            const int32_t id = truncatedColumn(rows, "ID");
            // Taken after the columns are read, so a slow database does not hold up the tree.
            // Because the tree was free in between, the user list is looked up again for each row.
            oxp::ScopedLock<CDataTree> lock(m_tree);
            CTreeNode* users = findNodeByPath(m_tree.root(), "Programm/Security/UserList");
            // A name that exists is left as it is, whether it belongs to a user who was kept or to
            // an earlier row; of equal names in the source the first wins.
            if (!users || users->child(name.c_str()))
                continue;
            CTreeNode* user = m_tree.createChild(users, name.c_str());
            if (!user)
                continue;
            if (CTreeNode* n = user->child("Password"))
                n->setTextNotify(password.c_str());
            if (CTreeNode* n = user->child("UserGroups"))
                n->setIntNotify(id);
            if (CTreeNode* groups = user->child("GroupList"))
                m_tree.createChild(groups, kImportedGroup);
        }
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "Recorder import, users: %s\n", e.what());
        if (interactive)
            showMessage(Translate("Beim Importieren der Userliste aus der Datenbank ist ein Fehler aufgetreten."),
                        Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
        writeEventLog("ERR", Translate("Recorder Import - Fehler beim Importieren der Userliste aus der Datenbank."));
    }
}

void CDialogRecorderImport::setStatus(const std::string& text)
{
    if (!interactive)
        return;
    status = text;
    m_status->setText(QString::fromStdString(status));
    m_only->setChecked(onlyFromImportFile);
    // A wrapped text (a long list of skipped lines) needs more height at
    // the window's width than the layout's minimum gives a window: it grows
    // so that the last line is not cut.
    layout()->activate();
    // The window only grows: a shorter text later leaves it at the height it has reached.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

void CDialogRecorderImport::dump(const char* name)
{
    const std::string path = dumpFolder + "/" + name;
    // Appends, so the dumps of several imports follow each other in one file. The mode applies
    // only when the file is created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); // holds passwords
    if (fd < 0)
        return;
    const std::string text = ImportDumpText(records);
    size_t done = 0;
    // write may take fewer bytes than it is given, so the rest is offered again from where it
    // stopped. An error just ends the dump; the import does not depend on it.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void CDialogRecorderImport::OnInitDialog()
{
    // Must be set before anything processes events: it makes reject and closeEvent ask for a stop
    // instead of closing the dialog while this method is still running.
    m_reading = true;
    m_stopAsked = false;
    m_readStopped = false;
    if (settings.sourceKind != eRI_FromDatabase)
        setStatus(Translate("Importdatei laden ..."));
    if (probeImportFile() < 0) {
        m_reading = false;
        if (m_readStopped)
            Trace("Recorder import stopped while reading: the recorder list is unchanged\n");
        return;
    }
    // Between the slices of the merging the window's events go on; a stop
    // asked then drops what was read.
    ImportProgress breakForEvents;
    if (interactive)
        breakForEvents = [](size_t, size_t) { QCoreApplication::processEvents(); };
    // Without a window the progress stays empty, so the pacer makes no breaks and never asks for a
    // stop.
    m_pacer = ImportPacer(breakForEvents, [this] { return m_stopAsked.load(); }, sliceClock);
    try {
        if (settings.sourceKind != eRI_FromFile)
            runXmlOrDatabaseImport();
        else
            runFileImport();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    m_reading = false;
    // The flows just return when the pacer stops them, possibly with a half-merged list. The
    // cleaning up is done here, once for all of them.
    if (m_pacer.stopped()) {
        m_readStopped = true;
        records = ImportList();
        counters = ImportCounters();
        m_import->setEnabled(false);
        Trace("Recorder import stopped while reading: the recorder list is unchanged\n");
    }
}

void CDialogRecorderImport::outOfMemory()
{
    // Assigning a new list gives the storage back, where clear() would keep it. This comes first,
    // so that memory is free again for the messages that follow.
    records = ImportList();
    counters = ImportCounters();
    m_import->setEnabled(false);
    writeEventLog("ERR", Translate("Recorder Import - Kein Speicher verfuegbar!"));
    if (interactive) {
        const std::string text =
            std::string(Translate("Kein Speicher verfuegbar!")) + "\n" + Translate("Die Rekorderliste ist unveraendert.");
        setStatus(text);
        showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
    }
}

// Ends an import with too many records, one whose estimate exceeds the memory limit, or one that
// ApplyImportChanges refuses. The shift turns bytes into MB: 2 GB is shown as 2048.
void CDialogRecorderImport::tooLarge()
{
    records = ImportList();
    counters = ImportCounters();
    m_import->setEnabled(false);
    char text[256];
    std::snprintf(text, sizeof text,
                  Translate("Der Import ist zu gross: hoechstens %d Rekorder und %zu MB Speicher fuer die "
                            "Rekorderliste. Die Rekorderliste ist unveraendert."),
                  kMaxImportRecords, kMaxImportTreeBytes >> 20);
    writeEventLog("ERR", (std::string(Translate("Recorder Import - ")) + text).c_str());
    Trace("Recorder import refused: too large\n");
    if (interactive) {
        setStatus(text);
        showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eWarning);
    }
}

// On false the refusal has been reported and records emptied by tooLarge, so the callers only have
// to return.
bool CDialogRecorderImport::costAcceptable()
{
    // The larger of the two choices of "only from import file".
    const bool fileMode = settings.sourceKind == eRI_FromFile;
    const ImportCost cost = EstimateImportCost(m_tree, records, fileMode, true);
    if (ImportCostAcceptable(cost))
        return true;
    Trace("Recorder import: %zu new entries would take %zu MB of the settings tree\n", cost.entries,
          cost.bytes >> 20);
    tooLarge();
    return false;
}

int CDialogRecorderImport::DoModal()
{
    // Shown while the file is read, modal: between the reading's slices
    // only this window takes input.
    if (interactive) {
        // Modality has to be set before show, as it has no effect on a window already visible.
        setWindowModality(Qt::ApplicationModal);
        show();
    }
    OnInitDialog();
    // Only a stop closes the dialog at once. After other failures the window stays open with
    // "Importieren" disabled, so the user can read the message and cancel.
    if (m_readStopped) {
        QDialog::reject();
        return kDialogCancel;
    }
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

namespace {

std::string countLine(int n, const char* what)
{
    return std::to_string(n) + " " + Translate(what);
}

// Four places keep the counts aligned below each other: 7 becomes three blanks and "7". Larger
// numbers simply take more room.
std::string padded(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%4d", n);
    return text;
}

} // namespace

// The reader has already put its records in the list's order, so an empty list can take them over
// whole; otherwise they are sorted in. The refused count is moved to the counters and zeroed, so
// it cannot be added twice, while its total stays for skippedLine. The result may be negative, as
// probeImportFile left it.
int CDialogRecorderImport::takeFileRecords()
{
    if (records.empty())
        records = std::move(m_fileRecords);
    else
        InsertImportRecords(records, std::move(m_fileRecords));
    m_fileRecords = ImportList();
    counters.refused += m_fileRefused;
    m_fileRefusedTotal = m_fileRefused;
    m_fileRefused = 0;
    return m_fileCount;
}

// The count of records left out, when there are any.
std::string CDialogRecorderImport::skippedLine() const
{
    const int32_t refused = ShownRefused(counters, onlyFromImportFile);
    if (refused == 0)
        return {};
    std::string where;
    for (size_t i = 0; i < m_refusedLines.size(); ++i)
        where += (i == 0 ? "" : ", ") + std::to_string(m_refusedLines[i]);
    if (!where.empty()) {
        // Compared with the file's own refusals, not with the number shown, which also holds
        // records refused in the merge that have no line. With 25 refused lines and 20 kept, the
        // list ends in ", ...".
        if (m_refusedLines.size() < static_cast<size_t>(m_fileRefusedTotal))
            where += ", ...";
        where = " (" + std::string(settings.sourceKind == eRI_FromXmlFile ? "RECORDER" : Translate("Zeile")) + " " +
                where + ")";
    }
    return padded(refused) + " " + Translate("Zeilen uebersprungen") + where + "\n";
}

void CDialogRecorderImport::showQuestion()
{
    // The merge counts deletions in either case, but they are shown as 0 unless the box is ticked.
    const int deletions = onlyFromImportFile ? counters.deletions : 0;
    const int32_t newRecorders = ShownNewRecorders(counters, onlyFromImportFile);
    Trace("Recorder import: %d new, %d changes, %d deletions, %d skipped\n", newRecorders, counters.changes, deletions,
          ShownRefused(counters, onlyFromImportFile));
    setStatus(summary + "\n\n" + padded(newRecorders) + " " + Translate("Neue Rekorder") + "\n" +
              padded(counters.changes) + " " + Translate("Aenderungen") + "\n" + padded(deletions) + " " +
              Translate("Loeschungen") + "\n" + skippedLine() + Translate("Sollen die Aenderungen ausgefuehrt werden?"));
}

// Takes the records, adds the tree's entries, merges and asks. Any early return leaves the import
// button disabled; what a stop leaves behind is cleared by OnInitDialog.
void CDialogRecorderImport::runXmlOrDatabaseImport()
{
    setStatus(Translate("Importdatei aus Datenbank laden..."));
    int n = -1;
    if (settings.sourceKind == eRI_FromDatabase) {
        n = readDatabase();
        // Users are imported only in a run without a window, and only with user groups in use and
        // an SQL4 given.
        if (!settings.sql4.empty() && !interactive && settings.useUserGroups)
            importUsers();
    } else {
        n = takeFileRecords();
    }
    if (n == kImportStopped)
        return;
    dump("importDB.txt");
    // Only this failure still needs a message; the -1 of readDatabase was reported there. Both
    // leave through the test that follows.
    if (n == kImportTooManyRecords)
        tooLarge();
    if (n < 0)
        return;
    const std::string read = countLine(n, "Rekorder in der Datei");
    setStatus(read);
    // Done before the lock is taken, so that the list does not have to grow, and move all its
    // records, while the tree is locked.
    if (!MakeRoomForTreeEntries(m_tree, records, &m_pacer))
        return;
    int t = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        t = AddTreeEntries(records, findNodeByPath(m_tree.root(), "Programm/RecorderList"), true);
    }
    // A chance for the window's events and for a stop once the tree is unlocked again; there is no
    // progress to tell, hence the zeros.
    if (m_pacer.step(0, 0))
        return;
    dump("importDB+fromtree.txt");
    summary = read + "\n" + countLine(t, "Rekorder bereits vorhanden");
    setStatus(summary);
    if (!DiffImportRecords(records, counters, false, settings.useUserGroups, &m_pacer))
        return;
    dump("merged.txt");
    if (!costAcceptable())
        return;
    showQuestion();
    if (interactive)
        m_import->setEnabled(true);
}

// Follows the same path as the XML and database flow, but the tree's entries come without cameras
// and user data, the merge runs in file mode and no dumps are written.
void CDialogRecorderImport::runFileImport()
{
    setStatus(Translate("Importdatei laden ..."));
    const int n = takeFileRecords();
    if (n == kImportStopped)
        return;
    if (n == kImportTooManyRecords) {
        tooLarge();
        return;
    }
    const std::string read = countLine(n, "Rekorder in der Datei");
    setStatus(read);
    if (!MakeRoomForTreeEntries(m_tree, records, &m_pacer))
        return;
    int t = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        t = AddTreeEntries(records, findNodeByPath(m_tree.root(), "Programm/RecorderList"), false);
    }
    if (m_pacer.step(0, 0))
        return;
    summary = read + "\n" + countLine(t, "Rekorder bereits vorhanden");
    setStatus(summary);
    if (!DiffImportRecords(records, counters, true, settings.useUserGroups, &m_pacer))
        return;
    if (!costAcceptable())
        return;
    if (interactive) {
        showQuestion();
        m_import->setEnabled(true);
    }
}

void CDialogRecorderImport::OnOnlyFromFileClicked()
{
    // One merged list serves both states of the box, so a click changes only the counts shown and
    // no new merge is needed.
    onlyFromImportFile = m_only->isChecked();
    showQuestion();
}

// Without a window, onlyFromImportFile is used as the caller set it. After a stop or failure the
// dialog closes as rejected, and neither the update time nor the success entry in the event log is
// written.
void CDialogRecorderImport::accept()
{
    if (interactive) {
        onlyFromImportFile = m_only->isChecked();
        setStatus(Translate("importiere..."));
        m_import->setEnabled(false);
        m_cancel->setEnabled(false);
    }
    // The bar follows the slices; between them the tree is unlocked and the
    // window and the program's timers go on.
    ImportProgress progress;
    if (interactive) {
        m_only->setEnabled(false);
        m_progress->setRange(0, static_cast<int>(std::min<size_t>(records.size(), INT32_MAX)));
        m_progress->setValue(0);
        m_progress->setVisible(true);
        progress = [this](size_t done, size_t) {
            m_progress->setValue(static_cast<int>(std::min<size_t>(done, INT32_MAX)));
            QCoreApplication::processEvents();
        };
    }
    // The progress processes events while the list is being written. This flag keeps them from
    // closing the dialog underneath, and a stop left over from earlier is cleared so that it does
    // not end the writing.
    m_applying = true;
    m_stopAsked = false;
    Trace("Recorder import: writing %zu records\n", records.size());
    const ImportResult result =
        ApplyImportChanges(m_tree, records, settings.sourceKind == eRI_FromFile, settings, onlyFromImportFile,
                           progress, [this] { return m_stopAsked.load(); }, sliceClock);
    m_applying = false;
    switch (result) {
    case ImportResult::eWritten: break;
    case ImportResult::eStopped: Trace("Recorder import stopped: the recorder list is unchanged\n"); break;
    case ImportResult::eNoMemory: outOfMemory(); break;
    case ImportResult::eTooLarge: tooLarge(); break;
    }
    if (result != ImportResult::eWritten) {
        if (interactive)
            QDialog::reject();
        return;
    }
    StoreLastRecorderUpdate(m_tree, static_cast<int64_t>(std::time(nullptr)));
    writeEventLog("INF", Translate("Recorder Import ausgeführt"));
    Trace("Recorder import written\n");
    // Named with its class, since a plain accept() would call this method again and write once
    // more.
    if (interactive)
        QDialog::accept();
}

// While work is running this only leaves the request; DoModal or accept closes the dialog when
// that work has returned.
void CDialogRecorderImport::reject()
{
    if (m_applying || m_reading) {
        m_stopAsked = true;
        return;
    }
    QDialog::reject();
}

void CDialogRecorderImport::keyPressEvent(QKeyEvent* event)
{
    // QDialog turns Escape into reject, which would ask for a stop. While writing the key is
    // swallowed; while reading it passes through and ends the reading.
    if (m_applying && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDialogRecorderImport::closeEvent(QCloseEvent* event)
{
    // While writing, closing is refused without asking for a stop, so the import runs on.
    if (m_applying) {
        event->ignore();
        return;
    }
    // While reading: the reading stops and the dialog closes after it.
    if (m_reading) {
        m_stopAsked = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Gives an empty text when nothing is stored or the stored text does not yield all six numbers.
// The lock covers only the copying of the text. A stored time of 7:8:9 is shown as 07:08:09.
std::string formatLastRecorderUpdate(CDataTree& tree)
{
    std::string stored;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* n = findNodeByPath(tree.root(), "Programm/LastRecorderUpdate"))
            stored = textOf(n);
    }
    if (stored.empty())
        return {};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(stored.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return {};
    // The program's one date form, then the time.
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d:%02d", h, mi, s);
    return CTimeStamp::formatDate(d, mo, y).str() + time;
}

// A result of 0 from the settings means a file has to be chosen, 1 goes straight to the database,
// and a negative one was already reported. True only when the dialog was accepted; a cancelled
// file choice counts as false.
bool RunRecorderImport(QWidget* parent, CDataTree& tree)
{
    CDialogRecorderImport dialog(tree, parent);
    const int settingsResult = dialog.readImportSettings();
    if (settingsResult < 0)
        return false;
    if (settingsResult == 0) {
        FileChoice choice;
        choice.filters = {"(*.*) (*.*)"};
        const std::optional<std::string> file = fileChooser().open(choice);
        if (!file)
            return false;
        dialog.importFilePath = *file;
    }
    return dialog.DoModal() == kDialogOk;
}

namespace {
RecorderImportFn& importRun()
{
    // A local static is set up on first use, so callers that run during the program's start-up
    // find it ready too.
    static RecorderImportFn run = RunRecorderImport;
    return run;
}
} // namespace

const RecorderImportFn& RecorderImportRun() { return importRun(); }

// An empty function restores the standard run, so the one handed out by RecorderImportRun can
// always be called.
void SetRecorderImportRun(RecorderImportFn run) { importRun() = run ? std::move(run) : RecorderImportFn(RunRecorderImport); }

} // namespace ox
