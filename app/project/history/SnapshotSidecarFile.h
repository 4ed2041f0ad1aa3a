#pragma once

#include <QByteArray>
#include <QString>

// The snapshot sidecar on disk: "<project>.tntt" beside "<project>.tnt".
// Safe to call from any thread (the autosave writes on the thread pool).
namespace SnapshotSidecarFile {

// The largest sidecar read: far more than thousands of snapshots with their
// thumbnails take. A larger file is no history of ours.
constexpr qint64 MaximumBytes = qint64(1) << 30;

// The sidecar path of a project file: its ".tnt" extension becomes ".tntt".
// Every sidecar name comes from this rule alone.
QString pathForProject(const QString &projectPath);

// The sidecar to read for a project: its own; or, while that does not exist
// and the project's name holds ".tnt" more than once ("cat.tnt.backup.tnt"),
// the one earlier versions named by turning every ".tnt" of the name into
// ".tntt" ("cat.tntt.backup.tntt"). Saves write pathForProject() only.
QString readablePathForProject(const QString &projectPath);

// Writes the bytes through a temporary file that replaces `path` only once
// complete, so a failed write never leaves a half-written sidecar.
bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Moves a sidecar that could not be read out of the way, to
// "<path>.damaged-<yyyyMMdd-HHmmss>", so that the next save cannot overwrite
// what may still be recoverable. Returns the new path, or empty on failure.
QString setAside(const QString &path);

} // namespace SnapshotSidecarFile
