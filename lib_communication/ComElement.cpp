/*
 * Gives a split's element its base behaviour: attach binds it, run only clears the work mark, and
 * both reset and the destructor disconnect the communicator.
 */
#include "lib_communication/ComElement.h"

CComElement::CComElement() = default;

CComElement::~CComElement()
{
    m_communicator.disconnect();
}

bool CComElement::attach(CTrackListenerList* listeners, CRasLink* rasLink, int index)
{
    // A refused index leaves an earlier binding untouched.
    if (index < 0)
        return false;
    m_listeners = listeners;
    m_rasLink = rasLink;
    m_index = index;
    return true;
}

// The binding, sync id and delay, fast-play count and log mode survive, so no new attach is
// needed.
void CComElement::reset()
{
    m_communicator.disconnect();
    m_current.reset();
    m_next.reset();
    m_answers.removeAll();
    m_commands.clear();
    m_decoderQueueReport = false;
    m_hasWork = false;
    m_syncFirst = false;
    m_syncLast = false;
}

bool CComElement::run()
{
    m_hasWork = false;
    return true;
}

void CComElement::setSync(int32_t syncId, int32_t delayMs)
{
    m_syncId = syncId;
    m_syncDelayMs = delayMs;
}

void CComElement::setSyncMarks(bool first, bool last)
{
    m_syncFirst = first;
    m_syncLast = last;
}

void CComElement::setProtocolLog(int32_t mode, int unit, const char* name)
{
    m_protocolLogMode = mode;
    m_communicator.openProtocolLogs(mode, unit, name != nullptr ? name : "");
}

bool CComElement::startBackup(const BackupRequest&)
{
    return false;
}
