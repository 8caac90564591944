#include "ServerDeadline.h"

#include <sys/socket.h>

namespace records {

ServerDeadline::ServerDeadline(int socket, std::chrono::milliseconds limit)
{
    if (socket >= 0)
        m_thread = std::thread([this, socket, limit] { watch(socket, limit); });
}

ServerDeadline::~ServerDeadline()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_ended.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ServerDeadline::watch(int socket, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    if (m_ended.wait_for(lock, limit, [this] { return m_done; }))
        return;
    // Told first: the waiting thread may look as soon as the shutdown wakes it. The
    // descriptor stays open (the client library owns it); only the connection ends.
    m_expired = true;
    ::shutdown(socket, SHUT_RDWR);
}

} // namespace records
