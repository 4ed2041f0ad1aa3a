/*
 * Drives the mesh viewer dialog the way a user would, with clicks, key presses and mouse drags,
 * and checks that the dialog's widgets, the shared state and the 3D viewer agree. A test builds a
 * state, opens a dialog on it, acts on either side and compares the other. Signal spies on the
 * state count builds, so the tests also pin down when a build starts and that a level change
 * leaves the layer meshes alone. The state must outlive the dialog, which works on a raw pointer
 * to it; declaring the state first ensures that.
 */
#include "MeshViewerDialog.h"
#include "PlanisherFixtures.h"
#include "PlanisherState.h"

#include "addin_base/OptionsWidget.h"
#include "addin_base/PluginInterfaces.h"
#include "panelry/SignedDeltaSpinBox.h"
#include "panelry/WaitDialog.h"
#include "tessel/viewer/MeshViewerGLWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// An output method's session whose state carries a project name.
class FakeOutputSession : public IOptionsSession
{
public:
    FakeOutputSession(const QString& key, const QString& projectName)
        : m_key(key)
    {
        // QObject declares no such property, so this creates a dynamic one on the instance. A null
        // string still sets it, which is how okNeedsAProjectName gets a session without a name.
        m_state.setProperty("projectName", projectName);
    }
    QString key() const override { return m_key; }
    QString title() const override { return m_key; }
    QString description() const override { return QString(); }
    QWidget* createPanel(QWidget* parent) override { return new OptionsWidget(parent); }
    // Ignoring the parent keeps ownership with the test: these sessions live on the stack, and a
    // QObject parent deleting one would be fatal.
    void setParent(QObject*) override {}
    // The interface hands out a mutable object from a const method, so the cast is needed for a
    // state held by value.
    QObject* state() const override { return const_cast<QObject*>(&m_state); }
    void setState(QObject*) override {}
    // Constant on purpose of the interface only: in refusedStepsHoldOk a step leaves the active
    // list through its switch in the panel, not through this answer.
    bool isActive() const override { return true; }
    QJsonObject toJson() const override { return {}; }
    QJsonObject describe() const override { return {}; }

private:
    QString m_key;
    QObject m_state;
};

// Shows the dialog as if its screen were only `available` large.
class SmallScreenDialog : public MeshViewerDialog
{
public:
    // The base constructor runs before m_available is set, and virtual calls made from it still
    // reach the base version. The fake screen therefore counts only for calls made after
    // construction, such as those on first show.
    SmallScreenDialog(PlanisherState* state, QRect available) : MeshViewerDialog(state), m_available(available) {}

protected:
    QRect availableScreenGeometry() const override { return m_available; }

private:
    QRect m_available;
};

// Where the slider's handle is drawn: the style is asked with the options a
// slider paints itself with (its protected initStyleOption fills the same).
QPoint handleCentre(QSlider* slider)
{
    // Tests need this point because a press beside the handle may page or jump the slider instead
    // of grabbing it, depending on the style.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // Must come before the direction is overwritten below, as it reads the widget's real layout
    // direction. A horizontal slider that is not inverted gives false left to right and true right
    // to left; a vertical one that is not inverted gives true, since its minimum sits at the
    // bottom.
    option.upsideDown = slider->orientation() == Qt::Horizontal
                            ? slider->invertedAppearance() != (option.direction == Qt::RightToLeft)
                            : !slider->invertedAppearance();
    // Mirroring is already carried by upsideDown; leaving right to left here as well could mirror
    // the handle twice.
    option.direction = Qt::LeftToRight;
    // Position and value are separate because they differ during a drag when tracking is off; the
    // handle is drawn at the position.
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// Searches the whole child tree for an exact text match and returns the first, or null. Hidden
// boxes are found too, so null means the box was never created, a stronger statement than not
// visible.
QCheckBox* checkNamed(QWidget& dialog, const QString& text)
{
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
        if (box->text() == text)
            return box;
    }
    return nullptr;
}

// Closes the next modal message box and hands back its text.
void closeNextMessageBox(QString* text)
{
    // Call this before the click that opens the box: a modal box blocks its caller, and the timer
    // fires inside the box's own event loop. The string behind the pointer must stay alive until
    // the box has been closed.
    QTimer::singleShot(50, [text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        } else {
            // The box may not be up yet after 50 ms, so the function arms itself again until a
            // message box is the active modal widget.
            closeNextMessageBox(text);
        }
    });
}

