/*
 * Connects the main panel to the running program: what the panel asks for is passed to the main
 * frame, its split container, a single split window or a program-wide service. Frame, container
 * and split are looked up anew for each call, starting from the host widget's top-level window,
 * and no pointer to them is kept. Where a link in that chain is absent, the call does nothing or
 * returns a neutral value such as null, false or -1. The factory at the end builds the panel
 * together with its adapter and hooks up the criterion boxes and the rename dialog;
 * InstallMainPanel has to register it before a panel is requested.
 */
#include "app/frame/OxP03AppPanelHost.h"

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "ui/DialogHost.h"
#include "app/external/InstanceInfo.h"
#include "app/frame/ProgramPictures.h"
#include "app/frame/MainFrame.h"
#include "app/external/InstanceInfo.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "ui/CriterionCombo.h"
#include "codecs/SoundDevice.h"
#include "core/services/ApplicationServices.h"
#include "core/tree/DataTree.h"
#include "core/security/Security.h"
#include "render/picture/PictureOutput.h"
#include "render/stream/SplitPicture.h"

namespace ox {

namespace {

// The main frame is found when asked: the panel is made while the frame is
// still being built.
class AppPanelHost : public IOxPPanelHost {
public:
    // Stores only the widget, so the adapter can be made before the frame is complete.
    explicit AppPanelHost(QWidget* hostWindow) : m_hostWindow(hostWindow) {}

