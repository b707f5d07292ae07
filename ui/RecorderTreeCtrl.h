// Tree view of the recorders of Programm/RecorderList, optionally with their
// cameras or tracks (CRecorderTreeModel holds the rules). Items carry their
// role text as item data (Qt::UserRole). Main thread only.
#pragma once

#include <QTreeWidget>

#include <string>

#include "ui/RecorderTreeModel.h"

class CDataTree;

class CRecorderTreeCtrl : public QTreeWidget {
public:
    explicit CRecorderTreeCtrl(QWidget* parent = nullptr);
    // The tree read by Setup; the program's own by default.
    void SetTree(CDataTree& tree) { m_tree = &tree; }

    // Stores kind, option and filter, deletes every item and fills again.
    void Setup(ox::RecorderTreeKind kind, bool remoteServerOnly, ox::IRecorderTreeFilter* filter);
    // A leaf with this path is selected (and scrolled to the top) by the next
    // fill; the text is cleared then.
    void SetPreselectedPath(const std::string& path) { m_preselected = path; }
    const std::string& PreselectedPath() const { return m_preselected; }

    bool GetSelectedRecorder();
    bool GetSelectedCamera();
    bool GetSelectedTrack();
    const std::string& SelectedRecorder() const { return m_result.recorder; }
    const std::string& SelectedCamera() const { return m_result.camera; }
    const std::string& SelectedTrack() const { return m_result.track; }

    // The role text of an item ("Folder", "Recorder", "Kamera", "Track").
    static QString ItemRole(const QTreeWidgetItem* item);
    // The item's texts joined from the top level down with "\".
    static QString ItemPath(const QTreeWidgetItem* item);

private:
    void Fill();
    ox::RecorderTreeSelection Selection() const;

    CDataTree* m_tree;
    ox::RecorderTreeKind m_kind = ox::RecorderTreeKind::eCameras;
    bool m_remoteServerOnly = false;
    ox::IRecorderTreeFilter* m_filter = nullptr;
    std::string m_preselected;
    ox::RecorderTreeResult m_result;
    ox::CRecorderTreeModel m_model;
    bool m_hasImages = false;
};
