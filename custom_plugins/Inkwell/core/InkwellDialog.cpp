/*
 * Lets the user edit a nesting of filament layers, asks the state to build it and shows the
 * resulting pieces. Edits in the layer stack refresh the plan refusal and, with Auto ticked, start
 * a build; the state's signals then open the wait dialog and refill the piece list and the
 * summary. Toggles in the list and the explode controls go the other way, into the state. Widgets
 * are built before their signals are connected, and a caller sets the filament stack before the
 * nesting points. The auto-preview choice and the window geometry persist in QSettings.
 */
#include "InkwellDialog.h"

#include "InkwellState.h"
#include "LayerStackWidget.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PluginInterfaces.h>
#include <panelry/WaitDialog.h>
#include <panelry/WidgetHelpers.h>
#include <tessel/viewer/BlendedMeshViewerGLWidget.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

const char* const InkwellDialog::kAutoPreviewKey = "Inkwell/autoPreview";
const char* const InkwellDialog::kGeometryKey = "Inkwell/geometry";

namespace {

// Each call makes a new settings object, returned straight from the expression. QSettings cannot
// be copied, so keep it a single return expression, which C++17 constructs in the caller's place,
// rather than a static or member handed out by value.
QSettings inkwellSettings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Inkwell"));
}

// Shared by every dialog: a toggle applied to the state may refresh the list,
// which must not apply toggles of its own meanwhile.
bool g_applyingMeshToggle = false;

// Both flags have to go: a push button in a dialog is auto-default from the start, and an
// auto-default button becomes the default one when it gets the focus, even after
// setDefault(false).
void neverDefault(QPushButton* button)
{
    button->setDefault(false);
    button->setAutoDefault(false);
}

} // namespace