    // Split indexes start at 0, so -1 cannot be mistaken for the first split.
    int GetCurrentIndex() override { return splits() ? splits()->GetCurrentIndex() : -1; }
    CTreeNode* GetCurrentSplitNode() override { return splits() ? splits()->GetCurrentSplitNode() : nullptr; }
    // The methods ending in Selected leave it to the container to decide which splits are meant;
    // without a container the command is dropped silently.
    void SendCommandSelected(int32_t command, int32_t flag) override
    {
        if (CSplitContainer* s = splits())
            s->SendCommandSelected(command, flag);
    }
    void SetDelaySelected(int32_t delay) override
    {
        if (CSplitContainer* s = splits())
            s->SetDelaySelected(delay);
    }
    void SetLiveQualitySelected(int32_t quality) override
    {
        if (CSplitContainer* s = splits())
            s->SetLiveQualitySelected(quality);
    }
    void SetFastPlayFactorSelected(double factor) override
    {
        if (CSplitContainer* s = splits())
            s->SetFastPlayFactorSelected(factor);
    }
    void SwitchToLiveSelected(int32_t flag) override
    {
        if (CSplitContainer* s = splits())
            s->SwitchToLiveSelected(flag);
    }
    void SetCurrentOperationMode(int32_t mode) override
    {
        if (CSplitContainer* s = splits())
            s->SetCurrentOperationMode(mode);
    }
    void SetCurrentViewMode(int32_t viewMode, int32_t flag) override
    {
        if (CSplitContainer* s = splits())
            s->SetCurrentViewMode(viewMode, flag);
    }
    void ShootSelected() override
    {
        if (CSplitContainer* s = splits())
            s->ShootSelected();
    }
    void ToggleMirrorSelected() override
    {
        if (CSplitContainer* s = splits())
            s->ToggleMirrorSelected();
    }
    void DisconnectSelected() override
    {
        if (CSplitContainer* s = splits())
            s->DisconnectSelected();
    }
    CTreeNode* GetSplitNode(int i) override { return splits() ? splits()->GetSplitNode(i) : nullptr; }
    bool IsMirrorOnSelected() override { return splits() && splits()->IsMirrorOnSelected(); }
    bool HasMultipleSelected() override { return splits() && splits()->HasMultipleSelected(); }
    bool IsMultiSelection() override { return splits() && splits()->IsMultiSelection(); }
    bool HasHiddenConnections() override { return splits() && splits()->HasHiddenConnections(); }
    CTreeNode* GetCurrentRecorderEntry() override
    {
        return splits() ? splits()->GetCurrentRecorderEntry(false) : nullptr;
    }
    CTreeNode* GetCurrentTrackEntry() override
    {
        CSplitWnd* w = current();
        return w ? w->GetTrackEntry() : nullptr;
    }
    int32_t ShownCamera() override
    {
        // The container is checked first, so GetSplitPicture is not asked for an index while there
        // is no frame.
        CSplitPicture* picture = splits() ? GetSplitPicture(splits()->GetCurrentIndex()) : nullptr;
        if (!picture)
            return -1;
        // The number is copied out under the picture's lock, so nothing in the picture is read
        // after the unlock. Lock and unlock are given the same argument; keep them matched.
        picture->lock(true);
        const int32_t camera = picture->pictureInfo.cameraNumber;
        picture->unlock(true);
        return camera;
    }
    bool CurrentSurfaceConvertsOrOverlays() override
    {
        CSplitWnd* w = current();
        CPictureOutput* output = w ? w->picture() : nullptr;
        // One of the two abilities is enough; no current split or no output counts as neither.
        return output && (output->canConvertColour() || output->hasOverlay());
    }
    int32_t CurrentPictureCount() override
    {
        CSplitWnd* w = current();
        CPictureOutput* output = w ? w->picture() : nullptr;
        // -1 tells a split without an output apart from an output whose count is 0.
        if (!output)
            return -1;
        output->lock(true);
        const int32_t count = output->pictureCount;
        output->unlock(true);
        return count;
    }
    void PrintOrExportPicture(int32_t kind, int32_t index) override
    {
        if (CMainFrame* f = frame())
            f->PrintOrExportPicture(kind, index);
    }
    int UpdateSelectionCount() override { return splits() ? splits()->UpdateSelectionCount() : 0; }
    bool AcceptsPlaybackControl(QWidget* window) override
    {
        CSplitWnd* target = splitOf(window);
        // A target is found only while splits() is not null, which is why the container is used
        // here without a check of its own.
        return target && splits()->AcceptsPlaybackControl(target->handle(), false);
    }
    void ApplyDragDropSplitInfo(QWidget* window, int32_t camera) override
    {
        // The window under the drop decides the target, while the source is the current split.
        // Dropping on the current split itself is not filtered out here: target and source are
        // then the same object.
        CSplitWnd* target = splitOf(window);
        CSplitWnd* source = current();
        if (target && source)
            target->ApplyDragDropSplitInfo(*source, camera, false, kTimeNone, -1);
    }
    // The split window keeps no chosen view tile of its own.
    void ResetZentrixViewMarker() override {}
    void ToggleRelay(int32_t relay) override
    {
        if (CSplitContainer* s = splits())
            s->ToggleRelay(relay);
    }
    void SwitchCameraToMonitor(int32_t monitor, int32_t camera) override
    {
        if (CSplitContainer* s = splits())
            s->SwitchCameraToMonitor(monitor, camera);
    }
    int32_t CurrentSplitOperationMode() override
    {
        CSplitWnd* w = current();
        // No current split reads as mode 0 here, whereas SplitOperationMode answers -1 for an
        // absent split. Callers cannot tell this 0 from a split that is really in mode 0.
        return w ? w->operationMode : 0;
    }
    void SetCurrentSplitOperationMode(int32_t mode) override
    {
        if (CSplitWnd* w = current())
            w->SetOperationMode(mode);
    }
    bool CloseCameraMenu(bool saveAsked, bool force) override
    {
        CSplitWnd* w = current();
        // Without a current split there is no menu to close, so the answer is true and the caller
        // can go on. Otherwise the split decides, and gets the host window as an argument.
        return !w || w->CloseCameraMenu(saveAsked, force, m_hostWindow);
    }
    void SetUtcValue(int32_t value) override
    {
        if (CSplitWnd* w = current())
            w->SetUtcValue(value);
    }
    void SendUtcValue(int32_t value) override
    {
        if (CSplitWnd* w = current())
            w->SendUtcValue(value);
    }
    void SendUtcCommand74() override
    {
        if (CSplitWnd* w = current())
            w->SendUtcCommand74();
    }
    void SendUtcCommand80() override
    {
        if (CSplitWnd* w = current())
            w->SendUtcCommand80();
    }
    void SetDigitalPtz(bool on) override
    {
        if (CSplitWnd* w = current())
            w->SetDigitalPtz(on);
    }
    void PostCameraControlCommand(bool direct) override
    {
        if (CSplitWnd* w = current())
            w->PostCameraControlCommand(direct);
    }
    void ShowDomeMenu() override
    {
        if (CSplitWnd* w = current())
            w->ShowDomeMenu();
    }
    void OpenCameraMenu(bool full) override
    {
        if (CSplitWnd* w = current())
            w->OpenCameraMenu(full);
    }
    QWidget* CurrentSplitWindow() override { return current(); }
    bool ReadInfoHeader(uint8_t* header) override
    {
        CMainFrame* f = frame();
        // On false the caller's buffer is left as it was, so its content must not be used. No size
        // is passed either: the buffer has to hold all that ReadHeader writes.
        if (!f || !f->instanceInfo())
            return false;
        f->instanceInfo()->ReadHeader(header);
        return true;
    }
    void PublishInfoHeader(uint32_t wParam, const uint8_t* header) override
    {
        CMainFrame* f = frame();
        // The frame may exist without instance information; publishing is then skipped without
        // telling the caller.
        if (f && f->instanceInfo())
            f->instanceInfo()->publish(wParam, header);
    }
    CPictureOutput* SplitPictureOutput(int index) override
    {
        CSplitContainer* s = splits();
        CSplitWnd* w = s ? s->GetSplit(index) : nullptr;
        return w ? w->picture() : nullptr;
    }
    void SendFrameCommand(int32_t id) override
    {
        // Runs the command inside this call, so its effects come before the caller's next
        // statement. PostFrameCommand goes through the application services instead and needs no
        // frame lookup.
        if (CMainFrame* f = frame())
            f->OnCommand(id);
    }
    void PostFrameCommand(int32_t id) override { ApplicationServices().PostMainFrameCommand(id); }
    void SetFrameOperationMode(int32_t mode) override
    {
        if (CMainFrame* f = frame())
            f->SetOperationMode(mode);
    }
    void UpdateInfoBlock() override { ApplicationServices().UpdateInfoBlock(); }
    // Asks the security object directly, so the answer does not depend on a frame being found.
    bool HasRight(const char* right) override { return CSecurity::instance().hasRight(right); }
    bool ApplyPreset(const std::string& name) override
    {
        CMainFrame* f = frame();
        // False covers both a missing frame and a preset that was not applied. No origin is
        // passed, unlike the frame's own start-up call, which names PresetOrigin::eStartup.
        return f && f->ApplyPreset(name);
    }
    bool ConnectRecorder(const std::string& name, bool flag) override
    {
        CMainFrame* f = frame();
        return f && f->ConnectRecorder(name, flag);
    }
    bool ConnectZentrix(const std::string& name, bool flag) override
    {
        CMainFrame* f = frame();
        return f && f->ConnectZentrix(name, flag);
    }
    void DisconnectInvisible() override
    {
        if (CSplitContainer* s = splits())
            s->DisconnectInvisible();
    }
    bool OpenLocalDeviceSelected(int32_t device) override
    {
        CSplitContainer* s = splits();
        return s && s->OpenLocalDeviceSelected(device);
    }
    void RunTourStep(int split, int32_t tick) override
    {
        if (CSplitContainer* s = splits())
            s->RunTourStep(split, tick);
    }
    bool GetSelectedTimeRange(int64_t& start, int64_t& end) override
    {
        CSplitContainer* s = splits();
        // Without a container, start and end are not written, so the caller may read them only
        // after true.
        return s && s->GetSelectedTimeRange(start, end);
    }
    void SeekSelected(const CTimeStamp& time, int32_t mode) override
    {
        if (CSplitContainer* s = splits())
            s->SeekSelected(time, mode);
    }
    // Addresses one split by its index, whatever is current or selected. The container can hold no
    // window for an index, hence the second check.
    void SendCommandToSplit(int split, int32_t command, int32_t flag) override
    {
        if (CSplitContainer* s = splits())
            if (CSplitWnd* w = s->GetSplit(split))
                w->SendCommand(command, flag);
    }
    bool OpenTrackById(int32_t trackId, bool flag) override
    {
        CSplitWnd* w = current();
        return w && w->OpenTrackById(trackId, flag);
    }
    int32_t SplitOperationMode(int split) override
    {
        CSplitContainer* s = splits();
        CSplitWnd* w = s ? s->GetSplit(split) : nullptr;
        // -1 stands for both a missing container and an index without a split window.
        return w ? w->operationMode : -1;
    }
    void SetSplitOperationMode(int split, int32_t mode) override
    {
        if (CSplitContainer* s = splits())
            if (CSplitWnd* w = s->GetSplit(split))
                w->SetOperationMode(mode);
    }
    void SelectSearchRect(bool keep) override
    {
        if (CSplitWnd* w = current())
            w->SelectSearchRect(keep);
    }
    int32_t SearchCamera() override
    {
        CSplitWnd* w = current();
        return w ? w->trackedCamera() : -1;
    }
    CSoundDevice* SoundDevice() override { return GetSoundDevice(); }
    INetLiveSource* NetStreamBackEnd() override { return GetNetStreamBackEnd(); }

private:
    // The cast gives null when the host's top-level window is not a main frame, for instance while
    // the host has no parent yet. Asking window() each time also keeps the result right if the
    // host is moved to another window.
    CMainFrame* frame() const { return m_hostWindow ? dynamic_cast<CMainFrame*>(m_hostWindow->window()) : nullptr; }
    CSplitContainer* splits() const
    {
        CMainFrame* f = frame();
        return f ? &f->splits() : nullptr;
    }
    CSplitWnd* current() const
    {
        CSplitContainer* s = splits();
        return s ? s->GetCurrentSplit() : nullptr;
    }

