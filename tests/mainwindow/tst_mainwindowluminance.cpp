// Luminance methods, colour modes, Color Aware presets, brightness
// compensation and power, driven through the window's own controls.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/PostedEvents.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include "layers/ColorCoreControl.h"
#include "layers/CurveIcon.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "render/ImageEditRender.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTest>

using UndoClasses::UndoCoordinator;

namespace {

void collectNames(const UndoClasses::UndoPtr &command, QStringList &names)
{
    names << command->description;
    for (const auto &child : command->children())
        collectNames(child, names);
}

// Every recorded command, oldest first, each followed by the commands the
// coordinator attached to it.
QStringList undoNames()
{
    QStringList names;
    const auto stack = UndoCoordinator::instance()->undoStackCopy();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        collectNames(*it, names);
    return names;
}

std::vector<int> splitMarks(ColorCoreControl *core)
{
    std::vector<int> layers;
    for (LayerBox *box : core->findChildren<LayerBox *>())
        if (box->splitMark())
            layers.push_back(box->layer());
    return layers;
}

} // namespace

class TestMainWindowLuminance : public QObject
{
    Q_OBJECT

    WindowTestEnv env;

    void writeSliderCount(int count)
    {
        QSettings file(env.configPath() + QStringLiteral("/.usersettings.ini"), QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Geometry"));
        file.setValue(QStringLiteral("NumSliders"), count);
        file.endGroup();
    }

    // A model where the Color Pop split lies at layer 13 with weight 0.5 and
    // no curve: (3.24 - 0.36) x 0.5 + 0.36 - 0.24 = 1.56 mm = 13 layers.
    static void setSplitGeometry(ProjectState &project)
    {
        project.min_depth = 0.36f;
        project.actualDepth = 3.24f;
        project.base_layer_height = 0.24f;
        project.layer_height = 0.12f;
        project.colorPopWeight = 0.5;
        project.brightnessCurve = nullptr;
    }

private slots:
    void initTestCase() { WindowTestEnv::initResources(); }

    void init()
    {
        env.reset();
        UndoCoordinator::instance()->ClearUndoState();
    }

    void methodMatrix_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("mixing");
        QTest::addColumn<bool>("colorPopWidget");
        QTest::addColumn<bool>("presets");
        QTest::addColumn<bool>("channels");
        QTest::addColumn<QString>("negativeText");
        QTest::addColumn<int>("weightCount");
        QTest::addColumn<bool>("splitMark");
        QTest::addColumn<bool>("matchControlsEnabled");

        QTest::newRow("Standard") << 0 << false << false << false << false << "Negative" << 1 << false << true;
        QTest::newRow("Max Channel") << 1 << false << false << false << false << "Negative" << 1 << false << true;
        QTest::newRow("Combo") << 2 << true << false << false << false << "Negative" << 1 << false << true;
        QTest::newRow("Scaled Max Channel") << 3 << false << false << false << false << "Negative" << 1 << false
                                            << true;
        QTest::newRow("Color Aware") << 4 << false << true << true << true << "Split Image" << 3 << false << true;
        QTest::newRow("Color Pop") << 5 << true << true << false << false << "Split Image" << 2 << true << true;
        QTest::newRow("Color Match") << 6 << true << false << false << true << "Negative" << 1 << false << false;
    }

