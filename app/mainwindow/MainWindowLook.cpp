// Theme, fonts and the tool-bar look of the main window.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowLookRules.h"

#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "render/ColorAnalysisRender.h"
#include "render/GLCanvas.h"
#include "services/SystemTheme.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QToolBar>

#include <utility>
#include <vector>

namespace {

// Switches between the dark and light look and keeps widget and menu fonts in step with a stored
// size shift and weight. A theme change saves the choice, loads the style sheet, recolours the
// drawing surfaces and then runs the font pass again with no net shift. Size changes and resets
// both end in applyFontAdjustment, which takes the shift already on screen and moves fonts from
// there to the member fontAdjustment. That member must therefore match what the widgets show, or
// sizes drift with each pass.
const QString ThemeKey = QStringLiteral("Theme");
const QString FontAdjustmentKey = QStringLiteral("FontAdjustment");
const QString BoldFontKey = QStringLiteral("BoldFont");

// Starts at the parent, so a row standing on its own does not count as inside one. The font pass
// relies on this: it hands the row its settings and leaves out the widgets within it.
bool insideFilamentRow(const QWidget *widget)
{
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (qobject_cast<const FilamentRow *>(ancestor))
            return true;
    return false;
}

// Every action of the menu bar and, depth first, of the menus they open;
// each action once, before the entries of its own menu.
void collectMenuActions(const QList<QAction *> &actions, QList<QAction *> &out, QSet<QAction *> &seen)
{
    for (QAction *action : actions) {
        if (seen.contains(action))
            continue;
        // Marked before the descent, so a menu that leads back to itself ends the recursion
        // instead of looping.
        seen.insert(action);
        out.append(action);
        if (QMenu *menu = action->menu())
            collectMenuActions(menu->actions(), out, seen);
    }
}

// The font with the weight and the point-size shift of a font change.
QFont adjustedFont(QFont font, bool bold, float delta, float previous)
{
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    // The current size already contains the previous shift, so that is taken off before the new
    // one is added: a 10 pt font shown with shift 1 and moved to 1.5 becomes 1.5 + (10 - 1) = 10.5
    // pt. The floor of 1 keeps the size positive, as Qt requires.
    const qreal size = font.pointSizeF();
    // Pixel-sized fonts have no point size to shift.
    if (size > 0)
        font.setPointSizeF(qMax<qreal>(1.0, delta + (size - previous)));
    return font;
}

} // namespace

// ---- Theme

bool MainWindow::darkThemeInForce() const
{
    // 1 is dark whatever the system says, -1 follows the system where Windows supports a dark
    // mode, and other values count as light.
    return theme == 1 || (theme == -1 && LookRules::windowsSupportsDarkMode() && systemUsesDarkTheme());
}

void MainWindow::on_actionDark_Mode_triggered()
{
    switchTheme(1, QStringLiteral(":qdarkstyle/dark/darkstyle.qss"), QColor(25, 35, 45, 255));
}

void MainWindow::on_actionLight_Mode_triggered()
{
    switchTheme(0, QStringLiteral(":qdarkstyle/light/lightstyle.qss"), QColor(250, 250, 250, 255));
}

void MainWindow::switchTheme(int mode, const QString &styleSheet, const QColor &background)
{
    // A theme of -1 differs from both modes, so an explicit choice is stored even when the system
    // already gives the same look.
    if (theme == mode)
        return;
    // Set before the restyling below, because applyMomentaryButtonStyle asks darkThemeInForce,
    // which reads it.
    theme = mode;
    QSettings settings = AppIdentity::programSettings();
    settings.setValue(ThemeKey, theme);
    settings.sync();
    loadTheme(styleSheet);
    if (glCanvas) {
        glCanvas->background = background;
        glCanvas->update();
    }
    if (colorAnalysisRender)
        colorAnalysisRender->setClearColor(background);
    if (glCanvas && glCanvas->isVisible())
        glCanvas->repaint();
    // With save off the first argument is not used. Previous and current shift are equal, so sizes
    // stay put while fonts, weight and minimum sizes are applied again over the new style sheet.
    ChangeFontSize(fontAdjustment, false, false);
    applyMomentaryButtonStyle();
    for (auto &entry : filamentTrees)
        if (entry.second)
            entry.second->refreshHighlights();
    if (currentImage.hasContent())
        emit NewImage(currentImage);
}

// Covers push buttons at any depth below the window. Checkable ones are left out and keep their
// own style.
void MainWindow::applyMomentaryButtonStyle()
{
    const QString sheet = LookRules::momentaryButtonSheet(darkThemeInForce());
    const QColor marker(QString::fromLatin1(LookRules::PropertyColor));
    for (QPushButton *button : findChildren<QPushButton *>()) {
        if (button->isCheckable())
            continue;
        if (!button->property("momentaryBackground").isValid())
            button->setProperty("momentaryBackground", marker);
        // Setting an equal sheet again would only re-polish the button.
        if (button->styleSheet() != sheet)
            button->setStyleSheet(sheet);
    }
}

// ---- Tool bars