    // The split window that is or holds the widget.
    CSplitWnd* splitOf(QWidget* w) const
    {
        // Starts with the widget itself and climbs through its parents, so the innermost split
        // wins: for a button inside a split, the button is tested first and then its ancestors up
        // to the split. Without a container the walk ends at once with null.
        for (; w && splits(); w = w->parentWidget())
            if (auto* split = dynamic_cast<CSplitWnd*>(w))
                return split;
        return nullptr;
    }

    // Not owned; it must outlive this adapter, because frame() dereferences it.
    QWidget* m_hostWindow;
};

// The extended search page's criterion boxes over the program's splits.
class AppCriterionBoxes : public IOxPCriterionBoxes {
public:
    // Set by makeMainPanel. While it is null, or its window is not a main frame, both methods
    // return without touching the boxes.
    QWidget* host = nullptr;

    void Fill(COxPComboBox& combo, COxPEdit& text, int k) override
    {
        CMainFrame* frame = host ? dynamic_cast<CMainFrame*>(host->window()) : nullptr;
        if (!frame)
            return;
        // The adapter lives on the stack for this call only, so it must not be stored by what it
        // is passed to.
        CQtCriterionCombo box(combo);
        fillCriterionCombo(CDataTree::instance(), frame->splits(), box, valueInto(text), k);
    }
    void Changed(COxPComboBox& changed, const std::vector<COxPComboBox*>& others, COxPEdit& text) override
    {
        CMainFrame* frame = host ? dynamic_cast<CMainFrame*>(host->window()) : nullptr;
        if (!frame)
            return;
        CQtCriterionCombo box(changed);
        std::vector<CQtCriterionCombo> held;
        held.reserve(others.size());
        // Each entry is dereferenced, so the list must not contain null.
        for (COxPComboBox* other : others)
            held.emplace_back(*other);
        // Pointers are collected only after held has all its elements. Growing held past its
        // reserved size later would move them and leave the pointers in rest dangling.
        std::vector<const ICriterionCombo*> rest;
        for (const CQtCriterionCombo& h : held)
            rest.push_back(&h);
        onCriterionChanged(CDataTree::instance(), frame->splits(), box, rest, valueInto(text));
    }

private:
    static CriterionValueSink valueInto(COxPEdit& text)
    {
        // Captures the edit by reference, so the sink must not be called after the edit is gone.
        // The string is read as UTF-8.
        return [&text](const std::string& value) { text.setText(QString::fromStdString(value)); };
    }
};

IMainPanel* makeMainPanel(QWidget* host)
{
    auto panelHost = MakeAppPanelHost(host);
    // The panel is given a reference to the adapter first and takes ownership of it in the next
    // step. Moving the unique_ptr does not move the adapter, so that reference stays valid.
    auto* panel = new COxP03MainPanel(*panelHost, host);
    panel->AdoptHost(std::move(panelHost));
    panel->CreateOnHost(host, nullptr);
    // Static, so that the address handed to the search page stays valid after this function
    // returns. There is one instance for all panels: making another panel points the boxes at the
    // newer host.
    static AppCriterionBoxes criterionBoxes;
    criterionBoxes.host = host;
    panel->SearchTab().ExtendedPage().SetCriterionBoxes(&criterionBoxes);
    // The dialog edits the name in place, and only OK reports true; a caller should use the name
    // only then. The dialog host is looked up at the time of renaming, not when the panel is made.
    panel->SetRenamer([](std::string& name) { return dialogHost().rename(name, "") == kDialogOk; });
    setSubPanels(panel);
    return panel;
}

} // namespace

std::unique_ptr<IOxPPanelHost> MakeAppPanelHost(QWidget* panelHostWindow)
{
    return std::make_unique<AppPanelHost>(panelHostWindow);
}

void InstallMainPanel()
{
    // Only the function's address is registered; no panel is built until the factory is called
    // with a host widget.
    setMainPanelFactory(&makeMainPanel);
}

} // namespace ox
