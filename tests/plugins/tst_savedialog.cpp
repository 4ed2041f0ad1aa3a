// The STL options panel and the project save dialog through their real
// widgets, with the real sessions of the STL and split providers.

#include "SaveTestHost.h"

#include "plugins/MeshOperationTool.h"
#include "plugins/OutputSTLPlugin.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/ProjectSaveDialog.h"
#include "plugins/STLOutputWidget.h"
#include "plugins/SplitSession.h"
#include "project/ProjectState.h"
#include "startup/AppResources.h"

#include <addin_base/OptionsWidget.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Creates or overwrites a file of the given size whose modification time lies ageSeconds in the
// past. A failed QVERIFY in here leaves only this helper: the test is marked as failed but carries
// on.
void touch(const QString& path, qint64 ageSeconds, int bytes = 10)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    file.flush(); // a later flush would set the time again
    // The time can be set only while the file is open, so this stands before the file object
    // closes it.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// Does nothing unless the environment variable names a folder, so ordinary test runs leave no
// pictures behind.
void shoot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget->grab().save(folder + QLatin1Char('/') + name);
}

} // namespace

// The tests drive real widgets: they show them, change fields and read back labels, state and
// sessions. Modal dialogs block the test function, so their checks run from timers started
// beforehand. Project state, host and temporary folder are new for each test.
class SaveDialogTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<ProjectState> state;
    // Works on a plain pointer to the state, so it must be destroyed before the state; cleanup()
    // keeps that order.
    std::unique_ptr<SaveTestHost> host;
    // Deletes the folder and the files in it when it is reset.
    std::unique_ptr<QTemporaryDir> dir;

    QList<IOptionsSession*> sessions()
    {
        // The two patterns pick the providers of the plugins that init() has indexed, so this is
        // usable only after init().
        return host->optionSessions({QStringLiteral("mesh.split.*"), QStringLiteral("output.*")}, nullptr, this,
                                    nullptr, {}, {});
    }

