// The flatten and flat-fill option sessions: their settings object, what they
// answer the host's planner, and their two panels.
#include "PlanisherOptionsWidgets.h"
#include "PlanisherSessionState.h"
#include "PlanisherSessions.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

// One state type backs both sessions. The flatten session reads the flattening, walls, face-down
// and double-sided values from it; the flat-fill session uses flattening as its own on switch and
// layerHeight as its cap height. A change to a default or a setter of the state can therefore
// affect both sessions and both panels. Each test builds its own objects, so no order between
// tests is needed.
class TestPlanisherSessions : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectOrder();
    void settersSignalOnlyChanges_data();
    void settersSignalOnlyChanges();
    void notANumberAlwaysSignals();
    void sessionAnswers();
    void sessionDefaults();
    void foreignStateIgnored();
    void handedStateFollowedWhileItLives();
    void flattenPanelStartsOff();
    void flattenPanelSwitchesTheOtherBoxes();
    void flattenPanelFollowsState();
    void flattenPanelOpensOnAnActiveState();
    void flatFillPanelValues_data();
    void flatFillPanelValues();
    void flatFillPanelEditsReachState();
};

// Signals, then slots, then properties, each in the order other code finds
// them by index.
void TestPlanisherSessions::metaObjectOrder()
{
    const QMetaObject& mo = PlanisherSessionState::staticMetaObject;
    QStringList signalNames, slotNames, properties;
    // Starting at the offset leaves out what QObject itself declares, so the lists hold just this
    // class's own members and any addition shows up as a difference.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == QMetaMethod::Signal)
            signalNames << QString::fromLatin1(m.methodSignature());
        else if (m.methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(m.methodSignature());
    }
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        // settersSignalOnlyChanges finds the signal to watch through the property, so a property
        // without a notify signal would leave that test nothing to spy on.
        QVERIFY(p.isReadable() && p.isWritable() && p.hasNotifySignal());
        properties << QString::fromLatin1(p.name());
    }
    QCOMPARE(signalNames, QStringList({"flatteningChanged(bool)", "verticalWallsChanged(bool)",
                                       "faceDownChanged(bool)", "doubleSidedChanged(bool)", "availChanged(bool)",
                                       "thicknessChanged(int)", "capThicknessChanged(int)", "baseLayersChanged(int)",
                                       "layerHeightChanged(double)"}));
    // The slots are not in the order of the signals: setLayerHeight comes before setCapThickness,
    // while layerHeightChanged is last. setBaseLayers takes a double although its signal and
    // property are int. Reordering declarations to make them match would shift the indices.
    QCOMPARE(slotNames, QStringList({"setFlattening(bool)", "setVerticalWalls(bool)", "setFaceDown(bool)",
                                     "setDoubleSided(bool)", "setAvail(bool)", "setThickness(int)",
                                     "setLayerHeight(double)", "setCapThickness(int)", "setBaseLayers(double)"}));
    QCOMPARE(properties, QStringList({"flattening", "verticalWalls", "faceDown", "doubleSided", "avail", "thickness",
                                      "capThickness", "layerHeight", "baseLayers"}));
    // Signals come first: their indices are what queued connections use.
    QCOMPARE(mo.method(mo.methodOffset()).name(), QByteArray("flatteningChanged"));
}

// The "same" rows pass the value a new state already has, so they also pin the defaults:
// flattening off, walls on, avail on, cap thickness 0, layer height 0.08 and base layers 0.
void TestPlanisherSessions::settersSignalOnlyChanges_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("emitted");
    QTest::newRow("flattening on") << "flattening" << QVariant(true) << QVariant(true) << 1;
    QTest::newRow("flattening same") << "flattening" << QVariant(false) << QVariant(false) << 0;
    QTest::newRow("walls same") << "verticalWalls" << QVariant(true) << QVariant(true) << 0;
    QTest::newRow("walls off") << "verticalWalls" << QVariant(false) << QVariant(false) << 1;
    QTest::newRow("face down") << "faceDown" << QVariant(true) << QVariant(true) << 1;
    QTest::newRow("double sided") << "doubleSided" << QVariant(true) << QVariant(true) << 1;
    QTest::newRow("avail same") << "avail" << QVariant(true) << QVariant(true) << 0;
    QTest::newRow("thickness") << "thickness" << QVariant(3) << QVariant(3) << 1;
    QTest::newRow("cap thickness same") << "capThickness" << QVariant(0) << QVariant(0) << 0;
    QTest::newRow("layer height same") << "layerHeight" << QVariant(0.08) << QVariant(0.08) << 0;
    QTest::newRow("layer height") << "layerHeight" << QVariant(0.2) << QVariant(0.2) << 1;
    // Truncation goes toward zero: 2.9 becomes 2, and -1.5 in the next row becomes -1, where
    // rounding down would give -2.
    QTest::newRow("base layers truncated") << "baseLayers" << QVariant(2.9) << QVariant(2) << 1;
    QTest::newRow("base layers negative truncated") << "baseLayers" << QVariant(-1.5) << QVariant(-1) << 1;
    QTest::newRow("base layers same") << "baseLayers" << QVariant(0.0) << QVariant(0) << 0;
}

