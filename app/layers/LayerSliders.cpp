// The slider row's structure: construction, creating and removing sliders,
// the three orders, collisions and warnings, reset, filament sets.
#include "layers/LayerSliders.h"

#include "filaments/FilamentLibrary.h"
#include "layers/SliderUndoCommands.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"
#include "startup/DefaultSliderFilament.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QDebug>
#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {
// setHeightWarning searches the style text for "red", "yellow" and "blue". This text must keep the
// word "red" and stay free of the other two, or a collision would be taken for a plain height
// warning.
const QString CollisionStyle = QStringLiteral("QPushButton { background: red; color : white; font-weight : bold;}");

// Buffers of live rows and the locks their writers hold.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Maps a buffer's address to the mutex of the row that writes it. Hold registryMutex() for as long
// as the returned map is in use.
std::map<const float*, std::mutex*>& bufferRegistry()
{
    static std::map<const float*, std::mutex*> registry;
    return registry;
}
} // namespace

LayerSliders::LayerSliders(std::shared_ptr<ProjectState> projectState, float* buffer, const QString& rowName,
                           QWidget* parent)
    : QWidget(parent)
    , project(std::move(projectState))
    , colorBuffer(buffer)
    , name(rowName)
{
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    setMinimumWidth(500);
    setMinimumHeight(80);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    lastLayerHeight = project ? project->layer_height : 0.0;
    lastBaseHeight = 0.16;
    if (colorBuffer) {
        const std::lock_guard<std::mutex> guard(registryMutex());
        // A later row given the same buffer replaces this entry, which is why the destructor
        // checks whose mutex is stored before erasing it.
        bufferRegistry()[colorBuffer] = &bufferMutex;
    }
}

// Removing the entry under the registry lock waits for a running copySection() and stops later
// ones from finding this row's mutex, which is destroyed with the row. The sliders are child
// widgets and still exist here, so their colour sliders can be unregistered.
LayerSliders::~LayerSliders()
{
    if (colorBuffer) {
        const std::lock_guard<std::mutex> guard(registryMutex());
        auto found = bufferRegistry().find(colorBuffer);
        if (found != bufferRegistry().end() && found->second == &bufferMutex)
            bufferRegistry().erase(found);
    }
    auto* undo = UndoClasses::UndoCoordinator::instance();
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider)
            undo->unregisterWidget(slider->colorSlider);
    }
}

bool LayerSliders::copySection(const float* colors, int offset, float* out)
{
    // The offset counts floats, not colours or sections. With 8000 floats to a section, 32000 is
    // the highest one accepted, since 32000 + 8000 just reaches the buffer's 40000.
    if (!colors || !out || offset < 0 || offset + SectionFloats > 5 * SectionFloats)
        return false;
    std::mutex* writer = nullptr;
    {
        const std::lock_guard<std::mutex> guard(registryMutex());
        auto found = bufferRegistry().find(colors);
        if (found == bufferRegistry().end())
            return false;
        // Lock order is registry first, then buffer. Code that holds a row's bufferMutex must not
        // go on to take the registry lock, or the two could wait for each other forever.
        writer = found->second;
        // Held across the copy so that the row cannot go away meanwhile.
        const std::lock_guard<std::mutex> section(*writer);
        std::copy(colors + offset, colors + offset + SectionFloats, out);
    }
    return true;
}

