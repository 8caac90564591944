#pragma once

#include "gpib/LoadTest.h"

#include <QLocale>
#include <QTime>

// The window's side of a load for the benchmarks: counts log entries and reports, shows
// nothing; the time of day is formatted as the window formats it, as part of a load's cost.
struct QuietHost : gpib::LoadTestHost
{
    int entries = 0;
    int reports = 0;
    void showNoInterface() override {}
    void insertLogEntryAtTop(const QString &) override { ++entries; }
    QString timeOfDay() override
    {
        return gpib::timeOfDayText(QTime::currentTime(), QLocale::system());
    }
    void showBadNumber(const QString &, const QString &) override { ++reports; }
    void showGpibReport(const QString &) override { ++reports; }
    void showDriverProblem(const QString &) override { ++reports; }
};