// The state is kept as a plain pointer and is not deleted here; it may be null, so the methods
// test it before calling it. buildUi() must run before wire(), which connects the widgets it
// creates. That order also lets buildUi() load the stored Auto choice and the explode amount
// without the change handlers writing them back.
InkwellDialog::InkwellDialog(InkwellState* state, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
{
    setWindowTitle(tr("Inkwell"));
    buildUi();
    wire();
}

InkwellDialog::~InkwellDialog() = default;

void InkwellDialog::buildUi()
{
    auto* mainLayout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    // The stretch factors share spare height 2 to 1 between this row and the session area added
    // further down; within the row the panels share the width 1 to 3.
    mainLayout->addLayout(row, 2);

    // Left: the layer stack, its controls and the summary.
    auto* leftPanel = new QWidget(this);
    auto* left = new QVBoxLayout(leftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    m_layerStack = new LayerStackWidget(leftPanel);
    left->addWidget(m_layerStack, 1);
    auto* controls = new QHBoxLayout;
    m_autoSuggestButton = new QPushButton(tr("Auto-Suggest"), leftPanel);
    m_previewButton = new QPushButton(tr("Preview"), leftPanel);
    m_autoPreviewCheck = new QCheckBox(tr("Auto"), leftPanel);
    m_autoPreviewCheck->setToolTip(tr("Automatically preview after each nesting change"));
    // With nothing stored yet the box starts unticked.
    m_autoPreviewCheck->setChecked(inkwellSettings().value(QLatin1String(kAutoPreviewKey), false).toBool());
    m_resetButton = new QPushButton(tr("Reset"), leftPanel);
    // Return and Enter never press a button of this dialog.
    for (QPushButton* button : {m_autoSuggestButton, m_previewButton, m_resetButton})
        neverDefault(button);
    controls->addWidget(m_autoSuggestButton);
    controls->addWidget(m_previewButton);
    controls->addWidget(m_autoPreviewCheck);
    controls->addWidget(m_resetButton);
    controls->addStretch();
    left->addLayout(controls);
    m_summaryLabel = new QLabel(leftPanel);
    m_summaryLabel->setWordWrap(true);
    left->addWidget(m_summaryLabel);
    left->addStretch();
    row->addWidget(leftPanel, 1);

    // Right: the 3D preview in a rounded card, the explode control and the
    // piece list.
    auto* rightPanel = new QWidget(this);
    auto* right = new QVBoxLayout(rightPanel);
    right->setContentsMargins(0, 0, 0, 0);
    auto* viewRow = new QHBoxLayout;
    auto* card = new QFrame(rightPanel);
    card->setObjectName(QStringLiteral("glCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMinimumSize(400, 300);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    card->setFrameShape(QFrame::NoFrame);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    cardLayout->setSpacing(0);
    m_glWidget = new BlendedMeshViewerGLWidget(card);
    m_glWidget->setState(m_state);
    m_glWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_glWidget->setToolTip(tr("3D Preview\n  Left-drag: orbit\n  Right/Middle-drag: pan\n  Wheel: zoom\n"
                              "  Double-click: fit to scene"));
    cardLayout->addWidget(m_glWidget);
    const QPalette cardPalette = card->palette();
    // The #glCard selector limits the background and border to the card itself, so the viewer
    // inside does not inherit them. It matches the object name set above, and the two must change
    // together.
    card->setStyleSheet(QStringLiteral("#glCard { background-color:%1; border:1px solid %2; border-radius:8px; }")
                            .arg(cardPalette.color(QPalette::Base).name(), cardPalette.color(QPalette::Mid).name()));
    viewRow->addWidget(card, 1);

    auto* explodeColumn = new QVBoxLayout;
    explodeColumn->addWidget(new QLabel(tr("Explode"), rightPanel));
    m_explodeSlider = new QSlider(Qt::Vertical, rightPanel);
    // The slider covers the spin box's whole range, in hundredths.
    m_explodeSlider->setRange(0, 200);
    explodeColumn->addWidget(m_explodeSlider, 1);
    m_explodeSpin = new QDoubleSpinBox(rightPanel);
    m_explodeSpin->setDecimals(3);
    m_explodeSpin->setRange(0.0, 2.0);
    m_explodeSpin->setSingleStep(0.01);
    m_explodeSpin->setFixedWidth(60);
    explodeColumn->addWidget(m_explodeSpin);
    viewRow->addLayout(explodeColumn);
    right->addLayout(viewRow, 3);

    m_meshList = new QTreeWidget(rightPanel);
    m_meshList->setColumnCount(3);
    m_meshList->setHeaderLabels({tr("Name"), QString(), QString()});
    m_meshList->setToolTip(tr("Meshes in the scene. Toggle visibility or wireframe per mesh."));
    m_meshList->setMaximumHeight(200);
    QHeaderView* header = m_meshList->header();
    // Otherwise the wireframe column, being last, would stretch to fill the header instead of
    // keeping its narrow fixed width.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    QTreeWidgetItem* headerItem = m_meshList->headerItem();
    headerItem->setIcon(1, style()->standardIcon(QStyle::SP_DialogYesButton));
    headerItem->setToolTip(1, tr("Toggle visibility"));
    headerItem->setToolTip(2, tr("Toggle wireframe"));
    shrinkFlagColumns();
    right->addWidget(m_meshList, 1);
    row->addWidget(rightPanel, 3);

    // The output and mesh sessions can be more than the screen holds under
    // the preview; they scroll rather than squeeze their rows together.
    auto* sessionScroll = new QScrollArea(this);
    sessionScroll->setObjectName(QStringLiteral("sessionScroll"));
    sessionScroll->setWidgetResizable(true);
    sessionScroll->setFrameShape(QFrame::NoFrame);
    sessionScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sessionPanel = new CapabilityPanelWidget(sessionScroll);
    sessionScroll->setWidget(m_sessionPanel);
    mainLayout->addWidget(sessionScroll, 1);

    // Goes into the layout between the session area and the buttons, so a refusal shows right
    // above the OK button it disables.
    m_planNote = WidgetHelpers::addPlanRefusalNote(mainLayout, this);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Close, this);
    for (QAbstractButton* button : m_buttons->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button))
            neverDefault(push);
    }
    mainLayout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The callback reads the panel at the time it is called, so it follows steps ticked or
    // replaced later. Only active sessions whose key starts with "output" supply a state to search
    // for the project name; null sessions are skipped.
    WidgetHelpers::guardOkRequiresProjectName(this, m_buttons, [this] {
        QList<QObject*> states;
        if (m_sessionPanel) {
            for (IOptionsSession* session : m_sessionPanel->activeSessions()) {
                if (session && session->key().startsWith(QLatin1String("output")))
                    states << session->state();
            }
        }
        return WidgetHelpers::findOutputProjectNameIn(states);
    });

    // Shows the state's present explode amount: 0.5 puts 0.500 in the spin box and 50 on the
    // slider. No handler is connected yet, so nothing is sent back to the state.
    if (m_state) {
        const double amount = m_state->explode();
        m_explodeSpin->setValue(amount);
        m_explodeSlider->setValue(int(amount * 100.0));
    }
    resize(1000, 700);
}

// Makes the visibility and wireframe columns just wide enough for an icon or a check box and
// leaves the rest to the name. The three columns must exist first, because sections 1 and 2 are
// addressed by number.
void InkwellDialog::shrinkFlagColumns()
{
    QHeaderView* header = m_meshList->header();
    // The style's own minimum could be wider than the flag columns and would override the width
    // set below.
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // The larger of the two style metrics plus 8 pixels: a 16 pixel icon and an 18 pixel check box
    // would give 26.
    const int width = std::max(header->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, header),
                               m_meshList->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_meshList))
                      + 8;
    header->setStyleSheet(QStringLiteral("QHeaderView::section{padding-left:2px;padding-right:2px;}"));
    for (int column : {1, 2}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
        m_meshList->setColumnWidth(column, width);
    }
}