// Builds a slider, files it in the row's orders and connects it. Value and filament are set before
// the connections exist, so the row does not react to a half-registered slider.
QPointer<LayerSlider> LayerSliders::createSlider(int value, FilamentDefPtr filament, const QFont* font)
{
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Add Slider With Filament and Layer"));

    auto* slider = new LayerSlider(project, this);
    slider->colorSlider->setObjectName(QStringLiteral("LayerSlider #%1").arg(sliders.size()));
    // Null for the first slider of a row. Later ones copy its maximum, which must happen before
    // setValue() below because a slider clamps its value to its range.
    LayerSlider* first = sliders.empty() ? nullptr : sliders.front().data();
    if (first)
        slider->colorSlider->setMaximum(first->colorSlider->maximum());
    layout->addWidget(slider);

    const auto applyFont = [](LayerSlider* target, const QFont& chosen) {
        target->tdSpinBox->setFont(chosen);
        target->heightLabel->setFont(chosen);
        target->layerButton->setFont(chosen);
    };
    if (font) {
        applyFont(slider, *font);
    } else if (first) {
        if (auto* box = first->findChild<QDoubleSpinBox*>(QStringLiteral("SliderTD"))) {
            // Without a given font, the size is fitted to the first slider's TD box in steps of
            // 0.2 points. A font sized in pixels reports a point size of -1, so the loop leaves it
            // alone.
            QFont fitted = box->font();
            QRectF bounds = QFontMetricsF(fitted).boundingRect(QStringLiteral("10.23"));
            // Shrink until a TD fits its box; never below a readable size.
            while ((bounds.width() > 35 || bounds.height() > 16) && fitted.pointSizeF() > 1.0) {
                fitted.setPointSizeF(fitted.pointSizeF() - 0.2);
                bounds = QFontMetricsF(fitted).boundingRect(QStringLiteral("12.34"));
            }
            // The first slider gets the fitted font as well, so the next slider created starts
            // from a size that already fits.
            applyFont(first, fitted);
            applyFont(slider, fitted);
        }
    }

    slider->setValue(value);
    if (filament)
        slider->setFilament(filament);

    // sortSliders() rebuilds its order from this list, so the new slider has to be in it first.
    // Layout order just grows at the end, matching addWidget() above.
    sliders.emplace_back(slider);
    sortSliders();
    layoutSliders.emplace_back(slider);
    slidersById[slider->id] = slider;

    undo->registerWidget(slider->colorSlider);
    connect(slider->colorSlider, &QSlider::valueChanged, this, &LayerSliders::sliderUpdated);
    connect(slider->colorSlider, &ColorSlider::ShiftSliderFocus, this, &LayerSliders::ChangeSliderFocus);
    connect(slider->colorSlider, &ColorSlider::SetSelection, this, &LayerSliders::SetSelectedSlider);
    connect(slider->colorSlider, &ColorSlider::MoveGroup, this, &LayerSliders::MoveSelectedSliders);
    connect(slider->colorSlider, &ColorSlider::LastSlider, this, &LayerSliders::SetCurrentSlider);

    undo->EndMacro();
    emit SliderAdded(slider->id, slider);
    // SliderAdded has gone out for this slider either way; the count and the colour calculation
    // wait for endCreation() while a batch is open.
    if (creationDepth > 0) {
        createdInBatch = true;
    } else {
        emit NumberOfSlidersChanged(int(sliders.size()));
        CalculateColorBlends();
    }
    return slider;
}

void LayerSliders::beginCreation()
{
    ++creationDepth;
}

// Batches may nest: the outermost end does the announcing, and one in which no slider was made
// stays silent. Each call needs a matching beginCreation().
void LayerSliders::endCreation()
{
    if (--creationDepth > 0 || !createdInBatch)
        return;
    createdInBatch = false;
    emit NumberOfSlidersChanged(int(sliders.size()));
    CalculateColorBlends();
}

void LayerSliders::AddSlider(QFont* font)
{
    createSlider(0, nullptr, font);
}

void LayerSliders::AddSliders(int number)
{
    qDebug() << " Requested " << number << " new sliders";
    beginCreation();
    for (int i = 0; i < number; ++i)
        createSlider(0, nullptr, nullptr);
    endCreation();
}

