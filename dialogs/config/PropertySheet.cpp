/*
 * Drives a dialog through its pages, with tabs or as a wizard. Page changes end in activate(),
 * which shows the page, initialises it at its first visit and keeps a copy of its control values
 * for ControlsChanged(). prepare() runs once, from DoModal() or the show event, and opens the
 * start page; before that SetActivePage() merely stores the wish. Tab clicks and the OK, Next and
 * Finish buttons ask the active page through OnKillActive(), which can refuse. m_switching marks
 * tab changes made by the code itself, so that the tab bar's signal does not start a second page
 * change.
 */
#include "dialogs/config/PropertySheet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/log/Trace.h"
#include "core/log/TraceLog.h"

namespace ox {

namespace {

// With the trace window, a combo box's opened list says where its items are
// once it is painted: on the screen, where a click reaches it.
class CComboListTrace : public QObject {
public:
    // The combo box is the parent, so the filter goes when the combo box goes. Two objects are
    // watched because the show event comes to the popup window and the paint event to the list's
    // viewport.
    explicit CComboListTrace(QComboBox* combo) : QObject(combo), m_combo(combo)
    {
        m_combo->view()->window()->installEventFilter(this);
        m_combo->view()->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A show arms the trace and the first paint after it fires it; later paints, from
        // scrolling or hovering, find m_shown false and print nothing until the list is opened
        // again.
        if (event->type() == QEvent::Show && watched == m_combo->view()->window())
            m_shown = true;
        else if (event->type() == QEvent::Paint && m_shown) {
            m_shown = false;
            // Queued, so that the positions are read after this paint is through. With this as
            // context the call is dropped if the filter is destroyed first.
            QTimer::singleShot(0, this, [this] { trace(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void trace() const
    {
        QAbstractItemView* view = m_combo->view();
        // The list may have been closed between the paint and this queued call.
        if (!view->isVisible())
            return;
        for (int i = 0; i < m_combo->count(); ++i) {
            const QRect r = view->visualRect(view->model()->index(i, 0));
            if (r.isEmpty())
                continue;
            const QPoint at = view->viewport()->mapToGlobal(r.topLeft());
            Trace("Sheet combo %s item \"%s\" at %d,%d %dx%d\n", m_combo->objectName().toUtf8().constData(),
                  m_combo->itemText(i).toUtf8().constData(), at.x(), at.y(), r.width(), r.height());
        }
    }
    QComboBox* m_combo;
    bool m_shown = false;
};

// The rows of a list, table or tree: their texts and tick states.
void appendModelValues(const QAbstractItemModel* model, const QModelIndex& parent, QString& out)
{
    // Writes the row count and then the cells, depth first. A single row with the texts A and B
    // and no tick boxes gives "[1]", then \x1f "A/" and \x1f "B/": the part after the slash stays
    // empty without a tick state. The count makes an added or removed empty row visible too.
    if (model == nullptr)
        return;
    const int rows = model->rowCount(parent);
    const int columns = model->columnCount(parent);
    out += QLatin1Char('[') + QString::number(rows) + QLatin1Char(']');
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const QModelIndex index = model->index(r, c, parent);
            out += QLatin1Char('\x1f') + model->data(index, Qt::DisplayRole).toString() + QLatin1Char('/') +
                   model->data(index, Qt::CheckStateRole).toString();
            // Child rows hang below column 0 in Qt's usual tree models, so a row's children are
            // visited once and not again for its other columns.
            if (c == 0 && model->hasChildren(index))
                appendModelValues(model, index, out);
        }
}

// What the user can change on a page, as one text: the values of its input
// controls in the order of the widget tree.
std::string controlValues(const QWidget* page)
{
    QString out;
    // The search is recursive, so widgets nested in group boxes or inside other controls take
    // part. The separator is written for widgets without a value too; without it "ab" beside an
    // empty field would read the same as "a" beside "b".
    for (const QWidget* w : page->findChildren<const QWidget*>()) {
        out += QLatin1Char('\x1e');
        if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            out += edit->text();
        else if (const auto* text = qobject_cast<const QTextEdit*>(w))
            out += text->toPlainText();
        else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
            out += plain->toPlainText();
        else if (const auto* combo = qobject_cast<const QComboBox*>(w))
            out += QString::number(combo->currentIndex()) + QLatin1Char('|') + combo->currentText();
        else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
            out += spin->text();
        else if (const auto* slider = qobject_cast<const QAbstractSlider*>(w))
            out += QString::number(slider->value());
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            // A plain push button has no state to lose and adds nothing but its separator.
            if (button->isCheckable())
                out += button->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
            appendModelValues(view->model(), view->rootIndex(), out);
    }
    return out.toStdString();
}

} // namespace

CPropertyPage::CPropertyPage(const char* title, QWidget* parent) : QWidget(parent), m_title(title) {}

// The default accepts, so a page without an exchange of its own can be left freely: OnKillActive()
// comes here through UpdateData(true).
bool CPropertyPage::DoDataExchange(bool)
{
    return true;
}

// The start page is just noted here, since no page has been added yet; prepare() opens it.
CPropertySheet::CPropertySheet(const std::string& caption, QWidget* parent, int startPage)
    : QDialog(parent), m_start(startPage)
{
    setWindowTitle(QString::fromStdString(caption));
    // No close box: the sheet ends through its buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("tabs"));
    // One row of tabs that scrolls, never stacked rows.
    m_tabBar->setUsesScrollButtons(true);
    m_tabBar->setExpanding(false);
    m_stack = new QStackedWidget(this);
    auto makeButton = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromUtf8(name));
        // In a QDialog push buttons are auto-default and take over the default role with the
        // focus. Turned off, Enter stays with OK.
        b->setAutoDefault(false);
        return b;
    };
    m_back = makeButton("< Zurueck", "back");
    m_next = makeButton("Weiter >", "next");
    m_finish = makeButton("Fertig stellen", "finish");
    m_ok = makeButton("OK", "ok");
    m_cancel = makeButton("Abbrechen", "cancel");
    m_ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {m_back, m_next, m_finish, m_ok, m_cancel})
        buttons->addWidget(b);
    // These three belong to wizard mode and stay hidden until SetWizardMode() shows them.
    m_back->hide();
    m_next->hide();
    m_finish->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabBar);
    layout->addWidget(m_stack, 1);
    layout->addLayout(buttons);
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) { onTabChanged(index); });
    connect(m_ok, &QPushButton::clicked, this, [this] { pressOk(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { pressCancel(); });
    connect(m_back, &QPushButton::clicked, this, [this] { pressBack(); });
    connect(m_next, &QPushButton::clicked, this, [this] { pressNext(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { pressFinish(); });
}

CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page)
{
    page->m_sheet = this;
    m_pages.push_back(page);
    // The stack becomes the page's parent, so Qt deletes the page with the sheet; m_pages holds
    // plain pointers. Page, stack and tab are appended together, which is why one index serves for
    // m_pages and the tab bar.
    m_stack->addWidget(page);
    // The first tab added becomes the current one and emits currentChanged; the flag makes
    // onTabChanged() pass over it.
    m_switching = true;
    m_tabBar->addTab(QString::fromStdString(page->title()));
    m_switching = false;
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    // m_active is -1 until the first activation, so GetActivePage() gives null then and its
    // callers have to test for it.
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return m_pages[static_cast<size_t>(index)];
}

void CPropertySheet::SetWizardMode()
{
    // Set before SetWizardButtons(), which shows Next or Finish only in wizard mode. With 0
    // passed, Back and Next start disabled until a later call enables them.
    m_wizard = true;
    m_tabBar->hide();
    m_ok->hide();
    m_back->show();
    m_next->show();
    SetWizardButtons(0);
}

void CPropertySheet::SetWizardButtons(int buttons)
{
    m_wizardButtons = buttons;
    m_back->setEnabled((buttons & kBack) != 0);
    // For kBack | kFinish, which is 5, Back is enabled, Finish is shown and enabled, and Next is
    // hidden. Outside wizard mode Next and Finish stay hidden whatever is passed.
    const bool finish = (buttons & kFinish) != 0;
    m_finish->setVisible(m_wizard && finish);
    m_finish->setEnabled(finish);
    m_next->setVisible(m_wizard && !finish);
    m_next->setEnabled((buttons & kNext) != 0);
}

// Asks no one: the caller has already cleared leaving the old page. An index without a page leaves
// the sheet as it is. The results of OnInitDialog() and OnSetActive() are not looked at.
void CPropertySheet::activate(int index)
{
    CPropertyPage* page = GetPage(index);
    if (page == nullptr)
        return;
    // Set before the page's hooks run, so that they already see this page as the active one.
    m_active = index;
    m_stack->setCurrentWidget(page);
    m_switching = true;
    m_tabBar->setCurrentIndex(index);
    m_switching = false;
    const bool first = !page->m_initialised;
    if (first) {
        // Marked before the call, so that a page change started from within OnInitDialog() does
        // not initialise the page twice.
        page->m_initialised = true;
        page->OnInitDialog();
    }
    page->OnSetActive();
    if (first) {
        // The copy is taken after both hooks, so values they put into the controls do not count as
        // edits. It is taken at the first visit alone, so edits still count after the user leaves
        // the page and returns.
        m_shownValues.resize(m_pages.size());
        m_shownValues[static_cast<size_t>(index)] = controlValues(page);
    }
    // Queued, because during prepare() the dialog is not on the screen yet and positions would not
    // be final.
    if (CTraceLog::instance().hasTraceWindow())
        QTimer::singleShot(0, this, [this] { traceControls(); });
}

void CPropertySheet::traceControls()
{
    CPropertyPage* page = GetActivePage();
    if (page == nullptr || !isVisible())
        return;
    for (int i = 0; i < m_tabBar->count(); ++i) {
        const QRect r(m_tabBar->mapToGlobal(m_tabBar->tabRect(i).topLeft()), m_tabBar->tabRect(i).size());
        Trace("Sheet tab %d at %d,%d %dx%d\n", i, r.x(), r.y(), r.width(), r.height());
    }
    for (QWidget* w : findChildren<QWidget*>()) {
        const bool button = qobject_cast<QPushButton*>(w) != nullptr;
        const bool combo = qobject_cast<QComboBox*>(w) != nullptr;
        // isVisible() also leaves out the controls of the pages the stack hides.
        if (w->objectName().isEmpty() || !w->isVisible() || (!button && !combo && !qobject_cast<QAbstractItemView*>(w)))
            continue;
        // This runs after each page change; the property on the combo box keeps it to one filter,
        // as a second would print its items twice.
        if (auto* box = qobject_cast<QComboBox*>(w); box && !box->property("listTraced").toBool()) {
            box->setProperty("listTraced", true);
            new CComboListTrace(box);
        }
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        Trace("Sheet %s %s at %d,%d %dx%d\n", button ? "button" : combo ? "combo" : "list",
              w->objectName().toUtf8().constData(), r.x(), r.y(), r.width(), r.height());
    }
}

bool CPropertySheet::SetActivePage(int index)
{
    if (GetPage(index) == nullptr)
        return false;
    // Before the run no page is asked and none is shown; prepare() takes up the stored index.
    if (!m_prepared) {
        m_start = index;
        return true;
    }
    // Choosing the active page again succeeds without OnKillActive(), so its controls are not read
    // here.
    if (index == m_active)
        return true;
    if (CPropertyPage* current = GetActivePage(); current != nullptr && !current->OnKillActive())
        return false;
    activate(index);
    return true;
}

void CPropertySheet::onTabChanged(int index)
{
    if (m_switching || !m_prepared)
        return;
    // The tab bar has already moved when its signal arrives. If the page refuses, the old tab is
    // put back, with the flag set because that move emits the signal again.
    if (!SetActivePage(index)) {
        m_switching = true;
        m_tabBar->setCurrentIndex(m_active);
        m_switching = false;
    }
}

void CPropertySheet::prepare()
{
    // DoModal() calls this before exec(), and the show event that follows finds it done; a plain
    // show() gets here through showEvent().
    if (m_prepared)
        return;
    m_prepared = true;
    // Runs before the translation, so that texts set in this hook are translated as well.
    OnInitDialog();
    TranslatePropertySheet(this);
    for (int i = 0; i < m_tabBar->count(); ++i)
        m_tabBar->setTabText(i, TrText(m_tabBar->tabText(i)));
    for (QPushButton* b : {m_back, m_next, m_finish, m_ok, m_cancel})
        b->setText(TrText(b->text()));
    // A start index without a page falls back to page 0. In a sheet without pages activate(0) does
    // nothing and m_active stays -1.
    activate(GetPage(m_start) != nullptr ? m_start : 0);
}

void CPropertySheet::showEvent(QShowEvent* event)
{
    prepare();
    QDialog::showEvent(event);
}

int CPropertySheet::DoModal()
{
    prepare();
    const int result = exec();
    // exec() gives 0 when the dialog ends without a result code; callers get that as a cancel.
    return result == 0 ? kDialogCancel : result;
}

void CPropertySheet::pressOk()
{
    // The active page is read here; the others were read when the user left their tabs. Pages that
    // were not shown get no OnOK(), as they never filled their controls.
    CPropertyPage* page = GetActivePage();
    if (page != nullptr && !page->OnKillActive())
        return;
    for (CPropertyPage* p : m_pages)
        if (p->m_initialised)
            p->OnOK();
    done(kDialogOk);
}

void CPropertySheet::pressCancel()
{
    CPropertyPage* page = GetActivePage();
    if (page != nullptr && !page->OnQueryCancel())
        return;
    for (CPropertyPage* p : m_pages)
        if (p->m_initialised)
            p->OnCancel();
    done(kDialogCancel);
}

bool CPropertySheet::ControlsChanged() const
{
    // An initialised page without a stored copy counts as changed, which can happen while the
    // first OnInitDialog() is still running.
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->m_initialised && (i >= m_shownValues.size() || controlValues(m_pages[i]) != m_shownValues[i]))
            return true;
    return false;
}

void CPropertySheet::reject()
{
    // Escape reaches the dialog through reject(), so it asks the active page just as the Cancel
    // button does.
    pressCancel();
}

void CPropertySheet::pressBack()
{
    CPropertyPage* page = GetActivePage();
    // Back does not call OnKillActive(), so on this way the controls are not read into the page's
    // members.
    if (page == nullptr || m_active == 0 || page->OnWizardBack() < 0)
        return;
    activate(m_active - 1);
}

void CPropertySheet::pressNext()
{
    CPropertyPage* page = GetActivePage();
    // The page's OnWizardNext() comes first and the reading of its controls after it; either can
    // keep the page. With three pages, index 2 is the last and 2 + 1 >= 3 ends it here.
    if (page == nullptr || m_active + 1 >= GetPageCount() || page->OnWizardNext() < 0)
        return;
    if (!page->OnKillActive())
        return;
    activate(m_active + 1);
}

void CPropertySheet::pressFinish()
{
    CPropertyPage* page = GetActivePage();
    // The controls are read before OnWizardFinish(), which can so use the members. No OnOK() is
    // called on this way.
    if (page != nullptr && (!page->OnKillActive() || !page->OnWizardFinish()))
        return;
    done(kWizardFinish);
}

} // namespace ox