void InkwellDialog::wire()
{
    // The refusal is brought up to date on each nesting change, whether or not a build follows.
    connect(m_layerStack, &LayerStackWidget::nestingChanged, this, [this] {
        updatePlanNote();
        if (m_autoPreviewCheck->isChecked())
            rebuildPreview();
    });
    connect(m_autoPreviewCheck, &QCheckBox::toggled, this,
            [](bool checked) { inkwellSettings().setValue(QLatin1String(kAutoPreviewKey), checked); });
    connect(m_layerStack, &LayerStackWidget::columnHovered, this, &InkwellDialog::onColumnHovered);
    connect(m_previewButton, &QPushButton::clicked, this, &InkwellDialog::rebuildPreview);
    connect(m_autoSuggestButton, &QPushButton::clicked, this, [this] {
        if (!m_state)
            return;
        // The suggestion replaces the nesting in the editor first, because rebuildPreview() reads
        // the nests back from there. This build is asked for even when Auto is not ticked.
        m_layerStack->applyNesting(m_state->autoSuggest());
        rebuildPreview();
    });
    connect(m_resetButton, &QPushButton::clicked, m_layerStack, &LayerStackWidget::resetToOriginal);
    // Queued, so the slot runs after the tree has finished its own change. Applying a toggle may
    // lead to refreshMeshList(), which deletes the items of the list.
    connect(m_meshList, &QTreeWidget::itemChanged, this, &InkwellDialog::onMeshListItemChanged,
            Qt::QueuedConnection);
    // Slider steps are hundredths: 150 sets the spin box to 1.5 and the state to 1.5. The blocker
    // keeps the spin box from answering with its own handler, which would set the state a second
    // time.
    connect(m_explodeSlider, &QSlider::valueChanged, this, [this](int value) {
        {
            const QSignalBlocker block(m_explodeSpin);
            m_explodeSpin->setValue(value / 100.0);
        }
        if (m_state)
            m_state->setExplode(value / 100.0);
    });
    // The spin box is finer than the slider: 0.125 moves the slider to 12, while the state gets
    // the full 0.125. Without the blocker the slider's handler would put 0.12 back into the spin
    // box.
    connect(m_explodeSpin, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        {
            const QSignalBlocker block(m_explodeSlider);
            m_explodeSlider->setValue(int(value * 100.0));
        }
        if (m_state)
            m_state->setExplode(value);
    });
    // The connections above work on widgets alone and are made even without a state; those below
    // need one.
    if (!m_state)
        return;
    connect(m_state, &MeshViewerState::meshesChanged, this, &InkwellDialog::refreshMeshList);
    connect(m_state, &MeshViewerState::entryChanged, this, &InkwellDialog::refreshMeshList);
    // Queued, so openWaitDialog() runs from the event loop, once the code that emitted the signal
    // has returned.
    connect(m_state, &InkwellState::buildStarted, this, &InkwellDialog::openWaitDialog, Qt::QueuedConnection);
    connect(m_state, &InkwellState::buildFinished, this, &InkwellDialog::updateSummary);
}