    void methodMatrix()
    {
        QFETCH(int, method);
        QFETCH(bool, mixing);
        QFETCH(bool, colorPopWidget);
        QFETCH(bool, presets);
        QFETCH(bool, channels);
        QFETCH(QString, negativeText);
        QFETCH(int, weightCount);
        QFETCH(bool, splitMark);
        QFETCH(bool, matchControlsEnabled);

        QSettings settings = WindowTestEnv::programSettings();
        settings.setValue(QStringLiteral("imageEditWarning"), 3); // no question in Color Match
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        setSplitGeometry(*window->projectState);
        window->projectState->comboWeight = 0.25f;
        // Start from another method so that every row is a change.
        ui->lumMethod->setCurrentIndex(method == 1 ? 0 : 1);
        ui->lumMethod->setCurrentIndex(method);

        QCOMPARE(window->projectState->luminance_method, method);
        QCOMPARE(!ui->lumMixingSlider->isHidden(), mixing);
        QCOMPARE(ui->lumMixingSlider->isEnabled(), mixing);
        QCOMPARE(!ui->MaxChannelLabel->isHidden(), mixing);
        QCOMPARE(!ui->colorPopWidget->isHidden(), colorPopWidget);
        QCOMPARE(!ui->extraGapSlider->isHidden(), colorPopWidget);
        QCOMPARE(!ui->colorAwareOptionsBox->isHidden(), presets);
        QAction *redAction = window->toolBarWidgetActions.value(ui->redChannelButton);
        QVERIFY(redAction);
        QCOMPARE(redAction->isVisible(), channels);
        QCOMPARE(ui->negativePushButton->text(), negativeText);
        QCOMPARE(int(window->projectState->bandThresholds.size()), weightCount);
        if (method == 2)
            QCOMPARE(ui->lumMixingSlider->value(), 25);
        if (method >= 5)
            QCOMPARE(ui->lumMixingSlider->value(), 50);
        if (method == 4) {
            // {1 - BC(0.334), 1 - BC(0.668), 1} with no curve: the inputs themselves.
            QVERIFY(qAbs(window->projectState->bandThresholds[0] - 0.334) < 1e-9);
            QVERIFY(qAbs(window->projectState->bandThresholds[1] - 0.668) < 1e-9);
        }
        if (method == 5)
            QVERIFY(qAbs(window->projectState->bandThresholds[0] - 0.5) < 1e-9);
        QCOMPARE(splitMarks(window->colorCore), splitMark ? std::vector<int>{14} : std::vector<int>{});
        for (QWidget *control : std::initializer_list<QWidget *>{ui->fullRangeBox, ui->negativePushButton, ui->sRGBBox,
                                                                 ui->flattenButton, ui->smoothingSlider,
                                                                 ui->remeshButton})
            QCOMPARE(control->isEnabled(), matchControlsEnabled);
        QCOMPARE(window->colorMatchRender->isActive(), method == 6);
        QCOMPARE(window->coreStack->currentIndex(), method == 6 ? 1 : 0);
        QCOMPARE(window->projectState->kindActive[QStringLiteral("match")], method == 6);
    }

    void comboSwitchIsOneNamedUndoStep()
    {
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        window->projectState->comboWeight = 0.4f;
        ui->lumMixingSlider->setValue(90);
        UndoCoordinator::instance()->ClearUndoState();
        ui->lumMethod->setCurrentIndex(2);
        QCOMPARE(ui->lumMixingSlider->value(), 40);
        // The user's choice itself is recorded by the undo coordinator, the
        // mixing slider's new value by the switch as one named step.
        QCOMPARE(undoNames(), QStringList({QStringLiteral("Combo Selected"),
                                          QStringLiteral("Combo Slider Change Value Changed")}));
        QCOMPARE(ui->StandardLabel->text(), QStringLiteral("0.40"));
        QCOMPARE(ui->MaxChannelLabel->text(), QStringLiteral("0.60"));
        // Coming back with the same value adds nothing and keeps the value
        // (the weight is stored in single precision).
        ui->lumMethod->setCurrentIndex(0);
        ui->lumMethod->setCurrentIndex(2);
        QCOMPARE(ui->lumMixingSlider->value(), 40);
        // Only the two choices are recorded: no second slider step.
        QCOMPARE(undoNames(), QStringList({QStringLiteral("Combo Selected"),
                                          QStringLiteral("Combo Slider Change Value Changed"),
                                          QStringLiteral("Standard Selected"), QStringLiteral("Combo Selected")}));
        window->on_lumMixingSlider_sliderMoved(100);
        QCOMPARE(ui->MaxChannelLabel->text(), QStringLiteral("0.00"));
        QCOMPARE(ui->StandardLabel->text(), QStringLiteral("1.00"));
    }

