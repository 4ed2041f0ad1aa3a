#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

class HeightMap;
class QWidget;
template <typename T>
class QPromise;

// The whole model as one binary STL file: the height map's levels meshed as
// one closed solid, with the border ring around it when the model has one.
// Runs on a pool thread; the job holds everything it reads.
namespace WholeModelStl {

struct Job
{
    // A share of the model's levels: they stay alive even if the plugin host
    // replaces its map while the file is written.
    std::shared_ptr<const HeightMap> heightMap;
    QString fileName;
    float layerHeightMm = 0.0f;     // "layer_height"
    float baseLayerHeightMm = 0.0f; // "base_layer_height"
    float cellSizeMm = 0.0f;        // "min_detail": one height-map cell
    bool bordered = false;          // not "borderless" and a "border_width" other than 0
    float borderWidthMm = 0.0f;     // "border_width"
    float borderHeightMm = 0.0f;    // "border_height"
    // The same solid as a 3MF package (one mesh object, millimetres).
    bool threeMf = false;
};

// The job for a project body (ProjectState::toJson()).
Job makeJob(std::shared_ptr<const HeightMap> heightMap, const QString &fileName, const QJsonObject &project);

// Meshes and writes the file. False, with the reason in `error`, when there is
// no map, the mesher fails or the file cannot be written completely (an
// existing file is then left as it was).
bool write(const Job &job, QString *error = nullptr);

// The pool task: busy progress while meshing, 0..1 while writing, and the
// result of write() as the future's result unless the task was cancelled.
void run(QPromise<bool> &promise, const Job &job);

// Runs the task on the global pool under the modal wait dialog "Writing STL
// File" ("Writing 3MF File" for a package) and returns its result once the dialog has closed. Without a height
// map it returns false at once: no task, no dialog.
bool runWithWaitDialog(QWidget *parent, const Job &job);

} // namespace WholeModelStl