void InkwellDialog::openWaitDialog()
{
    if (!m_state)
        return;
    // Read now, after the build has stored its future.
    auto* wait = new WaitDialog(this, tr("Building Meshes"), tr("Generating nested meshes..."),
                                m_state->currentBuildFuture());
    // open() returns at once, so no caller is left to delete the dialog. Without this attribute
    // each build would leave a closed wait dialog behind as a child until this dialog is
    // destroyed.
    wait->setAttribute(Qt::WA_DeleteOnClose);
    wait->open();
}

void InkwellDialog::setFilamentStack(const std::vector<QString>& names, const std::vector<QColor>& colors)
{
    m_filamentNames = names;
    m_filamentColors = colors;
    m_layerStack->setFilamentStack(names, colors);
}

// Only the initial nests go into the editor; the detected ones are just kept for detectedNests().
// Call it after setFilamentStack(), which empties the nesting.
void InkwellDialog::setNestingPoints(const std::vector<NestingPoint>& detected,
                                     const std::vector<NestingPoint>& initial)
{
    m_detectedNests = detected;
    m_layerStack->applyNesting(initial);
    updatePlanNote();
}

// The panel takes the new sessions before their switches are connected; the last call then checks
// the steps that are active from the start, before the user touches a switch.
void InkwellDialog::setSessions(const QList<IOptionsSession*>& sessions)
{
    if (!m_sessionPanel)
        return;
    m_sessionPanel->setSessions(sessions);
    WidgetHelpers::connectStepSwitches(m_sessionPanel, this, &InkwellDialog::updatePlanNote);
    updatePlanNote();
}

// The new check is asked at once, so OK matches it without waiting for the next edit. An empty
// function counts as no refusal.
void InkwellDialog::setPlanCheck(PlanCheck check)
{
    m_planCheck = std::move(check);
    updatePlanNote();
}

// Gathers the active steps and nests, asks the plan check about them and passes its answer to the
// note and the buttons. It runs after changes to the steps, the nesting or the check itself, and
// an empty answer means the plan can run.
void InkwellDialog::updatePlanNote()
{
    // The summary names the ticked steps that reshape the pieces; before the
    // first build it stays empty.
    if (m_summaryLabel && !m_summaryLabel->text().isEmpty())
        updateSummary();
    const QList<IOptionsSession*> active =
        m_sessionPanel ? m_sessionPanel->activeSessions() : QList<IOptionsSession*>();
    const std::vector<NestingPoint> nests = m_layerStack ? activeNests() : std::vector<NestingPoint>();
    const QString refused = m_planCheck ? m_planCheck(active, nests) : QString();
    WidgetHelpers::showPlanRefusal(m_planNote, m_buttons, refused);
}

