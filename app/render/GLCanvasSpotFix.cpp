// The canvas's SpotFix side: mode button, list and hotkeys panels, tolerance
// keys and menu, and the translucent mask overlay over the model.
#include "render/GLCanvas.h"

#include "render/OverlayWidget.h"
#include "startup/AppIdentity.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {
// The same key is read in buildSpotFixControls, set to true by closeHotkeys and set to false by
// the tolerance menu. Changing the text makes a stored choice unreadable, so the hotkeys panel
// would open again on entering the mode.
const char* kHelpSuppressedKey = "SpotFixHelpSuppressed";
// Upper end of both tolerances, in setTolerance's clamp and in the menu's spin boxes. The spin
// boxes write the members without passing through setTolerance, so the two limits must stay equal.
constexpr int kMaxTolerance = 20;

const char* kButtonChecked =
    "QPushButton { background: rgba(0,140,200,200); color: white; border: 1px solid #0af; border-radius: 4px; "
    "font-size: 11px; }QPushButton:hover { background: rgba(0,160,230,220); }";
const char* kButtonWithFixes =
    "QPushButton { background: rgba(60,50,30,200); color: #fc0; border: 1px solid #da0; border-radius: 4px; "
    "font-size: 11px; }QPushButton:hover { background: rgba(80,70,40,220); }";
const char* kButtonNoFixes =
    "QPushButton { background: rgba(40,50,60,180); color: #ccc; border: 1px solid #555; border-radius: 4px; "
    "font-size: 11px; }QPushButton:hover { background: rgba(60,70,80,200); }";
const char* kPlusStyle =
    "QPushButton { background: rgba(60,80,60,180); color: #cfc; border: 1px solid #484; border-radius: 2px; "
    "font-size: 12px; font-weight: bold; }QPushButton:hover { background: rgba(80,120,80,220); }";
const char* kMinusStyle =
    "QPushButton { background: rgba(80,60,60,180); color: #fcc; border: 1px solid #844; border-radius: 2px; "
    "font-size: 12px; font-weight: bold; }QPushButton:hover { background: rgba(120,80,80,220); }";
const char* kModeStyle =
    "QPushButton { background: rgba(50,60,70,180); color: #aaa; border: 1px solid #444; border-radius: 2px; "
    "font-size: 9px; padding: 0px 2px; }QPushButton:hover { background: rgba(70,90,110,220); }"
    "QPushButton:checked { background: rgba(0,120,180,200); color: white; border: 1px solid #09d; }";
// The border and background are switched off here because the panel's own style sheet has no
// selector and therefore also reaches its child labels, which would otherwise each get the blue
// frame.
const char* kHotkeyLineStyle = "color: #aab; font-size: 11px; background: transparent; border: none;";

// The literals are only marked for translation here; buildSpotFixControls translates them with
// tr(). The context given must stay the class name, or tr() would not find the translations.
const char* kHotkeyLines[] = {
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>Click</b> &nbsp; New SpotFix at hover"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>Ctrl+Click</b> &nbsp; Add region to selected"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>+ / -</b> &nbsp; Adjust layer delta"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>F</b> &nbsp; Cycle flatten mode"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>I</b> &nbsp; Toggle inside-loop fill"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>Del / Backspace</b> &nbsp; Delete selected SpotFix"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>Ctrl+Z / Y</b> &nbsp; Undo / Redo"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>Esc</b> &nbsp; Deselect"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>w / s</b> &nbsp; Tolerance above +/-"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>W / S</b> &nbsp; Tolerance below +/-"),
    QT_TRANSLATE_NOOP("GLCanvas", "<b style='color:#fff'>0</b> &nbsp; Reset tolerance"),
};
} // namespace

