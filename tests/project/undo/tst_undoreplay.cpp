/*
 * Drives a form of Qt controls bound to a ProjectState with seeded random edits, then undoes and
 * redoes the lot and compares JSON snapshots of the state. An edit travels from a control's signal
 * to a setter of the state, while the UndoCoordinator singleton knows the same controls by
 * registration. Because that coordinator is shared by all test rows, each row clears its stacks
 * first and takes its controls off again on destruction. The state has to be loaded before the
 * controls are built, since they copy its values only once.
 */
#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include <memory>
#include <random>

using UndoClasses::UndoCoordinator;

namespace {

// The project's form controls, wired to the state as the main window wires
// them, showing the state's values, and registered for undo.
class Controls
{
public:
    // Each control receives its value before it is connected, so filling the form sends nothing
    // back into the state.
    explicit Controls(ProjectState& state) : state(state)
    {
        minDepth = depthBox(0.0, 5.0, state.min_depth);
        // This box holds the thickness above the minimum, not the absolute maximum: with max_depth
        // 2.4 and min_depth 0.48 it shows 1.92. The same difference is what setMaxDepth is given.
        maxDepth = depthBox(0.12, 20.0, double(state.max_depth) - double(state.min_depth));
        layerHeight = depthBox(0.04, 0.5, state.layer_height);
        baseLayerHeight = depthBox(0.04, 1.0, state.base_layer_height);
        borderDepth = depthBox(0.0, 20.0, state.border_height);
        borderWidth = depthBox(0.0, 20.0, state.border_width);
        widthMm = depthBox(5.0, 300.0, state.width_in_mm);
        heightMm = depthBox(5.0, 300.0, state.height_in_mm);
        connectBox(minDepth, [this] { this->state.setMinDepth(minDepth->value()); });
        connectBox(maxDepth, [this] { this->state.setMaxDepth(maxDepth->value()); });
        // editingFinished carries no value, so these two setters are called without one, unlike
        // the lambdas around them, which read their box and pass the number on.
        QObject::connect(layerHeight, &QAbstractSpinBox::editingFinished, &state, &ProjectState::setLayerHeight);
        QObject::connect(baseLayerHeight, &QAbstractSpinBox::editingFinished, &state,
                         &ProjectState::setFirstLayerHeight);
        connectBox(borderDepth, [this] { this->state.setBorderDepth(borderDepth->value()); });
        connectBox(borderWidth, [this] { this->state.setBorderWidth(borderWidth->value()); });
        connectBox(widthMm, [this] { this->state.setWidthMM(widthMm->value()); });
        connectBox(heightMm, [this] { this->state.setHeightMM(heightMm->value()); });

        lumMethod = combo(7, state.luminance_method);
        QObject::connect(lumMethod, &QComboBox::currentIndexChanged, &state, &ProjectState::SetLuminanceMethod);
        depthMode = combo(3, state.depth_mode);
        QObject::connect(depthMode, &QComboBox::currentIndexChanged, &state, &ProjectState::SetDepthMode);
        lightTemperature = combo(10, state.light_temperature);
        QObject::connect(lightTemperature, &QComboBox::currentIndexChanged, &state,
                         &ProjectState::UpdateLightColorByIndex);
        compensation = combo(6, state.luminance_factor);
        QObject::connect(compensation, &QComboBox::currentIndexChanged, &state, &ProjectState::SetLuminanceFactor);
        // Index 1 stands for reverse_litho being set, index 0 for it being clear.
        modelType = combo(2, state.reverse_litho ? 1 : 0);
        QObject::connect(modelType, &QComboBox::currentIndexChanged, &state, &ProjectState::setFrontLit);

        lumMixing = slider(0, 100, state.luminanceWeight);
        QObject::connect(lumMixing, &QSlider::valueChanged, &state, &ProjectState::SetLumWeights);
        offset = slider(-100, 100, state.luminance_offset);
        QObject::connect(offset, &QSlider::valueChanged, &state, &ProjectState::SetLuminanceOffset);
        smoothing = slider(0, 10, state.smoothing);
        QObject::connect(smoothing, &QSlider::valueChanged, &state, &ProjectState::SetSmoothingLevel);
        lightIntensity = slider(0, 100, state.light_intensity);
        QObject::connect(lightIntensity, &QSlider::valueChanged, &state, &ProjectState::SetLightIntensity);
        tolerance = slider(0, 64, state.bw_tolerance);
        QObject::connect(tolerance, &QSlider::valueChanged, &state, &ProjectState::SetTolerance);

        fullRange = toggle(state.full_range);
        QObject::connect(fullRange, &QAbstractButton::toggled, &state, &ProjectState::setFullRange);
        negative = toggle(state.negative);
        QObject::connect(negative, &QAbstractButton::toggled, &state, &ProjectState::SetNegative);
        transparent = toggle(state.transparency);
        QObject::connect(transparent, &QAbstractButton::toggled, &state, &ProjectState::setTransparency);
        invertPop = toggle(state.inverted_color_pop);
        QObject::connect(invertPop, &QAbstractButton::toggled, &state, &ProjectState::SetInvertColorPopOrder);
        strict = toggle(state.strict_tolerance);
        QObject::connect(strict, &QAbstractButton::toggled, &state, &ProjectState::SetStrictTolerance);
        // The box shows the opposite of borderless, so the value is negated here and negated back
        // in the slot.
        bordered = toggle(!state.borderless);
        QObject::connect(bordered, &QAbstractButton::toggled, &state,
                         [this](bool checked) { this->state.setBorderless(!checked); });

        extraGap = new QSpinBox(&window);
        extraGap->setRange(0, 10);
        extraGap->setValue(state.extra_gap);
        QObject::connect(extraGap, &QSpinBox::valueChanged, &state, &ProjectState::SetExtraGap);
        widgets.push_back(extraGap);

        // Registration comes last, when all controls hold their starting values and are wired to
        // the state.
        for (QWidget* widget : widgets)
            UndoCoordinator::instance()->registerWidget(widget);
    }