std::vector<NestingPoint> InkwellDialog::activeNests() const
{
    return m_layerStack->activeNests();
}

// Only asks for the build and does not wait for the pieces; the list and the summary follow
// through the state's signals connected in wire(). Without a state it does nothing.
void InkwellDialog::rebuildPreview()
{
    if (m_state)
        m_state->rebuildMeshesAsync(m_layerStack->activeNests());
}

// Rebuilds the whole list with one row per entry, in the entries' order. onMeshListItemChanged()
// relies on this, as it uses the row number as the entry index.
void InkwellDialog::refreshMeshList()
{
    if (!m_state || !m_meshList)
        return;
    // Setting texts and check states would emit itemChanged for each row and send the state its
    // own values back as toggles. The former blocking state is restored at the end, so a caller's
    // own block survives.
    const bool wasBlocked = m_meshList->blockSignals(true);
    m_meshList->setUpdatesEnabled(false);
    m_meshList->clear();
    const Qt::ItemFlags flags = (Qt::ItemFlags(QTreeWidgetItem().flags()) & ~Qt::ItemIsAutoTristate)
                                | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    for (const MeshViewerState::Entry& entry : m_state->entries()) {
        auto* item = new QTreeWidgetItem(m_meshList);
        item->setText(0, entry.name);
        item->setFlags(flags);
        item->setCheckState(1, entry.visible ? Qt::Checked : Qt::Unchecked);
        item->setCheckState(2, entry.wireframe ? Qt::Checked : Qt::Unchecked);
    }
    m_meshList->setUpdatesEnabled(true);
    m_meshList->blockSignals(wasBlocked);
}

void InkwellDialog::onMeshListItemChanged(QTreeWidgetItem* item, int column)
{
    if (!m_state || !item || g_applyingMeshToggle)
        return;
    g_applyingMeshToggle = true;
    // Resets the flag on the early return below as well as after a toggle; left set, it would make
    // every later toggle in any dialog be ignored.
    const auto clear = qScopeGuard([] { g_applyingMeshToggle = false; });
    // An item that is no longer in the list gives -1 and is ignored. Changes in the name column
    // match neither branch below.
    const int index = m_meshList->indexOfTopLevelItem(item);
    if (index < 0)
        return;
    if (column == 1)
        m_state->setVisible(index, item->checkState(1) == Qt::Checked);
    else if (column == 2)
        m_state->setWireframe(index, item->checkState(2) == Qt::Checked);
}

void InkwellDialog::updateSummary()
{
    if (!m_state)
        return;
    const NestingEngine::BuildResult& result = m_state->lastResult();
    // A piece can have several meshes, one per layer, so distinct piece numbers are counted apart
    // from the meshes: numbers 1, 1 and 2 read "Pieces: 2 (3 STL files)".
    std::set<int> pieceIndices;
    for (const NestPiece& piece : result.pieces)
        pieceIndices.insert(piece.pieceIndex);
    // Ticked steps that reshape the pieces (flattening, filling) give them
    // their height only as they are written: the preview's figures are
    // before them, and say so.
    QStringList reshaping;
    if (m_sessionPanel) {
        for (IOptionsSession* session : m_sessionPanel->activeSessions())
            if (session && session->key().startsWith(QLatin1String("mesh.")))
                reshaping << QStringLiteral("\u201C%1\u201D").arg(session->title());
    }
    // The two-argument arg() replaces both markers in one pass, so the literal "%1" put in for the
    // first stays as a marker for the height filled in below. With a step titled Flatten and a
    // height of 12.5 the line ends up as "Tallest piece before “Flatten”: 12.50 mm".
    const QString tallest = reshaping.isEmpty()
                                ? tr("Tallest piece: %1 mm")
                                : tr("Tallest piece before %2: %1 mm").arg(QStringLiteral("%1"), reshaping.join(tr(" and ")));
    const QString saved = reshaping.isEmpty()
                              ? tr("Height saved: %1 mm")
                              : tr("Height saved before %2: %1 mm").arg(QStringLiteral("%1"), reshaping.join(tr(" and ")));
    m_summaryLabel->setText(tr("Original height: %1 mm").arg(QString::number(result.originalHeightMm, 'f', 2))
                            + QLatin1Char('\n') + tallest.arg(QString::number(result.tallestPieceMm, 'f', 2))
                            + QLatin1Char('\n') + saved.arg(QString::number(result.heightSavedMm, 'f', 2))
                            + QLatin1Char('\n')
                            + tr("Pieces: %1 (%2 STL files)").arg(int(pieceIndices.size())).arg(int(result.pieces.size())));
}