void TestPlanisherSessions::settersSignalOnlyChanges()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    QFETCH(int, emitted);
    PlanisherSessionState state;
    const QMetaProperty p =
        state.metaObject()->property(state.metaObject()->indexOfProperty(property.toLatin1().constData()));
    // The spy takes its signal from the property's own declaration, so this also checks that the
    // property names the signal its setter emits.
    QSignalSpy spy(&state, p.notifySignal());
    // Through the setter slot with its own argument type (setBaseLayers
    // takes a double for an int property).
    const QByteArray setter = "set" + property.left(1).toUpper().toLatin1() + property.mid(1).toLatin1();
    const QMetaObject* mo = state.metaObject();
    int slot = -1;
    // Searched by bare name, as a signature built from the property's type would miss
    // setBaseLayers(double).
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        if (mo->method(i).name() == setter)
            slot = i;
    QVERIFY(slot >= 0);
    const QMetaMethod method = mo->method(slot);
    QVariant argument = value;
    // QGenericArgument passes a type name and a raw pointer with no conversion, so the variant
    // must already hold the slot's parameter type. The direct connection runs the slot before
    // invoke returns, while the argument is still alive.
    QVERIFY(argument.convert(method.parameterMetaType(0)));
    QVERIFY(method.invoke(&state, Qt::DirectConnection,
                          QGenericArgument(method.parameterMetaType(0).name(), argument.constData())));
    QCOMPARE(state.property(property.toLatin1().constData()), stored);
    QCOMPARE(spy.size(), emitted);
    // The signal has to carry what was stored, not what was passed: setting base layers to 2.9
    // must report 2.
    if (emitted)
        QCOMPARE(spy.first().first(), stored);
}

void TestPlanisherSessions::notANumberAlwaysSignals()
{
    PlanisherSessionState state;
    QSignalSpy spy(&state, &PlanisherSessionState::layerHeightChanged);
    // NaN is not equal even to itself, so the second identical call still counts as a change and
    // signals again. With ordinary numbers the repeat is quiet, which is why the two calls with
    // 0.1 below add one signal and not two.
    state.setLayerHeight(std::nan(""));
    state.setLayerHeight(std::nan(""));
    QCOMPARE(spy.size(), 2);
    state.setLayerHeight(0.1);
    state.setLayerHeight(0.1);
    QCOMPARE(spy.size(), 3);
    QSignalSpy base(&state, &PlanisherSessionState::baseLayersChanged);
    // Converting NaN or an out-of-range double to int is undefined in C++, so the setter has to
    // catch both first: NaN becomes 0, and 1e12 is held at the largest int.
    state.setBaseLayers(std::nan(""));
    QCOMPARE(state.baseLayers(), 0);
    state.setBaseLayers(1e12);
    QCOMPARE(state.baseLayers(), std::numeric_limits<int>::max());
}

