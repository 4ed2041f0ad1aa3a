#include "project/undo/UndoCoordinator.h"

#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/SliderUndoCommands.h"
#include "project/undo/CoordinatorUndoCommands.h"
#include "project/undo/UndoTrace.h"
#include "project/undo/WidgetUndoCommands.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace UndoClasses {

namespace {

int b(bool v)
{
    return v ? 1 : 0;
}

bool isMacro(const UndoPtr &c)
{
    return dynamic_cast<MacroUndo *>(c.get()) != nullptr;
}

template<typename T>
UndoPtr takeFront(std::deque<T> &d)
{
    UndoPtr c = d.front();
    d.pop_front();
    return c;
}

// Erases the record kept for widget from a map keyed by a widget class.
template<typename Map>
void eraseRecord(Map &records, const QObject *widget)
{
    for (auto it = records.begin(); it != records.end();) {
        if (static_cast<const QObject *>(it->first) == widget)
            it = records.erase(it);
        else
            ++it;
    }
}

} // namespace

UndoCoordinator *UndoCoordinator::instance(const void *key)
{
    // Owned by the application object and gone with it at exit, before the
    // statics: its timers and the commands it keeps belong to the GUI
    // thread's event loop. One asked for under a later application object
    // is made anew.
    static std::map<const void *, QPointer<UndoCoordinator>> registry;
    QPointer<UndoCoordinator> &coordinator = registry[key];
    if (!coordinator)
        coordinator = new UndoCoordinator(QCoreApplication::instance());
    return coordinator;
}

UndoCoordinator::UndoCoordinator(QObject *parent)
    : QObject(parent), macroTimer(new QTimer(this)), ignoreTimer(new QTimer(this))
{
    qRegisterMetaType<UndoPtr>("UndoPtr");
    qRegisterMetaType<Masks::LayerMaskBits>("Masks::LayerMaskBits");
    macroTimer->setSingleShot(true);
    ignoreTimer->setSingleShot(true);
    connect(macroTimer, &QTimer::timeout, this, &UndoCoordinator::macroTimeout);
    connect(ignoreTimer, &QTimer::timeout, this, &UndoCoordinator::ignoreTimeout);
}

bool UndoCoordinator::registerWidget(QObject *widget)
{
    if (!widget || registeredWidgets.count(widget))
        return false;

    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        if (button->isCheckable())
            connect(button, &QAbstractButton::toggled, this, &UndoCoordinator::Toggled);
        else
            connect(button, &QAbstractButton::released, this, &UndoCoordinator::Released);
    } else if (auto *slider = qobject_cast<QSlider *>(widget)) {
        connect(slider, &QSlider::valueChanged, this, &UndoCoordinator::SliderValueChanged);
        connect(slider, &QSlider::rangeChanged, this, &UndoCoordinator::SliderMaxChanged);
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        connect(spin, &QSpinBox::editingFinished, this, &UndoCoordinator::SpinValueChanged);
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(widget)) {
        connect(dspin, &QDoubleSpinBox::editingFinished, this, &UndoCoordinator::DoubleSpinValueChanged);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        connect(combo, &QComboBox::currentIndexChanged, this, &UndoCoordinator::ComboIndexChanged);
    } else if (auto *layerSlider = qobject_cast<LayerSlider *>(widget)) {
        connect(layerSlider, &LayerSlider::FilamentDropped, this, &UndoCoordinator::FilamentChanged);
        connect(layerSlider, &LayerSlider::FilamentChanged, this, &UndoCoordinator::layerSliderFilamentChanged);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        connect(edit, &QLineEdit::editingFinished, this, &UndoCoordinator::TextEditFinished);
    } else if (auto *column = qobject_cast<ColorCoreControl *>(widget)) {
        connect(column, &ColorCoreControl::LayerMask, this, &UndoCoordinator::LayerMaskChanged);
        connect(column, &ColorCoreControl::FullLayerMask, this, &UndoCoordinator::MultiLayerMaskChanged);
    } else {
        return false;
    }
    registeredWidgets.insert(widget);
    readRecord(widget);
    // A widget deleted without unregistering must not leave commands that
    // would replay on freed memory.
    connect(widget, &QObject::destroyed, this, [this, widget] { unregisterWidget(widget); });
    return true;
}

void UndoCoordinator::purge(std::deque<UndoPtr> &stack, QObject *widget)
{
    std::deque<UndoPtr> kept;
    for (auto &c : stack) {
        if (c->target == widget)
            continue;
        c->RemoveCommandsFor(widget);
        kept.push_back(c);
    }
    stack.swap(kept);
}

