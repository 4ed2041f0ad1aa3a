#pragma once

#include <vectorama/StopCheck.h>

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

class QThreadPool;

// The tool's own threads for reading, drawing and saving drawings. Qt's
// raster painting puts its pieces on the global pool and the window's
// painting waits for them: long work kept off that pool leaves the window
// drawing itself, however busy the machine.
namespace ToolPool {

QThreadPool *instance();

// Runs `work` on the tool's threads; its stop check answers true once the
// returned future is cancelled. A cancelled job leaves no result, so a
// future with one holds work that ran to its end.
template <typename Work>
auto runStoppable(Work work) -> QFuture<std::invoke_result_t<const Work &, const StopCheck &>>
{
    using Result = std::invoke_result_t<const Work &, const StopCheck &>;
    return QtConcurrent::run(instance(), [work = std::move(work)](QPromise<Result> &promise) {
        Result result = work(StopCheck([&promise] { return promise.isCanceled(); }));
        if (!promise.isCanceled())
            promise.addResult(std::move(result));
    });
}

} // namespace ToolPool
