#pragma once

#include <addin_base/PluginInterfaces.h>
#include <tessel/Mesh.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

template <typename T>
class QPromise;

// The file-writing half of the flat export command. It works only on what
// it is handed: the command copies the viewer's meshes and its choices
// before starting it, so the viewer state may be emptied or reloaded while
// the files are still being written.
namespace FlatExport {

struct Piece
{
    // What a piece is in the print: a layer of the picture, the mirrored
    // back copy of one, or the transparent cap or fill.
    enum class Kind { Layer, Back, Cap };

    std::shared_ptr<libTessel::Mesh> mesh;
    // Full path without extension: folder/project_piece.
    QString path;
    Kind kind = Kind::Layer;
};

// A file of the export that was not written, and why.
struct NotWritten
{
    QString file;
    QString reason;
};

struct Request
{
    QList<Piece> pieces;
    // The host's plan for the chosen output methods; empty means the
    // pieces are written here directly as binary STL files.
    QList<LooseJob> jobs;
    PluginHostInterface* host = nullptr;
};

// The folder an output method asks for: `folder`, or `folder`/`name` when
// the method keeps each project in a folder of its own and `folder` is not
// that folder already (its last part is not `name`). An empty `folder`
// keeps `current`: a relative empty path would mean whatever folder the
// program happens to run in.
QString outputFolder(const QString& current, const QString& folder, const QString& name, bool ownFolder);

// folder/project_name for every piece name, in order: the project name
// trimmed, each part made one plain file-name part, repeated names kept
// apart ("_2", "_3", ...).
QStringList piecePaths(const QString& folder, const QString& projectName, const QStringList& pieceNames);

// Makes `folder` with all its missing parents. Returns an empty text when
// the folder is there, else why it could not be made.
QString makeFolder(const QString& folder);

// Writes the pieces, directly (progress 0..pieces, one step per file
// written) or through the plan, with the pieces as the plan's meshes under
// their full names. False when a file could not be written or the plan
// failed; `notWritten` then receives each file that was not written (by
// the plan: not made or replaced while it ran) with the reason. `written`
// (when given) receives every file the export itself wrote, also those of
// a run that failed later.
bool run(const Request& request, QPromise<bool>& promise, QList<NotWritten>* notWritten = nullptr,
         QStringList* written = nullptr);

// The files, grouped by reason, as the user is told of them.
QString notWrittenText(const QList<NotWritten>& notWritten);

// The instructions saved with the project, before the sessions' own texts.
// A flattened print says how its pieces lie: turned face down on the
// transparent cap or face up without one, the mirrored backs of a
// double-sided print above or below the layers.
QJsonObject printingInstructions(bool flatten, bool faceDown, bool doubleSided);

// The lines of the flattening's instructions that say how the pieces lie.
QString flatPlacementText(bool faceDown, bool doubleSided);

// Merges session descriptions into `info`: a new key is copied, a key
// already present becomes "old\nnew".
void mergeDescriptions(QJsonObject& info, const QList<QJsonObject>& descriptions);

// "thickness_info" of the pieces as they are written: the model's
// thickness is their height from the lowest to the highest point. The region
// worth a height range modifier is the relief's solid floor, `minDepthMm`
// deep: at the bottom of layers printed face up, under the top of layers
// turned over (`turnedOver`), and on both sides of the plane where a
// double-sided print's backs meet its layers. Heights count from the
// model's lowest point.
QString thicknessInfo(const QList<Piece>& pieces, double minDepthMm, bool turnedOver);

} // namespace FlatExport