bool UndoCoordinator::unregisterWidget(QObject *widget)
{
    if (!widget || !registeredWidgets.count(widget))
        return false;
    // Also called from the widget's destroyed signal, when it can no longer
    // be cast to its own class: the records are found by address.
    eraseRecord(widgetUndoTexts, widget);
    eraseRecord(widgetMacroPolicies, widget);
    purge(undoStack, widget);
    purge(redoStack, widget);
    // Pending additions aimed at the widget must not become children later.
    purge(adds, widget);
    disconnect(widget, nullptr, this, nullptr);
    eraseRecord(lastComboIndex, widget);
    eraseRecord(lastSpinValue, widget);
    eraseRecord(lastDoubleSpinText, widget);
    eraseRecord(lastLineEditText, widget);
    eraseRecord(lastSliderValue, widget);
    eraseRecord(lastSliderMaximum, widget);
    eraseRecord(lastFilament, widget);
    eraseRecord(lastMaskWords, widget);
    registeredWidgets.erase(widget);
    return true;
}

void UndoCoordinator::setWidgetUndoText(QWidget *widget, const QString &text)
{
    if (widget && registeredWidgets.count(widget))
        widgetUndoTexts[widget] = text;
}

void UndoCoordinator::setWidgetMacroPolicy(QWidget *widget, const QString &policy)
{
    if (widget && registeredWidgets.count(widget))
        widgetMacroPolicies[widget] = policy;
}

void UndoCoordinator::beginWidgetMacro(QObject *widget)
{
    const auto it = widgetUndoTexts.find(qobject_cast<QWidget *>(widget));
    if (it == widgetUndoTexts.end() || ignoreDepth > 0 || suppressDepth > 0 || replaying())
        return;
    StartMacro(it->second);
}

void UndoCoordinator::beginIgnoreWindow(QObject *widget)
{
    if (!widgetMacroPolicies.count(qobject_cast<QWidget *>(widget)))
        return;
    if (ignoreDepth > 0 || suppressDepth > 0 || macroDepth > 0 || replaying())
        return;
    ignoreDepth = 1;
    ignoreTimer->start(timeoutMs);
}

void UndoCoordinator::recordCommand(const UndoPtr &command)
{
    if (!command->isChanged())
        return;
    if (macroDepth > 0 && command->canMerge()) {
        AddToUndo(command);
        return;
    }
    undoStack.push_front(command);
    // Commands added while the history was empty become children of the
    // first recorded command; once handed over they leave the queue so that
    // no later command replays them again.
    while (!adds.empty()) {
        if (!command->AddChild(adds.front()))
            break;
        adds.pop_front();
    }
}

bool UndoCoordinator::AddToUndo(UndoPtr command)
{
    if (!command)
        return false;
    const bool invalid = !command->isChanged();
    if (ignoreDepth > 0 || invalid || activeTarget || macroReplay) {
        undoTrace(QStringLiteral("AddToUndo SKIPPED '%1'  ignoring=%2 invalid=%3 activeWidget=%4 macroUndo=%5")
                      .arg(command->description)
                      .arg(b(ignoreDepth > 0)).arg(b(invalid)).arg(b(activeTarget != nullptr)).arg(b(macroReplay)));
        return false;
    }
    const bool child = command->canMerge();
    if (undoStack.empty() && child)
        adds.push_front(command);
    if (child && !undoStack.empty()) {
        const UndoPtr parent = undoStack.front();
        if (parent->AddChild(command)) {
            undoTrace(QStringLiteral("AddToUndo as CHILD '%1'  parent='%2'").arg(command->description, parent->description));
            emit updateUndo(parent);
            return true;
        }
    }
    undoTrace(QStringLiteral("AddToUndo as TOP-LEVEL '%1'").arg(command->description));
    undoStack.push_front(command);
    emit addUndo(command);
    return !child;
}

void UndoCoordinator::StartMacro(const QString &name)
{
    if (macroReplay || ignoreDepth > 0 || activeTarget) {
        undoTrace(QStringLiteral("StartMacro SKIPPED '%1'  macroUndo=%2 ignoring=%3 activeUndo=%4")
                      .arg(name).arg(b(macroReplay)).arg(b(ignoreDepth > 0)).arg(b(replaying())));
        return;
    }
    if (macroDepth > 0) {
        undoTrace(QStringLiteral("StartMacro NESTED '%1'  depth=%2").arg(name).arg(macroDepth));
        ++macroDepth;
        macroTimer->start(timeoutMs);
        return;
    }
    undoTrace(QStringLiteral("StartMacro NEW '%1'").arg(name));
    recordCommand(std::make_shared<MacroUndo>(name));
    macroDepth = 1;
    macroTimer->start(timeoutMs);
}