    void splitLayer_data()
    {
        QTest::addColumn<QString>("curve");
        QTest::addColumn<double>("weight");
        QTest::addColumn<double>("power");
        QTest::addColumn<int>("expected");

        // ((3.24 - 0.36) x (1 - BC(w)) + 0.36 - 0.24) / 0.12, rounded.
        QTest::newRow("no curve, half") << "" << 0.5 << 2.0 << 13;
        QTest::newRow("no curve, 0.3") << "" << 0.3 << 2.0 << 8;
        QTest::newRow("no curve, 0") << "" << 0.0 << 2.0 << 1;
        QTest::newRow("no curve, 1") << "" << 1.0 << 2.0 << 25;
    }

    void splitLayer()
    {
        QFETCH(QString, curve);
        QFETCH(double, weight);
        QFETCH(double, power);
        QFETCH(int, expected);
        auto window = env.makeWindow();
        setSplitGeometry(*window->projectState);
        window->projectState->colorPopWeight = weight;
        window->projectState->luminance_power = power;
        QCOMPARE(window->SplitLayer(), expected);
    }

    void splitLayerFollowsTheCurve()
    {
        auto window = env.makeWindow();
        ProjectState &project = *window->projectState;
        setSplitGeometry(project);
        project.SetLuminanceCompensation(QStringLiteral("Cosine Enhance 1"));
        project.colorPopWeight = 0.3;
        const double bc = project.CalculateBrightnessComp(0.3);
        const double height = double(3.24f - 0.36f) * (1.0 - bc) + double(0.36f) - double(0.24f);
        QCOMPARE(window->SplitLayer(), int(std::floor(height / double(0.12f) + 0.5)));
        QVERIFY(bc != 0.7); // the curve, not 1 - x
    }

    void colorPopAwarePopRestoresSliders()
    {
        writeSliderCount(5);
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        setSplitGeometry(*window->projectState);
        LayerSliders *sliders = window->colorCoreSliders.get();
        QCOMPARE(sliders->sliderCount(), 5);

        ui->lumMethod->setCurrentIndex(5);
        window->SetModeSliders();
        std::map<QPointer<LayerSlider>, int> popValues;
        const int popLayers[] = {3, 6, 9, 12, 15};
        for (int i = 0; i < 5; ++i)
            popValues[sliders->sliders[size_t(i)]] = popLayers[i];
        sliders->applySliderValueMap(popValues);
        ui->BCPowerSlider->setValue(37);
        ui->lumMixingSlider->setValue(61);

        ui->lumMethod->setCurrentIndex(4);
        QVERIFY(!window->SetModeSliders()); // nothing remembered for Color Aware yet
        std::map<QPointer<LayerSlider>, int> awareValues;
        for (int i = 0; i < 5; ++i)
            awareValues[sliders->sliders[size_t(i)]] = 2 + i;
        sliders->applySliderValueMap(awareValues);
        ui->BCPowerSlider->setValue(55);

        ui->lumMethod->setCurrentIndex(5);
        QVERIFY(window->SetModeSliders());
        QCOMPARE(sliders->sliderValueMap(), popValues);
        QCOMPARE(ui->BCPowerSlider->value(), 37);
        QCOMPARE(ui->lumMixingSlider->value(), 61);

        ui->lumMethod->setCurrentIndex(4);
        QVERIFY(window->SetModeSliders());
        QCOMPARE(sliders->sliderValueMap(), awareValues);
        QCOMPARE(ui->BCPowerSlider->value(), 55);
    }

    void invertedOrderSpreadsBothParts()
    {
        writeSliderCount(5);
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        ProjectState &project = *window->projectState;
        setSplitGeometry(project);
        LayerSliders *sliders = window->colorCoreSliders.get();
        ui->lumMethod->setCurrentIndex(5);
        window->SetModeSliders();

        // Three sliders up to the split (A = 13 + 1), two enabled above it.
        std::map<QPointer<LayerSlider>, int> values;
        const int layers[] = {4, 8, 12, 18, 24};
        for (int i = 0; i < 5; ++i)
            values[sliders->sliders[size_t(i)]] = layers[i];
        sliders->applySliderValueMap(values);
        window->SetModeSliders(); // remember them under the plain order

        project.inverted_color_pop = true;
        QVERIFY(window->SetModeSliders());
        // bottom = floor(0.12 / 0.12 + 0.5) + 1 = 2; the upper two run from 2
        // to the last lower value 12; the lower three from A + 1 = 15 to the
        // last upper value 24 in steps of 4.5.
        const std::map<QPointer<LayerSlider>, int> spread = sliders->sliderValueMap();
        const int expected[] = {15, 19, 24, 2, 12};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(spread.at(sliders->sliders[size_t(i)]), expected[i]);

        // And back: the remembered plain order returns.
        project.inverted_color_pop = false;
        QVERIFY(window->SetModeSliders());
        QCOMPARE(sliders->sliderValueMap(), values);
    }

