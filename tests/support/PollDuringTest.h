#pragma once

// Runs `step` from the event loop every 20 ms until it returns true or the
// test function (and data row) that started it has ended: for a dialog whose
// readiness shows in no event (a summary filled in, a button enabled).
//
// Only the next timer shot holds the poll: once it ends, nothing of it stays.

#include <QByteArray>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace pollduringtest_detail {

struct Poll
{
    std::function<bool()> step;
    QByteArray test;
    QByteArray row;
};

inline void nextShot(std::shared_ptr<Poll> poll)
{
    QTimer::singleShot(20, [poll] {
        if (poll->test != QTest::currentTestFunction() || poll->row != QTest::currentDataTag())
            return;
        if (!poll->step())
            nextShot(poll);
    });
}

} // namespace pollduringtest_detail

inline void pollDuringTest(std::function<bool()> step)
{
    pollduringtest_detail::nextShot(std::make_shared<pollduringtest_detail::Poll>(
        pollduringtest_detail::Poll{std::move(step), QTest::currentTestFunction(), QTest::currentDataTag()}));
}