void MainWindow::styleToolBarWidget(QWidget *widget)
{
    const QColor marker(QString::fromLatin1(LookRules::PropertyColor));
    if (qobject_cast<QLabel *>(widget)) {
        widget->setAttribute(Qt::WA_TranslucentBackground);
    } else if (qobject_cast<QCheckBox *>(widget)) {
        // The property goes on before the sheet, since Qt does not re-evaluate property selectors
        // when a property changes later.
        widget->setProperty("toolBarCBox", marker);
        widget->setStyleSheet(QString::fromLatin1(LookRules::ToolBarCheckBoxSheet));
    } else if (qobject_cast<QPushButton *>(widget)) {
        widget->setProperty("toolBarBorder", marker);
        widget->setStyleSheet(QString::fromLatin1(LookRules::ToolBarButtonSheet));
    }
}

// ---- Fonts

void MainWindow::applyFontSettings(QWidget *widget, QFont font)
{
    if (!widget || insideFilamentRow(widget))
        return;
    // Measured with the new font, not the one the widget still has, so the minimum sizes fit the
    // text once the font is set at the end.
    const QFontMetrics metrics(font);
    const auto measure = [&metrics](const QString &text) { return metrics.size(Qt::TextSingleLine, text); };

    if (auto *label = qobject_cast<QLabel *>(widget)) {
        const bool showsPicture = !label->pixmap().isNull();
        if (!showsPicture && !label->text().isEmpty()) {
            const QString text = qobject_cast<LinkLabel *>(label) ? QStringLiteral("🔗") : label->text();
            const QSize size = measure(text);
            label->setMinimumSize(size.width() + 10, size.height() + 6);
        }
    } else if (auto *check = qobject_cast<QCheckBox *>(widget)) {
        const QSize size = measure(check->text());
        check->setMinimumWidth(size.width() + 25);
        check->setMinimumHeight(size.height() + 6);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        const QSize size = measure(button->text());
        button->setMinimumWidth(size.width() + 16);
        button->setMinimumHeight(size.height() + 6);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // A box without items has no widest item; it keeps its size until
        // it is filled.
        if (combo->count() > 0) {
            int widest = 0;
            for (int i = 0; i < combo->count(); ++i)
                widest = qMax(widest, measure(combo->itemText(i)).width());
            // The width may vary only within 15 pixels: a widest item of 100 gives a range of 120
            // to 135.
            combo->setMinimumWidth(widest + 20);
            combo->setMaximumWidth(widest + 35);
            combo->setMinimumHeight(metrics.height() + 6);
        }
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget)) {
        const QSize size = measure(spin->text());
        spin->setMinimumHeight(size.height() + 6);
        spin->setMinimumWidth(size.width() + 20);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        const QSize size = measure(edit->text());
        edit->setMinimumHeight(size.height() + 6);
        edit->setMinimumWidth(size.width() + 10);
    }
    widget->setFont(font);
}

// A change counts only together with save, which adds it to both the stored value and the member.
// Pass first while the widgets do not carry the shift yet: previous is then 0 and the whole
// adjustment is added, where later calls add only the difference.
void MainWindow::ChangeFontSize(float change, bool save, bool first)
{
    const float previous = first ? 0.0f : fontAdjustment;
    QSettings settings = AppIdentity::programSettings();
    if (save) {
        const float stored = settings.value(FontAdjustmentKey, 0).toFloat();
        settings.setValue(FontAdjustmentKey, stored + change);
        settings.sync();
        fontAdjustment += change;
    }
    applyFontAdjustment(previous);
}

void MainWindow::ResetFontSize()
{
    ResetStoredFontAdjustment();
    // Back from the sizes on screen, whatever the stored value said.
    const float previous = fontAdjustment;
    // Cleared after previous is taken, so the pass subtracts the full shift: 10.5 pt shown with
    // 1.5 returns to 9 pt.
    fontAdjustment = 0.0f;
    applyFontAdjustment(previous);
}

// Trees receive the total adjustment, rows only the difference from the previous one, so the two
// calls are not interchangeable.
void MainWindow::applyFontAdjustment(float previous)
{
    const bool bold = AppIdentity::programSettings().value(BoldFontKey, true).toBool();

    // The fonts are read before any is changed: a widget whose font is
    // inherited would otherwise see its parent's new size and shift twice.
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    std::vector<std::pair<QWidget *, QFont>> plain;
    plain.reserve(size_t(widgets.size()));
    for (QWidget *widget : widgets) {
        if (auto *tree = qobject_cast<FilamentTree *>(widget))
            tree->setFontParams(fontAdjustment, bold);
        else if (auto *row = qobject_cast<FilamentRow *>(widget))
            row->setFontParams(fontAdjustment - previous, bold);
        else if (!insideFilamentRow(widget))
            plain.emplace_back(widget, widget->font());
    }
    for (auto &[widget, font] : plain)
        applyFontSettings(widget, adjustedFont(font, bold, fontAdjustment, previous));

    // Actions are not widgets, so findChildren does not return them and their fonts need this
    // separate pass.
    QList<QAction *> actions;
    QSet<QAction *> seen;
    collectMenuActions(menuBar()->actions(), actions, seen);
    for (QAction *action : actions)
        action->setFont(adjustedFont(action->font(), bold, fontAdjustment, previous));
}
