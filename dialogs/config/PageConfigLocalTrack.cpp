/*
 * Edits two local picture tracks, shoot and mirror, and the default file names for three kinds of
 * file. OnInitDialog copies the tree into m_shootValues, m_mirrorValues and m_names, and OnOK
 * writes them back, each under the tree lock. The tracks pass through DoDataExchange, and a change
 * to a number is checked against its maximum and updates the total size. The three kinds share one
 * set of widgets, so StoreNameKind has to keep the shown kind before ShowNameKind puts another in
 * its place. m_showing stops the page's own writes from being taken for typing.
 */
#include "dialogs/config/PageConfigLocalTrack.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "ui/Translate.h"
#include "core/services/MessagePresenter.h"
#include "core/files/ResourceNameList.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/ConfigTree.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/tools/FileChoice.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

const std::string kConfiguration = "Programm/Configuration/";

// One row per kind of file name: the text in the selection box, the folder node and the names of
// entries in it. The row number is also the index into m_names and the position in m_kinds, so all
// three must keep the same order.
struct KindKeys {
    const char* entry;
    const char* folder;
    const char* useDefault;
    const char* path;
    const char* scope;  // where the name template applies
};
// The menu's "Exportieren" takes its picture from the print unit, which
// names no recorder: only the picture processing panel's export puts the
// recorder name into the file name.
const KindKeys kKinds[3] = {
    {"Zentrix-Mitschnitt", "ZentrixRecording", "ZentrixAuto", "ZentrixAutoPath",
     "Die Vorlage gilt fuer die Zentrix-Mitschnitte."},
    {"Backup", "Backup", "BackupAuto", "BackupAutoPath", "Die Vorlage gilt fuer die Backups."},
    {"Export", "Export", "ExportAuto", "ExportAutoPath",
     "Die Vorlage gilt nur fuer den Export aus der Bildbearbeitung; Exportieren im Kontextmenue benennt nur nach der Zeit."},
};

QLineEdit* numberEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(90);
    return edit;
}

// setText moves the caret to the end, which would disturb someone typing in the middle. Equal text
// is therefore left alone, and otherwise the position is kept as far as the new text reaches: with
// the caret at 3 in 100, a correction to 64 puts it at 2.
void setTextKeepCaret(QLineEdit* edit, const QString& text)
{
    if (edit->text() == text)
        return;
    const int caret = edit->cursorPosition();
    edit->setText(text);
    edit->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
}

// Reads through 64 bits so that a number too large for int32_t is capped: 3000000000 becomes
// 2147483647, which the change handlers can then compare with their own limits.
int32_t numberOf(QLineEdit* edit)
{
    return static_cast<int32_t>(std::min<qlonglong>(edit->text().toLongLong(), INT32_MAX));
}

} // namespace

// "a/b" becomes "a/b/", a path that ends in a slash comes back unchanged, and an empty one becomes
// "/". Applying it twice changes nothing, so the page can do so on showing, storing and saving
// alike.
std::string WithTrailingSlash(const std::string& path)
{
    if (path.empty() || path.back() != '/')
        return path + "/";
    return path;
}


CPageConfigLocalTrack::Group CPageConfigLocalTrack::makeGroup(const char* title, QWidget* box)
{
    Group g;
    g.size = numberEdit(this);
    g.count = numberEdit(this);
    g.path = new QLineEdit(this);
    g.ring = new QCheckBox(QStringLiteral("Ringspeicher"), this);
    g.total = new QLabel(this);
    g.browse = new QPushButton(QStringLiteral("..."), this);
    g.browse->setMaximumWidth(32);
    auto* form = new QFormLayout(box);
    auto row = [this](QWidget* w, const char* unit) {
        auto* h = new QHBoxLayout;
        h->addWidget(w);
        h->addWidget(new QLabel(QString::fromUtf8(unit), this));
        h->addStretch(1);
        return h;
    };
    form->addRow(new QLabel(QStringLiteral("Groesse fuer ein Bild:"), this), row(g.size, "KB"));
    form->addRow(new QLabel(QStringLiteral("Anzahl der zu speichernden Bilder:"), this), g.count);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(g.path, 1);
    pathRow->addWidget(g.browse);
    form->addRow(new QLabel(QStringLiteral("Pfad:"), this), pathRow);
    form->addRow(g.ring);
    form->addRow(new QLabel(QStringLiteral("Gesamtgroesse der Spur:"), this), row(g.total, "MB"));
    (void)title;
    return g;
}

