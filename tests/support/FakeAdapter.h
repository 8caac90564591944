#pragma once

#include <QByteArray>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>

namespace testing {

// A Prologix-compatible adapter on loopback, in a thread of its own as a real one would be
// a separate device. It answers ++ver and records every byte it receives.
class FakeAdapter : public QThread
{
public:
    explicit FakeAdapter(bool reads = true) : m_reads(reads) {}
    quint16 port() const { return m_port; }
    QByteArray received()
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    void startListening()
    {
        start();
        while (m_port == 0)
            QThread::msleep(1);
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            if (!m_reads) {
                s->setReadBufferSize(1); // never reads: the peer's writes pile up
                return;
            }
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                const QByteArray bytes = s->readAll();
                QMutexLocker lock(&m_mutex);
                m_received += bytes;
                if (m_received.endsWith("++ver\n"))
                    s->write("Fake Prologix 1.0\r\n");
            });
        });
        exec();
    }

private:
    bool m_reads;
    std::atomic<quint16> m_port{0};
    QMutex m_mutex;
    QByteArray m_received;
};

} // namespace testing
