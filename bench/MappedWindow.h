#pragma once
// For the start-up benchmark's child programs: the first time any window of the program is
// exposed (mapped, under X), print the monotonic clock in microseconds and end the program.
#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <cstdio>

namespace bench {

class ExitWhenMapped : public QObject
{
public:
    ExitWhenMapped() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_done) {
            m_done = true;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("%lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace bench
