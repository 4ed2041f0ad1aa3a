// The program starts in a fresh configuration with a project on its command
// line, and the open is given up at one of its steps (a project of 100,000
// SpotFixes whose five filaments the library does not hold, among others)
// by Cancel, Escape, a drop of another file or a refusal: nothing of the
// project is shown, asked about or written. The window is
// the one a start without a file makes, its filament library has nothing
// to save, and closing it asks nothing.
#include "OpenGivenUp.h"

#include "../support/DialogAnswerer.h"

#include <QStatusBar>

using namespace DocumentTurns;

class TestMainWindowOpenGivenUpFresh : public QObject
{
    Q_OBJECT

    OpenGivenUpFixture f;

private slots:
    void initTestCase()
    {
        if (!OpenGivenUpFixture::prepareProgram())
            QSKIP("python3-skimage is needed");
    }
    void init() { f.reset(); }
    void cleanup() { checkNothingWaitsForItsTurn(); }

    void nothingOfTheProjectStays_data();
    void nothingOfTheProjectStays();
};

void TestMainWindowOpenGivenUpFresh::nothingOfTheProjectStays_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("how");
    QTest::newRow("picture file read, Cancel") << "picture file" << "cancel";
    QTest::newRow("picture inside read, Escape") << "picture inside" << "escape";
    QTest::newRow("drawing inside read, Escape") << "drawing inside" << "escape";
    QTest::newRow("drawing rendered, Cancel") << "drawing render" << "cancel";
    QTest::newRow("100,000 SpotFixes applied, Escape") << "many spot fixes" << "escape";
    QTest::newRow("SpotFixes applied, Cancel") << "spot fixes" << "cancel";
    QTest::newRow("SpotFixes applied, newer open") << "spot fixes" << "newer";
    QTest::newRow("model read, Escape") << "model" << "escape";
    QTest::newRow("history read, Cancel") << "history" << "cancel";
    // The open's last wait: its picture read, its SpotFixes brought onto the
    // relief, its filaments known; its history is still read.
    QTest::newRow("SpotFixes applied, then history read, Cancel") << "last wait" << "cancel";
    QTest::newRow("picture missing, refused") << "picture missing" << "refused";
    QTest::newRow("picture damaged, refused") << "picture damaged" << "refused";
}

void TestMainWindowOpenGivenUpFresh::nothingOfTheProjectStays()
{
    QFETCH(QString, step);
    QFETCH(QString, how);
    const bool many = step == QLatin1String("many spot fixes");
    const bool last = step == QLatin1String("last wait");
    const QString waited = many ? QStringLiteral("spot fixes") : last ? QStringLiteral("history") : step;
    const QString other = f.makeOtherProject(waited);
    if (many || last) {
        QJsonObject project = readJson(other);
        project.insert(QStringLiteral("spot_fixes"), wideSpotFixes(many ? 100000 : 2000));
        QVERIFY(writeJson(other, project));
    }
    const QByteArray otherBytes = readBytes(other);
    // What a newer command opens: no project at all, refused in its turn.
    const QString notAProject = f.filePath(QStringLiteral("NotAProject.tnt"));
    QVERIFY(writeBytes(notAProject, "{ not json"));
    // What the window of a start without a file shows.
    WindowLook fresh;
    {
        auto reference = f.shownWindow();
        QVERIFY(reference);
        QVERIFY(OpenGivenUpFixture::viewsSettled(reference.get()));
        fresh = f.lookOf(reference.get(), false);
    }

    BoxAnswerer boxes;
    QStringList messages;
    QObject notices;
    auto window = f.env.makeWindow(other);
    // Ready before the first show, which starts the open: on a slow machine
    // it may be given up before the window is exposed. The 100,000 SpotFixes
    // are given up late: 2 s into their panel.
    std::unique_ptr<GivingUp> givingUp;
    if (how != QLatin1String("refused"))
        givingUp = std::make_unique<GivingUp>(window.get(),
                                              OpenGivenUpFixture::waitOf(waited), how,
                                              notAProject, std::function<void()>(), many ? 2000 : 0);
    connect(window->statusBar(), &QStatusBar::messageChanged, &notices,
            [&messages](const QString &message) { messages << message; });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    // Its undo history as it starts (the records are this window's own).
    const std::deque<UndoClasses::UndoPtr> undoAtStart = UndoClasses::UndoCoordinator::instance()->undoStackCopy();
    // The open starts after the first show.
    if (givingUp) {
        QTRY_VERIFY_WITH_TIMEOUT(givingUp->acted(), 60000);
        QVERIFY(givingUp->stalled());
        const qint64 answered = givingUp->answeredAfterMs();
        QVERIFY2(answered >= 0 && answered < 1000,
                 qPrintable(QString::number(answered) + QStringLiteral(" ms; ") + givingUp->whatHappened()));
    }
    // What the user was told: the file named was not opened; a refusal says
    // why once; a newer command's refusal is its own.
    if (how == QLatin1String("refused") || how == QLatin1String("newer"))
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")}, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!panelry::ForegroundWait::isBusy() && window->fileToOpenAtStart().isEmpty(), 60000);
    QVERIFY(postedEventsDelivered());
    if (how == QLatin1String("cancel") || how == QLatin1String("escape")) {
        QVERIFY2(messages.contains(QStringLiteral("Other.tnt was not opened.")), qPrintable(messages.join(" | ")));
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    } else {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
        const QString named = how == QLatin1String("newer") ? QStringLiteral("NotAProject.tnt")
                                                            : QStringLiteral("Other.tnt");
        QVERIFY2(boxes.texts.value(0).contains(named), qPrintable(boxes.texts.value(0)));
    }
    QVERIFY(OpenGivenUpFixture::viewsSettled(window.get()));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));

    // Nothing of it is shown: the window is the one a start without a file
    // makes (its own model and histories aside, which are its own objects).
    WindowLook after = f.lookOf(window.get(), false);
    QCOMPARE(after.mesh != nullptr, fresh.mesh != nullptr);
    after.mesh = fresh.mesh;
    QVERIFY2(after.undo == undoAtStart, "the undo history changed");
    after.undo = fresh.undo;
    OpenGivenUpFixture::expectSameLook(fresh, after);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(window->currentImage.isNull());
    // Nothing was asked or written: the library has nothing to save, and the
    // close asks nothing about filaments.
    QCOMPARE(window->filamentLibrary->pendingChanges().size(), size_t(0));
    QCOMPARE(readBytes(other), otherBytes);
    const DialogAnswerer filaments(QStringLiteral("changedFilamentsDialog"), QStringLiteral("Discard"));
    QVERIFY(window->close());
    QVERIFY(postedEventsDelivered());
    QCOMPARE(filaments.shown(), 0);
}

QTEST_MAIN(TestMainWindowOpenGivenUpFresh)
#include "tst_mainwindowopengivenupfresh.moc"