CPageConfigLocalTrack::CPageConfigLocalTrack(QWidget* parent) : CPropertyPage("Lokale Spuren", parent)
{
    setObjectName(QStringLiteral("CPageConfigLocalTrack"));
    auto* shootBox = new QGroupBox(QStringLiteral("Shoot"), this);
    auto* mirrorBox = new QGroupBox(QStringLiteral("Mitschnitt"), this);
    m_shoot = makeGroup("Shoot", shootBox);
    m_mirror = makeGroup("Mitschnitt", mirrorBox);
    auto* names = new QGroupBox(QStringLiteral("Default-Dateinamen"), this);
    m_kinds = new QComboBox(this);
    m_useDefault = new QCheckBox(QStringLiteral("Default-Dateiname benutzen"), this);
    m_defaultPath = new QLineEdit(this);
    m_defaultBrowse = new QPushButton(QStringLiteral("..."), this);
    m_defaultBrowse->setMaximumWidth(32);
    m_templates = new QComboBox(this);
    auto* form = new QFormLayout(names);
    form->addRow(new QLabel(QStringLiteral("Einstellungen fuer:"), this), m_kinds);
    form->addRow(m_useDefault);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_defaultPath, 1);
    pathRow->addWidget(m_defaultBrowse);
    form->addRow(new QLabel(QStringLiteral("Pfad:"), this), pathRow);
    form->addRow(new QLabel(QStringLiteral("Dateinamevorlage:"), this), m_templates);
    m_templateScope = new QLabel(this);
    m_templateScope->setWordWrap(true);
    // Room for two lines from the start: the longest text wraps once, and
    // the sheet does not grow when the kind changes.
    m_templateScope->setMinimumHeight(2 * m_templateScope->fontMetrics().lineSpacing());
    form->addRow(QString(), m_templateScope);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(shootBox);
    layout->addWidget(mirrorBox);
    layout->addWidget(names);
    layout->addStretch(1);

    // Both tracks share their handlers; mirror is captured by value and tells them which track
    // sent the signal.
    for (bool mirror : {false, true}) {
        const Group& g = mirror ? m_mirror : m_shoot;
        connect(g.count, &QLineEdit::textChanged, this, [this, mirror] { OnCountChanged(mirror); });
        connect(g.size, &QLineEdit::textChanged, this, [this, mirror] { OnSizeChanged(mirror); });
        connect(g.browse, &QPushButton::clicked, this, [this, mirror] { OnBrowseTrack(mirror); });
    }
    // activated comes only from a choice by the user, so the setCurrentIndex in ShowNameKind does
    // not start OnKindChanged again.
    connect(m_kinds, &QComboBox::activated, this, [this] { OnKindChanged(); });
    connect(m_useDefault, &QCheckBox::clicked, this, [this] { OnUseDefault(); });
    connect(m_defaultBrowse, &QPushButton::clicked, this, [this] { OnBrowseDefault(); });
}

// The caller holds the tree lock. The last arguments are fallbacks: 64 KB a picture, 1000 pictures
// and the ring storage on.
void CPageConfigLocalTrack::readTrack(const char* folder, Track& track)
{
    CTreeNode* f = config::node(kConfiguration + folder);
    track.size = intAt(f, {"PictureSize"}, 64);
    track.count = intAt(f, {"PictureCount"}, 1000);
    track.path = textAt(f, {"Path"});
    track.ring = intAt(f, {"RingBuffer"}, 1) != 0;
}

bool CPageConfigLocalTrack::OnInitDialog()
{
    TranslateWindowTexts(this);
    {
        TreeLock lock(CDataTree::instance());
        readTrack("Mirror", m_mirrorValues);
        readTrack("Shoot", m_shootValues);
        for (int k = 0; k < 3; ++k) {
            CTreeNode* f = config::node(kConfiguration + kKinds[k].folder);
            m_names[static_cast<size_t>(k)].useDefault = intAt(f, {kKinds[k].useDefault}) != 0;
            m_names[static_cast<size_t>(k)].path = textAt(f, {kKinds[k].path});
            // The fallback is template 1, recorder name and time, except for exports, which get 0,
            // the time alone. The numbers are positions in the m_templates list filled below.
            m_names[static_cast<size_t>(k)].templ = intAt(f, {"FileNameTemplate"}, k == 2 ? 0 : 1);
        }
    }
    m_templates->clear();
    m_templates->addItem(TrText("Actual Time"));
    m_templates->addItem(TrText("Rekorder Name") + QLatin1Char(' ') + TrText("Actual Time"));
    m_kinds->clear();
    for (const KindKeys& k : kKinds)
        m_kinds->addItem(TrText(k.entry));
    m_kind = 0;
    ShowNameKind(0);
    // Has to come before the totals: they call UpdateData(true), which reads the fields back into
    // the members and would find them not yet filled.
    UpdateData(false);
    UpdateMirrorTotal();
    UpdateShootTotal();
    return true;
}