    ~Controls()
    {
        // The body runs before the window member destroys its child widgets, so the pointers
        // handed over here are still valid.
        for (QWidget* widget : widgets)
            UndoCoordinator::instance()->unregisterWidget(widget);
    }

    // One change as a user makes it: a new value, then the control's signal.
    void randomEdit(std::mt19937& rng)
    {
        // The distribution includes both ends, hence size() - 1. The draw follows the order in
        // which the constructor created the controls, so reordering them changes the edits a seed
        // produces.
        QWidget* widget = widgets[std::uniform_int_distribution<size_t>(0, widgets.size() - 1)(rng)];
        auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
        if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) {
            const double step = box == widthMm || box == heightMm ? 2.5 : 0.04;
            // Truncation keeps the result inside the range: for 0.04 to 0.5 there are 11 steps, so
            // the highest pick is 0.48. The cap of 120 keeps larger ranges near their low end, so
            // a box from 0 to 20 gets at most 4.8.
            const int steps = int((box->maximum() - box->minimum()) / step);
            box->setValue(box->minimum() + step * pick(0, std::min(steps, 120)));
            // setValue does not emit editingFinished, and the state listens to that signal alone
            // for these boxes, so without this line the edit would never reach it.
            emit box->editingFinished();
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            spin->setValue(pick(spin->minimum(), spin->maximum()));
            emit spin->editingFinished();
        } else if (auto* choice = qobject_cast<QComboBox*>(widget)) {
            // Picking the index already shown emits no signal, so such an edit changes nothing.
            // The same holds for a slider set to its present value.
            choice->setCurrentIndex(pick(0, choice->count() - 1));
        } else if (auto* bar = qobject_cast<QSlider*>(widget)) {
            bar->setValue(pick(bar->minimum(), bar->maximum()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->toggle();
        }
    }

    // Held by reference, so the state must outlive this object; the test declares it first for
    // that reason.
    ProjectState& state;
    QWidget window;
    // Non-owning list in creation order, used for registering, unregistering and random picks; the
    // window owns the widgets as their parent.
    std::vector<QWidget*> widgets;
    QDoubleSpinBox *minDepth, *maxDepth, *layerHeight, *baseLayerHeight, *borderDepth, *borderWidth, *widthMm,
        *heightMm;
    QComboBox *lumMethod, *depthMode, *lightTemperature, *compensation, *modelType;
    QSlider *lumMixing, *offset, *smoothing, *lightIntensity, *tolerance;
    QAbstractButton *fullRange, *negative, *transparent, *invertPop, *strict, *bordered;
    QSpinBox* extraGap;

private:
    QDoubleSpinBox* depthBox(double low, double high, double value)
    {
        auto* box = new QDoubleSpinBox(&window);
        box->setDecimals(2);
        // The range must precede the value, because a new QDoubleSpinBox stops at 99.99 and would
        // cut a width of 120 down to that. The value is also rounded to the two decimals set
        // above.
        box->setRange(low, high);
        box->setValue(value);
        widgets.push_back(box);
        return box;
    }
    template <typename Slot>
    void connectBox(QDoubleSpinBox* box, Slot slot)
    {
        QObject::connect(box, &QAbstractSpinBox::editingFinished, &state, slot);
    }
    QComboBox* combo(int items, int current)
    {
        auto* box = new QComboBox(&window);
        for (int i = 0; i < items; ++i)
            box->addItem(QString::number(i));
        // current must lie between 0 and items - 1: method 5 fits the seven luminance entries,
        // whereas an index past the end would leave nothing selected.
        box->setCurrentIndex(current);
        widgets.push_back(box);
        return box;
    }
    QSlider* slider(int low, int high, int value)
    {
        auto* bar = new QSlider(&window);
        // A new slider runs from 0 to 99, so setting the value first would turn 100 into 99 and a
        // negative offset into 0.
        bar->setRange(low, high);
        bar->setValue(value);
        widgets.push_back(bar);
        return bar;
    }
    QAbstractButton* toggle(bool checked)
    {
        auto* box = new QCheckBox(&window);
        box->setChecked(checked);
        widgets.push_back(box);
        return box;
    }
};

// The keys whose values differ, with both values, for a failure message.
QString differences(const QJsonObject& expected, const QJsonObject& actual)
{
    // Joining both key lists also reports a key present on one side only; its missing value is
    // undefined, which differs even from null.
    QStringList keys = expected.keys() + actual.keys();
    keys.removeDuplicates();
    QStringList lines;
    for (const QString& key : keys) {
        if (expected.value(key) != actual.value(key)) {
            // QJsonDocument takes only an object or array at the top, so each value is wrapped: 3
            // prints as {"v":3}, and a missing key as {}.
            lines << QStringLiteral("%1: expected %2, got %3")
                         .arg(key,
                              QString::fromUtf8(QJsonDocument(QJsonObject{{"v", expected.value(key)}}).toJson(
                                  QJsonDocument::Compact)),
                              QString::fromUtf8(QJsonDocument(QJsonObject{{"v", actual.value(key)}}).toJson(
                                  QJsonDocument::Compact)));
        }
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

// Random edits through the registered controls: undoing all of them gives
// back the starting project exactly, redoing all of them the final one.
class TestUndoReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fillBrightnessCurveTable(); }

    void undoAllRedoAll_data()
    {
        QTest::addColumn<QByteArray>("project");
        QTest::addColumn<unsigned>("seed");
        const QByteArray loaded = R"({"version": "0.9.0", "width_in_mm": 120, "height_in_mm": 80,
            "layer_height": 0.08, "base_layer_height": 0.16, "min_depth": 0.48, "max_depth": 2.4,
            "border_width": 2.5, "border_height": 3.2, "luminance_method": 5, "luminance_weight": 60,
            "luminance_offset": 10, "smoothing": 2, "extra_gap": 3, "light_intensity": 35})";
        // Three seeds for each of two starting projects give six rows; an empty project means the
        // state keeps its constructed defaults.
        for (unsigned seed : {1u, 2u, 3u}) {
            QTest::addRow("fresh project, seed %u", seed) << QByteArray() << seed;
            QTest::addRow("opened project, seed %u", seed) << loaded << seed;
        }
    }