// Builds the child widgets once, with both panels hidden. Methods such as onSpotFixToggled,
// refreshSpotFixList and setSelectedSpotFix use these pointers without a null check, so this has
// to run before them.
void GLCanvas::buildSpotFixControls()
{
    helpSuppressed = AppIdentity::programSettings().value(QLatin1String(kHelpSuppressedKey), false).toBool();

    spotFixToggle = new QPushButton(tr("SpotFix"), this);
    spotFixToggle->setCheckable(true);
    spotFixToggle->setChecked(false);
    spotFixToggle->setFixedSize(80, 28);
    spotFixToggle->move(10, 10);
    spotFixToggle->show();
    updateSpotFixButtonStyle(false);
    connect(spotFixToggle, &QPushButton::toggled, this, &GLCanvas::onSpotFixToggled);

    helpButton = new QPushButton(QStringLiteral("?"), this);
    helpButton->setFixedSize(22, 22);
    helpButton->move(94, 13);
    // Without a focus policy a click leaves the keyboard focus where it was, so a canvas that has
    // the focus keeps receiving the SpotFix keys. The list, the row buttons and the Close button
    // do the same.
    helpButton->setFocusPolicy(Qt::NoFocus);
    helpButton->setToolTip(tr("SpotFix Guide"));
    helpButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(60,70,80,200); color: #aaa; border: 1px solid #555; border-radius: 11px; "
        "font-size: 12px; font-weight: bold; }QPushButton:hover { background: rgba(80,100,120,220); color: "
        "white; }"));
    helpButton->show();
    connect(helpButton, &QPushButton::clicked, this, &GLCanvas::SpotFixHelpRequested);

    listPanel = new QWidget(this);
    listPanel->setFixedWidth(180);
    listPanel->move(10, 44);
    listPanel->setStyleSheet(QStringLiteral("background: rgba(30,40,50,180); border-radius: 4px;"));
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(4, 4, 4, 4);
    listLayout->setSpacing(2);
    auto* hint = new QLabel(tr("Click: new  Ctrl+Click: merge\n+/-: delta  Del/Bksp: remove"), listPanel);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #777; font-size: 9px; background: transparent;"));
    listLayout->addWidget(hint);
    listWidget = new QListWidget(listPanel);
    listWidget->setFocusPolicy(Qt::NoFocus);
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setStyleSheet(QStringLiteral(
        "QListWidget { background: rgba(20,30,40,150); color: #ddd; border: none; font-size: 11px; }"
        "QListWidget::item { padding: 3px 4px; background: transparent; }"
        "QListWidget::item:selected { background: rgba(0,140,200,150); }"));
    listLayout->addWidget(listWidget, 1);
    // Lets the view lay out thousands of rows from the size of one. It holds only because
    // refreshSpotFixList gives every item the same size hint.
    listWidget->setUniformItemSizes(true);
    connect(listWidget, &QListWidget::currentRowChanged, this, &GLCanvas::onSpotFixRowChanged);
    // Rows get their controls as they come into view (a scroll, a taller list).
    connect(listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &GLCanvas::fillShownSpotFixRows);
    connect(listWidget->verticalScrollBar(), &QScrollBar::rangeChanged, this, &GLCanvas::fillShownSpotFixRows);
    listPanel->hide();

    hotkeysPanel = new QWidget(this);
    hotkeysPanel->setStyleSheet(
        QStringLiteral("background: rgba(20,25,30,220); border: 1px solid #08e; border-radius: 6px;"));
    auto* keys = new QVBoxLayout(hotkeysPanel);
    keys->setContentsMargins(10, 8, 10, 8);
    keys->setSpacing(4);
    auto* title = new QLabel(tr("SpotFix Hotkeys"), hotkeysPanel);
    title->setStyleSheet(QStringLiteral(
        "color: #4cf; font-size: 13px; font-weight: bold; background: transparent; border: none;"));
    keys->addWidget(title);
    for (const char* line : kHotkeyLines) {
        auto* label = new QLabel(tr(line), hotkeysPanel);
        label->setTextFormat(Qt::RichText);
        label->setStyleSheet(QLatin1String(kHotkeyLineStyle));
        keys->addWidget(label);
    }
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 4, 0, 0);
    dontShowAgain = new QCheckBox(tr("Don't show again"), hotkeysPanel);
    dontShowAgain->setStyleSheet(QStringLiteral(
        "QCheckBox { color: #889; font-size: 10px; background: transparent; border: none; }"
        "QCheckBox::indicator { width: 12px; height: 12px; }"));
    auto* close = new QPushButton(tr("Close"), hotkeysPanel);
    close->setFixedSize(50, 20);
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(60,70,80,200); color: #ccc; border: 1px solid #555; border-radius: 3px; "
        "font-size: 10px; }QPushButton:hover { background: rgba(80,100,120,220); color: white; }"));
    connect(close, &QPushButton::clicked, this, &GLCanvas::closeHotkeys);
    bottom->addWidget(dontShowAgain);
    bottom->addStretch();
    bottom->addWidget(close);
    keys->addLayout(bottom);
    hotkeysPanel->adjustSize();
    hotkeysPanel->hide();

    // Brings the tint back after the plus and minus keys have faded it. Each key press restarts
    // the single shot, so with presses at 0 and 300 ms the tint returns at 800 ms, not at 500 ms.
    tintTimer = new QTimer(this);
    tintTimer->setSingleShot(true);
    tintTimer->setInterval(500);
    connect(tintTimer, &QTimer::timeout, this, [this] {
        tintOpacity = 1.0f;
        update();
    });
}

