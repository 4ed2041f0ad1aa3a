/*
 * Writes the pieces of a split model as STL files and words the messages and printing guide that
 * go with them. The folder must be settled and made first, since the export does not make it; the
 * piece paths built from it have no extension, which the export adds. Without output jobs each
 * mesh is written directly; with them the pieces go into a mesh bundle in a pipeline context, and
 * the host's plan does the writing. Files that were not written are collected with a reason, which
 * is later grouped into one text. Nothing is kept between calls.
 */
#include "FlatExport.h"

#include "MeshNames.h"

#include <addin_base/GuideSections.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/SaveFileNames.h>
#include <tessel/StlWriter.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QDir>
#include <QDebug>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <limits>

namespace FlatExport {

namespace {

// The translation context is part of the lookup key: under another name the texts would fall back
// to the untranslated source.
QString tr(const char* text)
{
    return QCoreApplication::translate("MeshToolsPlugin", text);
}

} // namespace

// An empty `folder` means the current one; the name and the choice of an own folder apply to
// either.
QString outputFolder(const QString& current, const QString& folder, const QString& name, bool ownFolder)
{
    return SaveFileNames::projectFolder(folder.isEmpty() ? current : folder, name, ownFolder);
}

// Gives one path per name in the same order, so a caller can pair them by index: folder "/out",
// project "cat" and piece "Red" give "/out/cat_Red".
QStringList piecePaths(const QString& folder, const QString& projectName, const QStringList& pieceNames)
{
    const QString project = SaveFileNames::safeNamePart(projectName.trimmed());
    MeshNames names;
    QStringList paths;
    for (const QString& name : pieceNames) {
        // Names are cleaned before they are claimed, because two different names can become the
        // same one by cleaning.
        const QString part = names.claim(SaveFileNames::safeNamePart(name));
        paths << folder + QLatin1Char('/') + project + QLatin1Char('_') + part;
    }
    return paths;
}

// Returns an empty string when the folder is there or was made, otherwise the reason to show the
// user.
QString makeFolder(const QString& folder)
{
    const QFileInfo target(folder);
    if (target.isDir())
        return {};
    if (target.exists())
        return tr("%1 is a file, not a folder.").arg(QDir::toNativeSeparators(target.absoluteFilePath()));
    if (QDir().mkpath(folder))
        return {};
    // The nearest part of the path that is there tells why.
    QFileInfo existing(target.absoluteFilePath());
    // Climbs one folder at a time: for "/a/b/c" with only "/a" present it stops at "/a". The last
    // condition ends the climb where going up no longer changes the path.
    while (!existing.exists() && !existing.isRoot() && existing.absolutePath() != existing.absoluteFilePath())
        existing = QFileInfo(existing.absolutePath());
    const QString at = QDir::toNativeSeparators(existing.absoluteFilePath());
    // A file in the middle of the path blocks it too: for "/out/note/new" with "note" a file, the
    // message names "note", not the folder asked for.
    if (existing.exists() && !existing.isDir())
        return tr("%1 is a file, not a folder.").arg(at);
    if (existing.isDir() && !existing.isWritable())
        return tr("There is no permission to make a folder in %1.").arg(at);
    return tr("The folder %1 could not be made.").arg(QDir::toNativeSeparators(target.absoluteFilePath()));
}

// Returns true only when every piece was written directly or the whole plan succeeded. Both lists
// are optional and are only appended to, so what they already hold stays.
bool run(const Request& request, QPromise<bool>& promise, QList<NotWritten>* notWritten, QStringList* written)
{
    auto missed = [notWritten](const QString& file, const QString& reason) {
        if (notWritten)
            notWritten->append({file, reason});
    };
    if (request.jobs.isEmpty()) {
        promise.setProgressRange(0, int(request.pieces.size()));
        int count = 0;
        bool ok = true;
        for (const Piece& piece : request.pieces) {
            const QString file = piece.path + QStringLiteral(".stl");
            // A cancelled export still walks through the remaining pieces, so that each of them is
            // listed as not written.
            if (promise.isCanceled()) {
                missed(file, tr("The export was cancelled."));
                ok = false;
                continue;
            }
            QString why;
            if (!piece.mesh)
                why = tr("There is no mesh for it.");
            // The null test must stay first, as it keeps the missing mesh from being dereferenced.
            // One failed piece does not stop the others.
            if (!piece.mesh || !tryWriteBinarySTL(file, piece.mesh->vertices, piece.mesh->indices, &why)) {
                qWarning().noquote() << "Could not write" << file << why;
                missed(file, why);
                ok = false;
                continue;
            }
            if (written)
                written->append(file);
            // Only written pieces count: with one failure among three, the progress ends at 2.
            promise.setProgressValue(++count);
        }
        return ok;
    }

    auto bundle = std::make_shared<MeshBundle>();
    // The piece paths already hold the folder and the project name.
    bundle->meta.insert(QStringLiteral("full_name"), true);
    for (const Piece& piece : request.pieces) {
        // The size before the append is the index the mesh is about to get; after the append every
        // name would be filed one too high.
        bundle->meta.insert(QString::number(bundle->meshes.size()), piece.path);
        bundle->meshes.append(piece.mesh);
    }
    // Made here, on the task's thread, and gone with the task.
    PipelineContext context;
    context.setMeshes(bundle);
    QString error;
    // A file the plan wrote is new or replaced: its time is not the one it
    // had before (none when it was not there).
    QList<QDateTime> before;
    // Must run before the plan, and adds one entry for every piece, since the failure branch looks
    // the times up by piece index.
    for (const Piece& piece : request.pieces) {
        const QFileInfo info(piece.path + QStringLiteral(".stl"));
        before << (info.isFile() ? info.lastModified() : QDateTime());
    }
    // A missing host counts as a failed plan; `error` is then empty and the general reason is
    // used.
    const bool planned = request.host && request.host->runLoosePlan(request.jobs, &context, &error);
    // Taken before the result is looked at, so that files written by a plan that failed later are
    // reported too.
    if (written)
        written->append(context.writtenFiles());
    if (!planned) {
        qWarning().noquote() << "Failed to run plan with Error: " + error;
        const QString reason = error.isEmpty() ? tr("The output steps failed.")
                                               : tr("The output steps failed: %1").arg(error);
        for (qsizetype i = 0; i < request.pieces.size(); ++i) {
            const QString file = request.pieces[i].path + QStringLiteral(".stl");
            const QFileInfo info(file);
            // A file still carrying its earlier time is left from a previous export and counts as
            // not written; one with another time came from this plan, although the plan failed.
            if (!info.isFile() || info.lastModified() == before[i])
                missed(file, reason);
        }
        return false;
    }
    return true;
}

QString notWrittenText(const QList<NotWritten>& notWritten)
{
    // One paragraph per reason, in the order the reasons first came.
    QStringList reasons;
    // The hash has no order of its own; `reasons` keeps the order for it.
    QHash<QString, QStringList> files;
    for (const NotWritten& item : notWritten) {
        // Has to be asked before the line below, whose operator[] creates the entry. Files A and C
        // failing for one reason and B for another give two paragraphs: A and C, then B.
        if (!files.contains(item.reason))
            reasons << item.reason;
        files[item.reason] << QDir::toNativeSeparators(item.file);
    }
    QStringList paragraphs;
    for (const QString& reason : reasons)
        paragraphs << files.value(reason).join(QLatin1Char('\n')) + QLatin1Char('\n') + reason;
    return paragraphs.join(QStringLiteral("\n\n"));
}

// Turning the model over also changes the side of the backs: on top of the layers when face down,
// under them when face up.
QString flatPlacementText(bool faceDown, bool doubleSided)
{
    QString text;
    if (faceDown) {
        text = tr("\tThe model is already turned face down and there is a transparent layer of your Base Layer "
                  "thickness on the bottom.\n\tSince this is a full layer, you may pause at layer 2 and swap a spool "
                  "of filament (or a tool) and continue.\n\tThis is the only swap that will work.\n");
        if (doubleSided)
            text += tr("\tThe mirrored backs (the files ending in \"(Back)\") lie on top of the layers.\n");
    } else {
        text = tr("\tThe model prints face up and has no transparent layer.\n");
        if (doubleSided)
            text += tr("\tThe mirrored backs (the files ending in \"(Back)\") lie under the layers.\n");
    }
    return text;
}

// `faceDown` and `doubleSided` matter only with `flatten`; the swap instructions go into both
// variants.
QJsonObject printingInstructions(bool flatten, bool faceDown, bool doubleSided)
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
               "be as many swaps per layer as you have sliders.\n")
                + flatPlacementText(faceDown, doubleSided)
                + tr("\nNOTICE: You may notice some small gaps and minor errors in the split files.\nThis is a work in "
                     "progress and I hope to have these resolved in future versions.\nIn the meantime, small numbers "
                     "of errors do not affect the print results.\n"));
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
    for (const QJsonObject& description : descriptions)
        GuideSections::merge(info, description);
}

