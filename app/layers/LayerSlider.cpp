#include "layers/LayerSlider.h"

#include "layers/LayerSliders.h"

#include <QVBoxLayout>

ColorSlider::ColorSlider(QWidget* parent)
    : QSlider(Qt::Vertical, parent)
{
}

LayerSlider::LayerSlider(std::shared_ptr<ProjectState> project, QWidget* parent)
    : QWidget(parent)
    , project(std::move(project))
    , colorSlider(new ColorSlider(this))
    , layerButton(new QPushButton(QStringLiteral("0"), this))
    , sliderRow(qobject_cast<LayerSliders*>(parent))
    , id(QUuid::createUuid())
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(colorSlider);
    layout->addWidget(layerButton);
    layerButton->setCheckable(true);
    layerButton->setChecked(true);
}

void LayerSlider::setFilament(FilamentDefPtr newFilament)
{
    colorSlider->filament = newFilament;
    emit FilamentChanged(id, newFilament);
}
