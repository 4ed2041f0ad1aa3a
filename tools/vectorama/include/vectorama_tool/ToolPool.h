#pragma once

class QThreadPool;

// The tool's own threads for reading, drawing and saving drawings. Qt's
// raster painting puts its pieces on the global pool and the window's
// painting waits for them: long work kept off that pool leaves the window
// drawing itself, however busy the machine.
namespace ToolPool {

QThreadPool *instance();

} // namespace ToolPool
