/*
 * Keeps the run state and time anchors that derived renderers share. process opens a run and
 * passes the buffer to onProcess, whose result it ignores; finish closes the run and clears the
 * anchors before calling onFinish.
 */
#include "render/renderers/BaseRenderer.h"

#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"

CBaseRenderer::~CBaseRenderer()
{
    m_finished = true;
}

int CBaseRenderer::process(CBuffer& buffer)
{
    m_finished = false;
    if (buffer.format && buffer.format->GetCode() < 8 && m_reanchor != 0)
        m_wallAnchorMs = 0;
    m_first = false;
    // A finish from another thread suppresses a buffer already in flight.
    if (!m_finished)
        onProcess(buffer);
    return 0;
}

void CBaseRenderer::forgetAnchors()
{
    m_lastTimeMs = 0;
    m_wallAnchorMs = 0;
    m_streamAnchorMs = 0;
}

void CBaseRenderer::finish()
{
    m_finished = true;
    m_first = true;
    forgetAnchors();
    onFinish();
}

// Unlike finish, this calls no hook and leaves m_finished as it was.
void CBaseRenderer::reset()
{
    m_first = true;
    forgetAnchors();
    m_reverse = false;
    m_reanchor = 0;
}
