// The recorder and track choosers of the split container: a flat list of
// recorders (345), the same as a tree with folders (423) and the tracks of
// the current split's recorder (355). Modal, main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"
#include "dialogs/recorder/ChooserLists.h"

class CDataTree;
class CRecorderTreeCtrl;
class ISplitFolders;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

// The two recorder choosers share "Trennen" and its warning: enabled when a
// split outside the layout is connected; a click disconnects those splits.
struct HiddenConnections {
    bool present = false;
    std::function<void()> disconnectInvisible;
};

class CChooseRecorderDlg : public QDialog {
public:
    CChooseRecorderDlg(CDataTree& tree, bool remoteServerOnly, const HiddenConnections& hidden,
                       QWidget* parent = nullptr);

    const std::string& ChosenName() const { return m_name; }
    int32_t ChosenIndex() const { return m_index; }
    bool WithoutAudio() const { return m_withoutAudio; }

    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QLabel* warning() const { return m_warning; }
    QCheckBox* withoutAudioCheck() const { return m_withoutAudioCheck; }

private:
    void OnOK();
    void OnDisconnect();

    HiddenConnections m_hidden;
    QListWidget* m_list;
    QCheckBox* m_withoutAudioCheck;
    QPushButton* m_disconnect;
    QLabel* m_warning;
    QPushButton* m_ok;
    std::string m_name;
    int32_t m_index = -1;
    bool m_withoutAudio = false;
};

class CChooseRecorderTreeDlg : public QDialog {
public:
    CChooseRecorderTreeDlg(CDataTree& tree, bool remoteServerOnly, const HiddenConnections& hidden,
                           QWidget* parent = nullptr);

    const std::string& ChosenName() const { return m_name; }

    CRecorderTreeCtrl* tree() const { return m_tree; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QLabel* warning() const { return m_warning; }

private:
    void OnOK();
    void OnSelectionChanged();
    void OnDisconnect();

    HiddenConnections m_hidden;
    CRecorderTreeCtrl* m_tree;
    QPushButton* m_disconnect;
    QLabel* m_warning;
    QPushButton* m_ok;
    std::string m_name;
};

class CChooseTrackDlg : public QDialog {
public:
    // remoteServerMode: the current split is connected to a remote server
    // of protocol version below 6 (its own track list is shown).
    CChooseTrackDlg(CDataTree& tree, ISplitFolders& splits, bool remoteServerMode, QWidget* parent = nullptr);
    ~CChooseTrackDlg() override;

    int32_t ChosenTrackId() const { return m_trackId; }
    const std::string& ChosenName() const { return m_name; }
    bool OnMonitorA() const { return m_monitorA; }

    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }
    QRadioButton* filterButton(ox::TrackFilter filter) const { return m_filters[static_cast<int>(filter)]; }
    QCheckBox* monitorACheck() const { return m_monitorACheck; }

    // The message the tree's observer posts when the track list changed.
    static constexpr uint32_t kTrackListChanged = ox::kWmUser + 5;

protected:
    bool event(QEvent* event) override;

private:
    void Fill();
    void Refill();
    void ShowRows();
    void OnFilter();
    void OnOK();
    // The recorder entry of the current split, looked up again each time by
    // its item name. The caller holds the tree lock.
    CTreeNode* RecorderEntry();
    void Detach();

    CDataTree& m_dataTree;
    ISplitFolders& m_splits;
    bool m_remoteServerMode;
    std::string m_entryName;   // item name of the recorder entry, empty when none
    int32_t m_requestedList = 0; // node id of the track list already requested
    CTreeWindowObserver m_observer;
    bool m_attached = false;
    ox::WindowHandle m_handle = 0;
    ox::CTrackChoiceList m_rows;
    QListWidget* m_list;
    QCheckBox* m_monitorACheck;
    QRadioButton* m_filters[3];
    QPushButton* m_ok;
    int32_t m_trackId = 0;
    std::string m_name;
    bool m_monitorA = false;
};