void UndoCoordinator::EndMacro()
{
    if (macroDepth > 0) {
        --macroDepth;
        if (macroDepth > 0) {
            undoTrace(QStringLiteral("EndMacro NESTED  depth=%1").arg(macroDepth));
            macroTimer->start(timeoutMs);
            return;
        }
    }
    undoTrace(QStringLiteral("EndMacro FINAL  depth=0"));
    if (!undoStack.empty()) {
        if (auto *macro = dynamic_cast<MacroUndo *>(undoStack.front().get())) {
            undoTrace(QStringLiteral("  ending macro '%1'  children=%2")
                          .arg(macro->description).arg(macro->children().size()));
            macro->close();
        }
    }
    macroTimer->stop();
}

void UndoCoordinator::macroTimeout()
{
    if (macroDepth > 0) {
        qDebug() << "Macro timeout reached, auto-ending macro";
        EndMacro();
    }
}

void UndoCoordinator::pushIgnore(bool on)
{
    if (macroDepth > 0)
        return;
    if (on)
        ++ignoreDepth;
    else if (ignoreDepth > 0)
        --ignoreDepth;
    if (ignoreDepth > 0)
        ignoreTimer->start(timeoutMs);
    else
        ignoreTimer->stop();
}

void UndoCoordinator::ignoreTimeout()
{
    if (ignoreDepth > 0)
        qDebug() << "Macro timeout reached, auto-ending macro";
    if (macroDepth == 0) {
        if (ignoreDepth > 0)
            --ignoreDepth;
        if (ignoreDepth > 0)
            ignoreTimer->start(timeoutMs);
        else
            ignoreTimer->stop();
    }
}

void UndoCoordinator::pushSuppress(bool on)
{
    // A raise while a macro is open has no effect, and neither has the lower
    // that pairs with it. A lower whose raise came before the macro opened
    // still counts: dropping it would leave capture off for good, as the
    // suppression has no timer.
    if (on) {
        if (macroDepth > 0)
            ++droppedSuppress;
        else
            ++suppressDepth;
    } else if (droppedSuppress > 0) {
        --droppedSuppress;
    } else if (suppressDepth > 0) {
        --suppressDepth;
    }
}

// ---- capture slots -------------------------------------------------------

void UndoCoordinator::Toggled(bool value)
{
    auto *button = qobject_cast<QAbstractButton *>(sender());
    if (!button)
        return;
    if (recordingBlocked())
        return;
    beginWidgetMacro(button);
    beginIgnoreWindow(button);
    recordCommand(std::make_shared<ToggleButtonUndo>(button, value, button->text() + QStringLiteral(" Toggled")));
}

void UndoCoordinator::Released()
{
    auto *button = qobject_cast<QAbstractButton *>(sender());
    if (!button || recordingBlocked())
        return;
    recordCommand(std::make_shared<ReversableButtonUndo>(button, button->text()));
}

// The steps every capture slot shares: open the widget's macro, record the
// command built from the remembered value unless recording is off (or, for
// the comparing slots, nothing changed), and let the record follow the widget
// in every case.
template<typename Widget, typename Value, typename MakeCommand>
void UndoCoordinator::capture(Widget *widget, std::map<Widget *, Value> &records, const Value &current,
                              bool skipUnchanged, MakeCommand makeCommand)
{
    beginWidgetMacro(widget);
    if (!recordingBlocked()) {
        const Value &old = records[widget];
        if (skipUnchanged && old == current)
            return;
        beginIgnoreWindow(widget);
        recordCommand(makeCommand(old));
    }
    records[widget] = current;
}

void UndoCoordinator::SpinValueChanged()
{
    if (auto *spin = qobject_cast<QSpinBox *>(sender()))
        capture(spin, lastSpinValue, spin->value(), false, [spin](int old) -> UndoPtr {
            return std::make_shared<SpinUndo>(spin, spin->value(), old,
                                              spin->objectName() + QStringLiteral(" Value Changed"));
        });
}

