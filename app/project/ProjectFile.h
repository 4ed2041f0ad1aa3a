#pragma once

#include <vectorama/SVGImage.h>

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QString>

class ProjectState;

// The ".tnt" project file: one indented JSON object, the project body of
// ProjectState::toJson() plus an image section that names or embeds the
// source image ("stl", "image", "image_binary", "image_id", "svg_binary",
// "is_svg", "thumbnail", "thumbnail_key").
//
// Saving is split so that the slow parts (image encoding, the file itself)
// can run on the thread pool: the body is taken on the GUI thread, the rest
// runs anywhere. Opening is the window's (MainWindow::OpenProjectFile).
namespace ProjectFile {

QString extension(); // ".tnt"

// The largest project file read (an open, a recovered autosave): room for
// an embedded picture as large as the image size limit lets a read
// allocate, as text, and everything beside it. A larger file is no project
// of ours, and is not read into memory.
qint64 maximumFileBytes();

// What the open project was made from, as the main window holds it.
struct ImageSource
{
    QString imagePath; // the source image file; its name is written as "image"
    QImage image;      // the working image (for an SVG, its rendering)
    QByteArray svg;    // the SVG document, when the image is an SVG
    QString stlPath;   // the STL file, when the model was loaded from one instead
    bool fromStl() const { return !stlPath.isEmpty(); }
};

struct SaveRequest
{
    QString path;
    // ProjectState::toJson(), taken on the GUI thread; or, cheaper for a large
    // embedded image, snapshotJson() with the text in `embeddedImage`.
    QJsonObject body;
    ImageSource source;
    bool embedImage = true;  // the option "Save Image inside of Project file"
    QImage thumbnail;        // a grab of the preview; scaled to fit 256x144 here
    QString embeddedImage;   // ProjectState::embeddedImage, when the body leaves it out
};

// Where a failed save stopped; each has its own report.
enum class SaveFailure {
    None,
    Refused, // the document was not made (an image too large to open again, or not encodable)
    Open,    // the file could not be opened for writing; nothing was touched
    Write,   // writing or committing the file failed; the previous file is untouched
};

struct SaveResult
{
    bool ok = false;
    SaveFailure failure = SaveFailure::None;
    QString path;
    QString error;       // why nothing was written: the reason the system gave, or ours
    QString imageName;   // "image" as written (empty when the project has none)
    QJsonObject body;    // the body the file was made from, without "image_binary"
    QString imageText;   // "image_binary" as written (empty when none was)
    quint64 imageId = 0; // "image_id" as written
};

// The whole document (body plus image section); encodes the embedded images,
// so it belongs off the GUI thread for large pictures. `error` is set and an
// empty object returned when an image cannot be encoded, or when the embedded
// image would be larger decoded than the image size limit (ImageReadLimit)
// lets a read allocate: a project that could not be opened again is not made.
QJsonObject composeDocument(const SaveRequest& request, QString* error = nullptr);

// The document as indented JSON text, byte for byte what QJsonDocument writes;
// long embedded images are copied in directly instead of escaped character by
// character.
QByteArray documentText(const QJsonObject& document);

// Writes text as a plain file under `path` (FileWriting::writeAtomically):
// the previous file stays untouched unless the new one was written
// completely, and a link under the name is replaced, never written through. `error` gets the system's reason (a full
// disk, a file too large, a failed rename) and, where the system has none to
// give, what failed. `failure` tells opening from writing.
bool writeFile(const QString& path, const QByteArray& text, QString* error, SaveFailure* failure = nullptr);

// Composes and writes; any thread.
SaveResult save(const SaveRequest& request);
QFuture<SaveResult> saveAsync(const SaveRequest& request);

// After a successful save, on the GUI thread: the state's image name becomes
// the saved one, the embedded image as written its cached image (so that the
// next save need not encode it again) and its saved snapshot the body that
// was written (not a body taken later, which could hide edits made while the
// file was written).
void markWritten(ProjectState& state, const SaveResult& result);

// The failure report of a save: title and text (with the reason in it).
QString saveFailureTitle();
QString saveFailureText(const SaveResult& result);

} // namespace ProjectFile
