/*
 * Brings STL models in and writes the current model out as binary STL. Reading places the model,
 * then replaces the vertices, shell indices, bounds and project dimensions together. Both writers
 * gather their data under the mutex and do the file work on the global thread pool. The plain mesh
 * export waits behind a dialog and returns the outcome, while the quad export returns once its
 * task is queued and leaves the outcome in lastQuadWrite.
 */
#include "render/MeshModel.h"

#include "project/ProjectState.h"
#include "render/QuadMesh.h"
#include "render/StlIo.h"

#include <panelry/WaitDialog.h>

#include <QDebug>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

void MeshModel::readStlFile(const QString& path, float scale)
{
    StlIo::ReadResult read = StlIo::readStl(path, scale);
    stlReadError = read.ok ? QString() : read.error;
    if (!read.ok) {
        if (stlReadError.isEmpty())
            stlReadError = QStringLiteral("Failed to parse ASCII STL File");
        qWarning().noquote() << stlReadError;
        // Two default points keep the list at the size that code reading both corners needs.
        boundsList = {GeometryPoint{}, GeometryPoint{}};
        return;
    }
    adoptStl(StlIo::place(std::move(read)));
}

// Takes ownership of the placed model and moves its arrays, so large meshes are not copied.
void MeshModel::adoptStl(StlIo::PlacedModel model)
{
    loadedVertices = std::move(model.vertices);
    triangleCount = model.triangleCount;
    shell.clear();
    // The triangle list comes made with the read (on the pool for a large
    // model); one placed by other means gets it here.
    if (model.indices.size() != size_t(triangleCount) * 3)
        model.indices = StlIo::triangleList(triangleCount);
    shell.setIndexList(std::move(model.indices));

    const StlIo::Placement& p = model.placement;
    if (projectState) {
        projectState->height_in_mm = p.dy;
        projectState->width_in_mm = p.dx;
        projectState->border_height = p.dz;
        projectState->zDepth = p.zDepth;
        projectState->pixelCount = 0;
        projectState->min_depth = 0.0f;
        projectState->max_depth = p.dz;
        projectState->depthRange = double(p.dz);
    }
    // The corners are shifted by the placement's offset: with p.dx = 40 and p.ox = 20 the box runs
    // from -20 to 20 in x. Picking subtracts the first corner again.
    boundsList = {GeometryPoint{-p.ox, -p.oy, -p.oz, -0.0}, GeometryPoint{p.dx - p.ox, p.dy - p.oy, p.dz - p.oz, 0}};
    // An STL model has no pixel grid behind it, so the picture's dimensions are zeroed.
    pixelCount = width = height = 0;
    qDebug() << "Loaded " << triangleCount << " Triangles";
}

bool MeshModel::WriteMeshToSTL(QString path)
{
    // The task writes from its own copies, so a repaint that rebuilds the
    // mesh meanwhile cannot tear the file.
    std::vector<float> vertexCopy;
    std::vector<quint32> gridList, shellList, borderList, paletteList;
    {
        // Held just for the copying; the lock is released before the task starts and the dialog
        // opens.
        QMutexLocker lock(&mutex);
        if (isStlModel()) {
            vertexCopy = loadedVertices;
            shellList = shell.indexList();
        } else {
            // Four floats make a vertex. The buffer may be longer than the part in use, and the
            // min keeps the copy inside it if the count is larger.
            vertexCopy.assign(vertices.begin(),
                              vertices.begin() + std::min<size_t>(vertices.size(), size_t(usedVertexCount()) * 4));
            gridList = grid.indexList();
            shellList = shell.indexList();
            if (borderDrawn())
                borderList = borderIndices;
            else if (paletteDrawn())
                paletteList = paletteIndices;
        }
    }
    QFuture<bool> future = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [path, vertexCopy = std::move(vertexCopy), gridList = std::move(gridList), shellList = std::move(shellList),
         borderList = std::move(borderList), paletteList = std::move(paletteList)](QPromise<bool>& promise) {
            const quint64 total = (gridList.size() + shellList.size() + borderList.size() + paletteList.size()) / 3;
            // Progress values are int, so the triangle total and the running count are both capped
            // at INT_MAX.
            promise.setProgressRange(0, int(std::min<quint64>(total, INT_MAX)));
            const bool ok = StlIo::writeBinaryStl(
                path, vertexCopy.data(), vertexCopy.size() / 4, {&gridList, &shellList, &borderList, &paletteList},
                [&promise](quint64 done) { promise.setProgressValue(int(std::min<quint64>(done, INT_MAX))); });
            promise.addResult(ok);
        });
    WaitDialog dialog(nullptr, QStringLiteral("Writing STL File"), QStringLiteral("Writing Triangles"), future);
    if (!future.isFinished())
        dialog.exec();
    // The dialog can return before the task ends, so the wait makes sure the write is over. A
    // cancelled task may have stored no result, and reading one then is undefined, hence the count
    // check.
    future.waitForFinished();
    return future.resultCount() > 0 && future.result();
}

// True means that the mesh was built and its write queued, not that the file exists. False means
// there was no project state, no level image or no positive layer height.
bool MeshModel::WriteQuadSTL(QString path)
{
    if (!projectState)
        return false;
    std::shared_ptr<QuadMesh> quad;
    std::vector<float> frame;
    std::vector<quint32> border;
    {
        QMutexLocker lock(&mutex);
        const QImage image = levelImage();
        if (image.isNull())
            return false;
        ProjectState* ps = projectState.get();
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // heights.
        if (!(ps->layer_height > 0.0f))
            return false;
        int topLayer = 0, baseLayers = 0;
        quadLayers(topLayer, baseLayers);
        const std::vector<quint16> levelOrderMask = levelMask(image);
        const double ox = boundsList.isEmpty() ? 0.0 : boundsList[0].x;
        const double oy = boundsList.isEmpty() ? 0.0 : boundsList[0].y;
        quad = std::make_shared<QuadMesh>(image, levelOrderMask.empty() ? nullptr : levelOrderMask.data(),
                                          ps->layer_height, ps->base_layer_height, topLayer, baseLayers,
                                          ps->min_detail, ox, oy, 16, false);
        optimisedMesh = quad;
        optimisedChanged = true;
        // The border frame is joined to the quad mesh as one solid; a picture
        // with transparent pixels, whose solid part stays clear of the frame,
        // keeps the model's frame beside it.
        if (borderDrawn() && !quad->addFrame(ps->border_width, ps->border_height) && vertices.size() >= 16 * 4) {
            frame.assign(vertices.begin(), vertices.begin() + 16 * 4);
            border = borderIndices;
        }
    }
    qDebug() << "Wrote Optimized Mesh: " << quad->triangleCount() << " triangles";
    // The task shares ownership of the quad mesh, so the mesh outlives a later replacement of
    // optimisedMesh.
    lastQuadWrite = QtConcurrent::run(QThreadPool::globalInstance(), [quad, path, frame = std::move(frame), border = std::move(border)] {
        // The border frame's vertices take the quad mesh's 16 reserved slots.
        std::vector<float> all = quad->vertexArray();
        std::copy(frame.begin(), frame.end(), all.begin());
        const std::vector<quint32>& quadIndices = quad->indexArray();
        QString error;
        const bool ok = StlIo::writeBinaryStl(path, all.data(), all.size() / 4, {&quadIndices, &border}, {}, &error);
        if (!ok)
            qWarning().noquote() << "MeshModel::WriteQuadSTL — writing" << path << "failed:" << error;
        return ok;
    });
    return true;
}