void GLCanvas::placeHotkeysPanel()
{
    if (!hotkeysPanel)
        return;
    // The window gives every widget its own font after construction: the
    // size taken then would cut off the last column and the bottom row.
    hotkeysPanel->adjustSize();
    // The gap is at least 30 pixels and grows with the text band: a band of 40 gives 46, a band of
    // 10 stays at 30.
    const int bottomGap = std::max(30, OverlayWidget::rightTextBand() + 6);
    // The lower limit of 0 keeps the panel's top-left corner visible when the canvas is smaller
    // than the panel. In a canvas 800 wide, a panel of 250 lands at x = 540.
    hotkeysPanel->move(std::max(width() - hotkeysPanel->width() - 10, 0),
                       std::max(height() - hotkeysPanel->height() - bottomGap, 0));
}

// The check box counts only when the panel is closed through this method. Leaving SpotFix mode
// just hides the panel and stores nothing, and closing it unticked leaves the setting as it was.
void GLCanvas::closeHotkeys()
{
    hotkeysPanel->hide();
    if (dontShowAgain->isChecked()) {
        helpSuppressed = true;
        AppIdentity::programSettings().setValue(QLatin1String(kHelpSuppressedKey), true);
    }
}

// Needs the GL context to be current. A failure is only logged: paintSpotFixOverlay tests
// isLinked() and then leaves the overlay out, while the rest of the view is still drawn.
void GLCanvas::buildSpotFixOverlayProgram()
{
    overlayProgram = new QOpenGLShaderProgram(this);
    if (!overlayProgram->addShaderFromSourceFile(QOpenGLShader::Vertex, QStringLiteral(":/Shaders/SpotFixOverlay.vert")))
        qWarning() << "SpotFixOverlay vertex shader failed:" << overlayProgram->log();
    if (!overlayProgram->addShaderFromSourceFile(QOpenGLShader::Fragment,
                                                 QStringLiteral(":/Shaders/SpotFixOverlay.frag")))
        qWarning() << "SpotFixOverlay fragment shader failed:" << overlayProgram->log();
    // Attribute locations are fixed at link time, so this must stay ahead of link().
    overlayProgram->bindAttributeLocation("vertex", 0);
    if (!overlayProgram->link())
        qWarning() << "SpotFixOverlay link failed:" << overlayProgram->log();
}

bool GLCanvas::isSpotFixMode()
{
    return spotFixMode;
}

// Runs for a click on the button as well as for exitSpotFixMode's setChecked. The new mode is
// stored first, so a directly connected receiver of the signals below already gets it from
// isSpotFixMode().
void GLCanvas::onSpotFixToggled(bool enabled)
{
    spotFixMode = enabled;
    listPanel->setVisible(enabled);
    if (enabled) {
        maskDirty = true;
        if (!helpSuppressed) {
            placeHotkeysPanel();
            hotkeysPanel->show();
            hotkeysPanel->raise();
        }
    } else {
        // The list keeps its current row here, so onSpotFixRowChanged does not run; the selection
        // is reset and the deselection reported by hand.
        selectedId = -1;
        setCursor(Qt::ArrowCursor);
        emit DeselectSpotFix();
        maskDirty = true;
        hotkeysPanel->hide();
    }
    // The button already has its new checked state at this point. The list's count therefore
    // matters only when the mode has just been switched off.
    updateSpotFixButtonStyle(listWidget->count() > 0);
    emit SpotFixModeChanged(enabled);
    update();
}

// Leaves the mode and also drops the list and the mask. If the mode is on, setChecked runs
// onSpotFixToggled(false) with its signals before the clearing starts; if it is already off, only
// the clearing happens and no mode signal is sent.
void GLCanvas::exitSpotFixMode()
{
    if (spotFixToggle->isChecked())
        spotFixToggle->setChecked(false);
    {
        // Clearing the list moves its current row to -1, which would send DeselectSpotFix again
        // through onSpotFixRowChanged.
        const QSignalBlocker block(listWidget);
        listWidget->clear();
    }
    mask.clear();
    maskWidth = maskHeight = 0;
    // With the mask empty, the dirty flag makes the next overlay paint delete the texture instead
    // of uploading one.
    maskDirty = true;
    updateSpotFixButtonStyle(false);
}

void GLCanvas::updateSpotFixButtonStyle(bool hasSpotFixes)
{
    const char* style = spotFixToggle->isChecked() ? kButtonChecked : hasSpotFixes ? kButtonWithFixes : kButtonNoFixes;
    spotFixToggle->setStyleSheet(QLatin1String(style));
}

