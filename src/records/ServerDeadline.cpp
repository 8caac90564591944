#include "ServerDeadline.h"

#include <sys/socket.h>

namespace records {

ServerDeadline::ServerDeadline(int socket, std::chrono::milliseconds limit)
    : m_until(std::chrono::steady_clock::now() + limit)
{
    if (socket >= 0)
        m_thread = std::thread([this, socket] { watch(socket); });
}

void ServerDeadline::rearm(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    bool sooner = false;
    {
        const std::lock_guard lock(m_mutex);
        sooner = until < m_until;
        m_until = until;
    }
    // A later deadline needs no wake-up: the watcher looks again when the old one passes.
    if (sooner)
        m_ended.notify_one();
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

void ServerDeadline::watch(int socket)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto until = m_until;
        if (m_ended.wait_until(lock, until, [this, until] { return m_done || m_until < until; })) {
            if (m_done)
                return;
            continue; // rearmed sooner
        }
        if (std::chrono::steady_clock::now() >= m_until)
            break; // else rearmed later: wait on
    }
    // Told first: the waiting thread may look as soon as the shutdown wakes it. The
    // descriptor stays open (the client library owns it); only the connection ends.
    m_expired = true;
    ::shutdown(socket, SHUT_RDWR);
}

} // namespace records
