#include "media/NetStreamSession.h"

#include <algorithm>

#include "media/NetLiveSource.h"
#include "talnor/Talnor.h"

namespace ox {

CNetStreamSession::CNetStreamSession(CNetLiveSource& source, int split) : m_source(source), m_split(split) {}

CNetStreamSession::~CNetStreamSession()
{
    stop();
}

bool CNetStreamSession::start(const std::string& server, uint8_t channel, uint8_t linkMode)
{
    stop();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_server = server.substr(0, kTextBytes);
    }
    m_pictures.store(0);
    m_dataBytes.store(0);
    TalnorClientInfo info{};
    info.channel = channel;
    info.linkMode = linkMode;
    info.serverAddress = server.c_str();
    info.window = m_source.displayWindow();
    const int32_t index = Talnor_ClientStart_Other(&info, &CNetLiveSource::OnSessionData);
    if (index < 0)
        return false;
    Talnor_ClientSetCapPicCallBack(index, &CNetLiveSource::OnSessionPicture);
    m_client.store(index);
    return true;
}

void CNetStreamSession::stop()
{
    const int32_t index = m_client.exchange(-1);
    if (index >= 0)
        Talnor_ClientStop(index);
}

int32_t CNetStreamSession::state() const
{
    const int32_t index = m_client.load();
    return index < 0 ? -1 : Talnor_ClientGetState(index);
}

void CNetStreamSession::onPicture(const uint8_t* yv12, int32_t width, int32_t height)
{
    if (!yv12 || width <= 0 || height <= 0)
        return;
    const size_t bytes = size_t(width) * size_t(height) * 3 / 2;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_picture.assign(yv12, yv12 + bytes);
        m_width = width;
        m_height = height;
    }
    m_pictures.fetch_add(1);
}

void CNetStreamSession::onCardPicture(const uint8_t* yv12, int32_t width, int32_t height)
{
    onPicture(yv12, width, height);
}

void CNetStreamSession::onData(int32_t length)
{
    if (length > 0)
        m_dataBytes.fetch_add(length);
}

std::string CNetStreamSession::serverName() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_server;
}

void CNetStreamSession::setPendingText(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending = text.substr(0, kTextBytes);
}

std::string CNetStreamSession::pendingText() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pending;
}

std::vector<uint8_t> CNetStreamSession::lastPicture(int32_t& width, int32_t& height) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    width = m_width;
    height = m_height;
    return m_picture;
}

} // namespace ox
