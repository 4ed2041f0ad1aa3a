#pragma once

// How long a test may wait for work whose length follows the machine (a
// long read, a relief, a save): a share of the limit the test function runs
// under. The build sets that limit (QTEST_FUNCTION_TIMEOUT) per test, four
// times longer under the sanitizers; a fixed number of seconds would hold on
// a fast machine and fail on a loaded or checked one.

#include <QtGlobal>

// A quarter of the function's limit: a wait that fails is tried twice as
// long again by QTRY_* before it reports, and the function still ends
// within its limit.
inline int functionPatienceMs()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &ok);
    // The toolkit's own limit when the build gives none: five minutes.
    return (ok && limit > 0 ? limit : 300000) / 4;
}
