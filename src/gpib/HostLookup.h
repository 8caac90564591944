#pragma once

#include "GpibStatus.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <functional>

namespace gpib {

// Starts a host name lookup that calls done, from any thread, when it has the answer (or
// never). `context` lives as long as the wait for the answer, so a lookup may also answer
// through the event loop; the number returned is a QHostInfo lookup id, or 0.
using HostLookup = std::function<int(const QString &host, QObject *context,
                                     std::function<void(const QHostInfo &)> done)>;

// The system's resolver in a thread of its own, which may outlive the wait for it: a
// resolver has no time-out of ours.
HostLookup systemLookup();

// How a driver waits for the answer: plainly, with nothing else of the program running
// inside the call, or in a local event loop that keeps the windows painting (user input
// waits, so no second load can start).
enum class Waiting { Plain, Painting };

struct HostAddresses
{
    // Ok; EABO with TIMO when the deadline came first; ENEB when the name is not known.
    CallStatus status;
    QList<QHostAddress> addresses;
    QString error; // the resolver's words for a name it does not know
};

// A literal address as it is; a name looked up within the deadline.
HostAddresses resolveHost(const QString &host, const HostLookup &lookup,
                          const QDeadlineTimer &deadline, Waiting waiting);

// Tries `connect` on each address in turn until one connects or the deadline has passed;
// the last failure when none did.
CallStatus connectToAny(const QList<QHostAddress> &addresses, const QDeadlineTimer &deadline,
                        const std::function<CallStatus(const QHostAddress &)> &connect);

} // namespace gpib
