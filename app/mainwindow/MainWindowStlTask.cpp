#include "mainwindow/MainWindowStlTask.h"

#include "mainwindow/MainWindowDocuments3mf.h"
#include "plugins/BandMeshing.h"

#include <tessel/HeightMap.h>
#include <tessel/MeshBuilder.h>
#include <tessel/StlWriter.h>

#include <panelry/WaitDialog.h>

#include <QCoreApplication>
#include <QDebug>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace WholeModelStl {

Job makeJob(std::shared_ptr<const HeightMap> heightMap, const QString &fileName, const QJsonObject &project)
{
    Job job;
    job.heightMap = std::move(heightMap);
    job.fileName = fileName;
    job.layerHeightMm = float(project.value(QStringLiteral("layer_height")).toDouble());
    job.baseLayerHeightMm = float(project.value(QStringLiteral("base_layer_height")).toDouble());
    job.cellSizeMm = float(project.value(QStringLiteral("min_detail")).toDouble());
    job.borderWidthMm = float(project.value(QStringLiteral("border_width")).toDouble());
    job.borderHeightMm = float(project.value(QStringLiteral("border_height")).toDouble());
    job.bordered = !project.value(QStringLiteral("borderless")).toBool() && job.borderWidthMm != 0.0f;
    return job;
}

namespace {

// The save's mesher settings, filled down to the ground: the whole model is
// one closed solid.
MeshBuilder::Options wholeModelOptions(float baseLayerHeightMm)
{
    MeshBuilder::Options options = MeshBuilder::saveOptions(baseLayerHeightMm);
    options.fillToGround = 1;
    return options;
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool buildAndWrite(const Job &job, QString *error, QPromise<bool> *promise)
{
    if (!job.heightMap)
        return fail(error, QStringLiteral("There is no model to write."));
    if (promise)
        promise->setProgressRange(0, 0);

    // Meshed straight from the map's levels: no band copy of the grid.
    MeshBuilder builder(job.heightMap, 0, 0.0f, 0.0f, job.cellSizeMm, job.cellSizeMm, job.layerHeightMm,
                        wholeModelOptions(job.baseLayerHeightMm));
    // The border ring around the relief's footprint, (width - 1) x (height - 1)
    // cells, from the ground to the border height. It is meshed with the
    // relief as one solid: a separate ring appended beside the relief would
    // touch it face to face along shared edges, which slicers reject as
    // not manifold.
    if (job.bordered)
        builder.setFrame(job.borderWidthMm, 0.0f, job.borderHeightMm);
    if (!job.threeMf) {
        // The file is written while the last rows are meshed; nothing is
        // left of it after a failure.
        QString why;
        MeshBuilder::Stage failed = MeshBuilder::Stage::Mesh;
        const bool written = builder.generateBinarySTL(job.fileName, &why, &failed);
        if (promise) {
            promise->setProgressRange(0, 1);
            promise->setProgressValue(1);
        }
        if (written)
            return true;
        return fail(error, failed == MeshBuilder::Stage::Mesh
                               ? QStringLiteral("The mesh could not be built: %1").arg(why)
                               : why);
    }
    libTessel::Mesh mesh;
    QString meshError;
    if (!builder.generate(mesh, &meshError))
        return fail(error, QStringLiteral("The mesh could not be built: %1").arg(meshError));
    if (mesh.isEmpty())
        return fail(error, QStringLiteral("The model has no cells to mesh."));

    if (promise)
        promise->setProgressRange(0, 1);
    QString writeError;
    const bool written =
        ModelPackage3mf::write(job.fileName, mesh.vertices, mesh.getVertexStride(), mesh.indices, &writeError);
    if (promise)
        promise->setProgressValue(1);
    if (!written)
        return fail(error, writeError);
    return true;
}

} // namespace

bool write(const Job &job, QString *error)
{
    return buildAndWrite(job, error, nullptr);
}

void run(QPromise<bool> &promise, const Job &job)
{
    QString error;
    const bool ok = buildAndWrite(job, &error, &promise);
    if (!ok)
        qWarning().noquote() << (job.threeMf ? "3MF file not written:" : "STL file not written:") << error;
    if (!promise.isCanceled())
        promise.addResult(ok);
}

bool runWithWaitDialog(QWidget *parent, const Job &job)
{
    if (!job.heightMap)
        return false;
    QFuture<bool> future = QtConcurrent::run(&WholeModelStl::run, job);
    WaitDialog dialog(parent,
                      job.threeMf ? QCoreApplication::translate("MainWindow", "Writing 3MF File")
                                  : QCoreApplication::translate("MainWindow", "Writing STL File"),
                      QCoreApplication::translate("MainWindow", "Building optimized mesh..."), future);
    dialog.exec();
    future.waitForFinished();
    return future.resultCount() > 0 && future.result();
}

} // namespace WholeModelStl