void LayerSliders::CheckSliderNum(int totalNeeded)
{
    // Tops the row up and does not shrink it. With 10 sliders, a request for 80 is cut to 64 and
    // adds 54, while a request for 6 gives -4 and adds none.
    const int shortfall = std::min(totalNeeded, int(MaximumSliders)) - int(sliders.size());
    if (shortfall <= 0)
        return;
    qDebug() << " Requested " << shortfall << " new sliders";
    beginCreation();
    for (int i = 0; i < shortfall; ++i)
        createSlider(0, nullptr, nullptr);
    endCreation();
}

void LayerSliders::createSliders(int count, const QFont* font)
{
    beginCreation();
    for (int i = 0; i < count; ++i)
        createSlider(0, nullptr, font);
    endCreation();
}

// Cuts a slider off from the row before its delayed deletion, so late events cannot reach the row
// through it. Disconnecting a pair that was not connected does no harm.
void LayerSliders::disconnectSlider(LayerSlider* slider)
{
    ColorSlider* colour = slider->colorSlider;
    disconnect(colour, &QSlider::valueChanged, this, &LayerSliders::sliderUpdated);
    disconnect(colour, &ColorSlider::ColorChanged, this, &LayerSliders::SignalUpdate);
    disconnect(colour, &ColorSlider::FilamentChanged, slider, &LayerSlider::FilamentUpdate);
    // FilamentAdded leaves for the library and any window that listens.
    disconnect(colour, &ColorSlider::FilamentAdded, nullptr, nullptr);
    disconnect(colour, &ColorSlider::ShiftSliderFocus, this, &LayerSliders::ChangeSliderFocus);
    disconnect(colour, &ColorSlider::SetSelection, this, &LayerSliders::SetSelectedSlider);
    disconnect(colour, &ColorSlider::MoveGroup, this, &LayerSliders::MoveSelectedSliders);
    disconnect(colour, &ColorSlider::LastSlider, this, &LayerSliders::SetCurrentSlider);
    disconnect(slider, &LayerSlider::middleMousePressed, this, &LayerSliders::middleMousePressed);
    disconnect(slider, &LayerSlider::middleMouseReleased, this, &LayerSliders::middleMouseReleased);
}

// Removes the given slider or, for null, picks an inactive one. The parameter is a copy, so
// erasing the list entries below does not disturb it.
void LayerSliders::RemoveSlider(QPointer<LayerSlider> slider)
{
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->pushIgnore(true);
    struct Resume
    {
        UndoClasses::UndoCoordinator* undo;
        // Runs on each way out, the early returns included, so the ignore state pushed above
        // cannot be left on.
        ~Resume() { undo->pushIgnore(false); }
    } resume{undo};

    if (int(sliders.size()) <= MinimumSliders) {
        qWarning() << "You must have at least 4 sliders";
        return;
    }
    if (!slider) {
        // Searches from the end of the sorted order, where the inactive sliders are, and stops at
        // index 4. With six sliders it looks at indexes 5 and 4; if both are active, nothing is
        // removed.
        for (int i = int(sortedSliders.size()) - 1; i >= MinimumSliders; --i) {
            if (sortedSliders[i] && !sortedSliders[i]->isActive()) {
                slider = sortedSliders[i];
                break;
            }
        }
        if (!slider)
            return;
    }
    if (std::find(sliders.begin(), sliders.end(), slider) == sliders.end())
        return; // not one of this row's sliders

    // Sent while the slider is still in the lists and in slidersById, so receivers can look it up.
    emit SliderRemoved(slider->id, slider);
    disconnectSlider(slider);
    const auto drop = [&slider](std::vector<QPointer<LayerSlider>>& list) {
        list.erase(std::remove(list.begin(), list.end(), slider), list.end());
    };
    drop(sliders);
    drop(sortedSliders);
    drop(layoutSliders);
    slidersById.erase(slider->id);
    // This set holds raw pointers, which do not clear themselves as QPointer does; the entry would
    // dangle once the slider is deleted.
    selectedSliders.erase(slider->colorSlider);
    undo->unregisterWidget(slider->colorSlider);
    layout->removeWidget(slider);
    slider->hide();
    // Deletion waits for the event loop, as the call may come from one of the slider's own event
    // handlers. Hiding it takes it off the screen at once.
    slider->deleteLater();
    emit NumberOfSlidersChanged(int(sliders.size()));
}

