#include "FlatExport.h"

#include "MeshNames.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/SaveFileNames.h>
#include <tessel/StlWriter.h>

#include <QCoreApplication>
#include <QDir>
#include <QDebug>
#include <QPromise>

namespace FlatExport {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MeshToolsPlugin", text);
}

} // namespace

QString outputFolder(const QString& current, const QString& folder, const QString& name, bool ownFolder)
{
    QString result = folder.isEmpty() ? current : folder;
    if (ownFolder && !name.isEmpty() && QDir(result).dirName() != name)
        result += QLatin1Char('/') + name;
    return result;
}

QStringList piecePaths(const QString& folder, const QString& projectName, const QStringList& pieceNames)
{
    const QString project = SaveFileNames::safeNamePart(projectName.trimmed());
    MeshNames names;
    QStringList paths;
    for (const QString& name : pieceNames) {
        const QString part = names.claim(SaveFileNames::safeNamePart(name));
        paths << folder + QLatin1Char('/') + project + QLatin1Char('_') + part;
    }
    return paths;
}

bool run(const Request& request, QPromise<bool>& promise)
{
    if (request.jobs.isEmpty()) {
        promise.setProgressRange(0, int(request.pieces.size()));
        int written = 0;
        bool ok = true;
        for (const Piece& piece : request.pieces) {
            if (promise.isCanceled())
                return false;
            QString why;
            const QString file = piece.path + QStringLiteral(".stl");
            if (!piece.mesh || !tryWriteBinarySTL(file, piece.mesh->vertices, piece.mesh->indices, &why)) {
                qWarning().noquote() << "Could not write" << file << why;
                ok = false;
                continue;
            }
            promise.setProgressValue(++written);
        }
        return ok;
    }

    auto bundle = std::make_shared<MeshBundle>();
    bundle->meta.insert(QStringLiteral("full_name"), true);
    for (const Piece& piece : request.pieces) {
        bundle->meta.insert(QString::number(bundle->meshes.size()), piece.path);
        bundle->meshes.append(piece.mesh);
    }
    // Made here, on the task's thread, and gone with the task.
    PipelineContext context;
    context.setMeshes(bundle);
    QString error;
    if (!request.host || !request.host->runLoosePlan(request.jobs, &context, &error)) {
        qWarning().noquote() << "Failed to run plan with Error: " + error;
        return false;
    }
    return true;
}

QJsonObject printingInstructions(bool flatten)
{
    const QString swap =
        tr("Swap Instructions:\n\tYou do not set Layer Swaps in the slicer.  Instead each color slider is represented "
           "by an STL file.\n\tThe file is named with the filament at the end so it's easy to assign them in the "
           "slicer.\n\tLoad all of the STLs at once and your slicer will ask if it is a Multi-part model.  Select "
           "yes.\n\tLoad up your filaments, then assign them in the Object view tab by clicking on the colored box\n\t"
           "and either pressing the number of the filament or clicking a second time and selecting from the "
           "dropdown.\n");
    QJsonObject info;
    if (flatten) {
        info.insert(
            QStringLiteral("planisher_info"),
            tr("Planisher Printing Instructions:\n\tPlanisher prints REQUIRE automatic Filament Swapping.  There can "
               "be as many swaps per layer as you have sliders.\n\tIf you have selected Double Sided or Face Down the "
               "model is already rotated face down\n\tand there is a transparent layer of your Base Layer thickness "
               "on the bottom.\n\tSince this is a full layer, you may pause at layer 2 and swap a spool of filament "
               "(or a tool) and continue.\n\tThis is the only swap that will work.\n\nNOTICE: You may notice some "
               "small gaps and minor errors in the split files.\nThis is a work in progress and I hope to have these "
               "resolved in future versions.\nIn the meantime, small numbers of errors do not affect the print "
               "results.\n"));
    } else {
        info.insert(
            QStringLiteral("flatfill_info"),
            tr("FlatFill Printing Instructions:\n\tFlatFill prints REQUIRE automatic Filament Swapping unless you are "
               "very patient. Many many layers will have 2 swaps.\n\tFlatFill models default to face up, so if you "
               "want them face down, you should now rotate them 180 degress\n\tuntil they are face down.\n\tFor every "
               "filament aside from Transparent, the swaps work like Tintara swaps,\n\tso pausing and replacing "
               "spools to add more colors is possible.\n"));
    }
    info.insert(QStringLiteral("swap_instructions"), swap);
    return info;
}

void mergeDescriptions(QJsonObject& info, const QList<QJsonObject>& descriptions)
{
    for (const QJsonObject& description : descriptions) {
        for (auto it = description.constBegin(); it != description.constEnd(); ++it) {
            if (!info.contains(it.key()))
                info.insert(it.key(), it.value());
            else
                info.insert(it.key(), info.value(it.key()).toString() + QLatin1Char('\n') + it.value().toString());
        }
    }
}

QString thicknessInfo(double totalMm, double firstLayerMm, double minDepthMm, bool faceDown, bool doubleSided)
{
    const double thick = totalMm + (faceDown ? firstLayerMm : 0.0) + (doubleSided ? totalMm : 0.0);
    const double from = faceDown ? totalMm + firstLayerMm - minDepthMm : 0.0;
    const double to = (doubleSided ? 2.0 : 1.0) * minDepthMm + from;
    return tr("The model is %1mm thick.\nThe region from %2 to %3mm could have a Height Range Modifier to minimize "
              "print time.\n")
        .arg(QString::number(thick, 'f', 2), QString::number(from, 'f', 2), QString::number(to, 'f', 2));
}

} // namespace FlatExport
