/*
 * Keeps the list of listening processes and writes the header before telling them of a change.
 */
#include "app/external/InstanceInfo.h"

#include <algorithm>

#include "platform/kernel/SharedMapping.h"

namespace ox {

void CInstanceInfo::registerWindow(int32_t window)
{
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end()) m_windows.push_back(window);
}

void CInstanceInfo::notifyWindows(uint32_t wParam)
{
    // Runs backwards so that erasing entry i shifts only entries already notified.
    for (size_t i = m_windows.size(); i-- > 0;)
        if (!oxp::postProcessMessage(m_windows[i], kMessageCode, wParam, 0)) m_windows.erase(m_windows.begin() + static_cast<std::ptrdiff_t>(i));
}

void CInstanceInfo::update(uint32_t layoutType)
{
    ReadHeader(nullptr);
    SetPendingHeaderWord(layoutType);
    WriteHeader(nullptr);
    notifyWindows(kLayoutChanged);
}

void CInstanceInfo::publish(uint32_t wParam, const uint8_t* header)
{
    // Written before the announcement, so that a process woken by it finds the new header.
    WriteHeader(header);
    notifyWindows(wParam);
}

} // namespace ox
