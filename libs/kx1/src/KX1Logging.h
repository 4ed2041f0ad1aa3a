#pragma once

#include <QLoggingCategory>

// The session's traffic detail (every block of a transfer) goes to its own
// category, so that a host can silence it without losing the library's other
// messages.
Q_DECLARE_LOGGING_CATEGORY(lcKX1Session)