    void presetsAddStepsOnlyForChangedControls()
    {
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        QCOMPARE(window->colorAwarePresets.size(), size_t(6));
        QCOMPARE(ui->colorAwareOptionsBox->count(), 6);
        QCOMPARE(ui->colorAwareOptionsBox->itemText(0), QStringLiteral("Blue/Red/Green"));
        ui->lumMethod->setCurrentIndex(4);

        window->UpdateColorAwareOptions(QStringLiteral("Blue/Red/Green"));
        QCOMPARE(ui->brightnessCompensation->currentText(), QStringLiteral("Standard"));
        QCOMPARE(ui->BCPowerSlider->value(), 2 * window->projectState->powerFactor);
        UndoCoordinator::instance()->ClearUndoState();

        ui->colorAwareOptionsBox->setCurrentText(QStringLiteral("Red/Green"));
        // The coordinator records the choice; the preset adds one step per
        // control it changed.
        QCOMPARE(undoNames(), QStringList({QStringLiteral("Red/Green Selected"),
                                          QStringLiteral("Changing Brightness Compensation Selected"),
                                          QStringLiteral("Changing Invert State Toggled"),
                                          QStringLiteral("Changing Invert State Toggled")}));
        QCOMPARE(ui->brightnessCompensation->currentText(), QStringLiteral("Cosine Enhance 1"));
        QVERIFY(ui->invertPopOrderButton->isChecked());
        QVERIFY(!ui->blueChannelButton->isChecked());
        QVERIFY(ui->redChannelButton->isChecked());
        // 2.1 is read as 2: the power slider did not move.
        QCOMPARE(ui->BCPowerSlider->value(), 2 * window->projectState->powerFactor);
        QCOMPARE(window->projectState->brightness_compensation_name, QStringLiteral("Cosine Enhance 1"));
        QVERIFY(window->projectState->inverted_color_pop);

        // The same values again: nothing.
        window->UpdateColorAwareOptions(QStringLiteral("Red/Green"));
        QCOMPARE(undoNames().size(), 4);
        window->UpdateColorAwareOptions(QStringLiteral("No Such Preset"));
        QCOMPARE(undoNames().size(), 4);
    }