// A column without an entry passes -1 on as the selected index.
void InkwellDialog::onColumnHovered(int column)
{
    if (m_state)
        m_state->setSelectedIndex(firstEntryOfColumn(column));
}

// Entries are the pieces of the last build, one per layer mesh, so a nest
// column stands for a run of entries. The build numbers the nests it was
// given 1, 2, ... by their upper layer, bottom first, after leaving out those
// it cannot build; the column's nest is found among them by its upper layer.
int InkwellDialog::firstEntryOfColumn(int column) const
{
    const auto& columns = m_layerStack->stackColumns();
    // Column 0 and columns beyond the stack have no nest to look up, so they give -1.
    if (!m_state || column <= 0 || column >= int(columns.size()))
        return -1;
    const int upper = columns[std::size_t(column)].upperLayerIndex;
    const int layerCount = int(m_state->filamentNames().size());
    // The set sorts by upper layer and so reproduces the build's numbering. With built nests at
    // upper layers 5 and 2 it holds 2, 5; a column whose upper layer is 5 is at distance 1 and
    // gets nest number 2.
    std::set<int> builtUppers;
    for (const NestingPoint& nest : m_state->buildNests()) {
        if (nest.active && NestingEngine::isBuildable(nest, layerCount))
            builtUppers.insert(nest.upperLayerIndex);
    }
    const auto found = builtUppers.find(upper);
    if (found == builtUppers.end())
        return -1;
    const int nestNumber = 1 + int(std::distance(builtUppers.begin(), found));
    const QList<NestPiece>& pieces = m_state->lastResult().pieces;
    const int entryCount = int(m_state->entries().size());
    // Takes the first mesh of the run: with piece numbers 1, 1, 2, 2, nest 2 gives index 2.
    // Stopping at the shorter of the two lists keeps the result a valid entry index even if their
    // sizes differ.
    for (int i = 0; i < pieces.size() && i < entryCount; ++i) {
        if (pieces[i].pieceIndex == nestNumber)
            return i;
    }
    return -1;
}

// Swallows Return and Enter when they reach the dialog itself, before QDialog could click a
// default button. Accepting the shortcut override as well keeps a shortcut on these keys from
// firing; the other keys go on to the base class.
bool InkwellDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QDialog::event(event);
}

void InkwellDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The button box makes OK the default when it is shown; Return must not
    // press it.
    for (QAbstractButton* button : m_buttons->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button))
            neverDefault(push);
    }
    // With nothing stored the array is empty and the 1000 by 700 size from buildUi() stays.
    const QByteArray geometry = inkwellSettings().value(QLatin1String(kGeometryKey)).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void InkwellDialog::closeEvent(QCloseEvent* event)
{
    storeGeometry();
    QDialog::closeEvent(event);
}

// OK, Close and Escape end the dialog without a close event; the window's
// size and place are kept for the next run all the same.
void InkwellDialog::done(int result)
{
    // Stored before the base class hides the window. Ending a dialog that is not on screen leaves
    // the stored geometry as it was.
    if (isVisible())
        storeGeometry();
    QDialog::done(result);
}

void InkwellDialog::storeGeometry()
{
    inkwellSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
}
