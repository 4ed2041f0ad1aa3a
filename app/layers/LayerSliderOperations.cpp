// Program-side operations of a layer slider and its colour slider: filament,
// value, enabled state, labels, warnings, colour, the filament menu and the
// colour dialogs.
#include "layers/LayerSlider.h"

#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentUpdateDialog.h"
#include "layers/LayerSliders.h"
#include "layers/SliderUndoCommands.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"
#include "startup/DefaultSliderFilament.h"

#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>

namespace {
// Filament texts are shown as typed, never as markup.
QString plainToolTip(const QString& text)
{
    // A tooltip switches to markup by itself when its text looks like it, so such text is escaped
    // first; a name holding "<b>" then shows those characters. Other text passes through
    // unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

// A single ampersand in a menu text marks a shortcut letter and disappears, so "A&B" is passed on
// as "A&&B" and reads "A&B" on screen.
QString menuText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

// ---------------------------------------------------------------------------
// LayerSlider

void LayerSlider::setFilament(FilamentDefPtr newFilament)
{
    // Null leaves the slider as it is. ColorSlider::setFilament differs: there null selects the
    // default filament.
    if (!newFilament)
        return;
    // Taken before the change, because the undo entry needs the record that is about to be
    // replaced.
    const FilamentDefPtr old = colorSlider->filament;
    colorSlider->setFilament(newFilament);
    // The undo entry is made here only while this object's signals are blocked, as LoadFilamentSet
    // and reverseFilaments do; blocking colorSlider alone does not bring the code here.
    if (signalsBlocked()) {
        auto* undo = UndoClasses::UndoCoordinator::instance();
        undo->AddToUndo(std::make_shared<UndoClasses::FilamentChangeUndo>(QPointer<LayerSlider>(this), newFilament, old,
                                                                          QStringLiteral("Slider Filament Changed")));
        undo->syncWidget(this);
    }
    {
        const QSignalBlocker blocker(tdSpinBox);
        tdSpinBox->setValue(newFilament->transmissivity);
    }
    if (!layerButton->isChecked())
        setEnabledState(true);

    const FilamentDefPtr shown = colorSlider->filament;
    // The two-argument arg() fills %1 and %2 together, and the later arg() fills the remaining %3:
    // a border width of 0 for the default filament, 1 for others.
    const QString style = QStringLiteral("QLabel{background-color: %1; color : %2; border-radius: 3px; "
                                         "border-width: %3px; border-color: #7f7f7f}");
    if (isDefaultLookFilament(shown)) {
        // The default filament blends into the row.
        const QPalette rowPalette = sliderRow ? sliderRow->palette() : palette();
        applyLabelStyle(style.arg(rowPalette.color(backgroundRole()).name(), QColor(Qt::white).name())
                            .arg(0));
    } else {
        applyLabelStyle(style.arg(shown->color.name(), labelTextColor(shown->color).name()).arg(1));
    }
}

// Moves the colour slider. While this object's signals are blocked it also records the undo step
// and refreshes the button text itself; otherwise it does neither.
void LayerSlider::setValue(int newValue)
{
    const int old = colorSlider->value();
    colorSlider->setValue(newValue);
    if (signalsBlocked()) {
        auto* undo = UndoClasses::UndoCoordinator::instance();
        undo->AddToUndo(std::make_shared<UndoClasses::SliderUndo>(colorSlider, newValue, old,
                                                                  QStringLiteral("Color Slider Moved")));
        undo->syncWidget(colorSlider);
        // The slider keeps the value inside its range: show what it holds.
        layerButton->setText(layerText(colorSlider->value()));
    }
}

void LayerSlider::setEnabledState(bool enabled)
{
    // Enabled goes out on a real change, so repeating the current state tells listeners nothing
    // new.
    if (layerButton->isChecked() != enabled) {
        layerButton->setChecked(enabled);
        emit Enabled(id, enabled);
    }
}

void LayerSlider::setHeightLabel(float height)
{
    heightLabel->setText(QString::number(double(height), 'f', 2));
}

// Puts the slider on a layer and switches it on without a signal from it, its colour slider or its
// button. It sets the parts directly instead of using setValue(), which would add an undo step
// while signals are blocked.
void LayerSlider::resetToLayer(int newValue)
{
    const QSignalBlocker blockSelf(this);
    const QSignalBlocker blockSlider(colorSlider);
    const QSignalBlocker blockButton(layerButton);
    colorSlider->setSliderEnabled(true);
    layerButton->setChecked(true);
    colorSlider->setValue(newValue);
    setHeightLabel(heightAt(newValue));
    layerButton->setText(layerText(newValue));
}

// Lays the height warning over the style the button has now. State 0 clears a plain warning but
// leaves a red collision style; 1 stands for yellow, other values for blue. CheckForCollisions
// must first restore the collision or empty style, because a leftover yellow style with a non-zero
// state would turn red below.
void LayerSlider::setHeightWarning(int state)
{
    QString style = layerButton->styleSheet();
    const QString colour = state == 1 ? QStringLiteral("yellow") : QStringLiteral("blue");
    if (style.isEmpty()) {
        if (state != 0)
            style = QStringLiteral("QPushButton { background: %1; color : black; font-weight : bold;}").arg(colour);
    } else if ((style.contains(QLatin1String("yellow")) || style.contains(QLatin1String("blue"))) && state == 0
               && !style.contains(QLatin1String("red"))) {
        style.clear();
    } else if (state != 0) {
        // Collision and height warning together: the red fill stays and the warning colour moves
        // to the border.
        style = QStringLiteral("QPushButton { background: red; border: 2px solid %1; color : white; "
                               "font-weight : bold;}")
                    .arg(colour);
    }
    applyButtonStyle(style);
}

// ---------------------------------------------------------------------------
// ColorSlider

void ColorSlider::setColor(QColor given)
{
    color = QColor(given.red(), given.green(), given.blue());
    // Recolours the shared record in place, so other holders of the same pointer see the new
    // colour too. pickColor has to undo this when a new filament is made.
    if (filament)
        filament->setColor(given);
    // Kept in a member so that setSliderEnabled can bring the coloured look back after the grey
    // one.
    currentStyle = enabledStyle(color);
    applyStyle(currentStyle);
    emit ColorChanged();
}

void ColorSlider::setSliderEnabled(bool on)
{
    enabled = on;
    setEnabled(on);
    applyStyle(on ? currentStyle : disabledStyleTemplate.arg(color.name(), QStringLiteral("#777777")));
}

void ColorSlider::setFilament(FilamentDefPtr newFilament)
{
    filament = newFilament ? newFilament : defaultSliderFilament();
    {
        // Holds back ColorChanged, so a filament change is announced once, by FilamentChanged
        // below, when colour and tooltip already match the new record.
        const QSignalBlocker blocker(this);
        setColor(filament->color);
    }
    setToolTip(plainToolTip(filament->brand + tr(" ") + filament->name + tr("\n  ") + filament->type));
    emit FilamentChanged(filament);
}

std::map<QString, FilamentDefPtr> ColorSlider::buildFilamentMenu(QMenu* menu)
{
    std::map<QString, FilamentDefPtr> entries;
    QMenu* owned = menu->addMenu(tr("Owned"));
    QMenu* unowned = menu->addMenu(tr("Unowned"));
    FilamentLibrary* source = library ? library : FilamentLibrary::instance();
    for (const QString& type : source->filamentTypes()) {
        QMenu* ownedType = nullptr;
        QMenu* unownedType = nullptr;
        for (const FilamentDefPtr& entry : source->filamentsOfType(type)) {
            if (!entry)
                continue;
            // A reference to the pointer, so the submenu created below lands in the right
            // variable. Submenus appear with their first filament, which keeps types without owned
            // or unowned entries out of that branch.
            QMenu*& typeMenu = entry->owned ? ownedType : unownedType;
            if (!typeMenu)
                typeMenu = (entry->owned ? owned : unowned)->addMenu(menuText(type));
            const QString text = entry->brand + QLatin1Char(' ') + entry->name;
            QPixmap swatch(20, 20);
            swatch.fill(entry->color);
            QAction* action = typeMenu->addAction(QIcon(swatch), menuText(text));
            // The action carries the unescaped text, since its visible text may hold doubled
            // ampersands and would then miss the key in the map.
            action->setData(text);
            entries[text] = entry;
        }
    }
    return entries;
}

void ColorSlider::rightMouseReleased(QMouseEvent*)
{
    QMenu menu;
    std::map<QString, FilamentDefPtr> entries = buildFilamentMenu(menu.addMenu(tr("Set Filament")));
    QMenu* colourMenu = menu.addMenu(tr("Set Color"));
    QAction* update = colourMenu->addAction(tr("Update Color"));
    QAction* create = colourMenu->addAction(tr("New Filament"));
    // Blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction* chosen = menu.exec(mapToGlobal(QPoint(0, 0)));
    if (!chosen)
        return;
    if (chosen == update) {
        pickColor(false);
    } else if (chosen == create) {
        pickColor(true);
    } else {
        const auto found = entries.find(chosen->data().toString());
        if (found != entries.end())
            setFilament(found->second);
    }
}

// Lets the user pick a colour with live preview, then asks what to do with it. The starting colour
// is kept because the preview changes the slider while the dialog is open, and each way of
// cancelling goes back to it.
void ColorSlider::pickColor(bool newFilament)
{
    const QColor start = color;
    QColor chosen;
    {
        QColorDialog dialog(start, this);
        dialog.setOption(QColorDialog::ShowAlphaChannel, false);
        connect(&dialog, &QColorDialog::currentColorChanged, this, &ColorSlider::colorChanged);
        if (dialog.exec() != QDialog::Accepted) {
            colorChanged(start);
            return;
        }
        chosen = dialog.selectedColor();
    }
    // The preview has usually applied the final colour already; this catches the case where it has
    // not.
    if (chosen != color)
        colorChanged(chosen);

    const float difference = lightnessWeightedDeltaE(start, chosen);
    if (!newFilament && difference <= 0.25f)
        return; // close enough: the record simply takes the new colour

    int result = 0;
    FilamentDefPtr made;
    if (newFilament) {
        FilamentUpdateDialog dialog(filament, tr("Add New Filament"), chosen, this, true);
        result = dialog.exec();
        made = dialog.filament();
        if (result == 1)
            result = 2; // both forms' "new filament" answer
    } else {
        FilamentUpdateDialog dialog(filament, chosen);
        result = dialog.exec();
        made = dialog.filament();
    }
    // Zero means the form was cancelled. An answer of 1 from the update form matches neither
    // branch, so the picked colour simply stays.
    if (result == 0) {
        colorChanged(start);
    } else if (result == 2 && made) {
        // The preview coloured the old record in place; a new filament must
        // leave the old one as it was.
        if (filament)
            filament->setColor(start);
        // From here the member filament is the new record, so the old one had to get its colour
        // back before this call, and FilamentAdded announces the new one.
        setFilament(made);
        emit FilamentAdded(filament);
    }
}