    void presetPowerFollowsTheStep_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("power");
        QTest::newRow("Coarse") << 0 << 2;
        QTest::newRow("Medium") << 1 << 20;
        QTest::newRow("Fine") << 2 << 200;
    }

    void presetPowerFollowsTheStep()
    {
        QFETCH(int, rate);
        QFETCH(int, power);
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        // The window starts at the medium step whatever the combo shows.
        ui->brightAdjustRate->setCurrentIndex(1);
        ui->brightAdjustRate->setCurrentIndex(rate);
        ui->BCPowerSlider->setValue(ui->BCPowerSlider->maximum());
        window->UpdateColorAwareOptions(QStringLiteral("Red/Green"));
        QCOMPARE(ui->BCPowerSlider->value(), power);
    }

    void stepRateRescalesOffsetAndPower()
    {
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        ProjectState &project = *window->projectState;
        QCOMPARE(project.luminance_offset_max, 100);

        ui->brightAdjustRate->setCurrentIndex(1); // Medium: the model's start
        QCOMPARE(ui->luminanceOffsetSlider->maximum(), 100);
        ui->brightAdjustRate->setCurrentIndex(0); // Coarse
        QCOMPARE(ui->luminanceOffsetSlider->maximum(), 10);
        QCOMPARE(project.powerFactor, 1);
        ui->luminanceOffsetSlider->setValue(-7);
        ui->BCPowerSlider->setValue(3);

        UndoCoordinator::instance()->ClearUndoState();
        ui->brightAdjustRate->setCurrentIndex(2); // Fine
        QCOMPARE(ui->luminanceOffsetSlider->value(), -700);
        QCOMPARE(ui->luminanceOffsetSlider->minimum(), -1000);
        QCOMPARE(ui->luminanceOffsetSlider->maximum(), 1000);
        QCOMPARE(ui->BCPowerSlider->value(), 300);
        QCOMPARE(ui->BCPowerSlider->minimum(), 100);
        QCOMPARE(ui->BCPowerSlider->maximum(), 1000);
        QCOMPARE(project.luminance_offset_max, 1000);
        QCOMPARE(project.powerFactor, 100);
        QCOMPARE(project.luminance_power, 3.0);
        QCOMPARE(project.luminance_offset, -700);
        // The coordinator records the choice of step; the rescale adds one
        // step per slider.
        QCOMPARE(undoNames(), QStringList({QStringLiteral("Fine Selected"),
                                          QStringLiteral("Slider Adjustment Changed Value Changed"),
                                          QStringLiteral("Slider Adjustment Changed Value Changed")}));

        ui->brightAdjustRate->setCurrentIndex(0);
        QCOMPARE(ui->luminanceOffsetSlider->value(), -7);
        QCOMPARE(ui->BCPowerSlider->value(), 3);

        // Fine to Medium truncates toward zero.
        ui->brightAdjustRate->setCurrentIndex(2);
        ui->luminanceOffsetSlider->setValue(15);
        ui->brightAdjustRate->setCurrentIndex(1);
        QCOMPARE(ui->luminanceOffsetSlider->value(), 1);
        ui->brightAdjustRate->setCurrentIndex(2);
        ui->luminanceOffsetSlider->setValue(-15);
        ui->brightAdjustRate->setCurrentIndex(1);
        QCOMPARE(ui->luminanceOffsetSlider->value(), -1);
    }

    void powerLabel_data()
    {
        QTest::addColumn<int>("factor");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("tenths") << 10 << 21 << "2.1";
        QTest::newRow("hundredths") << 100 << 205 << "2.05";
        QTest::newRow("hundredths, two digits") << 100 << 215 << "2.15";
        QTest::newRow("whole") << 1 << 2 << "2.0";
        QTest::newRow("tenths, whole") << 10 << 30 << "3.0";
    }

    void powerLabel()
    {
        QFETCH(int, factor);
        QFETCH(int, value);
        QFETCH(QString, label);
        auto window = env.makeWindow();
        window->projectState->powerFactor = factor;
        window->on_BCPowerSlider_valueChanged(value);
        QCOMPARE(window->ui->BCPowerLabel->text(), label);
        QCOMPARE(window->projectState->luminance_power, double(value) / factor);
        QCOMPARE(window->curveIcon->m_Power, double(value) / factor);
    }

    void standardCurveDisablesPower()
    {
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        ui->brightnessCompensation->setCurrentIndex(ui->brightnessCompensation->findText(QStringLiteral("Cosine Enhance 1")));
        QVERIFY(ui->BCPowerSlider->isEnabled());
        QVERIFY(ui->BCPowerLabel->isEnabled());
        QVERIFY(window->curveIcon->m_Curve != nullptr);
        ui->brightnessCompensation->setCurrentIndex(ui->brightnessCompensation->findText(QStringLiteral("Standard")));
        QVERIFY(!ui->BCPowerSlider->isEnabled());
        QVERIFY(!ui->BCPowerLabel->isEnabled());
        QVERIFY(!ui->label_21->isEnabled());
    }

    void colorAwareGradientFollowsPower()
    {
        auto window = env.makeWindow();
        Ui_MainWindow *ui = window->ui.get();
        ui->lumMethod->setCurrentIndex(4);
        ui->brightnessCompensation->setCurrentIndex(ui->brightnessCompensation->findText(QStringLiteral("Cosine Enhance 1")));
        ui->BCPowerSlider->setValue(35);
        const ProjectState &project = *window->projectState;
        const double low = 1.0 - project.CalculateBrightnessComp(0.334);
        const double high = 1.0 - project.CalculateBrightnessComp(0.668);
        QCOMPARE(window->curveIcon->m_BandBounds, (std::vector<double>{0.0, low, high, 1.0}));
        QCOMPARE(window->curveIcon->m_BandColors.size(), size_t(4));
        QCOMPARE(window->curveIcon->m_BandColors[1], QColor(Qt::blue));
        QCOMPARE(project.bandThresholds, (std::vector<double>{low, high, 1.0}));
        ui->invertPopOrderButton->setChecked(true);
        window->UpdateColorWeights(ui->lumMethod->currentText());
        QCOMPARE(window->curveIcon->m_BandColors[1], QColor(Qt::red));
        ui->lumMethod->setCurrentIndex(0);
        QCOMPARE(window->curveIcon->m_BandColors.size(), size_t(0));
    }

    void editImageLinksTheRenderObjects()
    {
        auto window = env.makeWindow();
        QSignalSpy newImages(window.get(), &MainWindow::NewImage);
        window->ImageEditToggled(true);
        QVERIFY(window->imageEditLinked);
        QVERIFY(window->imageEditRender->isActive());
        QCOMPARE(newImages.size(), 1);
        window->ImageEditToggled(true); // already linked: still one connection
        window->ImageEditToggled(false);
        QVERIFY(!window->imageEditLinked);
        QVERIFY(!window->imageEditRender->isActive());
        QVERIFY(!QObject::disconnect(window->imageEditRender.get(), &ImageEditRender::ImageEdited,
                                     window->colorMatchRender.get(), nullptr));
        // The curve the combo names is the model's again.
        QCOMPARE(window->projectState->brightness_compensation_name, window->ui->brightnessCompensation->currentText());
    }

    void colorMatchEditQuestion_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("editOn");
        QTest::newRow("never change") << 3 << "" << false << false;
        QTest::newRow("always edit") << 1 << "" << false << true;
        QTest::newRow("asked, edit this image") << 0 << "Edit this Image" << true << true;
        QTest::newRow("asked, do not edit") << -1 << "Do Not Edit this Image" << true << false;
        QTest::newRow("asked, always") << 0 << "Always Set to Edit" << true << true;
    }

    void colorMatchEditQuestion()
    {
        QFETCH(int, setting);
        QFETCH(QString, button);
        QFETCH(bool, asked);
        QFETCH(bool, editOn);
        if (setting >= 0)
            WindowTestEnv::programSettings().setValue(QStringLiteral("imageEditWarning"), setting);
        auto window = env.makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        // Each handler acts only on the dialogs of its own window.
        static int row = 0;
        const int thisRow = ++row;
        window->setProperty("testRow", thisRow);
        const auto ours = [thisRow](QWidget *dialog) {
            return dialog->parentWidget() && dialog->parentWidget()->property("testRow").toInt() == thisRow;
        };
        int questions = 0;
        whenModal<AutoResizeButtonDialog>([&, ours](AutoResizeButtonDialog *dialog) {
            if (!ours(dialog))
                return;
            ++questions;
            for (QAbstractButton *push : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON))
                if (push->text() == button)
                    push->click();
        });
        // The question, if any, is answered before the change returns.
        window->ui->lumMethod->setCurrentIndex(6);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(questions, asked ? 1 : 0);
        QCOMPARE(window->ui->imageEdit->isChecked(), editOn);
        if (button == QLatin1String("Always Set to Edit"))
            QVERIFY(window->alwaysImageEditAction->isChecked());
        // Edit Image already on: no question when coming back.
        window->ui->lumMethod->setCurrentIndex(0);
        if (editOn) {
            int again = 0;
            whenModal<AutoResizeButtonDialog>([&again, ours](AutoResizeButtonDialog *dialog) {
                if (!ours(dialog))
                    return;
                ++again;
                dialog->reject();
            });
            window->ui->lumMethod->setCurrentIndex(6);
            QVERIFY(postedEventsDelivered());
            QCOMPARE(again, 0);
        }
    }
};

QTEST_MAIN(TestMainWindowLuminance)
#include "tst_mainwindowluminance.moc"