void TestPlanisherSessions::sessionAnswers()
{
    PlanisherFlattenSession flatten;
    PlanisherFlatFillSession fill;
    // The key is also what jobs carry: the mesh job test builds its jobs with the same
    // "mesh.flatten".
    QCOMPARE(flatten.key(), QStringLiteral("mesh.flatten"));
    QCOMPARE(fill.key(), QStringLiteral("mesh.flatfill"));
    QCOMPARE(flatten.title(), QStringLiteral("Flatten"));
    QCOMPARE(fill.title(), QStringLiteral("FlatFill"));
    QVERIFY(flatten.description().startsWith("Flattens Tintara Meshes so they can be printed Flat"));
    QCOMPARE(fill.description(), QStringLiteral("Fills above the mesh to a flat surface for face-down printing."));
    QCOMPARE(flatten.runAfterKeys(), QStringList({"mesh.tile", "mesh.nest"}));
    QCOMPARE(fill.runAfterKeys(), QStringList({"mesh.tile"}));
    QCOMPARE(flatten.runBeforeKeys(), QStringList({"mesh.smooth", "output.*"}));
    QCOMPARE(fill.runBeforeKeys(), QStringList({"mesh.smooth", "output.*"}));
    QCOMPARE(flatten.exclusiveGroup(), QStringLiteral("mesh.layout"));
    QCOMPARE(fill.exclusiveGroup(), QStringLiteral("mesh.layout"));
    // The conflict lists are not mirror images: flat fill names mesh.flatten, while flatten does
    // not name mesh.flatfill. Both answer the same exclusive group.
    QCOMPARE(flatten.conflictsWithKeys(), QStringList({"mesh.split.*"}));
    QCOMPARE(fill.conflictsWithKeys(), QStringList({"mesh.flatten", "mesh.split.*"}));
    QCOMPARE(flatten.priority(), 10);
    QCOMPARE(fill.priority(), 10);

    const QJsonObject info = flatten.describe();
    // QJsonObject returns its keys sorted, so this order says nothing about the order in which
    // they were inserted.
    QCOMPARE(info.keys(), QStringList({"planisher_info", "swap_instructions"}));
    QVERIFY(info.value("planisher_info").toString().startsWith(
        "Planisher Printing Instructions:\n\tPlanisher prints REQUIRE automatic Filament Swapping because"));
    QVERIFY(info.value("swap_instructions").toString().startsWith("Swap Instructions:\n\tYou do not set"));
    QCOMPARE(fill.describe(),
             QJsonObject({{"flatfill_info", "FlatFill fills above the mesh to a flat surface.\nThe minimum cap "
                                            "thickness is one first-layer height.\nPrint face-down for a smooth top "
                                            "surface."}}));

    QObject owner;
    flatten.setParent(&owner);
    QCOMPARE(flatten.QObject::parent(), &owner);
    // Needed before the function ends: owner was declared later and is destroyed first, and a
    // QObject deletes its children. Still parented, the session would be deleted although it lives
    // on the stack.
    flatten.setParent(nullptr);
}

void TestPlanisherSessions::sessionDefaults()
{
    PlanisherFlattenSession flatten;
    PlanisherFlatFillSession fill;
    QVERIFY(!flatten.isActive());
    QVERIFY(!fill.isActive());
    // Walls are written as on by default, while parseFlattenOpts reads a missing vertical_walls as
    // off. Dropping the key from this object would therefore change the result.
    QCOMPARE(flatten.toJson(), QJsonObject({{"flattening", false},
                                            {"vertical_walls", true},
                                            {"face_down", false},
                                            {"double_sided", false}}));
    // The flat-fill object is built from the shared state under other names: flattening becomes
    // flatfill, and layerHeight becomes capHeightMm.
    QCOMPARE(fill.toJson(), QJsonObject({{"flatfill", false}, {"capHeightMm", 0.08}}));

    auto* state = qobject_cast<PlanisherSessionState*>(flatten.state());
    QVERIFY(state);
    QCOMPARE(state->parent(), &flatten);
    // The state is changed directly, with no call on the session. The answers below must show it
    // at once, so the session may not keep a copy of earlier values.
    state->setFlattening(true);
    state->setFaceDown(true);
    QVERIFY(flatten.isActive());
    QCOMPARE(flatten.toJson().value("face_down").toBool(), true);
    auto* fillState = qobject_cast<PlanisherSessionState*>(fill.state());
    fillState->setFlattening(true);
    fillState->setLayerHeight(0.2);
    QVERIFY(fill.isActive());
    QCOMPARE(fill.toJson(), QJsonObject({{"flatfill", true}, {"capHeightMm", 0.2}}));
}

