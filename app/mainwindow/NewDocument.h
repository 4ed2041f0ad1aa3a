#pragma once

#include "mainwindow/MainWindow.h"
#include "mainwindow/SpotFixesAside.h"
#include "project/history/ProjectTreeManager.h"
#include "render/StlIo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSizeF>
#include <QString>
#include <QList>

#include <memory>
#include <optional>

// A document being opened or a snapshot being gone to, built beside the one the window shows (see
// ShownDocument.h): everything the open reads, decodes, renders and computes
// goes here, while the window goes on showing its document unchanged. The
// last step of the open swaps it in; given up before then, it is dropped and
// leaves nothing behind.
struct NewDocument
{
    // The project file, or the model file of a model opened alone.
    QString file;
    // The version of the project file read: its size and time.
    qint64 readSize = -1;
    qint64 readTime = -1;
    // A project's settings as read; its picture's text, when it carries one,
    // is kept out of it (embeddedText) or handed in by the caller (imageData).
    QJsonObject project;
    QByteArray embeddedText;
    QString imageData;

    // The picture: a raster read and prepared for the window, or a drawing
    // read, and that drawing rendered for the print the project settles on.
    MainWindow::PreloadedPicture picture;
    FileStamp pictureStamp; // the version of the picture file read
    std::optional<MainWindow::PreReadDrawing> drawing;
    std::optional<MainWindow::PreRenderedDrawing> rendered;
    // The print the project settles on: its size and detail as the boxes
    // hold them.
    QSizeF print;
    float detail = 0.0f;

    // The SpotFixes with their coverage of the relief the picture makes.
    std::optional<SpotFixesAside::Covered> spotFixes;

    // Its snapshot history saved beside it, and the autosave history.
    std::optional<ProjectTreeManager::Read> userHistory;
    std::optional<ProjectTreeManager::Read> autosaveHistory;
    QString sidecar;
    QString autosaveTree;

    // What the user is told once the document is shown: titles and texts.
    struct Notice
    {
        QString title;
        QString text;
    };
    QList<Notice> notices;

    // A model (STL): the one a project names, or the one opened alone.
    std::optional<StlIo::PlacedModel> model;
    QString modelFile;
    // Why the model was not read (its file missing or unreadable, or too tall).
    Notice modelRefusal;
    // Why the picture or drawing was not read.
    QString pictureRefusal;
};

// Frees a document that is not kept on the pool: a project of many SpotFixes
// is a large tree, and freeing it would hold the window just when a Cancel
// gave it back.
void dropOnPool(NewDocument &made);
