#pragma once

// What a person does with the snapshot history in the real window, for the
// tests that keep one window: pictures and projects opened through the
// File menu, names and numbers typed where the focus is, snapshot keys,
// saves answered in the save dialog, and sidecars read back.

#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/FileDialogChoice.h"
#include "../support/TestFiles.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace HistorySteps {

inline const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// The next project save dialog saves as `name` in `folder`.
inline void saveAs(const QString &name, const QString &folder)
{
    whenModal<ProjectSaveDialog>([name, folder](ProjectSaveDialog *dialog) {
        dialog->nameField()->setText(name);
        dialog->folderField()->setText(folder);
        dialog->accept();
    });
}

// The next question made of an AutoResizeButtonDialog ("Unsaved Changes",
// "Image Changed"): its title and text are kept and the button with
// `answer` clicked.
inline void answerButtonDialog(const QString &answer, QString *text)
{
    whenModal<AutoResizeButtonDialog>([answer, text](AutoResizeButtonDialog *dialog) {
        *text = dialog->windowTitle() + QLatin1Char('|') + dialog->getTextContent();
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
        dialog->reject();
    });
}

// Labels of a sidecar's snapshots, sorted; the sidecar read into `tree`.
inline QStringList labelsOf(ProjectTreeManager &tree, const QString &sidecar)
{
    if (!tree.loadFromFile(sidecar))
        return {QStringLiteral("<unreadable>")};
    QStringList labels;
    for (const QUuid &id : tree.nodeIds())
        labels << tree.nodeInfo(id).label;
    labels.sort();
    return labels;
}

// Every snapshot of a tree by its id, with its name.
inline QMap<QUuid, QString> namesOf(const ProjectTreeManager &tree)
{
    QMap<QUuid, QString> names;
    for (const QUuid &id : tree.nodeIds())
        names.insert(id, tree.nodeInfo(id).label);
    return names;
}

} // namespace HistorySteps

// A test program that keeps one window and works its history.
class HistoryWindowTest : public SharedWindowTest
{
protected:
    // New Project with nothing to ask about.
    void closeDocument()
    {
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        window->on_actionClose_2_triggered();
        QVERIFY(window->currentImage.isNull());
    }

    // The window active, so that its widgets take the focus (without a
    // window manager another window can keep the activation).
    void activate()
    {
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(window->isActiveWindow());
    }

    // Types `text` into `field` as a person does, the field keeping the focus.
    void typeInto(QDoubleSpinBox *field, const QString &text)
    {
        activate();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    // A new width typed and entered; returns once the project holds it (a
    // save waits for the relief itself).
    void enterWidth(double width)
    {
        typeInto(window->ui->widthInMM, QString::number(int(width)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(double(window->projectState->width_in_mm), width);
    }

    // A snapshot key pressed where the focus is, and the navigation it starts
    // waited for.
    void navigate(Qt::Key key)
    {
        const QUuid before = window->userTreeManager->activeNodeId();
        activate();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), key);
        QTRY_VERIFY(window->userTreeManager->activeNodeId() != before);
        QTRY_VERIFY(!window->navigationRunning);
    }

    // F4 where the focus is, the name typed into its question; the id of
    // the snapshot taken.
    QUuid takeNamedSnapshot(const QString &name)
    {
        bool asked = false;
        whenModal<QInputDialog>([&asked, name](QInputDialog *dialog) {
            asked = dialog->windowTitle() == QLatin1String("Named Snapshot");
            if (auto *field = dialog->findChild<QLineEdit *>())
                QTest::keyClicks(field, name);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        const int before = int(window->userTreeManager->nodeIds().size());
        activate();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_F4);
        if (!QTest::qWaitFor([&] { return int(window->userTreeManager->nodeIds().size()) == before + 1; }, 30000)
            || !asked)
            return {};
        return window->userTreeManager->activeNodeId();
    }

    // F5 where the focus is; the id of the snapshot taken.
    QUuid takeQuickSnapshot()
    {
        const int before = int(window->userTreeManager->nodeIds().size());
        activate();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_F5);
        if (!QTest::qWaitFor([&] { return int(window->userTreeManager->nodeIds().size()) == before + 1; }, 30000))
            return {};
        return window->userTreeManager->activeNodeId();
    }

    // File > Open File > Image; true once its relief shows.
    bool openPicture(const QString &picture)
    {
        QSignalSpy shown(window.get(), &MainWindow::MeshFullyLoaded);
        chooseInNextFileDialog(picture);
        window->ui->actionImage->trigger();
        return shown.wait(120000);
    }

    // A new project: `picture` opened and saved as `name` in `folder`, with
    // nothing asked.
    void startProject(const QString &name, const QString &folder, const QString &picture)
    {
        closeDocument();
        QVERIFY(openPicture(picture));
        BoxAnswerer boxes;
        HistorySteps::saveAs(name, folder);
        window->ui->actionSave_Project_As->trigger();
        QTRY_VERIFY(QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral(".tntt")));
        QCOMPARE(boxes.titles, QStringList());
        QCOMPARE(window->projectPath, folder + QLatin1Char('/') + name + QStringLiteral(".tnt"));
    }

