// A small property-sheet layer: a dialog with one row of tabs (or, in wizard
// mode, Back/Next/Finish buttons) over pages that exchange their values with
// their controls. A page is initialised when it is first shown; OK reads the
// active page and then calls OK of every initialised page; Cancel asks the
// active page first. Pages can be created by class name.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTabBar;

namespace ox {

class CPropertySheet;

class CPropertyPage : public QWidget {
public:
    explicit CPropertyPage(const char* title, QWidget* parent = nullptr);
    // The untranslated tab title.
    const std::string& title() const { return m_title; }
    CPropertySheet* sheet() const { return m_sheet; }
    bool initialised() const { return m_initialised; }

    // Called once, when the page is first shown.
    virtual bool OnInitDialog() { return true; }
    // save: reads the controls into the members (false refuses the read and
    // the page stays); else shows the members in the controls.
    virtual bool DoDataExchange(bool save);
    bool UpdateData(bool save) { return DoDataExchange(save); }
    virtual void OnOK() {}
    virtual void OnCancel() {}
    // Whether a Cancel with this page active may end the sheet.
    virtual bool OnQueryCancel() { return true; }
    virtual bool OnSetActive() { return true; }
    virtual bool OnKillActive() { return UpdateData(true); }
    // Wizard: 0 goes on to the neighbouring page, -1 stays.
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardNext() { return 0; }
    virtual bool OnWizardFinish() { return true; }

private:
    friend class CPropertySheet;
    std::string m_title;
    CPropertySheet* m_sheet = nullptr;
    bool m_initialised = false;
};

class CPropertySheet : public QDialog {
public:
    // Result of a wizard ended with "Fertig stellen".
    static constexpr int kWizardFinish = 12325;
    enum WizardButton { kBack = 1, kNext = 2, kFinish = 4 };

    CPropertySheet(const std::string& caption, QWidget* parent = nullptr, int startPage = 0);
    ~CPropertySheet() override;

    // The sheet owns the page.
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return m_active; }
    CPropertyPage* GetActivePage() const { return GetPage(m_active); }
    // Shows the page at index (the page shown at start before the run);
    // false when the active page refuses to be left.
    bool SetActivePage(int index);
    void SetWizardMode();
    bool isWizard() const { return m_wizard; }
    // The wizard buttons enabled (kBack | kNext | kFinish); Finish takes the
    // place of Next.
    void SetWizardButtons(int buttons);
    int wizardButtons() const { return m_wizardButtons; }

    // Runs the sheet modally: kDialogOk, kDialogCancel or kWizardFinish.
    int DoModal();
    // What the buttons do.
    void pressOk();
    void pressCancel();
    void pressBack();
    void pressNext();
    void pressFinish();

    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* finishButton() const { return m_finish; }
    QTabBar* tabBar() const { return m_tabBar; }

    void reject() override;

    // Whether a control of a shown page holds another value than when the
    // page was first shown (an edit, a tick, a choice, a list's rows).
    bool ControlsChanged() const;

protected:
    // After the pages are added, before the sheet is shown.
    virtual void OnInitDialog() {}
    void showEvent(QShowEvent* event) override;

private:
    void activate(int index);
    // With the window trace: the places of the tabs and of the shown
    // named buttons and lists (the active page's and the sheet's).
    void traceControls();
    void prepare();
    void onTabChanged(int index);

    std::vector<CPropertyPage*> m_pages;
    // Per page: its controls' values when it was first shown.
    std::vector<std::string> m_shownValues;
    QTabBar* m_tabBar;
    QStackedWidget* m_stack;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
    int m_active = -1;
    int m_start = 0;
    int m_wizardButtons = 0;
    bool m_wizard = false;
    bool m_prepared = false;
    bool m_switching = false;
};

// Pages creatable by class name ("CPageConfigRecorder"); null for another name.
CPropertyPage* CreatePageByName(const std::string& className);

} // namespace ox