// Rebuilds the whole list from the given fixes and selects the row of selectedId again. If that id
// is no longer among them, no row becomes current and selectedId itself is left unchanged.
void GLCanvas::refreshSpotFixList(std::vector<SpotFix> fixes)
{
    updateSpotFixButtonStyle(!fixes.empty());
    // Needed for more than silence: clear() would otherwise reach onSpotFixRowChanged(-1), which
    // sets selectedId to -1 before the loop at the end can look for it. It also keeps the
    // reselection from being reported as a user's choice.
    const QSignalBlocker block(listWidget);
    listWidget->clear();
    // A project may hold thousands of SpotFixes: every one gets an item, but
    // the controls of a row are made when the row first comes into view.
    spotFixRows.clear();
    spotFixRows.reserve(fixes.size());
    for (const SpotFix& fix : fixes)
        spotFixRows.push_back({fix.id, fix.delta, fix.flattenMode, fix.enabled});
    // The rows hold all that is needed from here on. Swapping with an empty vector releases the
    // copied fixes before the widgets are made, whereas clear() would keep the memory until the
    // method returns.
    std::vector<SpotFix>().swap(fixes);
    if (spotFixRows.empty())
        return;
    // The row's controls show its text; the items themselves paint none.
    listWidget->addItems(QStringList(qsizetype(spotFixRows.size()), QString()));
    // Every row has the size of the first one's controls.
    QWidget* first = makeSpotFixRowWidget(spotFixRows.front());
    const QSize rowSize = first->sizeHint();
    for (int i = 0; i < listWidget->count(); ++i) {
        QListWidgetItem* item = listWidget->item(i);
        // The id stored with the item is what setSelectedSpotFix searches for and
        // onSpotFixRowChanged reports, so neither has to rely on row numbers matching ids.
        item->setData(Qt::UserRole, spotFixRows[size_t(i)].id);
        item->setSizeHint(rowSize);
    }
    // The widget made for measuring is used as row 0's controls. The list takes ownership, and its
    // next clear() deletes it.
    listWidget->setItemWidget(listWidget->item(0), first);
    fillShownSpotFixRows();
    for (size_t i = 0; i < spotFixRows.size(); ++i)
        if (spotFixRows[i].id == selectedId) {
            listWidget->setCurrentRow(int(i));
            break;
        }
}

// Gives controls to the rows in view that have none yet. It is called after a rebuild and whenever
// the scroll bar's value or range changes, so it must stay cheap and harmless to repeat.
void GLCanvas::fillShownSpotFixRows()
{
    // The two can differ in length, since exitSpotFixMode empties the list but not spotFixRows.
    // The smaller count keeps both item(i) and spotFixRows[i] valid.
    const int count = std::min(listWidget->count(), int(spotFixRows.size()));
    if (count == 0)
        return;
    // The rows in view: from the first one in view, as many as the view's
    // height holds (also while the list is not laid out yet, when the rows
    // it reports in view may be stale).
    const QRect view = listWidget->viewport()->rect();
    // The minimum of 1 guards the division in the next line against a size hint without a height.
    const int rowHeight = std::max(1, listWidget->item(0)->sizeHint().height());
    // With rows 38 high, a view of 400 gives 400 / 38 + 2 = 12, so 40 is used; a view of 1900
    // gives 52. The extra 2 covers rows cut off at the top and bottom edges.
    const int screenful = std::max(kSpotFixRowsAhead, view.height() / rowHeight + 2);
    const int top = view.isEmpty() ? -1 : listWidget->indexAt(view.topLeft()).row();
    const int bottom = view.isEmpty() ? -1 : listWidget->indexAt(QPoint(view.left(), view.bottom())).row();
    // indexAt gives row -1 where there is no item, and an empty view gives -1 as well; both then
    // start at row 0.
    const int first = std::clamp(top, 0, count - 1);
    // Of 1000 rows with 100 to 109 in view, the end is min(999, 140, 109) = 109. With an empty
    // view, first is 0 and bottom is -1, so the end is min(999, 40) = 40 and the first rows are
    // ready before the list is laid out.
    const int last = std::min({count - 1, first + screenful, bottom < first ? first + screenful : bottom});
    for (int i = first; i <= last; ++i) {
        QListWidgetItem* item = listWidget->item(i);
        // Existing controls are kept: replacing them would delete buttons the user may be pressing
        // and repeat the work on every scroll.
        if (!listWidget->itemWidget(item))
            listWidget->setItemWidget(item, makeSpotFixRowWidget(spotFixRows[size_t(i)]));
    }
}

