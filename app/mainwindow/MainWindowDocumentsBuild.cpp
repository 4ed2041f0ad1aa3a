// Building a document beside the one shown: what an open reads, decodes,
// renders and computes before its last step swaps the new document in
// (ShownDocument.h). Every long step runs on the pool under the wait's
// panel, and nothing here changes what the window shows.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowText.h"
#include "mainwindow/NewDocument.h"

#include "mainwindow/MainWindowForm.h"
#include "mainwindow/RasterFileRead.h"
#include "project/ProjectState.h"
#include "project/history/SnapshotSidecarFile.h"
#include "render/GLCanvas.h"
#include "startup/UserSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QPromise>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using MainWindowText::tr;

// A model file read and placed on the pool, or why it could not be.
struct ModelRead
{
    bool ok = false;
    QString error;
    StlIo::PlacedModel model;
};

} // namespace

bool MainWindow::buildProject(NewDocument &made)
{
    const QString &path = made.file;
    switch (readPictureAside(made)) {
    case PictureReadOutcome::Ready:
        break;
    case PictureReadOutcome::Cancelled:
        noteOpenCancelled(path);
        return false;
    case PictureReadOutcome::Refused:
        qWarning().noquote() << "Failed to read Project file: " + path + " : " + made.pictureRefusal;
        QMessageBox::warning(this, tr("Unable to Open Project"),
                             tr("The project's picture could not be opened:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path), made.pictureRefusal));
        return false;
    }
    // Its SpotFixes brought onto the relief, its histories read.
    if (!coverSpotFixes(made) || !readHistories(made)) {
        noteOpenCancelled(path);
        return false;
    }
    return true;
}

MainWindow::PictureReadOutcome MainWindow::readPictureAside(NewDocument &made)
{
    // Its picture: a drawing it carries, or the picture it carries or names
    // (or the model it names).
    const QJsonObject &project = made.project;
    const QJsonValue svgText = project.value(QStringLiteral("svg_binary"));
    if (svgText.isString()) {
        const QString text = svgText.toString();
        std::optional<SVGImage> drawing = readEmbeddedDrawing(text, project, made.file);
        if (!drawing)
            return PictureReadOutcome::Cancelled;
        if (!drawing->hasSVG()) {
            made.pictureRefusal = drawing->errorString().isEmpty() ? tr("The drawing it holds is damaged.")
                                                                   : drawing->errorString();
            return PictureReadOutcome::Refused;
        }
        made.drawing = PreReadDrawing{text, {}, {}, std::move(*drawing)};
    } else if (const PictureReadOutcome read = preReadProjectPicture(made); read != PictureReadOutcome::Ready) {
        return read;
    }
    // A drawing rendered for the print the document settles on.
    settlePrint(made);
    return preRenderProjectDrawing(made) ? PictureReadOutcome::Ready : PictureReadOutcome::Cancelled;
}

MainWindow::PictureReadOutcome MainWindow::preReadProjectPicture(NewDocument &made)
{
    const QJsonObject &project = made.project;
    const QString &projectFile = made.file;
    const QString named = project.value(QStringLiteral("image")).toString();
    const QString model = project.value(QStringLiteral("stl")).toString();
    // A project of a model (STL): the model is its picture. One that cannot
    // be read leaves the project to open with its settings, naming it (a
    // later save must not lose it); the user hears why once it is shown.
    if (named.isEmpty() && !model.isEmpty()) {
        const float layerHeight = ProjectState::printOf(project).layerHeightMm;
        const PictureReadOutcome read = readModel(model, projectFile, layerHeight, made);
        if (read == PictureReadOutcome::Refused) {
            made.notices << made.modelRefusal;
            qWarning().noquote() << "File: " + model + " not opened.";
            return PictureReadOutcome::Ready;
        }
        return read;
    }
    const auto refuse = [&made](const QString &why) {
        made.pictureRefusal = why;
        return PictureReadOutcome::Refused;
    };

    const QByteArray embeddedText = !made.imageData.isEmpty() ? made.imageData.toLatin1() : made.embeddedText;
    QString embeddedError;
    if (!embeddedText.isEmpty() || project.contains(QStringLiteral("image_binary"))) {
        const QByteArray text = !embeddedText.isEmpty()
                                    ? embeddedText
                                    : project.value(QStringLiteral("image_binary")).toString().toLatin1();
        std::optional<PreloadedPicture> read = preloadEmbeddedPicture(text, project, projectFile);
        if (!read)
            return PictureReadOutcome::Cancelled;
        if (!read->image.isNull()) {
            made.picture = std::move(*read);
            return PictureReadOutcome::Ready;
        }
        // A damaged copy inside gives way to the picture file it was made from.
        embeddedError = read->error;
        qWarning().noquote() << "The project's picture could not be read:" << embeddedError;
        if (named.isEmpty())
            return refuse(embeddedError.isEmpty() ? tr("The picture it holds is damaged.") : embeddedError);
    }
    if (named.isEmpty())
        return refuse(tr("It names no picture and holds none."));

    // A bare name, or a picture moved along with its project: looked for
    // beside the project, as the load does.
    QString file = named;
    if (!QFileInfo::exists(file)) {
        const QString beside = QFileInfo(projectFile).absolutePath() + QLatin1Char('/') + QFileInfo(named).fileName();
        if (QFileInfo::exists(beside))
            file = beside;
    }
    if (!QFileInfo::exists(file))
        return refuse(tr("The picture %1 is not there.").arg(QDir::toNativeSeparators(named)));

    if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        const FileStamp stamp = stampOf(file);
        std::optional<SVGImage> drawing =
            readDrawing(QFileInfo(file).fileName(),
                        [file](SVGImage &read, const StopCheck &stop) { read.loadSVG(file, stop); });
        if (!drawing)
            return PictureReadOutcome::Cancelled;
        if (!drawing->hasSVG())
            return refuse(drawing->errorString().isEmpty() ? tr("%1 is not a drawing.").arg(QFileInfo(file).fileName())
                                                           : drawing->errorString());
        made.drawing = PreReadDrawing{QString(), file, stamp, std::move(*drawing)};
        return PictureReadOutcome::Ready;
    }
    const FileStamp stamp = stampOf(file);
    std::optional<PreloadedPicture> read =
        preloadPicture(file, QFileInfo(file).fileName(), [file] { return readRasterFile(file); }, project);
    if (!read)
        return PictureReadOutcome::Cancelled;
    if (read->image.isNull())
        return refuse(read->error);
    made.picture = std::move(*read);
    made.pictureStamp = stamp;
    return PictureReadOutcome::Ready;
}

void MainWindow::settlePrint(NewDocument &made)
{
    // As the load sets up the picture: the size and the detail its boxes
    // take of the project's values.
    const ProjectState::Print print = ProjectState::printOf(made.project);
    made.print = boxSizeFor(print.widthMm, print.heightMm);
    made.detail = float(heldByBox(ui ? ui->detailSize : nullptr, print.detailMm));
}

bool MainWindow::preRenderProjectDrawing(NewDocument &made)
{
    if (!made.drawing || !made.drawing->drawing.hasSVG() || made.drawing->drawing.isRendered())
        return true;
    if (!(made.detail > 0.0f))
        return true;
    PrintLayout layout;
    layout.widthMM = layout.boxWidthMM = made.print.width();
    layout.heightMM = layout.boxHeightMM = made.print.height();
    const QSize size = printRenderSize(layout, made.detail);
    std::optional<SVGImage> rendered = renderOnPool(made.drawing->drawing, size);
    if (!rendered)
        return false;
    // One the renderer refused is shown empty, the user told why.
    made.rendered = PreRenderedDrawing{size, std::move(*rendered)};
    return true;
}

bool MainWindow::coverSpotFixes(NewDocument &made)
{
    if (made.project.value(QStringLiteral("spot_fixes")).toArray().isEmpty())
        return true;
    // The picture the relief is made from, as the window will hold it.
    QImage picture;
    if (made.rendered && made.rendered->rendered.isRendered())
        picture = made.rendered->rendered;
    else if (made.drawing && made.drawing->drawing.isRendered())
        picture = made.drawing->drawing;
    else
        picture = made.picture.image;
    // No picture (a model), or a relief only the view's renderer makes (Color
    // Match): the view brings them on once the project is shown.
    if (picture.isNull() || !SpotFixesAside::possibleFor(made.project))
        return true;

    std::vector<SpotFix> fixes = ProjectState::spotFixesOf(made.project);
    const int budget = previewPointBudget();
    auto aside = std::make_shared<SpotFixesAside>(made.project, picture, made.print, made.detail, budget);
    using Outcome = std::shared_ptr<std::optional<SpotFixesAside::Covered>>;
    QFuture<Outcome> computing = QtConcurrent::run(
        pictureWorkPool(), [aside, fixes = std::move(fixes)](QPromise<Outcome> &promise) mutable {
            promise.setProgressRange(0, int(fixes.size()));
            auto covered = std::make_shared<std::optional<SpotFixesAside::Covered>>(
                aside->compute(std::move(fixes), [&promise](int done, int) {
                    promise.setProgressValue(done);
                    return !promise.isCanceled();
                }));
            if (!promise.isCanceled())
                promise.addResult(std::move(covered));
        });
    // Its panel, with the progress, shows at once.
    if (!waitForPictureWork(QFuture<void>(computing),
                            tr("Applying SpotFix to %1…").arg(QFileInfo(made.file).fileName()), 0)
        || computing.resultCount() == 0)
        return false;
    // No relief could be made here: the view brings them on.
    if (Outcome covered = computing.result(); covered && *covered)
        made.spotFixes = std::move(**covered);
    return true;
}

bool MainWindow::readHistories(NewDocument &made)
{
    // The snapshot history saved beside the project (not for recovered
    // work: its history is the one it was recovered with), and the
    // autosave history of this version.
    if (!restoringAutosave) {
        const QString sidecar = SnapshotSidecarFile::readablePathForProject(made.file);
        if (QFileInfo::exists(sidecar))
            made.sidecar = sidecar;
    }
    const QString autosaveTree = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                 + QStringLiteral("/.autosave.") + versionText + QStringLiteral(".tntt");
    if (QFileInfo::exists(autosaveTree))
        made.autosaveTree = autosaveTree;
    if (made.sidecar.isEmpty() && made.autosaveTree.isEmpty())
        return true;
    using Histories = std::pair<std::optional<ProjectTreeManager::Read>, std::optional<ProjectTreeManager::Read>>;
    QFuture<std::shared_ptr<Histories>> reading =
        QtConcurrent::run(pictureWorkPool(), [sidecar = made.sidecar, autosave = made.autosaveTree] {
            auto read = std::make_shared<Histories>();
            if (!sidecar.isEmpty())
                read->first = ProjectTreeManager::readFile(sidecar);
            if (!autosave.isEmpty())
                read->second = ProjectTreeManager::readFile(autosave);
            return read;
        });
    if (!waitForPictureWork(QFuture<void>(reading), tr("Reading the snapshot history of %1…")
                                                        .arg(QFileInfo(made.file).fileName()))
        || reading.resultCount() == 0)
        return false;
    const std::shared_ptr<Histories> read = reading.result();
    made.userHistory = std::move(read->first);
    made.autosaveHistory = std::move(read->second);
    return true;
}

MainWindow::PictureReadOutcome MainWindow::readModel(const QString &requested, const QString &projectFile,
                                                     float layerHeight, NewDocument &made)
{
    QString path = requested;
    qInfo().noquote() << "Loading file " + path;
    if (!QFileInfo::exists(path)) {
        path = projectFile.left(projectFile.lastIndexOf(QLatin1Char('/')) + 1) + requested;
        if (projectFile.isEmpty() || !QFileInfo::exists(path)) {
            made.modelRefusal = {tr("Unable to Open STL"),
                                 tr("The STL file was not found:\n%1").arg(QDir::toNativeSeparators(requested))};
            return PictureReadOutcome::Refused;
        }
    }

    // Read and placed on the pool: a large model takes seconds.
    QFuture<std::shared_ptr<ModelRead>> reading = QtConcurrent::run(pictureWorkPool(), [path] {
        auto read = std::make_shared<ModelRead>();
        StlIo::ReadResult file = StlIo::readStl(path, 1.0f);
        read->ok = file.ok && file.triangleCount != 0;
        read->error = file.ok ? QString() : file.error;
        if (read->ok)
            read->model = StlIo::place(std::move(file));
        return read;
    });
    if (!waitForPictureWork(QFuture<void>(reading), tr("Reading %1…").arg(QFileInfo(path).fileName()))
        || reading.resultCount() == 0)
        return PictureReadOutcome::Cancelled;
    const std::shared_ptr<ModelRead> read = reading.result();
    if (!read->ok) {
        made.modelRefusal = {tr("Unable to Open STL"),
                             tr("The STL file could not be read:\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path),
                                      read->error.isEmpty() ? tr("It holds no triangles.") : read->error)};
        return PictureReadOutcome::Refused;
    }

    // Its height in print layers: far too tall is refused, very flat is
    // taken for a model drawn in metres.
    StlIo::PlacedModel &model = read->model;
    const StlIo::Placement &p = model.placement;
    const bool lyingFlat = p.dz <= p.dx && p.dz <= p.dy;
    if (lyingFlat && layerHeight > 0.0f) {
        const double layers = double(p.dz) / double(layerHeight);
        if (layers > 1000.0) {
            made.modelRefusal = {tr("STL too Tall"), tr("This STL is too many layers tall.")};
            return PictureReadOutcome::Refused;
        }
        // Asked only where the model in millimetres is still a number.
        if (layers <= 4.0 && std::isfinite(std::max({p.dx, p.dy, p.dz}) * 1000.0f)) {
            const auto answer = QMessageBox::warning(
                this, tr("STL might be in Meters"),
                tr("This STL has only a few layers, is it scaled in meters?  Convert to mm?"),
                QMessageBox::Ok | QMessageBox::Cancel);
            if (answer == QMessageBox::Ok)
                StlIo::scale(model, 1000.0f);
        }
    }
    made.model = std::move(model);
    made.modelFile = path;
    return PictureReadOutcome::Ready;
}
