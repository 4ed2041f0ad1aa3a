#pragma once

// Runs an action on the next modal dialog of type D once it is up, polling
// every 20 ms; for code that blocks in exec().
//
// `attempts` is a time budget of attempts × 20 ms of wall-clock time, not a
// count of timer shots: on a busy machine the shots come late, and a watcher
// that outlived its budget would catch a later dialog it was never meant
// for. For the same reason a watcher ends with the test function (and data
// row) that started it. The default budget is long because a dialog that is
// never answered blocks the test for good.

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>

namespace whenmodal_detail {

// The test function and data row running now; empty outside a test.
inline QByteArray currentTest()
{
    const char *function = QTest::currentTestFunction();
    const char *row = QTest::currentDataTag();
    QByteArray name = function ? QByteArray(function) : QByteArray();
    if (row)
        name += '/' + QByteArray(row);
    return name;
}

template<typename D>
void poll(const std::function<void(D *)> &action, const QDeadlineTimer &deadline, const QByteArray &test)
{
    QTimer::singleShot(20, [action, deadline, test] {
        if (deadline.hasExpired() || currentTest() != test)
            return;
        if (auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget())) {
            action(dialog);
            return;
        }
        poll<D>(action, deadline, test);
    });
}

} // namespace whenmodal_detail

template<typename D>
void whenModal(const std::function<void(D *)> &action, int attempts = 1500)
{
    whenmodal_detail::poll<D>(action, QDeadlineTimer(qint64(attempts) * 20), whenmodal_detail::currentTest());
}
