/*
 * Exercises the nesting option end to end: the session object, the state it answers from, and the
 * panel widget that edits that state. Panels are built on a fake host holding a six-layer stack,
 * so clicks run through the real widgets and the outcome is read back from the state, the status
 * label and the preview. Most panel tests fill the state before making the panel, because the
 * constructor already reads it and may change it. The dialog tests must arm their answer before
 * clicking the button, since that click returns only after the dialog has closed.
 */
#include "FakeHost.h"
#include "InkwellSession.h"
#include "InkwellSessionState.h"
#include "InkwellWidget.h"
#include "LayerStackWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Bottom layer first, and parallel to the colours below. Black sits at 1 and 3, White at 0 and 5;
// the tests expect only 3/1 to count as a nest, as 5 is the top layer.
const QStringList kSixNames{"White", "Black", "Red", "Black", "Blue", "White"};
const QStringList kSixColors{"#ffffff", "#000000", "#dd0000", "#000000", "#0000ee", "#ffffff"};

// Builds the JSON form of a selection, so nests({{3, 1}}) gives one object with upper 3 and lower
// 1. The order of the pairs is kept, which matters where arrays are compared whole.
QJsonArray nests(std::initializer_list<std::pair<int, int>> pairs)
{
    QJsonArray array;
    for (const auto& [upper, lower] : pairs)
        array.append(QJsonObject{{"upper", upper}, {"lower", lower}});
    return array;
}

// Turns nests into text such as "3/1", joined by commas in their given order, so a failed
// comparison prints readable values. An empty list gives an empty string.
QString nestsText(const std::vector<NestingPoint>& points)
{
    QStringList parts;
    for (const NestingPoint& p : points)
        parts << QStringLiteral("%1/%2").arg(p.upperLayerIndex).arg(p.lowerLayerIndex);
    return parts.join(QLatin1Char(','));
}

// Answers the next modal dialog once it is on screen.
void whenDialogOpens(std::function<void(QDialog*)> answer)
{
    // The timer has no parent and frees itself once a dialog has been answered. Polling is needed
    // because the click that opens the dialog blocks the test, leaving only the dialog's own event
    // loop to run code.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The answer is copied into the connection, so a temporary lambda may be passed. Whatever that
    // lambda captures by reference must still live when the dialog opens.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answering, since the answer can process events and a second timeout would
        // answer twice. The deletion is deferred because this code runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

} // namespace

class TestInkwellSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshSession();
    void foreignStateIgnored();
    void stateSignalsOnlyOnChange();
    void enablingFromThePanel();
    void manualSelection();
    void autoSuggestClearsSelection();
    void panelForAutoStateEmptiesSelection();
    void outsideChangeOnlyRechecks();
    void noMesh();
    void configureAccepted();
    void configureCancelled();

private:
    // Shared by the panel tests and filled once in initTestCase; noMesh makes its own empty host
    // instead.
    FakeHost m_host;
};

void TestInkwellSession::initTestCase()
{
    // Moves the real pointer towards a far corner, as one resting over a test window would add
    // enter and move events to the simulated ones.
    QCursor::setPos(QPoint(1900, 1060));
    m_host.setStack(kSixNames, kSixColors);
}

// Pins the keys, texts and defaults of an untouched session, then shows that writing to its state
// is at once visible through isActive() and toJson().
void TestInkwellSession::freshSession()
{
    InkwellSession session;
    QCOMPARE(session.key(), QStringLiteral("mesh.nest"));
    QCOMPARE(session.title(), QStringLiteral("Inkwell"));
    QCOMPARE(session.description(), QStringLiteral("Nest mesh pieces by shared filament colors to reduce print height"));
    QVERIFY(!session.isActive());
    // The whole object is compared, so an added or missing key fails here as well as a changed
    // default.
    QCOMPARE(session.toJson(),
             QJsonObject({{"enabled", false}, {"autoSuggest", true}, {"selectedNests", QJsonArray()}}));
    // Its pieces are printed apart, one file per colour: no layer swaps.
    QCOMPARE(session.describe().keys(), QStringList{"swap_instructions"});
    QVERIFY(session.describe()
                .value("swap_instructions")
                .toString()
                .contains("Print each piece separately, then nest them together."));
    QVERIFY(session.runAfterKeys().isEmpty());
    QCOMPARE(session.runBeforeKeys(), QStringList({"mesh.flatten", "mesh.flatfill", "output.*"}));
    QVERIFY(session.exclusiveGroup().isEmpty());
    QCOMPARE(session.conflictsWithKeys(), QStringList({"mesh.split.*"}));
    QCOMPARE(session.priority(), 15);
    QVERIFY(qobject_cast<InkwellSessionState*>(session.state()));
    // The session owns the state it made: as a child object it is deleted along with the session.
    QCOMPARE(session.state()->parent(), &session);

    QObject owner;
    session.setParent(&owner);
    QCOMPARE(session.parent(), &owner);
    // Must come before the end of the test: owner is declared later and so destroyed first, and as
    // parent it would delete the session, which lives on the stack.
    session.setParent(nullptr);

    auto* state = qobject_cast<InkwellSessionState*>(session.state());
    state->setEnabled(true);
    state->setSelectedNestsJson(nests({{3, 1}}));
    QVERIFY(session.isActive());
    QCOMPARE(session.toJson().value("selectedNests").toArray(), nests({{3, 1}}));
}

