/*
 * Declares a dialog that keeps its state per button type: the buttons, their layout, position and
 * orientation sit in separate maps under the same key. The text area has a position of its own
 * from the same set of places. Sizing rests on the resize mode and on one largest button width and
 * height shared by all groups.
 */
#pragma once

#include <QDialog>
#include <QFont>
#include <QList>
#include <QMap>

class QAbstractButton;
class QBoxLayout;
class QLayoutItem;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QVBoxLayout;

// General message and question dialog: a text area with up to three groups of
// buttons (push buttons, check boxes, radio buttons) placed around it. The
// dialog sizes itself to its text and its groups and gives its buttons a
// common minimum size. It records no answer: callers wire each button.
class AutoResizeButtonDialog : public QDialog
{
    Q_OBJECT

public:
    enum ResizeMode { HEIGHT_MATCH = 0, WIDTH_MATCH = 1, BOTH_MATCH = 2 };
    Q_ENUM(ResizeMode)
    enum Position { TOP = 0, BOTTOM = 1, LEFT = 2, RIGHT = 3, CENTER = 4 };
    Q_ENUM(Position)
    enum Orientation { HORIZONTAL = 0, VERTICAL = 1 };
    Q_ENUM(Orientation)
    enum ButtonType { PUSHBUTTON = 0, CHECKBOX = 1, RADIOBUTTON = 2 };
    Q_ENUM(ButtonType)

    explicit AutoResizeButtonDialog(QWidget *parent = nullptr, ResizeMode mode = HEIGHT_MATCH,
                                    const QFont &font = QFont());

    QPushButton *createButton(const QString &text);
    QCheckBox *createCheckBox(const QString &text);
    QRadioButton *createRadioButton(const QString &text);
    QAbstractButton *addButton(QAbstractButton *button, ButtonType type);

    void setButtonPosition(ButtonType type, Position position, Orientation orientation);
    void setTextPosition(Position position);
    void setTextContent(const QString &text);
    QString getTextContent() const;
    QTextEdit *getTextArea();

    ResizeMode resizeMode() const { return m_resizeMode; }
    // Returns a copy of the list, empty for a type without buttons. Changing the list leaves the
    // dialog's own list alone, but the pointers lead to the same buttons.
    QList<QAbstractButton *> buttons(ButtonType type) const { return m_buttons.value(type); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

public slots:
    // The parameter type is written with its class name because moc records it as spelled, and
    // string-based connections and queued calls match on that text.
    void setResizeMode(AutoResizeButtonDialog::ResizeMode mode);
    void updateButtonFonts();
    void updateDialogSize();

private:
    void buildSkeleton();
    void placeGroupLayout(ButtonType type);
    void ensureTextArea();
    // The index is an optional second result; callers that need only the layout leave it out.
    QBoxLayout *layoutHolding(const QLayoutItem *item, int *index = nullptr) const;
    QSize textSize() const;
    void refreshLargestButtonSize();
    void applyButtonSizing();
    void applyMaximumSize();

    ResizeMode m_resizeMode = HEIGHT_MATCH;
    QMap<ButtonType, QList<QAbstractButton *>> m_buttons;
    QMap<ButtonType, QBoxLayout *> m_groupLayouts;
    // Reading a missing key with value() gives 0, which is TOP here and HORIZONTAL in the
    // orientation map, not the CENTER that the text starts with.
    QMap<ButtonType, Position> m_positions;
    QMap<ButtonType, Orientation> m_orientations;
    QTextEdit *m_textArea = nullptr;
    Position m_textPosition = CENTER;
    QVBoxLayout *m_mainLayout = nullptr;
    QMap<Position, QBoxLayout *> m_positionLayouts;
    int m_largestButtonWidth = 0;
    int m_largestButtonHeight = 0;
    bool m_shownOnce = false;
};