// Makes kind the current one and fills the shared widgets from its entry. An index outside 0 to 2,
// such as the -1 of an empty box, changes nothing. Edits to the previous kind must be stored
// before the call.
void CPageConfigLocalTrack::ShowNameKind(int kind)
{
    if (kind < 0 || kind > 2)
        return;
    m_kind = kind;
    NameKind& n = m_names[static_cast<size_t>(kind)];
    n.path = WithTrailingSlash(n.path);
    m_defaultPath->setText(QString::fromStdString(n.path));
    m_useDefault->setChecked(n.useDefault);
    m_kinds->setCurrentIndex(kind);
    m_templates->setCurrentIndex(n.templ >= 0 && n.templ < m_templates->count() ? n.templ : -1);
    m_templateScope->setText(TrText(kKinds[kind].scope));
    enableDefaults();
}

// Goes by m_kind, the kind still shown, and not by the box, which already has the new choice when
// OnKindChanged calls.
void CPageConfigLocalTrack::StoreNameKind()
{
    NameKind& n = m_names[static_cast<size_t>(m_kind)];
    n.templ = m_templates->currentIndex();
    n.path = WithTrailingSlash(m_defaultPath->text().toStdString());
    n.useDefault = m_useDefault->isChecked();
}

void CPageConfigLocalTrack::enableDefaults()
{
    const bool on = m_useDefault->isChecked();
    m_defaultPath->setEnabled(on);
    m_defaultBrowse->setEnabled(on);
    m_templates->setEnabled(on);
}

// Moves both tracks between members and fields. Saving looks at all four numbers before it copies
// any, so an empty field never reaches the members as a number.
bool CPageConfigLocalTrack::DoDataExchange(bool save)
{
    struct Pair {
        const Group& g;
        Track& t;
    };
    Pair pairs[2] = {{m_shoot, m_shootValues}, {m_mirror, m_mirrorValues}};
    if (!save) {
        m_showing = true;
        for (Pair& p : pairs) {
            setTextKeepCaret(p.g.size, QString::number(p.t.size));
            setTextKeepCaret(p.g.count, QString::number(p.t.count));
            p.g.path->setText(QString::fromStdString(p.t.path));
            p.g.ring->setChecked(p.t.ring);
        }
        m_showing = false;
        return true;
    }
    for (Pair& p : pairs)
        for (QLineEdit* edit : {p.g.size, p.g.count})
            if (edit->text().isEmpty()) {
                CheckIntegerInput("");
                edit->setText(QStringLiteral("1"));
                edit->selectAll();
                edit->setFocus();
                return false;
            }
    for (Pair& p : pairs) {
        p.t.size = numberOf(p.g.size);
        p.t.count = numberOf(p.g.count);
        p.t.path = p.g.path->text().toStdString();
        p.t.ring = p.g.ring->isChecked();
    }
    return true;
}

// Tells the tracks apart by address, so it must be given m_mirror or m_shoot itself, not a copy.
// KB times count divided by 1024 gives MB: 64 KB and 1000 pictures show 62.50. The product is
// formed as double because large entries would overflow int32_t.
void CPageConfigLocalTrack::updateTotal(const Group& group)
{
    const Track& t = &group == &m_mirror ? m_mirrorValues : m_shootValues;
    char text[64];
    std::snprintf(text, sizeof text, "%.02f", static_cast<double>(t.size) * t.count / 1024.0);
    group.total->setText(QString::fromLatin1(text));
}

void CPageConfigLocalTrack::UpdateShootTotal()
{
    UpdateData(true);
    updateTotal(m_shoot);
}

void CPageConfigLocalTrack::UpdateMirrorTotal()
{
    UpdateData(true);
    updateTotal(m_mirror);
}

