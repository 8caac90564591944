#include "HostLookup.h"

#include <QEventLoop>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace gpib {

HostLookup systemLookup()
{
    return [](const QString &host, QObject *, std::function<void(const QHostInfo &)> done) {
        std::thread([host, done = std::move(done)] { done(QHostInfo::fromName(host)); }).detach();
        return 0;
    };
}

namespace {

// Where a lookup's answer meets the driver's bounded wait; shared, as the answer may come
// after the wait has ended.
struct Answer
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<QHostInfo> info;

    std::optional<QHostInfo> taken()
    {
        const std::lock_guard lock(mutex);
        return info;
    }
};

std::chrono::milliseconds left(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()));
}

// The local event loop ends when the answer is there (looked at every few milliseconds: it
// may come from another thread) or at the deadline.
void paintWhileWaiting(Answer &answer, const QDeadlineTimer &deadline)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answer.taken() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(5);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

HostAddresses resolveHost(const QString &host, const HostLookup &lookup,
                          const QDeadlineTimer &deadline, Waiting waiting)
{
    if (const QHostAddress literal(host); !literal.isNull())
        return {CallStatus::ok(), {literal}, {}};
    auto answer = std::make_shared<Answer>();
    std::optional<QHostInfo> result;
    {
        QObject context; // destroyed before the answer is read, so a late one reaches no one
        const int id = lookup(host, &context, [answer](const QHostInfo &info) {
            const std::lock_guard lock(answer->mutex);
            answer->info = info;
            answer->arrived.notify_all();
        });
        if (waiting == Waiting::Painting && !answer->taken()) {
            paintWhileWaiting(*answer, deadline);
        } else {
            std::unique_lock lock(answer->mutex);
            answer->arrived.wait_for(lock, left(deadline),
                                     [&] { return answer->info.has_value(); });
        }
        result = answer->taken();
        if (!result && id > 0)
            QHostInfo::abortHostLookup(id);
    }
    if (!result)
        return {CallStatus::failure(EABO, TIMO), {}, {}};
    if (result->error() != QHostInfo::NoError || result->addresses().isEmpty())
        return {CallStatus::failure(ENEB), {}, result->errorString()};
    return {CallStatus::ok(), result->addresses(), {}};
}

CallStatus connectToAny(const QList<QHostAddress> &addresses, const QDeadlineTimer &deadline,
                        const std::function<CallStatus(const QHostAddress &)> &connect)
{
    CallStatus status = CallStatus::failure(ENEB);
    for (const QHostAddress &address : addresses) {
        status = connect(address);
        if (!status.failed() || deadline.hasExpired())
            break;
    }
    return status;
}

} // namespace gpib