// Returns a row without a parent; the caller must hand it to setItemWidget, which takes ownership.
// The buttons only send signals and leave the label as it is, so new values appear through the
// next refreshSpotFixList.
QWidget* GLCanvas::makeSpotFixRowWidget(const SpotFixRow& fix)
{
    auto* row = new QWidget();
    row->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* rows = new QVBoxLayout(row);
    rows->setContentsMargins(2, 1, 2, 1);
    rows->setSpacing(1);

    auto* first = new QHBoxLayout();
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(2);
    // Only the plus sign needs adding, as a negative number brings its own. Id 7 with delta 2,
    // mode 1 and not enabled reads "#7 D:+2 F [off]"; with delta -1, mode 0 and enabled it reads
    // "#7 D:-1".
    QString text = QStringLiteral("#%1 D:%2%3")
                       .arg(fix.id)
                       .arg(fix.delta >= 0 ? QStringLiteral("+") : QString())
                       .arg(fix.delta);
    if (fix.flattenMode == 1)
        text += QStringLiteral(" F");
    else if (fix.flattenMode == 2)
        text += QStringLiteral(" CT");
    else if (fix.flattenMode == 3)
        text += QStringLiteral(" CB");
    if (!fix.enabled)
        text += QStringLiteral(" [off]");
    auto* label = new QLabel(text, row);
    label->setStyleSheet(QStringLiteral("color: #ddd; font-size: 10px; background: transparent;"));
    first->addWidget(label, 1);
    // The lambdas below outlive this call, while fix refers to an element of spotFixRows that the
    // next refresh destroys. They must capture this copy, not the reference.
    const int id = fix.id;
    auto* plus = new QPushButton(QStringLiteral("+"), row);
    auto* minus = new QPushButton(QStringLiteral("-"), row);
    for (QPushButton* b : {plus, minus}) {
        b->setFixedSize(20, 18);
        b->setFocusPolicy(Qt::NoFocus);
    }
    plus->setStyleSheet(QLatin1String(kPlusStyle));
    minus->setStyleSheet(QLatin1String(kMinusStyle));
    connect(plus, &QPushButton::clicked, this, [this, id] { emit AdjustSpotFixDelta(id, +1); });
    connect(minus, &QPushButton::clicked, this, [this, id] { emit AdjustSpotFixDelta(id, -1); });
    first->addWidget(plus);
    first->addWidget(minus);
    rows->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(1);
    auto* group = new QButtonGroup(row);
    group->setExclusive(true);
    const QString names[4] = {tr("Off"), tr("Flat"), tr("Top"), tr("Bot")};
    // The loop index is at once the position in names, the button's group id, the value compared
    // with flattenMode and the value cast to FlattenMode. The order of the names therefore has to
    // follow the enum's values.
    for (int mode = 0; mode < 4; ++mode) {
        auto* b = new QPushButton(names[mode], row);
        b->setCheckable(true);
        b->setFixedSize(34, 16);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QLatin1String(kModeStyle));
        // A mode outside 0 to 3 leaves all four buttons unchecked. Setting the state here does not
        // send SetSpotFixFlattenMode, because the connection is to clicked and not to toggled.
        b->setChecked(fix.flattenMode == mode);
        group->addButton(b, mode);
        connect(b, &QPushButton::clicked, this, [this, id, mode] { emit SetSpotFixFlattenMode(id, FlattenMode(mode)); });
        second->addWidget(b);
    }
    second->addStretch();
    rows->addLayout(second);
    return row;
}

// Selects from the program's side. The id is stored even when no row carries it, so a later
// refreshSpotFixList can still select the row once it exists.
void GLCanvas::setSelectedSpotFix(int id)
{
    selectedId = id;
    // Without the blocker setCurrentRow would call onSpotFixRowChanged and send SelectSpotFix back
    // as though the user had chosen the row.
    const QSignalBlocker block(listWidget);
    for (int i = 0; i < listWidget->count(); ++i) {
        if (listWidget->item(i)->data(Qt::UserRole).toInt() == id) {
            listWidget->setCurrentRow(i);
            return;
        }
    }
    // Reached when no row has this id, which includes -1 for no selection.
    listWidget->clearSelection();
    listWidget->setCurrentRow(-1);
}

// Handles row changes made in the list itself; the methods here that change rows block the list's
// signals first. A row of -1 means that nothing is current any more.
void GLCanvas::onSpotFixRowChanged(int row)
{
    if (row < 0) {
        selectedId = -1;
        emit DeselectSpotFix();
        return;
    }
    if (QListWidgetItem* item = listWidget->item(row)) {
        selectedId = item->data(Qt::UserRole).toInt();
        emit SelectSpotFix(selectedId);
    }
}

