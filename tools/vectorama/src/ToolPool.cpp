#include "vectorama_tool/ToolPool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace ToolPool {

QThreadPool *instance()
{
    // Owned by the application, which waits for its jobs as it ends.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("VectoramaPool"));
        // At least two: a read or save may run beside a drawing.
        pool->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }
    return pool;
}

} // namespace ToolPool