// Rebuilds the sorted order by grouping on the effective value. The map yields ascending keys, the
// zero group is put last, and equal values keep list order: 5, 0, 2, 5 becomes 2, 5, 5, 0.
void LayerSliders::sortSliders()
{
    std::map<int, std::vector<QPointer<LayerSlider>>> groups;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider)
            groups[slider->effectiveValue()].push_back(slider);
    }
    sortedSliders.clear();
    sortedSliders.reserve(sliders.size());
    for (const auto& [value, group] : groups) {
        if (value != 0)
            sortedSliders.insert(sortedSliders.end(), group.begin(), group.end());
    }
    if (auto zero = groups.find(0); zero != groups.end())
        sortedSliders.insert(sortedSliders.end(), zero->second.begin(), zero->second.end());
}

void LayerSliders::relayoutSliders()
{
    sortSliders();
    // Already in this order: taking the sliders out and in again would make
    // the row, its dock and the whole window lay out and repaint for nothing.
    if (layoutSliders == sortedSliders && layout->count() == int(sortedSliders.size())) {
        // Matching lists are not enough: the widgets really held by the layout are compared as
        // well before the work is skipped.
        bool inPlace = true;
        for (int i = 0; i < layout->count() && inPlace; ++i)
            inPlace = layout->itemAt(i)->widget() == sortedSliders[std::size_t(i)].data();
        if (inPlace)
            return;
    }
    for (const QPointer<LayerSlider>& slider : sliders) {
        // Taking a widget out of the layout neither deletes nor hides it, so it can simply be
        // added again below.
        if (slider)
            layout->removeWidget(slider);
    }
    layoutSliders.clear();
    sortSliders();
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        layout->addWidget(slider);
        layoutSliders.push_back(slider);
    }
}

// Gives sliders on the same layer the red style, then adds the height warnings. It reads the
// sorted order for its members, so a slider must have been through sortSliders() to be checked for
// collisions.
void LayerSliders::CheckForCollisions()
{
    std::map<int, std::vector<LayerSlider*>> groups;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider)
            groups[slider->effectiveValue()].push_back(slider);
    }
    for (const auto& [value, group] : groups) {
        // Layer 0 is where unused sliders rest, so sharing it is not a collision.
        const bool collides = value != 0 && group.size() >= 2;
        for (LayerSlider* slider : group) {
            const QString& style = collides ? CollisionStyle : QString();
            if (slider->layerButton->styleSheet() != style)
                slider->layerButton->setStyleSheet(style);
        }
    }
    // Has to follow the loop above: setHeightWarning() builds on the current style and relies on
    // it being just the collision style or empty.
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider)
            slider->setHeightWarning(heightWarningState(slider));
    }
}

// Returns 0 for no warning, 2 for a height above the mesh but within the border, and 1 for one
// above both. With layers of 0.1, a depth of 2.0 and a border height of 3.0, warnings start at
// 2.2: 2.3 gives 2, and 3.5 gives 1. Without a project there is no warning.
int LayerSliders::heightWarningState(LayerSlider* slider)
{
    if (!project)
        return 0;
    const double height = heightAtLayer(slider->effectiveValue());
    const double layer = project->layer_height;
    if (height < 2.0 * layer + actualDepth)
        return 0;
    if (!project->borderless && project->border_width != 0.0f && height <= layer + project->border_height)
        return 2;
    return 1;
}

void LayerSliders::ActualDepthUpdated(double depth)
{
    actualDepth = depth;
    CheckForCollisions();
}

