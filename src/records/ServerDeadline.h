#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace records {

// A bound on one exchange with a server over a connected socket. The client library waits
// for an answer without a limit of its own; when the deadline passes first, the socket is
// shut down, so that the wait ends at once with a lost connection (which the store then
// reports as a stalled server and opens anew on Retry). A socket of -1 is never bounded.
class ServerDeadline
{
public:
    ServerDeadline(int socket, std::chrono::milliseconds limit);
    ~ServerDeadline();
    ServerDeadline(const ServerDeadline &) = delete;
    ServerDeadline &operator=(const ServerDeadline &) = delete;

    // A new deadline, `limit` from now: for long work (a batch, a long read) that goes on
    // answering. Cheap enough to call for every row.
    void rearm(std::chrono::milliseconds limit);

    // The deadline passed and the socket was shut down.
    bool expired() const { return m_expired; }

private:
    void watch(int socket);

    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_until;
    std::condition_variable m_ended;
    bool m_done = false;
    std::atomic<bool> m_expired{false};
    std::thread m_thread;
};

} // namespace records
