/*
 * Builds a scaled-down stack of layer boxes and slider handles from a fragment's JSON and a
 * borrowed colour array. The constructor does the layout in a fixed order: it sizes the widget,
 * finds the shift, creates the boxes, then places the sliders, whose disabled offsets index into
 * those boxes. Afterwards only AllowDisable() changes the boxes from here. Without colours the
 * widget keeps its size and shift but has no children.
 */
#include "layers/CoreSample.h"

#include "layers/LayerBox.h"
#include "layers/SliderControl.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {
// The texts are looked up under the "LayerBox" translation context, so changing that context or
// the wording loses their translations.
QString boxToolTip(bool allowDisable)
{
    QString tip = QCoreApplication::translate("LayerBox", "Color at this Layer");
    if (allowDisable)
        tip += QCoreApplication::translate("LayerBox", "\nPress D to Disable Layer for Color Match");
    return tip;
}
} // namespace

CoreSample::CoreSample(QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(80);
    setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,0);}"));
}

CoreSample::CoreSample(const QJsonObject &fragment, const float *colors, QWidget *parent)
    : QWidget(parent)
    , m_Colors(colors)
{
    setFixedWidth(80);
    setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,0);}"));

    const QJsonArray sliders = fragment.value(QLatin1String("sliders")).toArray();
    const int layers = qBound(0, fragment.value(QLatin1String("total_layers")).toInt(0), MaxLayers);
    // One 15-pixel row per layer plus half a row of margin at each end: 3 layers give 60 pixels,
    // with boxes at y 37, 22 and 7, layer 0 lowest.
    const int height = 15 * (layers + 1);
    setGeometry(0, -7, 80, height);
    setMinimumHeight(height);
    const double H = this->height();

    // The preview starts at the lowest disabled layer below the first slider.
    int shift = 0;
    if (!sliders.isEmpty()) {
        const QJsonArray below = sliders.first().toObject().value(QLatin1String("disabled_layer_offsets")).toArray();
        for (const QJsonValue &value : below)
            shift = qMin(shift, value.toInt(0));
    }
    // Zero or negative. First-slider offsets of -1 and -2 give -2, which puts a slider of offset 0
    // at preview layer 2. It is stored before the return below, so shift() also works without
    // colours.
    m_Shift = shift;
    if (!colors)
        return;

    for (int i = 0; i < layers; ++i) {
        auto *box = new LayerBox(15.0f, i, Qt::white, this);
        box->setColorMatchFlag(true);
        box->setToolTip(boxToolTip(true));
        // Entry 0 is skipped. At the MaxLayers limit the last box, i = 1999 - 1, reads entry 1999,
        // the final one of a 2000-entry section.
        box->setLayerColor(colors + 4 * (i + 1));
        box->setGeometry(25, int(H - 22.5 - 15.0 * i), 30, 15);
        m_Boxes.append(box);
        box->show();
    }
    for (const QJsonValue &value : sliders) {
        const QJsonObject entry = value.toObject();
        auto *control = new SliderControl(entry, -shift, this);
        m_Controls.append(control);
        const int offset = entry.value(QLatin1String("offset")).toInt(0);
        for (const QJsonValue &below : entry.value(QLatin1String("disabled_layer_offsets")).toArray()) {
            // Offsets count from their own slider: offset 5, shift -2 and a disabled offset of -1
            // give box 6. Fragment data may point outside the stack, so such indexes are skipped.
            const int index = offset - shift + below.toInt(0);
            if (index < 0 || index >= m_Boxes.size())
                continue;
            LayerBox *box = m_Boxes[index];
            if (!box || !box->colorMatchMode())
                continue;
            box->setDisabledMark(true);
            emit box->DisableToggled(true);
            box->update();
        }
        // Centres the handle on the lower edge of the box at index offset - shift. With H = 60 and
        // index 1 the centre is 60 - 22.5 - 0 = 37.5, the border between boxes 0 and 1.
        const double y = H - 22.5 - ((offset - shift) * 15.0 - 15.0) - control->height() / 2;
        control->setGeometry(5, int(y), control->width(), control->height());
        control->setEnabled(true);
        control->show();
    }
}

CoreSample::~CoreSample()
{
    // The QPointers turn null when a child is destroyed earlier, so only living children are
    // scheduled for deletion.
    for (const auto &box : std::as_const(m_Boxes))
        if (box)
            box->deleteLater();
    for (const auto &control : std::as_const(m_Controls))
        if (control)
            control->deleteLater();
}

void CoreSample::AllowDisable(bool value)
{
    for (const auto &box : std::as_const(m_Boxes)) {
        if (!box)
            continue;
        box->setColorMatchFlag(value);
        box->setToolTip(boxToolTip(value));
        box->update();
    }
}