void LayerSliders::ResetSliders()
{
    // Stays None when the dialog is cancelled or closed, and then nothing is reset.
    ResetChoice choice = ResetChoice::None;
    AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setWindowTitle(tr("Which Sliders Should be Reset?"));
    dialog.setTextContent(tr("Reset sliders will be set to white and 0 height and enabled.\nDo you want to reset "
                             "only Zero height sliders or both Zero height and Disabled Sliders?"));
    QPushButton* zero = dialog.createButton(tr("Zero Height"));
    QPushButton* zeroAndDisabled = dialog.createButton(tr("Zero and Disabled"));
    QPushButton* cancel = dialog.createButton(tr("Cancel"));
    connect(zero, &QPushButton::clicked, &dialog, [&] {
        choice = ResetChoice::ZeroHeight;
        dialog.accept();
    });
    connect(zeroAndDisabled, &QPushButton::clicked, &dialog, [&] {
        choice = ResetChoice::ZeroAndDisabled;
        dialog.accept();
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.setModal(true);
    dialog.exec();
    if (choice != ResetChoice::None)
        resetSliders(choice);
}

// Applies the chosen reset to inactive sliders. The two pushSuppress() calls must stay paired, so
// do not add an early return between them.
void LayerSliders::resetSliders(ResetChoice choice)
{
    auto* undo = UndoClasses::UndoCoordinator::instance();
    const FilamentDefPtr standard = defaultSliderFilament();
    undo->pushSuppress(true);
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (!slider || slider->isActive())
            continue;
        const bool disabled = !slider->isLayerEnabled();
        const FilamentDefPtr current = slider->filament();
        // A brand other than the default's makes a slider a candidate under both answers. A
        // disabled slider that already has the default brand is taken just for ZeroAndDisabled.
        bool candidate = current && current->brand != standard->brand;
        if (!candidate)
            candidate = choice == ResetChoice::ZeroAndDisabled && disabled;
        if (!candidate)
            continue;
        // A disabled slider still set to layer 12 keeps its place when only zero-height sliders
        // were asked for; one at 0 goes on to be reset.
        if (choice == ResetChoice::ZeroHeight && disabled && slider->value() != 0)
            continue;

        auto valueCommand = std::make_shared<UndoClasses::SliderUndo>(slider->colorSlider, 0, slider->value(),
                                                                      tr("Slider Reset"));
        auto filamentCommand = std::make_shared<UndoClasses::FilamentChangeUndo>(slider, standard, current,
                                                                                 tr("Slider Filament Reset"));
        // setFilament() also switches a disabled slider back on, which is how reset sliders end up
        // enabled as the dialog says.
        slider->setFilament(standard);
        slider->colorSlider->setValue(0);
        undo->AddToUndo(valueCommand);
        undo->AddToUndo(filamentCommand);
        undo->syncWidget(slider->colorSlider);
    }
    undo->pushSuppress(false);
}

// Spreads a filament set over the existing sliders; filaments beyond the slider count are left
// out. With default_heights the sliders also get evenly spaced layers, otherwise those that
// receive a filament keep their values.
void LayerSliders::LoadFilamentSet(std::vector<FilamentDefPtr> filaments, bool default_heights)
{
    if (project && project->reverse_litho)
        std::reverse(filaments.begin(), filaments.end());
    const int count = int(filaments.size());
    if (!default_heights) {
        // A copy, so that a new sort during the loop could not shift the positions being filled.
        const std::vector<QPointer<LayerSlider>> order = sortedSliders;
        for (int i = 0; i < int(order.size()); ++i) {
            LayerSlider* slider = order[i];
            if (!slider)
                continue;
            // Blocking both objects keeps the row from recalculating for each slider, and it makes
            // setFilament() and setValue() record their undo steps. Height labels therefore have
            // to be set by hand here.
            const QSignalBlocker blockSlider(slider);
            const QSignalBlocker blockColour(slider->colorSlider);
            if (i < count) {
                slider->setFilament(filaments[i]);
            } else {
                slider->setValue(0);
                slider->setHeightLabel(heightAtLayer(0));
            }
        }
    } else if (project && !sliders.empty() && count > 0) {
        const float a0 = std::floor((project->min_depth - project->base_layer_height) / project->layer_height);
        const int top = sliders.front()->colorSlider->maximum();
        // Spaces the filaments from just above the minimum depth up to the slider maximum, at
        // least one layer apart. With a0 = 6, top = 30 and 5 filaments the step is 23 / 4 = 5.75,
        // and int(a) + 1 gives layers 7, 12, 18, 24 and 30. A single filament would otherwise
        // divide by zero.
        const float step = count > 1 ? std::max(1.0f, float(int(float(top) - 1.0f - a0)) / float(count - 1)) : 1.0f;
        float a = a0;
        // Goes by list order, unlike the branch above: the values are all new, so the old sorted
        // order has no meaning here.
        for (int i = 0; i < int(sliders.size()); ++i) {
            LayerSlider* slider = sliders[i];
            if (!slider)
                continue;
            const QSignalBlocker blockSlider(slider);
            const QSignalBlocker blockColour(slider->colorSlider);
            if (i < count) {
                slider->setFilament(filaments[i]);
                slider->setValue(int(a) + 1);
                slider->heightLabel->setText(QString::number(double(heightAtLayer(int(a) + 1)), 'f', 2));
                if (!slider->isLayerEnabled())
                    slider->setEnabledState(true);
                a += step;
            } else {
                slider->setValue(0);
                slider->heightLabel->setText(QString::number(double(heightAtLayer(0)), 'f', 2));
            }
        }
    }
    // Signals were blocked during the changes, so the row catches up once here: first the order,
    // then the update.
    relayoutSliders();
    SignalUpdate();
}

// Mirrors the filaments of the active sliders while their layers stay put: A at 3, B at 7 and C at
// 12 becomes C at 3, B at 7 and A at 12.
void LayerSliders::reverseFilaments()
{
    std::vector<LayerSlider*> active;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider && slider->isActive())
            active.push_back(slider);
    }
    // Collected in full before any slider changes; otherwise the second half would read filaments
    // already replaced.
    std::vector<FilamentDefPtr> filaments;
    for (LayerSlider* slider : active)
        filaments.push_back(slider->filament());
    std::reverse(filaments.begin(), filaments.end());
    for (size_t i = 0; i < active.size(); ++i) {
        const QSignalBlocker blockSlider(active[i]);
        const QSignalBlocker blockColour(active[i]->colorSlider);
        active[i]->setFilament(filaments[i]);
    }
    relayoutSliders();
    SignalUpdate();
}