void UndoCoordinator::DoubleSpinValueChanged()
{
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(sender()))
        capture(spin, lastDoubleSpinText, spin->cleanText(), false, [spin](const QString &old) -> UndoPtr {
            return std::make_shared<DoubleSpinUndo>(spin, spin->cleanText(), old, spin->objectName());
        });
}

void UndoCoordinator::SliderValueChanged(int value)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        qWarning() << "Moving Slider outside of UI Thread";
    if (auto *slider = qobject_cast<QSlider *>(sender()))
        capture(slider, lastSliderValue, value, true, [slider, value](int old) -> UndoPtr {
            return std::make_shared<SliderUndo>(slider, value, old, slider->objectName());
        });
}

void UndoCoordinator::SliderMaxChanged(int, int max_value)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        qWarning() << "Changing Slider Max outside of UI Thread";
    if (auto *slider = qobject_cast<QSlider *>(sender()))
        capture(slider, lastSliderMaximum, max_value, true, [slider, max_value](int old) -> UndoPtr {
            return std::make_shared<SliderMaxUndo>(slider, max_value, old, slider->objectName());
        });
}

void UndoCoordinator::ComboIndexChanged(int value)
{
    if (auto *combo = qobject_cast<QComboBox *>(sender()))
        capture(combo, lastComboIndex, value, true, [combo, value](int old) -> UndoPtr {
            return std::make_shared<ComboSelectUndo>(combo, value, old,
                                                     combo->currentText() + QStringLiteral(" Selected"));
        });
}

void UndoCoordinator::layerSliderFilamentChanged(QUuid, FilamentDefPtr filament)
{
    FilamentChanged(std::move(filament));
}

void UndoCoordinator::FilamentChanged(FilamentDefPtr filament)
{
    if (auto *slider = qobject_cast<LayerSlider *>(sender()))
        capture(slider, lastFilament, filament, false, [slider, filament](const FilamentDefPtr &old) -> UndoPtr {
            return std::make_shared<FilamentChangeUndo>(QPointer<LayerSlider>(slider), filament, old,
                                                        QStringLiteral("Filament Changed"));
        });
}

void UndoCoordinator::TextEditFinished()
{
    if (auto *edit = qobject_cast<QLineEdit *>(sender()))
        capture(edit, lastLineEditText, edit->text(), false, [edit](const QString &old) -> UndoPtr {
            return std::make_shared<LineEditUndo>(edit, edit->text(), old,
                                                  QStringLiteral("Text Changed") + QStringLiteral(" Value Changed"));
        });
}

void UndoCoordinator::LayerMaskChanged(int layer, Masks::LayerMaskBits bit, bool on)
{
    if (auto *column = qobject_cast<ColorCoreControl *>(sender()))
        capture(column, lastMaskWords, column->maskWords(), false, [column, layer, bit, on](const QList<int> &) -> UndoPtr {
            return std::make_shared<MaskLayerUndo>(column, layer, bit, on);
        });
}

void UndoCoordinator::MultiLayerMaskChanged(std::map<int, bool> changes, Masks::LayerMaskBits bit)
{
    if (auto *column = qobject_cast<ColorCoreControl *>(sender()))
        capture(column, lastMaskWords, column->maskWords(), false, [column, &changes, bit](const QList<int> &old) -> UndoPtr {
            auto previous = MultiLayerMaskUndo::previousStates(old, changes, bit, column->layerCount());
            return std::make_shared<MultiLayerMaskUndo>(column, changes, std::move(previous), bit);
        });
}

// ---- replay ----------------------------------------------------------------