    void undoAllRedoAll()
    {
        QFETCH(QByteArray, project);
        QFETCH(unsigned, seed);
        // These settings are set through a free function, outside the ProjectState, so they are
        // reset here for each row to start alike.
        setLuminanceSettings(LuminanceSettings{});
        UndoCoordinator* undo = UndoCoordinator::instance();
        undo->ClearUndoState();

        ProjectState state;
        if (!project.isEmpty())
            state.fromJson(QJsonDocument::fromJson(project).object());
        Controls controls(state);
        // Taken after the controls are built, so this is exactly the state the first edit acts on.
        const QJsonObject start = state.toJson();

        std::mt19937 rng(seed);
        for (int i = 0; i < 400; ++i)
            controls.randomEdit(rng);
        const QJsonObject end = state.toJson();
        // Without this and the next check, the test could pass with edits that never reached the
        // state or the undo stack.
        QVERIFY(end != start);
        QVERIFY(undo->undoStackCopy().size() > 100);

        // The limit ends the loop if undoing never empties the stack; the check after it then
        // fails instead of the test hanging.
        int steps = 0;
        while (!undo->undoStackCopy().empty() && steps++ < 1000)
            undo->Undo(true);
        QVERIFY(undo->undoStackCopy().empty());
        const QJsonObject undone = state.toJson();
        QVERIFY2(undone == start, qPrintable(differences(start, undone)));

        steps = 0;
        while (!undo->redoStackCopy().empty() && steps++ < 1000)
            undo->Redo(true);
        QVERIFY(undo->redoStackCopy().empty());
        const QJsonObject redone = state.toJson();
        QVERIFY2(redone == end, qPrintable(differences(end, redone)));
        // Clears the stacks while the controls still exist. A failed check returns earlier and
        // skips this, which is why the row also clears at its start.
        undo->ClearUndoState();
    }
};

// Supplies a main with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestUndoReplay)
#include "tst_undoreplay.moc"
