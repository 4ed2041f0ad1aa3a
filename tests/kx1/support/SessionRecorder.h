/*
 * Turns the signals of a serial session into plain lists and counters that a test can compare. A
 * test attaches the recorder to a session, and each signal then adds an entry to its own member in
 * order of arrival. An entry appears only once the recorder's thread processes events, so a test
 * has to wait for it rather than look straight after an action.
 */
#pragma once

#include <kx1/ReceiverThread.h>

#include <QObject>
#include <QStringList>

// Collects what a serial session reports, on the thread that owns the
// recorder (the signals arrive queued), for tests to inspect.
class SessionRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QStringList> responses;
    QStringList requests;
    QStringList errors;
    QStringList timeouts;
    QStringList received;
    QStringList sent;
    QStringList emptyFiles;
    QList<QStringList> sendFailures;
    // Each entry holds two strings, the port and then the details.
    QList<QStringList> denied;
    QStringList traffic;
    int ready = 0;
    int resyncs = 0;

    // The recorder is the context object of each connection, so the lambdas run on its thread and
    // need no lock. Attaching the same session twice would record each signal twice.
    void attach(ReceiverThread *session)
    {
        connect(session, &ReceiverThread::response, this, [this](const QStringList &l) { responses.append(l); });
        connect(session, &ReceiverThread::request, this, [this](const QString &s) { requests.append(s); });
        connect(session, &ReceiverThread::error, this, [this](const QString &s) { errors.append(s); });
        connect(session, &ReceiverThread::timeout, this, [this](const QString &s) { timeouts.append(s); });
        connect(session, &ReceiverThread::fileReceived, this, [this](const QString &s) { received.append(s); });
        connect(session, &ReceiverThread::FileSent, this, [this](const QString &s) { sent.append(s); });
        connect(session, &ReceiverThread::EmptyFile, this, [this](const QString &s) { emptyFiles.append(s); });
        connect(session, &ReceiverThread::FileSendFailure, this,
                [this](const QStringList &l) { sendFailures.append(l); });
        connect(session, &ReceiverThread::permissionDenied, this,
                [this](const QString &port, const QString &details) { denied.append({port, details}); });
        connect(session, &ReceiverThread::serialTraffic, this,
                [this](const QString &dir, const QString &data) { traffic.append(dir + QLatin1Char(':') + data); });
        connect(session, &ReceiverThread::sessionReady, this, [this] { ++ready; });
        connect(session, &ReceiverThread::resync, this, [this] { ++resyncs; });
    }

    // The whole list must match, with the same strings in the same order.
    bool hasResponse(const QStringList &wanted) const { return responses.contains(wanted); }
};