void TestPlanisherSessions::foreignStateIgnored()
{
    PlanisherFlattenSession flatten;
    QObject* own = flatten.state();
    // Set to a value other than the default, so the last check can tell the kept state from one
    // that was reset or replaced by a new one.
    qobject_cast<PlanisherSessionState*>(own)->setDoubleSided(true);
    QObject plain;
    // A plain QObject is not a PlanisherSessionState, so it is refused and the session keeps its
    // own state, values included.
    flatten.setState(&plain);
    QCOMPARE(flatten.state(), own);
    QCOMPARE(flatten.toJson().value("double_sided").toBool(), true);
}

void TestPlanisherSessions::handedStateFollowedWhileItLives()
{
    PlanisherFlatFillSession fill;
    QObject* own = fill.state();
    {
        // The inner block ends this object's life while the session still refers to it; the checks
        // after the block depend on that.
        PlanisherSessionState other;
        other.setLayerHeight(0.32);
        other.setFlattening(true);
        fill.setState(&other);
        QCOMPARE(fill.state(), &other);
        QVERIFY(fill.isActive());
        QCOMPARE(fill.toJson().value("capHeightMm").toDouble(), 0.32);
    }
    // The handed state is gone: the session answers from its own again
    // instead of reading freed memory.
    QCOMPARE(fill.state(), own);
    // The handed state was on, the session's own was never switched on. An inactive answer shows
    // that values are not copied from one to the other.
    QVERIFY(!fill.isActive());
}

void TestPlanisherSessions::flattenPanelStartsOff()
{
    PlanisherFlattenSession session;
    QWidget host;
    // The host is the parent and deletes the panel, so the test does not delete it.
    auto* panel = qobject_cast<PlanisherOptionsWidget*>(session.createPanel(&host));
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), &host);
    // isVisible() is true only when the parents are shown as well. Without showing the host, the
    // check that the face-down box is visible would fail.
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(panel->flatteningBox()->text(), QStringLiteral("Flattening"));
    QCOMPARE(panel->verticalWallsBox()->text(), QStringLiteral("Vertical Walls"));
    QCOMPARE(panel->faceDownBox()->text(), QStringLiteral("Face Down"));
    QCOMPARE(panel->doubleSidedBox()->text(), QStringLiteral("Double-Sided"));
    QVERIFY(!panel->flatteningBox()->isChecked());
    QVERIFY(!panel->verticalWallsBox()->isEnabled());
    QVERIFY(!panel->faceDownBox()->isEnabled());
    QVERIFY(!panel->doubleSidedBox()->isEnabled());
    // The vertical walls box is hidden but still exists and holds its value: it is checked below,
    // as the state's default is on.
    QVERIFY(!panel->verticalWallsBox()->isVisible());
    QVERIFY(panel->faceDownBox()->isVisible());
    QVERIFY(panel->verticalWallsBox()->isChecked());
    QVERIFY(!panel->isActive());
    // A new panel per call, each owned by its parent.
    QWidget* second = session.createPanel(&host);
    QVERIFY(second && second != panel);
}

void TestPlanisherSessions::flattenPanelSwitchesTheOtherBoxes()
{
    PlanisherFlattenSession session;
    auto* state = qobject_cast<PlanisherSessionState*>(session.state());
    // Without a parent the panel belongs to the caller. Declared after the session, it is
    // destroyed first, so the state it works on outlives it.
    std::unique_ptr<QWidget> widget(session.createPanel(nullptr));
    auto* panel = qobject_cast<PlanisherOptionsWidget*>(widget.get());
    QSignalSpy active(panel, &OptionsWidget::activeChanged);

    // A click takes the user's path: it writes the state, enables the other boxes and raises
    // activeChanged once. A change made on the state behaves differently, as
    // flattenPanelFollowsState shows.
    panel->flatteningBox()->click();
    QVERIFY(state->flattening());
    QVERIFY(session.isActive());
    QVERIFY(panel->faceDownBox()->isEnabled());
    QVERIFY(panel->doubleSidedBox()->isEnabled());
    QVERIFY(panel->verticalWallsBox()->isEnabled());
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().first().toBool(), true);

    // click() does nothing on a disabled button, so these clicks count only because flattening was
    // switched on above.
    panel->faceDownBox()->click();
    panel->doubleSidedBox()->click();
    panel->verticalWallsBox()->setChecked(false);
    QCOMPARE(session.toJson(), QJsonObject({{"flattening", true},
                                            {"vertical_walls", false},
                                            {"face_down", true},
                                            {"double_sided", true}}));

    panel->flatteningBox()->click();
    QVERIFY(!session.isActive());
    QVERIFY(!panel->faceDownBox()->isEnabled());
    QCOMPARE(active.size(), 2);
    QCOMPARE(active.last().first().toBool(), false);

    // The panel's flag and its box are one: a switch around the panel that
    // raises the flag checks the box and so switches the step on; checking
    // the box again then raises no second signal.
    active.clear();
    // The box is off at this point after its second click, so raising the flag is a real change
    // and one signal is due.
    panel->setActive(true);
    QVERIFY(panel->flatteningBox()->isChecked());
    QVERIFY(session.isActive());
    QCOMPARE(active.size(), 1);
    active.clear();
    panel->flatteningBox()->setChecked(true);
    QCOMPARE(active.size(), 0);
}