// A session accepts only an InkwellSessionState as replacement, uses it without taking ownership,
// and falls back to its own state when the replacement is destroyed.
void TestInkwellSession::foreignStateIgnored()
{
    InkwellSession session;
    QObject* own = session.state();
    QObject notAState;
    session.setState(&notAState);
    QCOMPARE(session.state(), own);
    {
        // The inner scope ends this state's life while the session is still there, which is what
        // triggers the fallback checked below.
        InkwellSessionState other;
        other.setEnabled(true);
        session.setState(&other);
        QCOMPARE(session.state(), &other);
        QVERIFY(session.isActive());
        QCOMPARE(other.parent(), nullptr); // ownership unchanged
    }
    // The given state went away: the session's own one answers again.
    QCOMPARE(session.state(), own);
    QVERIFY(!session.isActive());
}

void TestInkwellSession::stateSignalsOnlyOnChange()
{
    InkwellSessionState state;
    QSignalSpy enabled(&state, &InkwellSessionState::enabledChanged);
    QSignalSpy autoSuggest(&state, &InkwellSessionState::autoSuggestChanged);
    QSignalSpy selected(&state, &InkwellSessionState::selectedNestsChanged);
    // These three values equal the defaults (off, auto-suggest on, nothing selected), so no signal
    // may come.
    state.setEnabled(false);
    state.setAutoSuggest(true);
    state.setSelectedNestsJson(QJsonArray());
    QCOMPARE(enabled.count() + autoSuggest.count() + selected.count(), 0);
    state.setEnabled(true);
    // Goes through the Qt property to the same value, so enabledChanged stays at one. The repeated
    // selection below is likewise compared by content, not by call.
    state.setProperty("enabled", true);
    state.setAutoSuggest(false);
    state.setSelectedNestsJson(nests({{3, 1}}));
    state.setSelectedNestsJson(nests({{3, 1}}));
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(autoSuggest.count(), 1);
    QCOMPARE(selected.count(), 1);
    QVERIFY(state.property("enabled").toBool());
    QVERIFY(!state.property("autoSuggest").toBool());
}

void TestInkwellSession::enablingFromThePanel()
{
    InkwellSession session;
    session.setHost(&m_host);
    // Made without a parent, so the test owns the panel. Being declared after the session, it is
    // destroyed before it.
    std::unique_ptr<QWidget> panel(session.createPanel(nullptr));
    auto* widget = qobject_cast<InkwellWidget*>(panel.get());
    QVERIFY(widget);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    // Attached after the panel was made, so it counts only changes caused by the clicks below.
    QSignalSpy active(widget, &OptionsWidget::activeChanged);
    QCOMPARE(widget->statusLabel()->text(), QStringLiteral("Nesting disabled"));
    QVERIFY(!widget->preview()->isVisible());
    QVERIFY(widget->autoSuggestBox()->isEnabled());

    QTest::mouseClick(widget->enableBox(), Qt::LeftButton);
    QVERIFY(session.isActive());
    QCOMPARE(active.count(), 1);
    QCOMPARE(active.last().at(0).toBool(), true);
    QVERIFY(widget->preview()->isVisible());
    QVERIFY(widget->preview()->isCompact());
    // One nest is suggested for this stack (Black 3 over Black 1).
    QCOMPARE(widget->statusLabel()->text(), QStringLiteral("Auto: 1 nest(s)"));
    QCOMPARE(nestsText(widget->preview()->activeNests()), QStringLiteral("3/1"));
    // Optional picture of the panel for a person to look at; without the variable nothing is
    // written and no check depends on it.
    if (qEnvironmentVariableIsSet("INKWELL_SCREENSHOT_DIR"))
        widget->grab().save(qEnvironmentVariable("INKWELL_SCREENSHOT_DIR") + QStringLiteral("/inkwell-panel.png"));

    // Switching off by click hides the preview, empties its nests and greys out the auto-suggest
    // box, though that box was enabled when the panel first opened on a disabled state.
    QTest::mouseClick(widget->enableBox(), Qt::LeftButton);
    QVERIFY(!session.isActive());
    QCOMPARE(active.count(), 2);
    QCOMPARE(active.last().at(0).toBool(), false);
    QVERIFY(!widget->preview()->isVisible());
    QVERIFY(!widget->autoSuggestBox()->isEnabled());
    QCOMPARE(widget->statusLabel()->text(), QStringLiteral("Nesting disabled"));
    QVERIFY(widget->preview()->activeNests().empty());
}

