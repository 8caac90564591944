#pragma once

#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace testing {

// The window's side of a load: what it logs and which reports it shows.
struct DriverHost : gpib::LoadTestHost
{
    QStringList log, reports, bad, problems;
    int noInterface = 0;
    void showNoInterface() override { ++noInterface; }
    void insertLogEntryAtTop(const QString &e) override { log.prepend(e); }
    QString timeOfDay() override { return "12:00:00"; }
    void showBadNumber(const QString &b, const QString &t) override { bad << b + t; }
    void showGpibReport(const QString &text) override { reports << text; }
    void showDriverProblem(const QString &text) override { problems << text; }
};

inline gpib::LoadRequest loadOn(int board, const QString &address, const QString &c0 = "*IDN?",
                                const QString &c1 = "VOLT 1")
{
    gpib::LoadRequest r;
    r.selected[0] = true;
    r.boardText[0] = QString::number(board);
    r.addressText[0] = address;
    r.cardState = 1;
    r.testId = "T1";
    r.command0 = c0;
    r.command1 = c1;
    return r;
}

inline gpib::LoadRequest loadOn(int board, int address, const QString &c0 = "*IDN?",
                                const QString &c1 = "VOLT 1")
{
    return loadOn(board, QString::number(address), c0, c1);
}

// A station folder with a board table, and the binding that reads it per load.
struct DriverStation
{
    QTemporaryDir dir;
    gpib::BoardTable table{dir.path()};
    gpib::GpibBinding binding{[this](int b) { return table.driverFor(b); }};
    DriverHost host;

    int tableWrites = 0;

    void writeTable(const QByteArray &ini)
    {
        QFile f(dir.filePath("GpibBoards.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(ini);
        f.flush();
        // A time of its own for each write, as edits by hand have: QSettings reads a file again
        // only when its size or time changed, and two writes within one clock tick share a time.
        f.setFileTime(QDateTime::currentDateTime().addSecs(++tableWrites),
                      QFileDevice::FileModificationTime);
    }
    void load(const gpib::LoadRequest &r)
    {
        table.reload();
        gpib::LoadTest(r, binding, host);
    }
};

} // namespace testing
