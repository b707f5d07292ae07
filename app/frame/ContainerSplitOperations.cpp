/*
 * Carries the split operations of dialogs and choosers over to the program's split container.
 * Calls for a selection go to the container itself, while those for a single split look it up
 * first and then go to the split or to splitRequests(). A lookup that finds no split gives false,
 * an empty rectangle or no action. The container is held by reference and must outlive this
 * object.
 */
#include "app/frame/ContainerSplitOperations.h"

#include <QWidget>

#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "app/splits/SplitLayoutPreview.h"
#include "core/data/TimeStamp.h"

namespace ox {

ISplitFolders& CContainerSplitOperations::folders()
{
    return m_splits;
}

bool CContainerSplitOperations::SendCommandSelected(int32_t command, int32_t flag)
{
    return m_splits.SendCommandSelected(command, flag);
}

bool CContainerSplitOperations::SendCommandCurrent(int32_t command, int32_t flag)
{
    CSplitWnd* split = m_splits.GetCurrentSplit();
    return split && splitRequests().SendCommand(*split, command, flag);
}

void CContainerSplitOperations::SeekSelected(int64_t timeMs, int32_t flag)
{
    // Milliseconds become microseconds here: 1500 ms is passed on as 1500000.
    m_splits.SeekSelected(CTimeStamp::fromUs(timeMs * 1000), flag);
}

bool CContainerSplitOperations::selectedTimeRange(int64_t& startMs, int64_t& endMs)
{
    return m_splits.GetSelectedTimeRange(startMs, endMs);
}

void CContainerSplitOperations::SelectSplit(int index)
{
    m_splits.SelectSplit(index);
}

bool CContainerSplitOperations::ConnectSplit(int index, const std::string& recorder)
{
    CSplitWnd* split = m_splits.GetSplit(index);
    return split && splitRequests().Connect(*split, recorder, false, 0);
}

void CContainerSplitOperations::DisconnectSplit(int index)
{
    if (CSplitWnd* split = m_splits.GetSplit(index))
        splitRequests().Disconnect(*split);
}

QRect CContainerSplitOperations::currentSplitRect()
{
    QWidget* split = m_splits.GetCurrentSplit();
    if (!split || !split->isVisible())
        return {};
    // Screen coordinates, so that a dialog can place itself beside the split whatever its own
    // parent is.
    return QRect(split->mapToGlobal(QPoint(0, 0)), split->size());
}

QWidget* CContainerSplitOperations::createLayoutPicker(QWidget* parent)
{
    return new CSplitLayoutPreview(m_splits, parent);
}

int CContainerSplitOperations::pickedSplit(const QWidget* picker)
{
    // A null picker or a widget that createLayoutPicker did not make fails the cast and gives -1.
    const auto* preview = dynamic_cast<const CSplitLayoutPreview*>(picker);
    return preview ? preview->pickedSplit() : -1;
}

QWidget* CContainerSplitOperations::currentSplitWindow()
{
    return m_splits.GetCurrentSplit();
}

bool CContainerSplitOperations::hasHiddenConnections()
{
    return m_splits.HasHiddenConnections();
}

void CContainerSplitOperations::disconnectInvisible()
{
    m_splits.DisconnectInvisible();
}

} // namespace ox