void TestInkwellSession::manualSelection()
{
    InkwellSessionState state;
    state.setEnabled(true);
    state.setAutoSuggest(false);
    // upper 7 lies past the 6-layer stack; upper 5 is the top layer.
    state.setSelectedNestsJson(nests({{3, 1}, {7, 1}, {5, 0}}));
    // The panel filters what it shows: of the three stored pairs 7/1 and 5/0 fall away, leaving
    // one nest in the label and the preview. The state keeps all three.
    InkwellWidget panel(nullptr, &state, &m_host);
    QVERIFY(panel.isActive()); // connection 1 ran while the panel was made
    QCOMPARE(panel.statusLabel()->text(), QStringLiteral("Manual: 1 nest(s)"));
    QCOMPARE(nestsText(panel.preview()->activeNests()), QStringLiteral("3/1"));
    QCOMPARE(state.selectedNestsJson().size(), 3); // stored as given
}

// Turning auto-suggest on discards the manual selection with a single signal, and turning it off
// again does not bring the selection back, hence "Manual: 0 nest(s)" at the end.
void TestInkwellSession::autoSuggestClearsSelection()
{
    InkwellSessionState state;
    state.setEnabled(true);
    state.setAutoSuggest(false);
    state.setSelectedNestsJson(nests({{3, 1}}));
    InkwellWidget panel(nullptr, &state, &m_host);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy selected(&state, &InkwellSessionState::selectedNestsChanged);
    QTest::mouseClick(panel.autoSuggestBox(), Qt::LeftButton);
    QVERIFY(state.autoSuggest());
    QVERIFY(state.selectedNestsJson().isEmpty());
    QCOMPARE(selected.count(), 1);
    QCOMPARE(panel.statusLabel()->text(), QStringLiteral("Auto: 1 nest(s)"));
    QTest::mouseClick(panel.autoSuggestBox(), Qt::LeftButton);
    QVERIFY(!state.autoSuggest());
    QVERIFY(state.selectedNestsJson().isEmpty());
    QCOMPARE(panel.statusLabel()->text(), QStringLiteral("Manual: 0 nest(s)"));
}

void TestInkwellSession::panelForAutoStateEmptiesSelection()
{
    InkwellSessionState state;
    // Auto-suggest is on by default, so this selection contradicts the mode. Making the panel
    // resolves that by emptying the selection, and the spy set up before it sees the one change.
    state.setSelectedNestsJson(nests({{3, 1}}));
    QSignalSpy selected(&state, &InkwellSessionState::selectedNestsChanged);
    InkwellWidget panel(nullptr, &state, &m_host);
    QVERIFY(state.selectedNestsJson().isEmpty());
    QCOMPARE(selected.count(), 1);
    // A disabled state: nothing active, the auto-suggest box stays enabled.
    QVERIFY(!panel.isActive());
    QVERIFY(panel.autoSuggestBox()->isEnabled());
}

// A change made directly on the state only updates the check boxes. Unlike a click on the enable
// box, it neither activates the panel, nor shows the preview, nor emits activeChanged.
void TestInkwellSession::outsideChangeOnlyRechecks()
{
    InkwellSessionState state;
    InkwellWidget panel(nullptr, &state, &m_host);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy active(&panel, &OptionsWidget::activeChanged);
    state.setEnabled(true);
    QVERIFY(panel.enableBox()->isChecked());
    QVERIFY(!panel.isActive());
    QVERIFY(!panel.preview()->isVisible());
    QCOMPARE(active.count(), 0);
    state.setAutoSuggest(false);
    QVERIFY(!panel.autoSuggestBox()->isChecked());
}