void UndoCoordinator::Undo(bool full)
{
    if (undoStack.empty())
        return;
    UndoPtr current = takeFront(undoStack);

    if (full && current->isMergeable()) {
        qDebug() << "Full Undo";
        undoTrace(QStringLiteral("=== UNDO (full/mergeable) top='%1' ===").arg(current->description));
        while (!undoStack.empty() && undoStack.front()->canMergeWith(current.get())) {
            qDebug() << "Skipping " << current->description;
            undoTrace(QStringLiteral("  skipping merged: '%1'").arg(current->description));
            redoStack.push_front(current);
            current = takeFront(undoStack);
        }
        qDebug() << "Performing Undo: " << current->description;
        undoTrace(QStringLiteral("  final target: '%1'  children=%2")
                      .arg(current->description).arg(current->children().size()));
    } else {
        qDebug() << "Undo Action: " << current->description;
        undoTrace(QStringLiteral("=== UNDO '%1'  children=%2 ===").arg(current->description).arg(current->children().size()));
    }

    if (!isMacro(current)) {
        // Commands of widgets that are gone are discarded, not replayed. A
        // macro has no target of its own: it is a history entry of its own
        // and is replayed, not discarded with them.
        while (!registeredWidgets.count(current->target) && !undoStack.empty()) {
            current = takeFront(undoStack);
            if (isMacro(current))
                break;
        }
        if (!isMacro(current) && !registeredWidgets.count(current->target)) {
            undoTrace(QStringLiteral("  widget unregistered — aborting undo"));
            return;
        }
    }

    if (isMacro(current)) {
        undoTrace(QStringLiteral("  MacroUndo — processing children in reverse"));
        macroReplay = true;
    } else {
        activeTarget = current->target;
        current->undo();
        syncWidget(current->target);
    }

    auto kids = current->children();
    std::reverse(kids.begin(), kids.end());
    const int n = int(kids.size());
    for (int i = 0; i < n; ++i) {
        undoTrace(QStringLiteral("  child[%1/%2]: '%3'").arg(i + 1).arg(n).arg(kids[i]->description));
        qDebug() << "Undo Child: " << kids[i]->description;
        kids[i]->undo();
        syncWidget(kids[i]->target);
    }
    undoTrace(QStringLiteral("=== UNDO complete ==="));
    redoStack.push_front(current);
    activeTarget = nullptr;
    macroReplay = false;
}

void UndoCoordinator::Redo(bool full)
{
    if (redoStack.empty())
        return;
    UndoPtr current = takeFront(redoStack);

    if (full && current->isMergeable()) {
        qDebug() << "Full Undo";
        while (!redoStack.empty() && redoStack.front()->canMergeWith(current.get())) {
            qDebug() << "Skipping " << current->description;
            undoStack.push_front(current);
            current = takeFront(redoStack);
        }
        qDebug() << "Performing Undo: " << current->description;
    } else {
        qDebug() << "Undo Action: " << current->description;
    }

    if (isMacro(current)) {
        macroReplay = true;
    } else {
        activeTarget = current->target;
        current->redo();
        syncWidget(current->target);
    }
    for (const auto &child : current->children()) {
        qDebug() << "Redo Child: " << child->description;
        child->redo();
        syncWidget(child->target);
    }
    undoStack.push_front(current);
    activeTarget = nullptr;
    macroReplay = false;
}

void UndoCoordinator::undoTo(const UndoPtr &command, bool inclusive)
{
    if (undoStack.empty())
        return;
    while (!undoStack.empty() && undoStack.front() != command)
        Undo(true);
    if (inclusive)
        Undo(true);
}

void UndoCoordinator::redoTo(const UndoPtr &command, bool inclusive)
{
    if (redoStack.empty())
        return;
    while (!redoStack.empty() && redoStack.front() != command)
        Redo(true);
    if (inclusive)
        Redo(true);
}

bool UndoCoordinator::syncWidget(QObject *widget)
{
    if (!widget || !registeredWidgets.count(widget))
        return false;
    return readRecord(widget);
}

bool UndoCoordinator::readRecord(QObject *widget)
{
    if (auto *layerSlider = qobject_cast<LayerSlider *>(widget)) {
        lastFilament[layerSlider] = layerSlider->colorSlider->filament;
    } else if (auto *slider = qobject_cast<QSlider *>(widget)) {
        lastSliderValue[slider] = slider->value();
        lastSliderMaximum[slider] = slider->maximum();
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        lastSpinValue[spin] = spin->value();
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(widget)) {
        lastDoubleSpinText[dspin] = dspin->cleanText();
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        lastComboIndex[combo] = combo->currentIndex();
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        lastLineEditText[edit] = edit->text();
    } else if (auto *column = qobject_cast<ColorCoreControl *>(widget)) {
        lastMaskWords[column] = column->maskWords();
    } else {
        return false;
    }
    return true;
}

bool UndoCoordinator::captureBaseline(QObject *widget)
{
    if (!widget || !registeredWidgets.count(widget))
        return false;
    syncWidget(widget);
    return true;
}

void UndoCoordinator::ClearUndoState()
{
    qDebug().noquote() << QStringLiteral("Clearing Undo State: %1 undos %2 redos %3 adds %4 ignores")
                              .arg(undoStack.size()).arg(redoStack.size()).arg(adds.size()).arg(ignoreDepth);
    for (const auto &c : undoStack)
        emit removeUndo(c);
    undoStack.clear();
    redoStack.clear();
    adds.clear();
    ignoreDepth = 0;
}

} // namespace UndoClasses