void LayerSliders::FilamentUpdated(FilamentDefPtr filament)
{
    if (!filament)
        return;
    qDebug() << "Sliders: [" << name << "] Filament with id " << filament->uuid << " changed.";
    for (const QPointer<LayerSlider>& slider : sliders) {
        // Compared by uuid rather than by pointer, so sliders holding a separate copy of the
        // record are updated too.
        if (!slider || !slider->filament() || slider->filament()->uuid != filament->uuid)
            continue;
        qDebug() << "Slider ID: " << slider->id << " contains filament.";
        // The spin box and the colour slider still send their signals here; the flag is up
        // meanwhile to mark the change as coming from the record, and it drops before the next
        // slider.
        slider->syncingFilament = true;
        slider->tdSpinBox->setValue(filament->transmissivity);
        slider->colorSlider->setColor(filament->color);
        slider->syncingFilament = false;
    }
    SignalUpdate();
}

// Left empty on purpose of drawing: the row paints nothing itself, and its child widgets paint
// themselves.
void LayerSliders::paintEvent(QPaintEvent*)
{
}

void LayerSliders::resizeEvent(QResizeEvent* event)
{
    // Leaves 120 pixels of the row's height free, with a floor of 20: a row 300 high gives 180,
    // one 100 high gives 20.
    const int minimum = std::max(20, height() - 120);
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider)
            slider->setMinimumHeight(minimum);
    }
    QWidget::resizeEvent(event);
}