void TestInkwellSession::noMesh()
{
    FakeHost empty;
    InkwellSessionState state;
    state.setEnabled(true);
    InkwellWidget panel(nullptr, &state, &empty);
    QCOMPARE(panel.statusLabel()->text(), QStringLiteral("No mesh loaded"));
    QVERIFY(panel.preview()->stackColumns().empty());
    // With no stack to edit the button only changes the message. It returns before touching the
    // mode, so auto-suggest stays on, whereas with a mesh it is switched off.
    QTest::mouseClick(panel.customizeButton(), Qt::LeftButton);
    QCOMPARE(panel.statusLabel()->text(), QStringLiteral("No mesh loaded - load an image first"));
    QVERIFY(state.autoSuggest());

    // A panel may also be made without a host; it reports the same as a host without a mesh.
    InkwellWidget noHost(nullptr, &state, nullptr);
    QCOMPARE(noHost.statusLabel()->text(), QStringLiteral("No mesh loaded"));
}

void TestInkwellSession::configureAccepted()
{
    InkwellSessionState state;
    InkwellWidget panel(nullptr, &state, &m_host);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QString title;
    QSize size;
    // Starts with one element, so that finding it empty later proves the dialog code ran and
    // assigned it.
    std::vector<NestingPoint> shownAtOpen(1);
    whenDialogOpens([&](QDialog* dialog) {
        title = dialog->windowTitle();
        size = dialog->size();
        auto* editor = dialog->findChild<LayerStackWidget*>();
        shownAtOpen = editor->activeNests();
        // Drag the upper Black onto the lower one, then OK.
        const QPoint press = editor->layerRect(0, 3).center();
        QTest::mousePress(editor, Qt::LeftButton, {}, press);
        // The drag takes two moves, a small one near the press and then the jump to the target, so
        // the editor sees movement before the drop.
        QTest::mouseMove(editor, press + QPoint(0, 6));
        // Asked for only after the first move, so it is the place the lower layer has while the
        // drag is under way.
        const QPoint target = editor->layerRect(0, 1).center();
        QTest::mouseMove(editor, target);
        QTest::mouseRelease(editor, Qt::LeftButton, {}, target);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    // Blocks until the lambda above has pressed OK, so the captured values can be checked straight
    // afterwards.
    QTest::mouseClick(panel.customizeButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Configure Nesting"));
    QCOMPARE(size, QSize(500, 400));
    QVERIFY(shownAtOpen.empty()); // auto-suggest was switched off: no saved selection to show
    // The state began disabled: opening the configuration enables nesting and leaves auto-suggest,
    // while OK stores the dragged pair.
    QVERIFY(state.enabled());
    QVERIFY(!state.autoSuggest());
    QCOMPARE(state.selectedNestsJson(), nests({{3, 1}}));
    QCOMPARE(panel.statusLabel()->text(), QStringLiteral("Manual: 1 nest(s)"));
    QVERIFY(!panel.autoSuggestBox()->isChecked());
    QVERIFY(!panel.findChild<QDialog*>());
}

void TestInkwellSession::configureCancelled()
{
    InkwellSessionState state;
    state.setAutoSuggest(false);
    state.setSelectedNestsJson(nests({{3, 1}}));
    InkwellWidget panel(nullptr, &state, &m_host);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    std::vector<NestingPoint> shownAtOpen;
    whenDialogOpens([&](QDialog* dialog) {
        auto* editor = dialog->findChild<LayerStackWidget*>();
        shownAtOpen = editor->activeNests();
        // Alters the editor before cancelling. The stored 3/1 checked below shows that such edits
        // stay in the dialog until OK.
        editor->resetToOriginal();
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(panel.customizeButton(), Qt::LeftButton);
    QCOMPARE(nestsText(shownAtOpen), QStringLiteral("3/1"));
    QCOMPARE(state.selectedNestsJson(), nests({{3, 1}}));
    // Cancel drops the edits but does not undo the enabling, which the button did on its own.
    QVERIFY(state.enabled()); // switched on by the button
    QVERIFY(!state.autoSuggest());
    QVERIFY(panel.isActive());
}

// The test class is declared in this source file, so its generated meta-object code has to be
// included at the end.
QTEST_MAIN(TestInkwellSession)
#include "tst_inkwell_session.moc"