void TestPlanisherSessions::flattenPanelFollowsState()
{
    PlanisherFlattenSession session;
    auto* state = qobject_cast<PlanisherSessionState*>(session.state());
    std::unique_ptr<QWidget> widget(session.createPanel(nullptr));
    auto* panel = qobject_cast<PlanisherOptionsWidget*>(widget.get());
    // Both spies must exist before the state changes, since the test is about signals that should
    // not come.
    QSignalSpy active(panel, &OptionsWidget::activeChanged);
    QSignalSpy toggled(panel->flatteningBox(), &QCheckBox::toggled);

    // A change from the state's side checks the box without its toggled signal. So activeChanged
    // is not raised either, and the other boxes stay disabled, unlike after a click.
    state->setFlattening(true);
    QVERIFY(panel->flatteningBox()->isChecked());
    QVERIFY(!panel->faceDownBox()->isEnabled());
    QVERIFY(!panel->doubleSidedBox()->isEnabled());
    QCOMPARE(active.size(), 0);
    QCOMPARE(toggled.size(), 0);

    // The other boxes take over the state's values even while they are disabled.
    state->setFaceDown(true);
    state->setDoubleSided(true);
    state->setVerticalWalls(false);
    QVERIFY(panel->faceDownBox()->isChecked());
    QVERIFY(panel->doubleSidedBox()->isChecked());
    QVERIFY(!panel->verticalWallsBox()->isChecked());
    state->setAvail(false); // changes nothing visible
    QVERIFY(panel->flatteningBox()->isChecked());
}

void TestPlanisherSessions::flattenPanelOpensOnAnActiveState()
{
    PlanisherSessionState state;
    state.setFlattening(true);
    state.setFaceDown(true);
    state.setVerticalWalls(false);
    // Built straight on a state, without a session. If the state is already on when the panel
    // opens, the other boxes start enabled; switching the state on later, as in the test above,
    // does not enable them.
    PlanisherOptionsWidget panel(nullptr, &state);
    QVERIFY(panel.flatteningBox()->isChecked());
    QVERIFY(panel.isActive());
    QVERIFY(panel.faceDownBox()->isEnabled() && panel.faceDownBox()->isChecked());
    QVERIFY(panel.doubleSidedBox()->isEnabled() && !panel.doubleSidedBox()->isChecked());
    QVERIFY(panel.verticalWallsBox()->isEnabled() && !panel.verticalWallsBox()->isChecked());
    // Opening the panel leaves the state as it was.
    QVERIFY(state.flattening() && state.faceDown() && !state.verticalWalls() && !state.doubleSided());
}

void TestPlanisherSessions::flatFillPanelValues_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<double>("stored");
    QTest::addColumn<double>("shown");
    QTest::newRow("default") << false << 0.08 << 0.08;
    QTest::newRow("first layer") << true << 0.2 << 0.2;
    // Zero, negative and NaN heights all show 0.16, whether the step is on or off. NaN needs its
    // own row because it compares false with any number, so a test such as value <= 0 would let it
    // through.
    QTest::newRow("zero shows the usual cap") << false << 0.0 << 0.16;
    QTest::newRow("negative shows the usual cap") << true << -0.5 << 0.16;
    QTest::newRow("not a number shows the usual cap") << true << std::nan("") << 0.16;
}