private slots:
    void initTestCase() { tintaraInitResources(); }
    void init()
    {
        state = std::make_shared<ProjectState>();
        state->StopRedrawTimer();
        host = std::make_unique<SaveTestHost>(state.get());
        auto* splitter = new MeshOperationTool(host.get());
        auto* writer = new OutputSTLPlugin(host.get());
        splitter->initialize(host.get());
        writer->initialize(host.get());
        host->indexPlugin(splitter);
        host->indexPlugin(writer);
        dir = std::make_unique<QTemporaryDir>();
        // A name with a dot inside shows whether code cuts at the wrong dot: the dialog has to
        // give back the whole "my.project".
        host->project = QStringLiteral("my.project");
        host->directory = dir->path();
    }
    void cleanup()
    {
        // The host goes first because it points to the state.
        host.reset();
        state.reset();
        dir.reset();
    }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // The rows lie around the changes of unit. 90 s is one whole minute and takes the
        // singular; 13 days still count as days, while 14 make 14 / 7 = 2 weeks.
        QTest::newRow("30 s") << qint64(30) << QStringLiteral("just now");
        QTest::newRow("90 s") << qint64(90) << QStringLiteral("1 minute ago");
        QTest::newRow("2 h") << qint64(7200) << QStringLiteral("2 hours ago");
        QTest::newRow("13 d") << qint64(13 * 86400) << QStringLiteral("13 days ago");
        QTest::newRow("14 d") << qint64(14 * 86400) << QStringLiteral("2 weeks ago");
        // A time in the future is described by its distance, as if it were past. The extra 5 s
        // cover the time that passes before the clock is read again: exactly 7200 s ahead would
        // already be a little less than 2 hours.
        QTest::newRow("future 2 h") << qint64(-7200 - 5) << QStringLiteral("2 hours ago");
    }
    void relativeTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(STLOutputWidget::relativeTimeText(QDateTime::currentDateTime().addSecs(-seconds)), text);
        // An invalid date has no distance to now and gets a text of its own.
        QCOMPARE(STLOutputWidget::relativeTimeText(QDateTime()), QStringLiteral("unknown time"));
    }

    void fileSizes()
    {
        // The expected texts are built with the same locale, so the test also passes where the
        // decimal sign is a comma.
        const QLocale locale;
        // Units change at 1024, so 1023 is still shown in bytes and without decimals; 1536 / 1024
        // gives 1.5 KB.
        QCOMPARE(STLOutputWidget::fileSizeText(1023), QStringLiteral("%1 B").arg(locale.toString(1023)));
        QCOMPARE(STLOutputWidget::fileSizeText(1536), QStringLiteral("%1 KB").arg(locale.toString(1.5, 'f', 1)));
        QCOMPARE(STLOutputWidget::fileSizeText(3 * 1024 * 1024), QStringLiteral("%1 MB").arg(locale.toString(3.0, 'f', 1)));
    }

    // The panel's warning: case-insensitive names, hidden when output is off
    // or the folder is empty or missing.
    void panelWarning()
    {
        touch(dir->filePath(QStringLiteral("Proj.tnt")), 7200);
        OutputSTLState stlState;
        // Differs from the file on disk in the case of both name and extension. The warning shows
        // the name as typed with a lower-case extension, "proj.tnt", not the "Proj.tnt" found in
        // the folder.
        stlState.setProjectName(QStringLiteral("proj.TNT"));
        stlState.setOutputFolder(dir->path());
        // The panel works on the state object, which is declared first and so outlives it.
        STLOutputWidget panel(&stlState);
        // A child widget counts as visible only when its window is shown; without this the
        // visibility checks would mean nothing.
        panel.show();
        QVERIFY(panel.warningLabel()->isVisible());
        QCOMPARE(panel.warningLabel()->text(),
                 QStringLiteral("Warning: saving will overwrite <b>proj.tnt</b> (last modified 2 hours ago)."));
        QVERIFY(panel.listButton()->isVisible());
        shoot(&panel, QStringLiteral("stl-panel.png"));
        // One switch has three effects: the warning goes, the state stops exporting and the name
        // field is locked.
        panel.useBox()->setChecked(false);
        QVERIFY(!panel.warningLabel()->isVisible());
        QVERIFY(!stlState.exportEnabled());
        QVERIFY(!panel.nameEdit()->isEnabled());
        panel.useBox()->setChecked(true);
        QVERIFY(panel.warningLabel()->isVisible());
        stlState.setOutputFolder(QString());
        QVERIFY(!panel.warningLabel()->isVisible());
        QCOMPARE(panel.folderEdit()->text(), QString());
        // The other direction: text typed in the field reaches the state. A folder that does not
        // exist holds nothing to overwrite, so no warning appears.
        panel.folderEdit()->setText(dir->filePath(QStringLiteral("missing")));
        QCOMPARE(stlState.outputFolder(), dir->filePath(QStringLiteral("missing")));
        QVERIFY(!panel.warningLabel()->isVisible());
        // The folder box follows the state.
        stlState.setOutputFolder(dir->path());
        stlState.setProjectName(QStringLiteral("proj"));
        // Ticking the box appends the project name to the folder in the state, and the field then
        // shows the longer path.
        panel.folderBox()->setChecked(true);
        QCOMPARE(stlState.outputFolder(), dir->filePath(QStringLiteral("proj")));
        QCOMPARE(panel.folderEdit()->text(), dir->filePath(QStringLiteral("proj")));
    }

    void existingFilesRows()
    {
        // Ages and sizes are picked to give texts that can be told apart in the table; other.stl
        // must not be listed at all.
        touch(dir->filePath(QStringLiteral("Logo.tnt")), 90, 1536);
        touch(dir->filePath(QStringLiteral("logo_Red.stl")), 14 * 86400, 1023);
        touch(dir->filePath(QStringLiteral("logo.stl")), 30);
        touch(dir->filePath(QStringLiteral("other.stl")), 30);
        // The project file comes first, then the plain STL, then the one with a suffix. Matching
        // ignores case, but the paths keep the spelling found on disk.
        QCOMPARE(STLOutputWidget::existingFiles(dir->path(), QStringLiteral("logo")),
                 QStringList({dir->filePath(QStringLiteral("Logo.tnt")), dir->filePath(QStringLiteral("logo.stl")),
                              dir->filePath(QStringLiteral("logo_Red.stl"))}));
        OutputSTLState stlState;
        stlState.setProjectName(QStringLiteral("logo"));
        stlState.setOutputFolder(dir->path());
        STLOutputWidget panel(&stlState);
        QString title;
        QList<QStringList> rows;
        // onShowExistingFiles() does not return until its dialog is closed, so the look inside is
        // queued first and runs in the dialog's own event loop.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = panel.findChild<QDialog*>(QStringLiteral("existingFilesDialog"));
            // If the dialog is not found, title and rows stay empty and the comparisons after the
            // call fail.
            if (!dialog)
                return;
            title = dialog->windowTitle();
            auto* table = dialog->findChild<QTableWidget*>();
            // The table is tested in the loop condition, so a missing one gives no rows instead of
            // a crash.
            for (int r = 0; table && r < table->rowCount(); ++r) {
                QStringList row;
                for (int c = 0; c < table->columnCount(); ++c)
                    row << table->item(r, c)->text();
                rows << row;
            }
            shoot(dialog, QStringLiteral("existing-files.png"));
            // Closes the dialog; without it the call below would wait for a user.
            dialog->accept();
        });
        panel.onShowExistingFiles();
        QCOMPARE(title, QStringLiteral("Existing Files"));
        // Checked before the rows are indexed, since a failed comparison leaves the test function.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0][0], QStringLiteral("Logo.tnt"));
        QCOMPARE(rows[0][2], QStringLiteral("1 minute ago"));
        QCOMPARE(rows[0][3], STLOutputWidget::fileSizeText(1536));
        QCOMPARE(rows[2][0], QStringLiteral("logo_Red.stl"));
        QCOMPARE(rows[2][2], QStringLiteral("2 weeks ago"));
        QCOMPARE(rows[2][3], STLOutputWidget::fileSizeText(1023));
    }

    // Standard page, the name guard and the advanced page with its sessions.
    void saveDialog()
    {
        touch(dir->filePath(QStringLiteral("my.project.tnt")), 7200);
        ProjectSaveDialog dialog(host.get());
        const QList<IOptionsSession*> list = sessions();
        // The sessions are handed over before the dialog is shown and serve its advanced page
        // later on.
        dialog.setSessions(list);
        dialog.show();
        QVERIFY(dialog.minimumWidth() >= 600 && dialog.minimumHeight() >= 300);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save Project"));
        QCOMPARE(dialog.projectName(), QStringLiteral("my.project"));
        QCOMPARE(dialog.outputFolder(), dir->path());
        QVERIFY(dialog.isStandardSave());
        QVERIFY(dialog.standardSaveNote()->isVisible() && !dialog.missingImageNote()->isVisible());
        QVERIFY(dialog.overwriteWarning()->isVisible());
        QVERIFY(dialog.overwriteWarning()->text().contains(QStringLiteral("<b>my.project.tnt</b>")));
        QVERIFY(dialog.overwriteWarning()->text().contains(QStringLiteral("2 hours ago")));
        shoot(&dialog, QStringLiteral("save-standard.png"));

        // OK without a name: the warning, and the dialog stays.
        dialog.nameField()->setText(QStringLiteral("  "));
        // A name made of blanks counts as no name, so there is no file to warn about.
        QVERIFY(!dialog.overwriteWarning()->isVisible());
        QString warningTitle;
        // The click below blocks until the message box is closed, so the closing is scheduled
        // beforehand. The box is found as the active modal widget, since the test has no pointer
        // to it.
        QTimer::singleShot(50, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                warningTitle = box->windowTitle();
                box->accept();
            }
        });
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(warningTitle, QStringLiteral("Project Name Required"));
        QVERIFY(dialog.isVisible());
        // The value a QDialog starts with: OK has not accepted the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // Ticking "Advanced Options" copies name and folder into the sessions.
        dialog.nameField()->setText(QStringLiteral("logo"));
        dialog.folderField()->setText(dir->path());
        dialog.advancedCheckBox()->setChecked(true);
        QCOMPARE(dialog.pageStack()->currentIndex(), 1);
        OutputSTLSession* stl = nullptr;
        // Finds the first STL session. The interface is cast to QObject first because qobject_cast
        // needs one; a null from that step passes through as null.
        for (IOptionsSession* s : list)
            stl = stl ? stl : qobject_cast<OutputSTLSession*>(dynamic_cast<QObject*>(s));
        QVERIFY(stl);
        QCOMPARE(stl->stlState()->projectName(), QStringLiteral("logo"));
        QCOMPARE(stl->stlState()->outputFolder(), dir->path());
        QVERIFY(!dialog.isStandardSave());
        // On the advanced page, name and folder come from the STL session and no longer from the
        // standard fields.
        QCOMPARE(dialog.projectName(), QStringLiteral("logo"));
        stl->stlState()->setSaveProjectInFolder(true);
        QCOMPARE(dialog.outputFolder(), dir->filePath(QStringLiteral("logo")));
        // A folder whose name only ends in the project's name gets its own.
        stl->stlState()->setOutputFolder(dir->filePath(QStringLiteral("catalogo")));
        // Folder names are compared as a whole; a plain check of the ending would take "catalogo"
        // for the project's own folder.
        QCOMPARE(dialog.outputFolder(), dir->filePath(QStringLiteral("catalogo/logo")));
        // Already the project's own folder, so nothing is appended; this is the value expected in
        // the folder field at the end.
        stl->stlState()->setOutputFolder(dir->filePath(QStringLiteral("logo")));
        // The split session's panel switch makes it active.
        auto* splitPanel = dialog.findChild<SplitOperationWidget*>();
        QVERIFY(splitPanel);
        splitPanel->splitBox()->setChecked(true);
        shoot(&dialog, QStringLiteral("save-advanced.png"));
        // Unticking copies the session's values back.
        stl->stlState()->setProjectName(QStringLiteral("renamed"));
        dialog.advancedCheckBox()->setChecked(false);
        QCOMPARE(dialog.pageStack()->currentIndex(), 0);
        QCOMPARE(dialog.nameField()->text(), QStringLiteral("renamed"));
        // Renaming the project in the session does not rename the folder: it still ends in "logo".
        QCOMPARE(dialog.folderField()->text(), dir->filePath(QStringLiteral("logo")));
    }

    void noImage()
    {
        ProjectSaveDialog dialog(host.get());
        // Ticked before the options are withdrawn, to show that the withdrawal wins over a box
        // that is already set.
        dialog.advancedCheckBox()->setChecked(true);
        dialog.setAdvancedOptionsAvailable(false);
        dialog.show();
        QVERIFY(!dialog.advancedCheckBox()->isVisible());
        QVERIFY(dialog.isStandardSave());
        // The two notes exclude each other: without an image the standard note gives way to the
        // other one.
        QVERIFY(!dialog.standardSaveNote()->isVisible() && dialog.missingImageNote()->isVisible());
        // Advanced save without an active output session has no name.
        ProjectSaveDialog advanced(host.get());
        advanced.advancedCheckBox()->setChecked(true);
        // The host does have a project name, but on the advanced page it is not used as a
        // substitute.
        QCOMPARE(advanced.projectName(), QString());
    }
};

QTEST_MAIN(SaveDialogTest)
#include "tst_savedialog.moc"