// Merges both masks into one byte per cell, row by row: 0 free, 1 committed, 2 selected; 3 is used
// for hover. The whole mask is assigned anew, so hover cells are gone until setSpotFixHoverMask is
// called again.
void GLCanvas::setSpotFixMasks(std::vector<bool> committedMask, std::vector<bool> selectedMask, int width,
                               int height)
{
    // Negative sizes become 0, which leaves an empty mask and makes the next upload remove the
    // texture.
    maskWidth = std::max(width, 0);
    maskHeight = std::max(height, 0);
    const size_t cells = size_t(maskWidth) * size_t(maskHeight);
    mask.assign(cells, 0);
    for (size_t i = 0; i < cells; ++i) {
        // Selected wins where both masks cover a cell. The index checks treat cells beyond the end
        // of a shorter vector as not set.
        if (i < selectedMask.size() && selectedMask[i])
            mask[i] = 2;
        else if (i < committedMask.size() && committedMask[i])
            mask[i] = 1;
    }
    maskDirty = true;
    // Outside SpotFix mode no repaint is asked for; maskDirty stays set, so the new mask is
    // uploaded at the next overlay paint.
    if (spotFixMode)
        update();
}

void GLCanvas::setSpotFixHoverMask(std::vector<bool> hoverMask, int width, int height)
{
    if (width <= 0 || height <= 0) {
        clearSpotFixHoverMask();
        return;
    }
    // A hover mask of another size starts an empty mask, so the committed and selected cells are
    // lost until setSpotFixMasks delivers them again.
    if (width != maskWidth || height != maskHeight) {
        maskWidth = width;
        maskHeight = height;
        mask.assign(size_t(width) * size_t(height), 0);
    }
    for (size_t i = 0; i < mask.size(); ++i) {
        // The old hover is removed before the new one is set, within the same pass, and only free
        // cells take it. Cells 1, 3, 0 with hover true, false, true become 1, 0, 3: the committed
        // cell is kept.
        if (mask[i] == 3)
            mask[i] = 0;
        if (mask[i] == 0 && i < hoverMask.size() && hoverMask[i])
            mask[i] = 3;
    }
    maskDirty = true;
    if (spotFixMode)
        update();
}

void GLCanvas::clearSpotFixHoverMask()
{
    std::replace(mask.begin(), mask.end(), quint8(3), quint8(0));
    maskDirty = true;
    update();
}

// ---- Keys, tolerance and menu

void GLCanvas::setTolerance(int below, int above)
{
    // Clamping comes before the comparison, so a key pressed at the limit does nothing: 20 + 1 is
    // clamped back to 20, equals the stored value and sends no signal.
    below = std::clamp(below, 0, kMaxTolerance);
    above = std::clamp(above, 0, kMaxTolerance);
    if (below == tolBelow && above == tolAbove)
        return;
    // Stored before the signal, so a receiver that reads toleranceBelow() or toleranceAbove() gets
    // the new values.
    tolBelow = below;
    tolAbove = above;
    emit RegionToleranceChanged(tolBelow, tolAbove);
    refreshToleranceStatus();
}

void GLCanvas::refreshToleranceStatus()
{
    overlayWidget->setStatusText(QStringLiteral("Tolerance"),
                                 (tolBelow || tolAbove) ? QStringLiteral("↓%1 ↑%2").arg(tolBelow).arg(tolAbove)
                                                        : QString());
    update();
}

// Returns true when the key was used up. It does not look at spotFixMode, so the caller decides
// when these keys apply.
bool GLCanvas::handleSpotFixKey(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const QString text = e->text();
    const int key = e->key();
    if (ctrl && key == Qt::Key_Z) {
        emit SpotFixUndo();
        return true;
    }
    if (ctrl && key == Qt::Key_Y) {
        emit SpotFixRedo();
        return true;
    }
    if (!ctrl) {
        // The typed text is compared instead of the key code because case carries meaning: w and s
        // change the tolerance above, W and S the one below. Caps Lock thus swaps the two just as
        // Shift does.
        if (text == QLatin1String("w")) {
            setTolerance(tolBelow, tolAbove + 1);
            return true;
        }
        if (text == QLatin1String("s")) {
            setTolerance(tolBelow, tolAbove - 1);
            return true;
        }
        if (text == QLatin1String("W")) {
            setTolerance(tolBelow + 1, tolAbove);
            return true;
        }
        if (text == QLatin1String("S")) {
            setTolerance(tolBelow - 1, tolAbove);
            return true;
        }
        if (text == QLatin1String("0")) {
            setTolerance(0, 0);
            return true;
        }
    }
    if (!ctrl && !alt && (key == Qt::Key_F || key == Qt::Key_I)) {
        if (selectedId != -1) {
            if (key == Qt::Key_F)
                emit ToggleSpotFixFlatten(selectedId);
            else
                emit ToggleSpotFixInsideLoop(selectedId);
        }
        return true;
    }
    // Key_Equal is accepted because on many keyboards plus is the shifted equals key, so it works
    // without Shift too. With Ctrl held these keys are left alone, as Ctrl+plus and Ctrl+minus
    // zoom the view.
    if (!ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus)) {
        // Fades the mask tint so that the relief beneath shows while its delta is changed;
        // tintTimer sets it back to 1.
        tintOpacity = 0.15f;
        tintTimer->start();
        emit CaptureSpotFix(key == Qt::Key_Minus ? -1 : +1);
        update();
        return true;
    }
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        emit DeleteSpotFix();
        return true;
    }
    return false;
}