// Skips the page's own writes, changes before the page is initialised and contents that UpdateData
// refuses. A count above kMaxPictures is cut in the member, and UpdateData(false) brings the field
// into line before the total is worked out.
void CPageConfigLocalTrack::OnCountChanged(bool mirror)
{
    if (m_showing || !initialised() || !UpdateData(true))
        return;
    Track& t = mirror ? m_mirrorValues : m_shootValues;
    if (t.count > kMaxPictures) {
        showMessage(Translate("Es sind max. 1.000.000 Bilder erlaubt."), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        t.count = kMaxPictures;
        UpdateData(false);
    }
    updateTotal(mirror ? m_mirror : m_shoot);
}

void CPageConfigLocalTrack::OnSizeChanged(bool mirror)
{
    if (m_showing || !initialised() || !UpdateData(true))
        return;
    Track& t = mirror ? m_mirrorValues : m_shootValues;
    if (t.size > kMaxPictureKb) {
        showMessage(Translate("Die max. Groesse betraegt 64 KB."), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        t.size = kMaxPictureKb;
        UpdateData(false);
    }
    updateTotal(mirror ? m_mirror : m_shoot);
}

// The widgets are stored under the old kind first; showing the new one first would overwrite the
// user's edits before they are kept.
void CPageConfigLocalTrack::OnKindChanged()
{
    UpdateData(true);
    StoreNameKind();
    ShowNameKind(m_kinds->currentIndex());
    UpdateData(false);
}

void CPageConfigLocalTrack::OnUseDefault()
{
    UpdateData(true);
    enableDefaults();
}

void CPageConfigLocalTrack::OnBrowseTrack(bool mirror)
{
    const Group& g = mirror ? m_mirror : m_shoot;
    FileRequest request;
    request.save = true;
    request.filter = "(*.*)|*.*||";
    request.path = g.path->text().toStdString();
    if (ChooseFile(this, request))
        g.path->setText(QString::fromStdString(request.path));
}

void CPageConfigLocalTrack::OnBrowseDefault()
{
    FileRequest request;
    request.save = true;
    request.folder = true;
    request.path = m_defaultPath->text().toStdString();
    if (!ChooseFile(this, request))
        return;
    // The chosen folder is only in the field so far; StoreNameKind picks it up on a change of kind
    // or at OK.
    m_defaultPath->setText(QString::fromStdString(WithTrailingSlash(request.path)));
    UpdateData(false);
}

bool CPageConfigLocalTrack::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

// Sets an entry only when its value differs, so notifications go out only for real changes. Paths
// are compared without regard to case, so one that differs only in capitals counts as equal. The
// caller holds the tree lock.
void CPageConfigLocalTrack::writeTrack(const char* folder, const Track& track)
{
    CTreeNode* f = config::node(kConfiguration + folder);
    if (f == nullptr)
        return;
    if (CTreeNode* path = f->findChild("Path"); path != nullptr && QString::compare(QString::fromStdString(textOf(path)), QString::fromStdString(track.path), Qt::CaseInsensitive) != 0)
        path->setTextNotify(track.path.c_str());
    if (CTreeNode* count = f->findChild("PictureCount"); count != nullptr && intOf(count) != track.count)
        count->setIntNotify(track.count);
    if (CTreeNode* size = f->findChild("PictureSize"); size != nullptr && intOf(size) != track.size)
        size->setIntNotify(track.size);
    if (CTreeNode* ring = f->findChild("RingBuffer"); ring != nullptr && (intOf(ring) != 0) != track.ring)
        ring->setIntNotify(track.ring ? 1 : 0);
}

// StoreNameKind must run before the loop, because edits to the kind on show are still only in the
// widgets. One lock covers all the writes and the flush; the fields are refreshed after its
// release.
void CPageConfigLocalTrack::OnOK()
{
    UpdateData(true);
    StoreNameKind();
    CDataTree& tree = CDataTree::instance();
    {
        TreeLock lock(tree);
        writeTrack("Mirror", m_mirrorValues);
        writeTrack("Shoot", m_shootValues);
        for (int k : {1, 2, 0}) {
            CTreeNode* f = config::node(kConfiguration + kKinds[k].folder);
            const NameKind& n = m_names[static_cast<size_t>(k)];
            config::setIntIn(f, kKinds[k].useDefault, n.useDefault ? 1 : 0);
            config::setTextIn(f, kKinds[k].path, WithTrailingSlash(n.path));
            config::setIntIn(f, "FileNameTemplate", n.templ);
        }
        tree.flushChanges();
    }
    UpdateData(false);
}

} // namespace ox
