#pragma once

#include <QComboBox>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <functional>

// A combo box whose item texts change from an old wording to a new one with a
// short animation that each user sees once: a green label with the new text
// slides onto the item, holds and fades. Shown transitions are remembered per
// combo box name in the application settings.
class AnimatedComboBox : public QComboBox
{
    Q_OBJECT

public:
    struct Transition
    {
        QString oldText;
        QString newText;
    };

    AnimatedComboBox(const QString &name, QWidget *parent = nullptr);
    ~AnimatedComboBox() override;

    void setItemTextTransition(int index, const QString &oldText, const QString &newText);
    void showPopup() override;

    bool isTransitionCompleted(int index) const;

private:
    void markTransitionCompleted(int index);
    void animateCurrentIndexTransition();
    void animateTransitions();
    void createAnimatedLabel(const QString &oldText, const QString &newText, const QPoint &globalTopLeft,
                             int rowHeight, int index);
    void createAnimatedLabelForClosedCombo(const QString &oldText, const QString &newText, int index);
    void applyTransitionImmediately(int index);
    QWidget *makeFloatingWindow(QWidget *window, const QString &newText, QWidget *label);
    void runLabelSequence(QWidget *window, const QPoint &base, int height, int width, std::function<void()> onEnd);
    QString settingsKey() const;

    QMap<int, Transition> m_transitions;
    QSet<int> m_completedTransitions;
    // Floating labels still on screen: they have no parent, so they go with
    // the combo box.
    QList<QPointer<QWidget>> m_floatingWindows;
};
