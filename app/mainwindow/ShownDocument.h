#pragma once

#include "mainwindow/MainWindow.h"
#include "project/SpotFix.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include <vectorama/SVGImage.h>

#include <QAction>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// The document a window showed before an open closed it, held until the new
// one is complete: should the open be cancelled, superseded or refused after
// the close, the window takes this one back as it was (its picture, its
// settings and their saved state, its SpotFixes as computed, its history and
// the files it watches; its undo history waits in the undo coordinator),
// without reading anything again.
struct ShownDocument
{
    QJsonObject state; // the settings, naming the picture shown by its id
    ProjectState::SavedBody saved;
    QString embeddedImage;
    quint64 imageId = 0;
    qint64 embeddedImageKey = -1;
    std::vector<SpotFix> spotFixes;

    SVGImage picture;
    QString imageFilePath;
    QString projectPath;
    QString stlPath;
    QString title;
    QStringList watched;
    MainWindow::FileStamp stamp; // the version of the picture file last handled

    ProjectTreeManager::Held userHistory;
    ProjectTreeManager::Held autosaveHistory;

    // The document commands as they were (a close turns them off).
    struct ActionState
    {
        QAction *action = nullptr;
        bool enabled = false;
    };
    std::vector<ActionState> actions;
};