void TestPlanisherSessions::flatFillPanelValues()
{
    QFETCH(bool, on);
    QFETCH(double, stored);
    QFETCH(double, shown);
    PlanisherSessionState state;
    state.setFlattening(on);
    state.setLayerHeight(stored);
    // Created after the state is set up and before the panel is built, so the spies count just
    // what opening the panel causes.
    QSignalSpy heights(&state, &PlanisherSessionState::layerHeightChanged);
    QSignalSpy flattening(&state, &PlanisherSessionState::flatteningChanged);
    QWidget host;
    // The host owns the panel and is destroyed before the state, which was declared first, so the
    // panel does not outlive its state.
    auto* panel = new FlatFillOptionsWidget(&host, &state);
    QCOMPARE(panel->parentWidget(), &host);
    QCOMPARE(panel->enableBox()->text(), QStringLiteral("Enable FlatFill"));
    QCOMPARE(panel->enableBox()->isChecked(), on);
    QCOMPARE(panel->capHeightBox()->value(), shown);
    QCOMPARE(panel->capHeightBox()->isEnabled(), on);
    QCOMPARE(panel->capHeightBox()->decimals(), 2);
    QCOMPARE(panel->capHeightBox()->singleStep(), 0.04);
    // A cap below zero would leave the top uneven: the box stops at 0.
    QCOMPARE(panel->capHeightBox()->minimum(), 0.0);
    QCOMPARE(panel->capHeightBox()->maximum(), 10.0);
    // Opening the panel writes nothing back.
    QCOMPARE(heights.size(), 0);
    QCOMPARE(flattening.size(), 0);
    // The state keeps its stored 0, -0.5 or NaN even though the box shows 0.16: the replacement is
    // for display until the user edits it.
    if (std::isnan(stored))
        QVERIFY(std::isnan(state.layerHeight()));
    else
        QCOMPARE(state.layerHeight(), stored);
}

void TestPlanisherSessions::flatFillPanelEditsReachState()
{
    PlanisherFlatFillSession session;
    auto* state = qobject_cast<PlanisherSessionState*>(session.state());
    std::unique_ptr<QWidget> widget(session.createPanel(nullptr));
    auto* panel = qobject_cast<FlatFillOptionsWidget*>(widget.get());
    QVERIFY(panel);
    // The typed keys below need focus, so the panel has to be shown and exposed first.
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));

    // Enabling comes first, as the cap height box is disabled while the step is off and a disabled
    // widget takes no keyboard input.
    panel->enableBox()->click();
    QVERIFY(session.isActive());
    QVERIFY(panel->capHeightBox()->isEnabled());

    panel->capHeightBox()->setFocus();
    // Selecting the old text makes the typed digits replace it; otherwise they would be inserted
    // into the 0.08 already there.
    panel->capHeightBox()->selectAll();
    QTest::keyClicks(panel->capHeightBox(), "0.32");
    // Checked without pressing Return, so the panel has to pass on the value while it is being
    // typed.
    QCOMPARE(state->layerHeight(), 0.32);
    QCOMPARE(session.toJson(), QJsonObject({{"flatfill", true}, {"capHeightMm", 0.32}}));

    // Typed below zero: clamped to no cap at all, never a negative one.
    panel->capHeightBox()->selectAll();
    QTest::keyClicks(panel->capHeightBox(), "-1");
    QTest::keyClick(panel->capHeightBox(), Qt::Key_Return);
    // Typing is checked just for not being negative. The exact 0 is checked after setValue(-3.0),
    // which the box holds at its minimum.
    QVERIFY(state->layerHeight() >= 0.0);
    panel->capHeightBox()->setValue(-3.0);
    QCOMPARE(state->layerHeight(), 0.0);

    // The panel does not follow later state changes.
    state->setLayerHeight(0.4);
    // The link runs one way, from the box to the state: with 0.4 in the state the box still shows
    // 0. The flatten panel differs here, as its boxes follow the state.
    QCOMPARE(panel->capHeightBox()->value(), 0.0);

    panel->enableBox()->click();
    QVERIFY(!session.isActive());
    QVERIFY(!panel->capHeightBox()->isEnabled());
}

// These tests build real widgets, which need a QApplication; QTEST_MAIN creates one when Qt
// Widgets is in use.
QTEST_MAIN(TestPlanisherSessions)
#include "tst_planisher_sessions.moc"
