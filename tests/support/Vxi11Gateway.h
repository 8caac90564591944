#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <sys/types.h>

namespace testing {

// The VXI-11 test gateway (tests/vxi11) as a second process on loopback: its portmapper and
// core ports, and what reached its simulated bus ("IFC", "5: *IDN?<LF>{EOI}") apart from its
// protocol events ("#LINK gpib0,5", "#DESTROY 5", "#GETPORT", "#DROP").
class Vxi11Gateway
{
public:
    explicit Vxi11Gateway(QStringList switches = {})
    {
        m_process.setProgram(QStringLiteral(VXI11_SERVER_PATH));
        m_process.setArguments(QStringList{"--record", recordPath()} + switches);
        m_process.start();
        if (m_process.waitForReadyRead(10000)) {
            const QList<QByteArray> ports = m_process.readLine().trimmed().split(' ');
            if (ports.size() == 2) {
                m_portmapper = ports[0].toUShort();
                m_core = ports[1].toUShort();
            }
        }
    }
    ~Vxi11Gateway()
    {
        resume();
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool ok() const { return m_portmapper != 0 && m_core != 0; }
    quint16 portmapperPort() const { return m_portmapper; }
    quint16 corePort() const { return m_core; }
    QString recordPath() const { return m_dir.filePath("bus.txt"); }

    // A gateway hung with its connections open: the kernel still accepts, nothing answers.
    void stop() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

    QStringList lines() const
    {
        QFile f(recordPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList bus() const { return filtered(false); }
    QStringList events() const { return filtered(true); }

    // A board group of GpibBoards.ini for this gateway.
    QByteArray table(int board = 1, const QByteArray &extra = {}) const
    {
        return "[Board" + QByteArray::number(board) + "]\nDriver=vxi11\nHost=127.0.0.1\n" +
               "PortmapperPort=" + QByteArray::number(m_portmapper) + "\n" + extra;
    }

private:
    QStringList filtered(bool events) const
    {
        QStringList out;
        for (const QString &line : lines())
            if (line.startsWith('#') == events)
                out << line;
        return out;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_portmapper = 0;
    quint16 m_core = 0;
};

} // namespace testing