// Shows the menu and waits in exec() until it closes. The menu lives on the stack and owns its
// rows, so the spin box pointers captured below are valid only during this call.
void GLCanvas::openToleranceMenu(QPoint globalPosition)
{
    QMenu menu(this);
    // Each row writes its tolerance through its own store lambda, and does so at every change, not
    // when the menu closes.
    auto addRow = [&](const QString& caption, int value, auto store) {
        auto* row = new QWidget(&menu);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(new QLabel(caption, row));
        auto* spin = new QSpinBox(row);
        spin->setRange(0, kMaxTolerance);
        // Set before the connection is made, so that opening the menu does not send
        // RegionToleranceChanged.
        spin->setValue(value);
        layout->addWidget(spin);
        connect(spin, &QSpinBox::valueChanged, this, [this, store](int v) {
            store(v);
            emit RegionToleranceChanged(tolBelow, tolAbove);
            refreshToleranceStatus();
        });
        auto* action = new QWidgetAction(&menu);
        action->setDefaultWidget(row);
        menu.addAction(action);
        return spin;
    };
    QSpinBox* below = addRow(tr("Layers Below:"), tolBelow, [this](int v) { tolBelow = v; });
    QSpinBox* above = addRow(tr("Layers Above:"), tolAbove, [this](int v) { tolAbove = v; });
    menu.addSeparator();
    QAction* reset = menu.addAction(tr("Reset"));
    connect(reset, &QAction::triggered, this, [this, below, above] {
        // Each spin box that really changes sends its own signal. From below 3 and above 2 the
        // receivers get (0, 2), (0, 0) and then the final (0, 0); from 0 and 0 they get only the
        // last one.
        below->setValue(0);
        above->setValue(0);
        tolBelow = tolAbove = 0;
        emit RegionToleranceChanged(0, 0);
    });
    menu.addSeparator();
    menu.addAction(tr("w/s above   W/S below   0 reset"))->setEnabled(false);
    if (spotFixMode && hotkeysPanel) {
        menu.addSeparator();
        QAction* show = menu.addAction(tr("Show SpotFix Hotkeys"));
        connect(show, &QAction::triggered, this, [this] {
            // Asking for the panel also cancels "Don't show again", in memory and in the settings,
            // so it opens again the next time the mode is entered.
            helpSuppressed = false;
            AppIdentity::programSettings().setValue(QLatin1String(kHelpSuppressedKey), false);
            placeHotkeysPanel();
            hotkeysPanel->show();
            hotkeysPanel->raise();
        });
    }
    menu.setObjectName(QStringLiteral("toleranceMenu"));
    menu.exec(globalPosition);
    refreshToleranceStatus();
}

// ---- Overlay pass

void GLCanvas::uploadSpotFixMask(QOpenGLFunctions* f)
{
    if (!f)
        return; // tried again at the next paint
    // No mask means no texture: the name is set to 0, which paintSpotFixOverlay takes as nothing
    // to draw. maskUploads counts this removal as well.
    if (mask.empty() || maskWidth <= 0 || maskHeight <= 0) {
        if (maskTexture != 0)
            f->glDeleteTextures(1, &maskTexture);
        maskTexture = 0;
        textureWidth = textureHeight = 0;
        uploadedMask.clear();
        maskDirty = false;
        ++maskUploads;
        return;
    }
    GLint limit = 0;
    f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    // The smallest whole factor that brings both sides within the driver's limit. For 20000 x 9000
    // cells and a limit of 16384 the quotients are 2 and 1, so the factor is 2 and the texture
    // 10000 x 4500. A limit that could not be read leaves it at 1.
    int factor = 1;
    if (limit >= 1)
        factor = std::max({(maskWidth + limit - 1) / limit, (maskHeight + limit - 1) / limit, 1});
    int w = maskWidth, h = maskHeight;
    if (factor > 1) {
        w = std::max((maskWidth + factor - 1) / factor, 1);
        h = std::max((maskHeight + factor - 1) / factor, 1);
        uploadedMask.assign(size_t(w) * size_t(h), 0);
        // Each reduced cell takes the highest value of its block, so a region one cell wide does
        // not vanish; a block of 0, 1, 0, 2 becomes 2. The search ends at 3, since nothing is
        // higher.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                quint8 highest = 0;
                // The last block may be incomplete, hence the limit to the mask's size. With width
                // 20001 and factor 2 the last of 10001 columns covers only x = 20000.
                for (int y = r * factor; y < std::min((r + 1) * factor, maskHeight) && highest < 3; ++y)
                    for (int x = c * factor; x < std::min((c + 1) * factor, maskWidth); ++x) {
                        highest = std::max(highest, mask[size_t(y) * size_t(maskWidth) + size_t(x)]);
                        if (highest == 3)
                            break;
                    }
                uploadedMask[size_t(r) * size_t(w) + size_t(c)] = highest;
            }
    } else {
        uploadedMask = mask;
    }
    // Texture unit 1 is used so that the binding on unit 0 is not disturbed; unit 0 is made active
    // again at the end.
    f->glActiveTexture(GL_TEXTURE1);
    if (maskTexture == 0) {
        f->glGenTextures(1, &maskTexture);
        f->glBindTexture(GL_TEXTURE_2D, maskTexture);
        // The cells hold codes, not amounts. Linear filtering between 0 and 2 would give 1, which
        // means committed, along every edge of a selected region.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        f->glBindTexture(GL_TEXTURE_2D, maskTexture);
    }
    // Rows are packed without padding. At GL's default alignment of 4 a row of 5 cells would be
    // read as 8 bytes, shearing the picture and reading past the end of the vector.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL_R8 is a normalised format: a cell of 2 arrives in the shader as 2/255, so the shader has
    // to compare scaled values.
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, uploadedMask.data());
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    f->glActiveTexture(GL_TEXTURE0);
    textureWidth = w;
    textureHeight = h;
    maskDirty = false;
    ++maskUploads;
}