// Hidden wait dialogs may stay behind as children, so only visible ones count. Callers poll this
// with QTRY_VERIFY, since the dialog can close some time after the build's last signal.
bool noWaitDialogOpen(QWidget& dialog)
{
    for (WaitDialog* wait : dialog.findChildren<WaitDialog*>()) {
        if (wait->isVisible())
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots as tests, each with its own state and dialog. The helpers sit in
// the plain private section so that they are not picked up as tests.
class TestMeshViewerDialog : public QObject
{
    Q_OBJECT

private:
    // A flat-fill state of twelve 0.25 mm layers with its first build done.
    std::unique_ptr<PlanisherState> builtState(bool flatten)
    {
        auto state = std::make_unique<PlanisherState>();
        setUpTwelveLayers(*state, flatten);
        // The spy has to be connected before the rebuild is scheduled, or early signals would be
        // missed.
        QSignalSpy finished(state.get(), &PlanisherState::buildFinished);
        state->scheduleRebuild(false);
        // Only a warning, because QVERIFY returns without a value and so cannot be used in a
        // function that returns the state. The test's own checks then have to fail.
        if (!waitForSignals(finished, 2))
            qWarning("first build did not finish");
        return state;
    }

    // The dialog's widgets by their roles.
    struct Widgets
    {
        QSlider* explodeSlider = nullptr;
        QDoubleSpinBox* explodeSpin = nullptr;
        QSlider* fillSlider = nullptr;
        SignedDeltaSpinBox* fillSpin = nullptr;
        MeshViewerGLWidget* viewer = nullptr;
        QTreeWidget* list = nullptr;
    };
    // Finds the widgets by object name, so those names are a contract with the dialog. A renamed
    // or missing widget comes back as null, and most tests use the result without checking.
    static Widgets widgetsOf(QDialog& dialog)
    {
        Widgets w;
        w.explodeSlider = dialog.findChild<QSlider*>(QStringLiteral("explodeSlider"));
        w.explodeSpin = dialog.findChild<QDoubleSpinBox*>(QStringLiteral("explodeSpin"));
        w.fillSlider = dialog.findChild<QSlider*>(QStringLiteral("flatFillSlider"));
        w.fillSpin = dialog.findChild<SignedDeltaSpinBox*>(QStringLiteral("flatFillSpin"));
        w.viewer = dialog.findChild<MeshViewerGLWidget*>(QStringLiteral("viewer"));
        w.list = dialog.findChild<QTreeWidget*>(QStringLiteral("meshList"));
        return w;
    }

private slots:
    // Qt Test calls this before each test function. Without it, geometry saved by one test or an
    // earlier run would decide the size of the next dialog, which firstShowFitsASmallScreen could
    // not tolerate.
    void init()
    {
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Planisher")).clear();
    }

    void explodeSliderAndSpinFollowEachOther()
    {
        auto state = builtState(false);
        MeshViewerDialog dialog(state.get());
        const Widgets w = widgetsOf(dialog);
        QVERIFY(w.explodeSlider && w.explodeSpin);
        QCOMPARE(w.explodeSpin->decimals(), 3);
        QCOMPARE(w.explodeSpin->maximum(), 2.0);

        // The slider counts hundredths, so position 50 stands for 0.5.
        w.explodeSlider->setValue(50);
        QCOMPARE(w.explodeSpin->value(), 0.5);
        QCOMPARE(state->explode(), 0.5);

        // The spin box reaches 2.0 but the slider ends at 100, that is 1.0. The slider stops at
        // its end while the state keeps 1.5, so the clamped position must not be written back.
        w.explodeSpin->setValue(1.5);
        QCOMPARE(w.explodeSlider->value(), 100);
        QCOMPARE(state->explode(), 1.5);

        // A new dialog starts from the state's amount.
        state->setExplode(0.37);
        MeshViewerDialog second(state.get());
        QCOMPARE(widgetsOf(second).explodeSlider->value(), 37);
        QCOMPARE(widgetsOf(second).explodeSpin->value(), 0.37);
    }

    void flatFillRangesFollowTheTop()
    {
        auto state = builtState(false);
        state->setFlatFillLevelMm(3.0);
        MeshViewerDialog dialog(state.get());
        const Widgets w = widgetsOf(dialog);
        // The spin box shows the level relative to the top of the layers, 12 x 0.25 = 3.0 mm.
        // Level 0 therefore reads -3.0, and the upper limit of +8.0 is level 11.0.
        QCOMPARE(w.fillSpin->minimum(), -3.0);
        QCOMPARE(w.fillSpin->maximum(), 8.0);
        QCOMPARE(w.fillSpin->singleStep(), 0.25);
        QCOMPARE(w.fillSpin->decimals(), 2);
        QCOMPARE(w.fillSpin->suffix(), QStringLiteral(" mm"));
        // The slider counts 0.25 mm steps from level 0: 11.0 / 0.25 = 44 positions, with a page
        // step of 4 being 1 mm.
        QCOMPARE(w.fillSlider->minimum(), 0);
        QCOMPARE(w.fillSlider->maximum(), 44);
        QCOMPARE(w.fillSlider->pageStep(), 4);
        // The level at the top reads as no difference.
        QCOMPARE(w.fillSpin->value(), 0.0);
        // Level 3.0 / 0.25 = position 12.
        QCOMPARE(w.fillSlider->value(), 12);

        // A map reaching above the layers widens the ranges to its top.
        QSignalSpy finished(state.get(), &PlanisherState::buildFinished);
        // Ten layers of 0.25 mm would end at 2.5 mm, yet the effective top stays at 3.0, so both
        // ranges must stay as they were.
        state->setNumLayers(10);
        QVERIFY(waitForSignals(finished, 2));
        QTRY_COMPARE(w.fillSpin->minimum(), -3.0);
        QCOMPARE(w.fillSlider->maximum(), 44);
        QCOMPARE(state->effectiveTopMm(), 3.0);
    }

    void typedLevelAsksForOneCapOnlyBuild()
    {
        auto state = builtState(false);
        state->setFlatFillLevelMm(3.0);
        // Kept for comparison after the build: an equal list shows that only the cap was made
        // anew.
        const auto layers = state->meshes();
        MeshViewerDialog dialog(state.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Widgets w = widgetsOf(dialog);
        // Created after the setup, so that the counts cover only what the typing causes.
        QSignalSpy started(state.get(), &PlanisherState::buildStarted);
        QSignalSpy finished(state.get(), &PlanisherState::buildFinished);
        QSignalSpy accepted(&dialog, &QDialog::accepted);

        w.fillSpin->setFocus();
        // Selecting first makes the typed text replace the old value instead of being inserted
        // into it.
        w.fillSpin->selectAll();
        QTest::keyClicks(w.fillSpin, QStringLiteral("+0.50"));
        QTest::keyClick(w.fillSpin, Qt::Key_Return);
        // Return ends the typing and nothing more.
        QVERIFY(dialog.isVisible());
        QCOMPARE(accepted.count(), 0);
        // The typed difference is added to the top: 3.0 + 0.50 = 3.5 mm, which is slider position
        // 3.5 / 0.25 = 14.
        QCOMPARE(state->flatFillLevelMm(), 3.5);
        QCOMPARE(w.fillSlider->value(), 14);
        QCOMPARE(w.fillSpin->text(), QStringLiteral("+0.50 mm"));

        QVERIFY(waitForSignals(finished, 2));
        // The start count is read only after this further wait, so that a delayed second build
        // would be caught.
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 1);
        QVERIFY(state->meshes() == layers);
        // The cap is the last entry, and its highest point must lie at the typed level.
        QCOMPARE(highestZ(*state->entries().last().mesh), 3.5f);
        QTRY_VERIFY(noWaitDialogOpen(dialog));

        // Return on the dialog itself presses no button either.
        QTest::keyClick(&dialog, Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Enter);
        QVERIFY(dialog.isVisible());
        QCOMPARE(accepted.count(), 0);
    }

    void keyboardStepsMoveTheLevelAndThePlane()
    {
        auto state = builtState(false);
        MeshViewerDialog dialog(state.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Widgets w = widgetsOf(dialog);
        const auto layers = state->meshes();
        QSignalSpy started(state.get(), &PlanisherState::buildStarted);
        QSignalSpy finished(state.get(), &PlanisherState::buildFinished);
        w.fillSlider->setFocus();
        // Home gives a known start at position 0. Four steps right make 4 x 0.25 = 1.0 mm, which
        // the spin box shows as 1.0 - 3.0 = -2.0.
        QTest::keyClick(w.fillSlider, Qt::Key_Home);
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(w.fillSlider, Qt::Key_Right);
        QCOMPARE(w.fillSlider->value(), 4);
        QCOMPARE(state->flatFillLevelMm(), 1.0);
        QCOMPARE(w.fillSpin->value(), -2.0);
        QCOMPARE(w.fillSpin->text(), QStringLiteral("-2.00 mm"));
        // With keys the plane and the cap show together; during a mouse drag the cap is hidden
        // instead.
        QVERIFY(w.viewer->previewPlaneEnabled());
        QCOMPARE(w.viewer->previewPlaneZ(), 1.0f);
        QVERIFY(w.viewer->capVisible());
        // Key steps have no release: the burst asks for one cap-only build.
        QVERIFY(waitForSignals(finished, 2));
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 1);
        QVERIFY(state->meshes() == layers);

        // The state's own level changes show in both widgets.
        state->setFlatFillLevelMm(2.5);
        // Level 2.5 is position 2.5 / 0.25 = 10 and reads 2.5 - 3.0 = -0.5.
        QCOMPARE(w.fillSlider->value(), 10);
        QCOMPARE(w.fillSpin->value(), -0.5);
        QTRY_VERIFY(noWaitDialogOpen(dialog));
    }

    void draggingShowsThePlaneAndBuildsOnRelease()
    {
        auto state = builtState(false);
        MeshViewerDialog dialog(state.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Widgets w = widgetsOf(dialog);
        QSignalSpy started(state.get(), &PlanisherState::buildStarted);
        QSignalSpy finished(state.get(), &PlanisherState::buildFinished);

        const QPoint from = handleCentre(w.fillSlider);
        QTest::mousePress(w.fillSlider, Qt::LeftButton, Qt::NoModifier, from);
        QVERIFY(w.fillSlider->isSliderDown());
        // Pressing alone already swaps the cap for the plane, before any movement. The plane
        // starts at 0.0 because the level has not been changed in this test.
        QVERIFY(!w.viewer->capVisible());
        QVERIFY(w.viewer->previewPlaneEnabled());
        QCOMPARE(w.viewer->previewPlaneZ(), 0.0f);

        const QPoint to(from.x() + w.fillSlider->width() / 3, from.y());
        QTest::mouseMove(w.fillSlider, QPoint(from.x() + 5, from.y()));
        QTest::mouseMove(w.fillSlider, to);
        // How far the handle travels depends on the style and the widget's width, so the position
        // is read back rather than assumed.
        const int position = w.fillSlider->sliderPosition();
        // Guards the checks below: with a drag that moved nothing, position 0 would match level 0
        // and prove little.
        QVERIFY(position > 0);
        // Exact comparison is fine here, as multiples of 0.25 have exact binary values.
        QCOMPARE(w.viewer->previewPlaneZ(), float(position * 0.25));
        QVERIFY(!w.viewer->capVisible());
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 0); // nothing is built while dragging

        QTest::mouseRelease(w.fillSlider, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(w.viewer->capVisible());
        QVERIFY(!w.viewer->previewPlaneEnabled());
        // The release brings the cap back, commits the level and leads to the single build counted
        // below.
        QCOMPARE(state->flatFillLevelMm(), position * 0.25);
        QVERIFY(waitForSignals(finished, 2));
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 1);
        QTRY_VERIFY(noWaitDialogOpen(dialog));
    }

    void optionWidgetsDependOnTheMode()
    {
        {
            auto state = builtState(false);
            MeshViewerDialog dialog(state.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(!checkNamed(dialog, QStringLiteral("Face-down print (cap layer)")));
            QVERIFY(!checkNamed(dialog, QStringLiteral("Double sided")));
            QVERIFY(!checkNamed(dialog, QStringLiteral("Vertical Walls")));
            QVERIFY(widgetsOf(dialog).fillSlider->isVisible());
            // Entering flatten mode later builds no flatten options.
            state->setFlattenMesh(true);
            QVERIFY(!checkNamed(dialog, QStringLiteral("Face-down print (cap layer)")));
            // The mode change hides the slider at once, although the flatten check boxes are not
            // added to a dialog opened in the other mode.
            QVERIFY(!widgetsOf(dialog).fillSlider->isVisible());
        }
        {
            auto state = builtState(true);
            MeshViewerDialog dialog(state.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCheckBox* faceDown = checkNamed(dialog, QStringLiteral("Face-down print (cap layer)"));
            QCheckBox* doubleSided = checkNamed(dialog, QStringLiteral("Double sided"));
            QCheckBox* walls = checkNamed(dialog, QStringLiteral("Vertical Walls"));
            QVERIFY(faceDown && doubleSided && walls);
            QVERIFY(faceDown->isVisible());
            // The box exists and is ticked but hidden, which is why its presence and its
            // visibility are checked apart.
            QVERIFY(!walls->isVisible());
            QVERIFY(walls->isChecked());
            QVERIFY(!widgetsOf(dialog).fillSlider->isVisible());

            faceDown->click();
            QVERIFY(state->faceDownEnabled());
            QCOMPARE(state->entries().last().name, QStringLiteral("Transparent"));
            QCOMPARE(widgetsOf(dialog).list->topLevelItemCount(), 5);

            // Double sided turns face down on through the state; the box follows.
            faceDown->click();
            QVERIFY(!state->faceDownEnabled());
            doubleSided->click();
            QVERIFY(state->doubleSided());
            QVERIFY(faceDown->isChecked());
            // Double sided takes the list from five rows to nine, with the back side's rows
            // starting at the top.
            QCOMPARE(widgetsOf(dialog).list->topLevelItemCount(), 9);
            QCOMPARE(widgetsOf(dialog).list->topLevelItem(0)->text(0), QStringLiteral("White (Back)"));
        }
    }

    void listTogglesVisibilityAndWireframe()
    {
        auto state = builtState(false);
        MeshViewerDialog dialog(state.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* list = widgetsOf(dialog).list;
        QCOMPARE(list->topLevelItemCount(), 5);
        QCOMPARE(list->topLevelItem(4)->text(0), QStringLiteral("Transparent"));
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("Name"));

        // Row numbers match the indices of the state's entries; column 1 is visibility and column
        // 2 is wireframe.
        list->topLevelItem(2)->setCheckState(1, Qt::Unchecked);
        QTRY_VERIFY(!state->entries()[2].visible);
        // Items are fetched again after each change rather than held in a pointer, so the check
        // does not depend on the rows surviving it. The neighbouring row shows that only the
        // chosen one changed.
        QCOMPARE(list->topLevelItem(2)->checkState(1), Qt::Unchecked);
        QCOMPARE(list->topLevelItem(1)->checkState(1), Qt::Checked);

        list->topLevelItem(3)->setCheckState(2, Qt::Checked);
        QTRY_VERIFY(state->entries()[3].wireframe);
        QCOMPARE(list->topLevelItem(3)->checkState(2), Qt::Checked);
        QVERIFY(state->entries()[2].wireframe == false);
    }

    void okNeedsAProjectName()
    {
        auto state = builtState(false);
        MeshViewerDialog dialog(state.get());
        FakeOutputSession unnamed(QStringLiteral("output.stl"), QString());
        // This session has a project name but is no output method, so its name must not satisfy
        // the dialog.
        FakeOutputSession other(QStringLiteral("mesh.smooth"), QStringLiteral("not an output"));
        dialog.setSessions({&other, &unnamed});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        for (QAbstractButton* b : buttons->buttons()) {
            auto* push = qobject_cast<QPushButton*>(b);
            // Push buttons in a dialog are auto-default unless told otherwise, and Return would
            // then press one while a level is being typed.
            QVERIFY(push && !push->isDefault() && !push->autoDefault());
        }

        QString shown;
        // Armed before the click, which does not return until the box is closed.
        closeNextMessageBox(&shown);
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(shown, QStringLiteral("Project Name Required|Please enter a Project Name in your Selected Output "
                                       "Method."));
        QVERIFY(dialog.isVisible());

        FakeOutputSession named(QStringLiteral("output.stl"), QStringLiteral("relief"));
        dialog.setSessions({&named});
        // With a named output session the same click raises no box and closes the dialog as
        // accepted.
        buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The host's judgement of the ticked steps shows above the buttons and
    // holds OK until the step it refuses is unticked.
    void refusedStepsHoldOk()
    {
        auto state = builtState(false);
        MeshViewerDialog dialog(state.get());
        FakeOutputSession stl(QStringLiteral("output.stl"), QStringLiteral("relief"));
        FakeOutputSession other(QStringLiteral("output.3mf"), QStringLiteral("relief"));
        // The check returns the reason for a refusal, or an empty string when the plan is fine. It
        // stands in for the host and refuses any active list containing output.3mf.
        dialog.setPlanCheck([](const QList<IOptionsSession*>& active) {
            for (IOptionsSession* session : active)
                if (session->key() == QLatin1String("output.3mf"))
                    return QStringLiteral("\u201Coutput.3mf\u201D needs meshes, which no step before it makes.");
            return QString();
        });
        dialog.setSessions({&stl, &other});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // Switches are indexed in the order given to setSessions, so 1 is the output.3mf step.
        QCheckBox* otherSwitch = dialog.sessionPanel()->activeSwitch(1);
        QVERIFY(otherSwitch);
        // The starting state of the switch is not assumed; it is clicked only when off, so that
        // the step is active for the checks below.
        if (!otherSwitch->isChecked())
            otherSwitch->click();
        QVERIFY(!ok->isEnabled());
        QVERIFY(dialog.planRefusalNote()->isVisible());
        QVERIFY(dialog.planRefusalNote()->text().startsWith(QStringLiteral("\u201Coutput.3mf\u201D needs meshes")));
        otherSwitch->click();
        QVERIFY(ok->isEnabled());
        QVERIFY(!dialog.planRefusalNote()->isVisible());
    }

    void firstShowFitsASmallScreen()
    {
        auto state = builtState(false);
        SmallScreenDialog dialog(state.get(), QRect(0, 0, 1280, 800));
        // Asks for more height than the 800 pixel screen offers, so the dialog has to shrink on
        // first show. The limit of 768 leaves 32 pixels free.
        dialog.resize(900, 1000);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.height() <= 768);
        QCOMPARE(dialog.maximumHeight(), 768);

        SmallScreenDialog large(state.get(), QRect(0, 0, 1920, 1200));
        large.show();
        QVERIFY(QTest::qWaitForWindowExposed(&large));
        // QWIDGETSIZE_MAX is Qt's value for no maximum, so the large screen must impose no cap
        // while the height still fits it.
        QCOMPARE(large.maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(large.height() <= 1200 - 16);
    }

    void closingSavesTheGeometryForTheNextDialog()
    {
        auto state = builtState(false);
        {
            MeshViewerDialog dialog(state.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.resize(1000, 800);
            // Window systems may apply a resize late, hence the polling and the generous 30 second
            // limit. Closing before the size has settled could save the old one.
            QTRY_COMPARE_WITH_TIMEOUT(dialog.size(), QSize(1000, 800), 30000);
            dialog.close();
        }
        // A separate settings object with the same names as in init() reads what the closed dialog
        // stored.
        QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Planisher"));
        QVERIFY(settings.contains(QStringLiteral("MeshViewer/geom")));
        QVERIFY(settings.contains(QStringLiteral("MeshViewer/listHeader")));
        MeshViewerDialog again(state.get());
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTRY_COMPARE_WITH_TIMEOUT(again.size(), QSize(1000, 800), 30000);
    }

    void screenshotsOfBothModes()
    {
        // Written only when a folder is named, for a person to look at.
        const QString folder = qEnvironmentVariable("PLANISHER_SHOTS");
        if (folder.isEmpty())
            QSKIP("set PLANISHER_SHOTS to a folder to write screenshots");
        for (bool flatten : {false, true}) {
            auto state = builtState(flatten);
            if (flatten) {
                // Turns on the cap layer so that the flatten picture shows it too.
                state->setFaceDownEnabled(true);
            }
            state->setExplode(0.3);
            MeshViewerDialog dialog(state.get());
            FakeOutputSession named(QStringLiteral("output.stl"), QStringLiteral("relief"));
            dialog.setSessions({&named});
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Being exposed does not mean that the viewer has finished drawing, so the picture is
            // taken a little later.
            QTest::qWait(300);
            // Saving does not create folders, so a wrong path fails the test here.
            QVERIFY(dialog.grab().save(QDir(folder).filePath(flatten ? "flatten.png" : "flatfill.png")));
            if (!flatten) {
                // Mid-drag: the cap hidden, the plane at the slider's level.
                QSlider* slider = widgetsOf(dialog).fillSlider;
                const QPoint from = handleCentre(slider);
                QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
                QTest::mouseMove(slider, QPoint(from.x() + slider->width() / 8, from.y()));
                QTest::qWait(300);
                QVERIFY(dialog.grab().save(QDir(folder).filePath("flatfill-drag.png")));
                // Ends the drag properly before the dialog is destroyed at the end of this pass.
                QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier,
                                    QPoint(from.x() + slider->width() / 8, from.y()));
                QTest::qWait(300);
            }
        }
    }
};

// The .moc include after this line is required because the Q_OBJECT class is defined in a source
// file; without it the class's meta-object code would be missing at link time.
QTEST_MAIN(TestMeshViewerDialog)
#include "tst_planisher_viewerdialog.moc"
