#pragma once

// Per-stage wall time, CPU time and memory for the headless bench programs:
// each Stage resets the kernel's peak-RSS count when it starts and prints one
// line when it finishes.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace StageReport {

struct Memory
{
    double rssMb = 0;
    double peakMb = 0;
};

inline Memory readMemory()
{
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            m.rssMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        else if (line.startsWith("VmHWM:"))
            m.peakMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return m;
}

// Restarts the kernel's peak-RSS count so each stage reports its own peak.
inline void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

inline double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The largest peak any stage of this run reported.
inline double& runPeakMb()
{
    static double peak = 0.0;
    return peak;
}

class Stage
{
public:
    explicit Stage(QString name) : m_name(std::move(name))
    {
        resetPeak();
        m_cpuStart = cpuMs();
        m_timer.start();
    }
    double finish(const QString& note = QString())
    {
        const double ms = double(m_timer.nsecsElapsed()) / 1e6;
        const Memory m = readMemory();
        runPeakMb() = std::max(runPeakMb(), m.peakMb);
        std::printf("%-22s %8.1f ms  cpu %8.1f ms  rss %7.1f MB  peak %7.1f MB  %s\n", qPrintable(m_name), ms,
                    cpuMs() - m_cpuStart, m.rssMb, m.peakMb, qPrintable(note));
        std::fflush(stdout);
        return ms;
    }

private:
    QString m_name;
    double m_cpuStart = 0;
    QElapsedTimer m_timer;
};

} // namespace StageReport
