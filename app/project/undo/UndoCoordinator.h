#pragma once

#include "filaments/FilamentDef.h"
#include "layers/Masks.h"
#include "project/undo/IUndoCommand.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <map>
#include <set>

class ColorCoreControl;
class LayerSlider;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSlider;
class QSpinBox;
class QTimer;
class QWidget;

namespace UndoClasses {

// The application's history keeper: turns user changes of registered widgets
// into undo commands, keeps the undo and redo stacks, groups commands into
// macros and replays them. GUI thread only.
class UndoCoordinator : public QObject
{
    Q_OBJECT
public:
    // The coordinator for key, created on first use (every caller passes
    // null); the application object owns it.
    static UndoCoordinator *instance(const void *key = nullptr);

    bool registerWidget(QObject *widget);
    bool unregisterWidget(QObject *widget);
    bool isRegistered(QObject *widget) const { return registeredWidgets.count(widget) != 0; }
    void setWidgetUndoText(QWidget *widget, const QString &text);
    void setWidgetMacroPolicy(QWidget *widget, const QString &policy);

    bool AddToUndo(UndoPtr command);
    void StartMacro(const QString &name);
    void EndMacro();
    void pushIgnore(bool on);
    void pushSuppress(bool on);
    bool isBusy() const { return activeTarget != nullptr || macroReplay; }
    bool syncWidget(QObject *widget);
    // Makes the widget's current value the old value of its next command;
    // false when the widget is not registered (a button keeps no value).
    bool captureBaseline(QObject *widget);
    void undoTo(const UndoPtr &command, bool inclusive);
    void redoTo(const UndoPtr &command, bool inclusive);
    void ClearUndoState();

    // Copies of the stacks, newest first.
    std::deque<UndoPtr> undoStackCopy() const { return undoStack; }
    std::deque<UndoPtr> redoStackCopy() const { return redoStack; }

    int macroLevel() const { return macroDepth; }
    int ignoreLevel() const { return ignoreDepth; }
    int suppressLevel() const { return suppressDepth; }
    std::size_t pendingAdds() const { return adds.size(); }
    int timeout() const { return timeoutMs; }
    void setTimeout(int ms) { timeoutMs = ms; }

signals:
    void removeUndo(UndoPtr command);
    void addUndo(UndoPtr command);
    void updateUndo(UndoPtr command);

public slots:
    void Toggled(bool value);
    void Released();
    void SpinValueChanged();
    void DoubleSpinValueChanged();
    void SliderValueChanged(int value);
    void SliderMaxChanged(int, int max_value);
    void ComboIndexChanged(int value);
    void FilamentChanged(FilamentDefPtr filament);
    void TextEditFinished();
    void LayerMaskChanged(int layer, Masks::LayerMaskBits bit, bool on);
    void MultiLayerMaskChanged(std::map<int, bool> changes, Masks::LayerMaskBits bit);
    void Undo(bool full = true);
    void Redo(bool full = true);

private slots:
    void layerSliderFilamentChanged(QUuid id, FilamentDefPtr filament);
    void macroTimeout();
    void ignoreTimeout();

private:
    explicit UndoCoordinator(QObject *parent = nullptr);

    bool replaying() const { return activeTarget != nullptr || macroReplay; }
    bool recordingBlocked() const { return ignoreDepth > 0 || suppressDepth > 0 || replaying(); }
    void beginWidgetMacro(QObject *widget);
    void beginIgnoreWindow(QObject *widget);
    void recordCommand(const UndoPtr &command);
    // Reads the widget's current value into its record; false for kinds without one.
    bool readRecord(QObject *widget);
    template<typename Widget, typename Value, typename MakeCommand>
    void capture(Widget *widget, std::map<Widget *, Value> &records, const Value &current, bool skipUnchanged,
                 MakeCommand makeCommand);
    void purge(std::deque<UndoPtr> &stack, QObject *widget);

    std::set<QObject *> registeredWidgets;
    std::map<QComboBox *, int> lastComboIndex;
    std::map<QSpinBox *, int> lastSpinValue;
    std::map<QDoubleSpinBox *, QString> lastDoubleSpinText;
    std::map<QLineEdit *, QString> lastLineEditText;
    std::map<QSlider *, int> lastSliderValue;
    std::map<QSlider *, int> lastSliderMaximum;
    std::map<LayerSlider *, FilamentDefPtr> lastFilament; // keyed by the slider; unregistered before it dies
    std::map<ColorCoreControl *, QList<int>> lastMaskWords;
    std::map<QWidget *, QString> widgetUndoTexts;
    std::map<QWidget *, QString> widgetMacroPolicies;
    QTimer *macroTimer;
    int timeoutMs = 2000;
    QTimer *ignoreTimer;
    std::deque<UndoPtr> undoStack;
    std::deque<UndoPtr> redoStack;
    std::deque<UndoPtr> adds;
    QObject *activeTarget = nullptr;
    bool macroReplay = false;
    int ignoreDepth = 0;
    int suppressDepth = 0;
    int macroDepth = 0;
    int droppedSuppress = 0; // suppress raises made while a macro was open
};

} // namespace UndoClasses
