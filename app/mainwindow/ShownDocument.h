#pragma once

#include "mainwindow/FileStamp.h"

#include <vectorama/SVGImage.h>

#include <QString>

// The document the window shows, as one object: its picture or drawing (or
// its model), the files it came from and the version of its picture file
// last handled. What the window shows of it elsewhere goes with it: its
// settings in the project state and the controls, its SpotFixes with their
// coverage, its two snapshot histories, its undo history, the watch on its
// picture file and the window's title.
//
// An open never changes it on its way. It builds the new document beside it
// (NewDocument.h): the files read, the picture decoded or the drawing
// rendered for its print, the SpotFixes brought onto the relief it makes,
// the histories read and the model read, all off the window's thread while
// the window goes on showing this one. Its last step swaps the new document
// in, in one go and with nothing left to wait for. A Cancel, a refusal or a
// newer command before then drops the new document: this one was never
// touched, so nothing has to be put back, and nothing of the other is
// shown, asked about or written.
struct ShownDocument
{
    // The picture or drawing; empty while a model is shown or nothing is.
    SVGImage picture;
    // The picture's file; empty for a picture only a project carries.
    QString pictureFile;
    // The version of the picture file shown or last asked about.
    FileStamp pictureStamp;
    // The project file; empty before the first save or for a model.
    QString projectFile;
    // A model (STL) shown instead of a picture, and its file.
    bool isModel = false;
    QString modelFile;
    // The picture the project's cached picture text stands for (its cache
    // key): a save needs no new encoding while it is the one shown.
    qint64 embeddedTextKey = -1;
};