// Measures the pieces' vertices and gives heights from the lowest point of all pieces, not from z
// 0. Without any usable vertex all three numbers are 0.00.
QString thicknessInfo(const QList<Piece>& pieces, double minDepthMm, bool turnedOver)
{
    struct Span
    {
        // The bounds start crossed, so a span that received no point is recognised by low > high.
        // A NaN height fails both comparisons and changes nothing.
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        void add(const libTessel::Mesh& mesh)
        {
            const std::size_t stride = std::size_t(mesh.getVertexStride());
            // The height is the third number of each vertex: a stride of 6 reads entries 2, 8, 14
            // and so on. The stride must be positive or the loop would not end.
            for (std::size_t v = 2; v < mesh.vertices.size(); v += stride) {
                low = std::min(low, double(mesh.vertices[v]));
                high = std::max(high, double(mesh.vertices[v]));
            }
        }
        bool valid() const { return low <= high; }
    };
    Span all, layers;
    bool backs = false;
    for (const Piece& piece : pieces) {
        // An empty back is skipped as well, so it does not widen the region below.
        if (!piece.mesh || piece.mesh->vertices.empty())
            continue;
        all.add(*piece.mesh);
        if (piece.kind == Piece::Kind::Layer)
            layers.add(*piece.mesh);
        backs = backs || piece.kind == Piece::Kind::Back;
    }
    double thick = 0.0, from = 0.0, to = 0.0;
    if (all.valid()) {
        // Without pieces of the layer kind, the floor is taken from the whole model.
        if (!layers.valid())
            layers = all;
        // A negative or non-finite depth counts as 0.
        const double depth = std::isfinite(minDepthMm) ? std::max(minDepthMm, 0.0) : 0.0;
        // The relief's floor: its lowest plane, or its highest once turned
        // over. The layers lie on one side of it, the backs on the other.
        const double floor = turnedOver ? layers.high : layers.low;
        // With layers from 0 to 3 and a depth of 0.6, the region is 0 to 0.6 upright and 2.4 to 3
        // turned over. Backs extend it to both sides of the floor: upright, -0.6 to 0.6.
        from = (turnedOver || backs) ? floor - depth : floor;
        to = (!turnedOver || backs) ? floor + depth : floor;
        // Clamped to the model first, then counted from its lowest point: with backs down to -0.6,
        // the region -0.6 to 0.6 becomes 0 to 1.2. The clamp needs low <= high, which all.valid()
        // has ensured.
        from = std::clamp(from, all.low, all.high) - all.low;
        to = std::clamp(to, all.low, all.high) - all.low;
        thick = all.high - all.low;
    }
    return tr("The model is %1mm thick.\nThe region from %2 to %3mm could have a Height Range Modifier to minimize "
              "print time.\n")
        .arg(QString::number(thick, 'f', 2), QString::number(from, 'f', 2), QString::number(to, 'f', 2));
}

} // namespace FlatExport
