#pragma once

#include "mainwindow/FileStamp.h"
#include "project/ProjectFileIdentity.h"

#include <vectorama/SVGImage.h>

#include <QString>

#include <memory>

class IMeshModel;
class ProjectState;
class ProjectTreeManager;
class QFileSystemWatcher;

// The document the window shows, as one object: its picture or drawing (or
// its model), its settings with its SpotFixes and their coverage, its two
// snapshot histories, the watch on its picture file with the version last
// handled, the files it came from and whether they are still the ones the
// window wrote. The window's title names its file. Its undo history is the
// program's one undo coordinator, which an open clears when it swaps the new
// document in.
//
// The settings, the histories, the model and the watch are objects the
// window's controls and views are connected to; they live as long as the
// window and the document shown fills them.
//
// An open never changes the document on its way. It builds the new document
// beside it (NewDocument.h): the files read, the picture decoded or the
// drawing rendered for its print, the SpotFixes brought onto the relief it
// makes, the histories read and the model read, all off the window's thread
// while the window goes on showing this one. Its last step swaps the new
// document in, in one go and with nothing left to wait for. A Cancel, a
// refusal or a newer command before then drops the new document: this one
// was never touched, so nothing has to be put back, and nothing of the other
// is shown, asked about or written.
struct ShownDocument
{
    // The picture or drawing; empty while a model is shown or nothing is.
    SVGImage picture;
    // The picture's file; empty for a picture only a project carries.
    QString pictureFile;
    // The version of the picture file shown or last asked about.
    FileStamp pictureStamp;
    // The watch on the picture file, and what the user chose for changes of
    // this picture's file ("ignore" or "reload" without asking).
    QFileSystemWatcher *pictureWatch = nullptr;
    bool ignorePictureChanges = false;
    bool reloadPictureChanges = false;

    // Its settings, SpotFixes and their coverage (the controls show them).
    std::shared_ptr<ProjectState> settings;
    // Its snapshot history saved beside the project, and the autosave one.
    ProjectTreeManager *userHistory = nullptr;
    ProjectTreeManager *autosaveHistory = nullptr;

    // The project file; empty before the first save or for a model.
    QString projectFile;
    // The project file and its history as the window last read or wrote
    // them: while both are still so, the project file is the window's own.
    ProjectFileIdentity ownFiles;
    // The model the 3-D view shows: the relief the picture makes, or the
    // model (STL) shown instead of a picture.
    IMeshModel *model = nullptr;
    bool isModel = false;
    QString modelFile;
    // The picture the project's cached picture text stands for (its cache
    // key): a save needs no new encoding while it is the one shown.
    qint64 embeddedTextKey = -1;
    // Advanced by every open, new document and close: a result that comes
    // back later is applied only while the generation it began in is current.
    quint64 generation = 0;
};