    AutosaveTask::Paths autosavePaths() const
    {
        return AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window->versionText);
    }

    // The autosave written now, as its timer writes it; `written` tells when
    // the new project autosave is there.
    void autosaveNow(const std::function<bool(const QJsonObject &)> &written)
    {
        const AutosaveTask::Paths autosave = autosavePaths();
        QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveCheckPending, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveTaskRunning, 30000);
        QFile::remove(autosave.project);
        window->UpdateAutoSave();
        QTRY_VERIFY_WITH_TIMEOUT(written(readJson(autosave.project)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveTaskRunning, 30000);
    }

    // The session ends as a killed one does: the recovery files stay as they
    // are (kept aside in `keep` while the window closes its document), and
    // the next start's offer (F6 here) is accepted. Returns once the
    // recovered work shows, with its relief.
    void endAsKilledAndRecover(const QString &keep)
    {
        const AutosaveTask::Paths autosave = autosavePaths();
        QVERIFY(QDir().mkpath(keep));
        const QStringList files{autosave.project, autosave.image, autosave.tree};
        for (const QString &file : files) {
            QFile::remove(keep + QLatin1Char('/') + QFileInfo(file).fileName());
            QVERIFY(QFile::copy(file, keep + QLatin1Char('/') + QFileInfo(file).fileName()));
        }
        closeDocument();
        for (const QString &file : files) {
            QFile::remove(file);
            QVERIFY(QFile::copy(keep + QLatin1Char('/') + QFileInfo(file).fileName(), file));
        }
        QVERIFY(window->projectPath.isEmpty());
        acceptRecovery();
    }

    // The next start's offer of the recovery files (F6 here) accepted;
    // returns once the recovered work shows, with its relief.
    void acceptRecovery()
    {
        bool offered = false;
        whenModal<QDialog>([&offered](QDialog *dialog) {
            offered = dialog->windowTitle() == QLatin1String("Autosave Found");
            if (auto *box = dialog->findChild<QDialogButtonBox *>())
                box->button(QDialogButtonBox::Ok)->click();
            else
                dialog->reject();
        });
        activate();
        window->setFocus();
        QTest::keyClick(window.get(), Qt::Key_F6);
        QTRY_VERIFY_WITH_TIMEOUT(!window->currentImage.isNull(), 60000);
        QTRY_VERIFY(!window->restoringAutosave);
        QVERIFY(offered);
        QVERIFY(window->hasUnsavedWork());
        // The relief of the recovered work is there before anything is saved.
        QSignalSpy relief(window.get(), &MainWindow::MeshFullyLoaded);
        if (!window->meshModel || !window->plugins->host->currentHeightMap())
            QVERIFY(relief.wait(120000));
    }

    // File > Open Project, nothing to ask about; true once it shows.
    bool openProject(const QString &project)
    {
        chooseInNextFileDialog(project);
        window->ui->actionProject->trigger();
        return QTest::qWaitFor([&] { return window->projectPath == project && window->meshModel != nullptr; },
                               60000);
    }
};
