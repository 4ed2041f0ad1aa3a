#pragma once

#include "InkwellState.h"
#include "NestingRecords.h"

#include <addin_base/PluginInterfaces.h>

#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class PipelineContext;

// The background part of the nesting command's export: writes the built
// pieces, either one binary STL file each or through the host's plan of the
// output sessions the user left on.
struct NestedExportJob
{
    PluginHostInterface* host = nullptr;
    // The pieces, built with the project's border for the chosen nests.
    std::shared_ptr<InkwellState::ExportResult> data;
    QString folder;
    QString projectName;
    std::shared_ptr<PipelineContext> context;
    QList<LooseJob> plan;
};

namespace NestedExport {

// The files of the pieces, without extension: "<folder>/<project>_<piece>".
// Each file name is one plain name part inside the folder, and no two of
// them are the same, also not by letter case alone (a repeat gets "_2",
// "_3", ...).
QStringList meshPaths(const QString& folder, const QString& projectName, const QStringList& pieceNames);

// Runs the export on the calling thread, reporting progress through the
// promise. False with a reason for the user when a file cannot be written or
// the plan fails. `written` (when given) receives every file the export
// itself wrote, also those of a run that failed later.
bool run(const NestedExportJob& job, QPromise<bool>& promise, QString* failure, QStringList* written = nullptr);

// The height of the pieces a finished run wrote, from the lowest to the
// highest point of all of them: the built pieces when they were written
// directly, the plan's meshes (flattened or filled by its steps) otherwise.
// Negative when no piece has any point.
float writtenHeightMm(const NestedExportJob& job);

} // namespace NestedExport
