#pragma once

// Runs an action on the next modal dialog of type D once it is up, polling
// every 20 ms for about four seconds; for code that blocks in exec().

#include <QApplication>
#include <QTimer>

#include <functional>

template<typename D>
void whenModal(const std::function<void(D*)>& action, int attempts = 200)
{
    QTimer::singleShot(20, [action, attempts] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            action(dialog);
            return;
        }
        if (attempts > 0)
            whenModal<D>(action, attempts - 1);
    });
}