// Draws the relief a second time with the overlay program, tinting it by the mask. It has to
// follow the normal drawing of the same frame, because the depth test relies on the depths left by
// it.
void GLCanvas::paintSpotFixOverlay(QOpenGLFunctions* f)
{
    // The upload comes before the checks below because it decides whether maskTexture exists at
    // all.
    if (maskDirty)
        uploadSpotFixMask(f);
    if (!overlayProgram || !overlayProgram->isLinked() || maskTexture == 0 || paintables.empty()
        || textureWidth <= 0 || textureHeight <= 0 || !f)
        return;
    if (!overlayProgram->bind())
        return;
    overlayProgram->setUniformValue("model", modelMatrix());
    overlayProgram->setUniformValue("view", view);
    overlayProgram->setUniformValue("projection", projection);
    f->glActiveTexture(GL_TEXTURE1);
    f->glBindTexture(GL_TEXTURE_2D, maskTexture);
    // The sampler takes the number of the texture unit, 1 for GL_TEXTURE1, not the texture's name.
    overlayProgram->setUniformValue("maskTex", 1);
    overlayProgram->setUniformValue("committedColor", QVector4D(1.0f, 1.0f, 1.0f, 0.15f));
    overlayProgram->setUniformValue("selectedColor", QVector4D(0.0f, 0.85f, 1.0f, 0.25f));
    overlayProgram->setUniformValue("hoverColor", QVector4D(1.0f, 0.6f, 0.0f, 0.2f));
    overlayProgram->setUniformValue("outlineColor", QVector4D(0.0f, 0.85f, 1.0f, 0.9f));
    overlayProgram->setUniformValue("tintOpacity", tintOpacity);
    // The step from one cell to the next in texture coordinates, taken from the uploaded size and
    // not the mask's: a texture of 400 x 200 gives 0.0025 and 0.005.
    overlayProgram->setUniformValue("texelSize", QVector2D(1.0f / float(textureWidth), 1.0f / float(textureHeight)));
    // The surface is at the depth already stored, which GL_LESS would reject. Depth writes are off
    // because the tint adds no geometry of its own.
    f->glDepthFunc(GL_LEQUAL);
    f->glDepthMask(GL_FALSE);
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    f->glDisable(GL_CULL_FACE);
    // The tint lies on the very surface just drawn; the lit program computes
    // positions in another stage, so a hair of offset keeps it from speckling.
    f->glEnable(GL_POLYGON_OFFSET_FILL);
    // Negative values pull the tint slightly towards the viewer.
    f->glPolygonOffset(-1.0f, -1.0f);
    for (IPaintable* p : paintables)
        p->draw(overlayProgram, f);
    // The state is put back to fixed values, not to what was found on entry. Any further state
    // changed above needs its counterpart here, or it would leak into later drawing.
    f->glDisable(GL_POLYGON_OFFSET_FILL);
    f->glDepthFunc(GL_LESS);
    f->glDepthMask(GL_TRUE);
    f->glDisable(GL_BLEND);
    f->glEnable(GL_CULL_FACE);
    f->glActiveTexture(GL_TEXTURE0);
    overlayProgram->release();
}
