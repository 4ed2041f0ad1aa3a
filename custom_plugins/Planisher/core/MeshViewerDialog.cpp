/*
 * Shows the meshes of a shared state object and writes the user's choices back to it. The
 * constructor builds and fills the widgets first and connects them afterwards. The state holds the
 * flat-fill level as a height in mm; the slider shows it as a number of layers and the spin box as
 * an offset from the top, with small helpers converting between them. An edit in one widget
 * updates the other with its signals blocked, stores the level and schedules a rebuild, while
 * signals from the state bring both back in line. The state pointer may be null, so it is checked
 * before use.
 */
#include "MeshViewerDialog.h"

#include "addin_base/OptionsWidget.h"
#include "addin_base/PluginInterfaces.h"
#include "panelry/SignedDeltaSpinBox.h"
#include "panelry/WaitDialog.h"
#include "panelry/WidgetHelpers.h"
#include "tessel/viewer/MeshViewerGLWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kGeometryKey = QStringLiteral("MeshViewer/geom");
const QString kHeaderKey = QStringLiteral("MeshViewer/listHeader");

const QString kSettingsOrganisation = QStringLiteral("Quellbrook");
const QString kSettingsApplication = QStringLiteral("Planisher");

// Keeps onListItemChanged from running inside itself (GUI thread only).
bool listChangeBusy = false;

// The layout makes the check box a child of the row, and the stretch takes the spare width so that
// the box keeps its own size.
QWidget* checkRow(QCheckBox* check, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(check);
    layout->addStretch(1);
    return row;
}

// Both event types carry a QKeyEvent, which makes the cast valid. ShortcutOverride comes ahead of
// the key press, and accepting it keeps the key from being used as a shortcut.
bool isReturnKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

MeshViewerDialog::MeshViewerDialog(PlanisherState* state, QWidget* parent) : QDialog(parent), state(state)
{
    // The queued itemChanged connection stores its arguments until delivery, so the meta-type
    // system has to know the item pointer type.
    qRegisterMetaType<QTreeWidgetItem*>();
    setWindowTitle(QStringLiteral("Planisher"));
    buildUi();
    wire();
}

MeshViewerDialog::~MeshViewerDialog() = default;

void MeshViewerDialog::setSessions(QList<IOptionsSession*> sessions)
{
    m_sessionPanel->setSessions(sessions);
    WidgetHelpers::connectStepSwitches(m_sessionPanel, this, &MeshViewerDialog::updatePlanNote);
    // The switches report only later changes; this call judges the sessions as they start out.
    updatePlanNote();
}

void MeshViewerDialog::setPlanCheck(PlanCheck check)
{
    planCheck = std::move(check);
    updatePlanNote();
}

// Both setters end here, so sessions and check may be set in either order. Without a check the
// text stays empty, which counts as no refusal.
void MeshViewerDialog::updatePlanNote()
{
    const QString refused = planCheck ? planCheck(m_sessionPanel->activeSessions()) : QString();
    WidgetHelpers::showPlanRefusal(planNote, buttonBox, refused);
}

CapabilityPanelWidget* MeshViewerDialog::sessionPanel() const
{
    return m_sessionPanel;
}

void MeshViewerDialog::buildUi()
{
    auto* root = new QVBoxLayout(this);

    auto* glCard = new QFrame(this);
    glCard->setObjectName(QStringLiteral("glCard"));
    glCard->setAttribute(Qt::WA_StyledBackground, true);
    glCard->setMinimumSize(700, 350);
    glCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    glCard->setFrameShape(QFrame::NoFrame);
    auto* glLayout = new QVBoxLayout(glCard);
    glLayout->setContentsMargins(8, 8, 8, 8);
    glLayout->setSpacing(0);
    viewer = new MeshViewerGLWidget(glCard);
    viewer->setObjectName(QStringLiteral("viewer"));
    viewer->setState(state);
    viewer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    glLayout->addWidget(viewer);
    // The colours go into the style sheet as fixed names, so a later palette change does not reach
    // the card. The id selector keeps the background and border off the child widgets.
    const QPalette cardPalette = glCard->palette();
    glCard->setStyleSheet(QStringLiteral("#glCard {  background-color:%1;  border:1px solid %2;  border-radius:8px;}"
                                         "#glCard > * {  border-radius:6px;}")
                              .arg(cardPalette.color(QPalette::Base).name(), cardPalette.color(QPalette::Mid).name()));
    root->addWidget(glCard, 3);

    auto* bottom = new QHBoxLayout;
    meshList = new QTreeWidget(this);
    meshList->setObjectName(QStringLiteral("meshList"));
    meshList->setColumnCount(3);
    meshList->setRootIsDecorated(false); // a flat list: no branch indent
    meshList->setHeaderLabels({QStringLiteral("Name"), QString(), QString()});
    // Otherwise the last flag column would be stretched past its fixed width.
    meshList->header()->setStretchLastSection(false);
    meshList->header()->setSectionsMovable(true);
    meshList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    meshList->setMinimumWidth(260);
    meshList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    meshList->headerItem()->setIcon(1, style()->standardIcon(QStyle::SP_DialogYesButton));
    if (state)
        meshList->headerItem()->setIcon(2, state->wireframeIcon());
    shrinkFlagColumns();
    bottom->addWidget(meshList, 1);

    controlsScroll = new QScrollArea(this);
    controlsScroll->setWidgetResizable(true);
    controlsScroll->setFrameShape(QFrame::NoFrame);
    controlsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QWidget(controlsScroll);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* controls = new QVBoxLayout(panel);

    auto* explodeRow = new QHBoxLayout;
    explodeRow->addWidget(new QLabel(QStringLiteral("Exploded View:"), panel));
    explodeSlider = new QSlider(Qt::Horizontal, panel);
    explodeSlider->setObjectName(QStringLiteral("explodeSlider"));
    explodeSlider->setRange(0, 100);
    explodeRow->addWidget(explodeSlider, 1);
    explodeSpin = new QDoubleSpinBox(panel);
    explodeSpin->setObjectName(QStringLiteral("explodeSpin"));
    explodeSpin->setDecimals(3);
    explodeSpin->setRange(0.0, 2.0);
    explodeSpin->setSingleStep(0.01);
    explodeRow->addWidget(explodeSpin);
    controls->addLayout(explodeRow);

    if (state && state->flattenMesh()) {
        modeControls = new QWidget(panel);
        auto* modeLayout = new QVBoxLayout(modeControls);
        modeLayout->setContentsMargins(0, 0, 0, 0);
        faceDownCheck = new QCheckBox(QStringLiteral("Face-down print (cap layer)"), modeControls);
        // The check boxes in this group take the state's values before their toggled signals are
        // connected, so filling them in writes nothing back.
        faceDownCheck->setChecked(state->faceDownEnabled());
        modeLayout->addWidget(checkRow(faceDownCheck, modeControls));
        auto* doubleSidedCheck = new QCheckBox(tr("Double sided"), modeControls);
        doubleSidedCheck->setChecked(state->doubleSided());
        doubleSidedCheck->setToolTip(tr("Duplicate all non-cap meshes mirrored across XY and place behind the stack."));
        connect(doubleSidedCheck, &QCheckBox::toggled, state.data(), &PlanisherState::setDoubleSided);
        modeLayout->addWidget(checkRow(doubleSidedCheck, modeControls));
        verticalWallsCheck = new QCheckBox(QStringLiteral("Vertical Walls"), modeControls);
        verticalWallsCheck->setChecked(state->verticalWalls());
        verticalWallsCheck->hide();
        modeLayout->addWidget(checkRow(verticalWallsCheck, modeControls));
        controls->addWidget(modeControls);
    }

    flatFillControls = new QWidget(panel);
    auto* fillGrid = new QGridLayout(flatFillControls);
    fillGrid->setContentsMargins(0, 0, 0, 0);
    fillGrid->setHorizontalSpacing(8);
    fillGrid->setVerticalSpacing(6);
    fillGrid->addWidget(new QLabel(tr("FlatFill level (\u0394 from top, mm)"), flatFillControls), 0, 0);
    flatFillSlider = new QSlider(Qt::Horizontal, flatFillControls);
    flatFillSlider->setObjectName(QStringLiteral("flatFillSlider"));
    fillGrid->addWidget(flatFillSlider, 0, 1);
    flatFillSpin = new SignedDeltaSpinBox(flatFillControls);
    flatFillSpin->setObjectName(QStringLiteral("flatFillSpin"));
    flatFillSpin->setDecimals(2);
    flatFillSpin->setSingleStep(state ? double(state->layerHeightMm()) : 0.04);
    flatFillSpin->setSuffix(tr(" mm"));
    // The level is taken when typing ends (Return or leaving the box), not
    // per keystroke: every level asks for a rebuild, and rewriting the text
    // from the stored level while typing would garble the input.
    flatFillSpin->setKeyboardTracking(false);
    fillGrid->addWidget(flatFillSpin, 0, 2);
    // Provisional ranges: for a top of 3 mm the slider gets 0 to 1600 and the spin box -3 to 8.
    // With a state, wire() replaces them through updateFlatFillRanges(), which counts the slider
    // in layers.
    const double provisionalTop = topMm();
    flatFillSlider->setRange(0, int((2.0 * provisionalTop + 10.0) * 100.0));
    flatFillSpin->setRange(-provisionalTop, provisionalTop + 5.0);
    controls->addWidget(flatFillControls);

    m_sessionPanel = new CapabilityPanelWidget(this);
    controls->addWidget(m_sessionPanel);
    controls->addStretch(1);
    controlsScroll->setWidget(panel);
    bottom->addWidget(controlsScroll, 2);
    root->addLayout(bottom, 2);

    planNote = WidgetHelpers::addPlanRefusalNote(root, this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttonBox = buttons;
    for (QAbstractButton* button : buttons->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setDefault(false);
            push->setAutoDefault(false);
        }
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The sessions are collected each time the function is called, so a project name is looked up
    // among those active at that moment. Only sessions whose key starts with "output" are
    // searched, and null entries are skipped.
    WidgetHelpers::guardOkRequiresProjectName(this, buttons, [this] {
        QList<QObject*> states;
        for (IOptionsSession* session : m_sessionPanel->activeSessions()) {
            if (session && session->key().startsWith(QStringLiteral("output")))
                states.append(session->state());
        }
        return WidgetHelpers::findOutputProjectNameIn(states);
    });
    root->addWidget(buttons, 0);

    refreshList();
    const double explode = state ? state->explode() : 0.0;
    // Set before wire() connects the two widgets, so the state is not written. The slider ends at
    // 100, which stands for 1.0, while the spin box goes to 2.0: an explode of 1.5 shows as 1.5
    // beside a slider at its end.
    explodeSpin->setValue(explode);
    explodeSlider->setValue(int(explode * 100.0));
    applyTooltips();
}

void MeshViewerDialog::applyTooltips()
{
    if (viewer) {
        viewer->setToolTip(tr("3D Preview\n\u2022 Left-drag: orbit\n\u2022 Right/Middle-drag: pan\n\u2022 Wheel: zoom\n"
                              "\u2022 Double-click: fit to scene"));
    }
    if (meshList) {
        meshList->setToolTip(tr("Meshes in the scene. Toggle visibility or wireframe per mesh."));
        QTreeWidgetItem* header = meshList->headerItem();
        header->setToolTip(0, tr("Mesh name"));
        header->setToolTip(1, tr("Toggle visibility"));
        header->setToolTip(2, tr("Draw as wireframe"));
    }
    const QString explodeTip = tr("Exploded View\nVisually offsets layers along +Z to reveal overlaps.\n"
                                  "Preview-only: does not change export geometry.");
    if (explodeSlider)
        explodeSlider->setToolTip(explodeTip);
    if (explodeSpin)
        explodeSpin->setToolTip(explodeTip);
    // The box exists only if the dialog was built in flatten mode.
    if (faceDownCheck) {
        faceDownCheck->setToolTip(tr("Face-down print helper.\nAdds a thin transparent cap layer above the stack.\n"
                                     "Include in preview and export when enabled."));
    }
}

void MeshViewerDialog::shrinkFlagColumns()
{
    QHeaderView* header = meshList->header();
    // The header's default minimum could be wider than the flag columns, and resizeSection()
    // cannot go below it.
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setStyleSheet(QStringLiteral("QHeaderView::section{padding-left:2px;padding-right:2px;}"));
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, meshList);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, meshList);
    // Room for the larger of header icon and check box plus a margin: a 16 pixel icon and a 13
    // pixel indicator give 24. The fixed mode below keeps the user from dragging these columns to
    // another width.
    const int width = std::max(iconSize, indicator) + 8;
    for (int column = 1; column <= 2; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
        meshList->setColumnWidth(column, width);
        meshList->headerItem()->setTextAlignment(column, Qt::AlignHCenter | Qt::AlignVCenter);
    }
}

// Rebuilds the whole list, one item per entry in the state's order. onListItemChanged() relies on
// this: it uses an item's row as the index of its entry. clear() deletes the old items, so
// pointers to them must not be kept across a call.
void MeshViewerDialog::refreshList()
{
    if (!state || !meshList)
        return;
    // Setting the check states below would otherwise be reported as user toggles and written back
    // to the state. The earlier blocking state is put back at the end, in case a caller had
    // blocked the list already.
    const bool wasBlocked = meshList->blockSignals(true);
    meshList->clear();
    meshList->setUpdatesEnabled(false);
    for (const MeshViewerState::Entry& entry : state->entries()) {
        auto* item = new QTreeWidgetItem(meshList);
        item->setText(0, entry.name);
        item->setFlags((item->flags() & ~Qt::ItemIsAutoTristate) | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                       | Qt::ItemIsEnabled);
        item->setCheckState(1, entry.visible ? Qt::Checked : Qt::Unchecked);
        item->setCheckState(2, entry.wireframe ? Qt::Checked : Qt::Unchecked);
    }
    meshList->setUpdatesEnabled(true);
    meshList->blockSignals(wasBlocked);
}

void MeshViewerDialog::onListItemChanged(QTreeWidgetItem* item, int column)
{
    if (!state || !item || listChangeBusy)
        return;
    listChangeBusy = true;
    // The destructor resets the flag on each way out, including the early return for a missing
    // item.
    struct ClearBusy
    {
        ~ClearBusy() { listChangeBusy = false; }
    } clearBusy;
    // The item may have gone with a list rebuild since the change was queued:
    // only an item still in the list is read.
    const int row = meshList->indexOfTopLevelItem(item);
    if (row < 0)
        return;
    // The check state is read before the setter runs. If the setter leads to entryChanged,
    // refreshList() deletes this item, so it must not be touched after the call. A change in the
    // name column is ignored.
    if (column == 1)
        state->setVisible(row, item->checkState(1) == Qt::Checked);
    else if (column == 2)
        state->setWireframe(row, item->checkState(2) == Qt::Checked);
}

void MeshViewerDialog::wire()
{
    // Queued, so the handler runs after the tree has finished its own change. A direct call could
    // end in refreshList() deleting the item while the tree is still working on it.
    connect(meshList, &QTreeWidget::itemChanged, this, &MeshViewerDialog::onListItemChanged, Qt::QueuedConnection);
    if (state) {
        connect(state, &MeshViewerState::meshesChanged, this, &MeshViewerDialog::refreshList);
        connect(state, &MeshViewerState::entryChanged, this, &MeshViewerDialog::refreshList);
    }
    connect(explodeSlider, &QSlider::valueChanged, this, [this](int value) {
        // Without the blocker the spin box would answer with a change of its own and set the
        // explode a second time.
        const QSignalBlocker blocker(explodeSpin);
        explodeSpin->setValue(value / 100.0);
        if (state)
            state->setExplode(value / 100.0);
    });
    connect(explodeSpin, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        {
            // The slider has only hundredths, the spin box thousandths. Typing 0.255 puts the
            // slider at 25; if that were signalled, the slider's handler would turn the typed
            // value into 0.25.
            const QSignalBlocker blocker(explodeSlider);
            explodeSlider->setValue(int(value * 100.0));
        }
        if (state)
            state->setExplode(value);
    });
    if (!state)
        return;
    if (faceDownCheck)
        connect(faceDownCheck, &QCheckBox::toggled, state.data(), &PlanisherState::setFaceDownEnabled);
    if (verticalWallsCheck)
        connect(verticalWallsCheck, &QCheckBox::toggled, state.data(), &PlanisherState::setVerticalWalls);
    // Follows changes made elsewhere; the blocker keeps the check box from sending the value back
    // to the state.
    connect(state, &PlanisherState::faceDownEnabledChanged, this, [this] {
        if (!faceDownCheck || !state)
            return;
        const QSignalBlocker blocker(faceDownCheck);
        faceDownCheck->setChecked(state->faceDownEnabled());
    });
    // Queued, so the wait dialog opens from the event loop and not inside the code that emits the
    // signal.
    connect(state, &PlanisherState::buildStarted, this, &MeshViewerDialog::showBuildWait, Qt::QueuedConnection);

    updateModeControlVisibility();
    {
        // The first fill happens under blockers and before the flat-fill signals are connected, so
        // opening the dialog stores no level and asks for no rebuild. With 0.2 mm layers, a level
        // of 3.0 and a top of 2.4, the slider gets 15 and the spin box 0.6.
        const QSignalBlocker spinBlocker(flatFillSpin);
        const QSignalBlocker sliderBlocker(flatFillSlider);
        const double step = std::max(double(state->layerHeightMm()), 0.000001);
        const double t = std::round(state->flatFillLevelMm() / step);
        flatFillSpin->setValue(t * step - topMm());
        flatFillSlider->setValue(int(t));
    }
    // Runs after the first fill, because the provisional ranges may have clamped it; this sets the
    // real ranges and shows the stored level again.
    updateFlatFillRanges(state->totalHeightMm());

    connect(state, &PlanisherState::flattenMeshChanged, this, &MeshViewerDialog::updateModeControlVisibility);
    // Sent from the build thread: delivered queued.
    connect(state, &PlanisherState::effectiveTopMmChanged, this, &MeshViewerDialog::updateFlatFillRanges);
    connect(flatFillSpin, &QDoubleSpinBox::valueChanged, this, &MeshViewerDialog::onFlatFillSpinChanged);
    connect(flatFillSlider, &QSlider::valueChanged, this, &MeshViewerDialog::onFlatFillSliderChanged);
    // Also catches levels set outside these two widgets. Showing the level is silent, so it does
    // not lead to another rebuild.
    connect(state, &PlanisherState::flatFillLevelMmChanged, this, [this] {
        if (state)
            showLevelInWidgets(state->flatFillLevelMm());
    });
    connect(flatFillSlider, &QSlider::sliderPressed, this, &MeshViewerDialog::onFlatFillSliderPressed);
    connect(flatFillSlider, &QSlider::sliderMoved, this, &MeshViewerDialog::onFlatFillSliderMoved);
    connect(flatFillSlider, &QSlider::sliderReleased, this, &MeshViewerDialog::onFlatFillSliderReleased);
}

// The two groups exclude each other. A dialog built outside flatten mode has no flatten group, so
// turning the mode on later just hides the flat-fill controls.
void MeshViewerDialog::updateModeControlVisibility()
{
    const bool flattening = state && state->flattenMesh();
    if (modeControls)
        modeControls->setVisible(flattening);
    if (flatFillControls)
        flatFillControls->setVisible(!flattening);
}

// The lower bound keeps the divisions by this step away from zero when the layer height is zero.
double MeshViewerDialog::levelStep() const
{
    return state ? std::max(double(state->layerHeightMm()), 0.000000001) : 0.04;
}

// Rounds to the nearest whole layer: with a 0.2 mm step, 1.27 is 6.35 layers and becomes 1.2.
double MeshViewerDialog::snapLevel(double mm) const
{
    const double s = levelStep();
    return std::round(mm / s) * s;
}

double MeshViewerDialog::topMm() const
{
    return state ? state->totalHeightMm() : 0.0;
}

// Negative below the top: with a top of 2.4, a level of 2.0 shows as -0.4.
double MeshViewerDialog::spinValueOfLevel(double level) const
{
    return snapLevel(level) - topMm();
}

// The quotient of a snapped level may land just under a whole number, such as 14.9999; rounding
// gives 15 where a plain cast would lose a layer.
int MeshViewerDialog::sliderPositionOfLevel(double level) const
{
    return int(std::lround(snapLevel(level) / levelStep()));
}

// The inverse of sliderPositionOfLevel(): position 15 with 0.2 mm layers is 3.0 mm.
double MeshViewerDialog::levelOfSliderPosition(int position) const
{
    return snapLevel(position * levelStep());
}

// Neither change handler runs, so nothing is stored or rebuilt. Both widgets clamp to their
// current ranges, so the ranges have to be set before this is called.
void MeshViewerDialog::showLevelInWidgets(double level)
{
    const QSignalBlocker spinBlocker(flatFillSpin);
    const QSignalBlocker sliderBlocker(flatFillSlider);
    flatFillSpin->setValue(spinValueOfLevel(level));
    flatFillSlider->setValue(sliderPositionOfLevel(level));
}

// Gives both widgets the same span, from level zero to `up` above the top. For a top of 2.4 and
// 0.2 mm layers, `up` is 8, the slider runs from 0 to 52 and the spin box from -2.4 to 8; both
// upper ends mean a level of 10.4. The parameter hides the method topMm() in here, while
// showLevelInWidgets() still uses the method.
void MeshViewerDialog::updateFlatFillRanges(double topMm)
{
    const double s = state ? std::max(double(state->layerHeightMm()), 0.000001) : 0.000001;
    const double up = std::max(std::ceil(topMm + 5.0), 1.0);
    const int n = std::max(int(std::round(std::max(up + topMm, 0.0) / s)), 0);
    {
        // New ranges may clamp the shown values; that alone changes no level.
        const QSignalBlocker spinBlocker(flatFillSpin);
        const QSignalBlocker sliderBlocker(flatFillSlider);
        flatFillSlider->setRange(0, n);
        flatFillSlider->setSingleStep(1);
        // A tenth of the range per page, and at least one layer so that paging still moves on a
        // short range.
        flatFillSlider->setPageStep(std::max(n / 10, 1));
        flatFillSpin->setRange(-topMm, up);
        flatFillSpin->setSingleStep(s);
    }
    // Shows the stored level again: clamping may have changed the widgets, and the same level has
    // another offset once the top moves.
    if (state)
        showLevelInWidgets(state->flatFillLevelMm());
}

void MeshViewerDialog::onFlatFillSpinChanged(double value)
{
    if (!state || flatFillSlider->isSliderDown())
        return;
    const double level = snapLevel(value + topMm());
    {
        const QSignalBlocker blocker(flatFillSlider);
        flatFillSlider->setValue(sliderPositionOfLevel(level));
    }
    // Stored first, so the new level is in place when the rebuild is asked for.
    state->setFlatFillLevelMm(level);
    state->scheduleRebuild(true);
}

// Also runs for each step of a drag, so the stored level and the spin box follow the handle even
// though the build waits.
void MeshViewerDialog::onFlatFillSliderChanged(int position)
{
    if (!state)
        return;
    const double level = levelOfSliderPosition(position);
    {
        const QSignalBlocker blocker(flatFillSpin);
        flatFillSpin->setValue(spinValueOfLevel(level));
    }
    state->setFlatFillLevelMm(level);
    if (flatFillSlider->isSliderDown())
        return; // a drag asks for its build on release
    // A drag never gets here; its plane is handled by the pressed, moved and released handlers.
    if (viewer && viewer->isVisible()) {
        viewer->setPreviewPlaneEnabled(true);
        viewer->setPreviewPlaneZ(float(level));
        viewer->update();
    }
    // Keyboard and page steps have no release: they ask for the build now
    // (the state's timer folds a burst of steps into one).
    state->scheduleRebuild(true);
}

// Swaps the cap for a movable plane at the current level, so a drag can be followed without
// building meshes. onFlatFillSliderReleased() undoes both settings, so the two have to stay
// matched.
void MeshViewerDialog::onFlatFillSliderPressed()
{
    if (!viewer)
        return;
    viewer->setCapVisible(false);
    viewer->setPreviewPlaneEnabled(true);
    viewer->setPreviewPlaneZ(float(levelOfSliderPosition(flatFillSlider->value())));
    viewer->update();
}

void MeshViewerDialog::onFlatFillSliderMoved(int position)
{
    if (!viewer)
        return;
    // sliderMoved is sent before the slider's value() follows, so the position passed in is used.
    viewer->setPreviewPlaneZ(float(levelOfSliderPosition(position)));
    viewer->update();
}

void MeshViewerDialog::onFlatFillSliderReleased()
{
    if (viewer) {
        viewer->setPreviewPlaneEnabled(false);
        viewer->setCapVisible(true);
        viewer->update();
    }
    // The one build for the whole drag, asked for even without a viewer.
    if (state)
        state->scheduleRebuild(true);
}

void MeshViewerDialog::showBuildWait()
{
    if (!state)
        return;
    auto* wait = new WaitDialog(this, tr("Building Meshes"), tr("Generating Meshes\u2026"), state->currentBuildFuture());
    // open() returns at once, so the dialog cannot be a local object; it deletes itself when
    // closed. Window modality blocks this dialog meanwhile.
    wait->setAttribute(Qt::WA_DeleteOnClose);
    wait->setWindowModality(Qt::WindowModal);
    wait->open();
}

// The focused child gets a key first, and it arrives here only if the child lets it pass. A spin
// box has taken its typed text by then, and accepting the event keeps QDialog from acting on the
// key.
bool MeshViewerDialog::event(QEvent* event)
{
    // Return and Enter never press a button of this dialog: they end typing
    // in the spin boxes and nothing more.
    if (isReturnKey(event)) {
        event->accept();
        return true;
    }
    return QDialog::event(event);
}

QRect MeshViewerDialog::availableScreenGeometry() const
{
    // Either screen pointer can be null, so a fixed area is the last resort.
    if (QScreen* own = screen())
        return own->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return QRect(0, 0, 1920, 1080);
}

void MeshViewerDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The button box makes its first accept button the default when it is
    // shown (before this); this dialog has none.
    for (QAbstractButton* button : buttonBox->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setDefault(false);
            push->setAutoDefault(false);
        }
    }
    // The sizing and restoring below happen on the first show only; later shows keep the size the
    // user left.
    if (shown)
        return;
    shown = true;

    const QRect available = availableScreenGeometry();
    int target = 0;
    // On a tall screen the height follows the content, up to 16 pixels less than the available
    // area. On a small one it is also capped for good: 800 available pixels give 768, and 700 give
    // 684.
    if (available.height() > 832) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        target = std::min(sizeHint().height(), available.height() - 16);
    } else {
        target = std::min(available.height() - 16, 768);
        setMaximumHeight(target);
    }
    // The dialog is only ever enlarged here, never shrunk.
    if (target > height())
        resize(width(), target);

    QSettings settings(kSettingsOrganisation, kSettingsApplication);
    // Restored last, so a saved geometry wins over the computed height. closeEvent() writes both
    // keys together, so testing one is enough.
    if (settings.contains(kGeometryKey)) {
        restoreGeometry(settings.value(kGeometryKey).toByteArray());
        meshList->header()->restoreState(settings.value(kHeaderKey).toByteArray());
    }
}

void MeshViewerDialog::closeEvent(QCloseEvent* event)
{
    QSettings settings(kSettingsOrganisation, kSettingsApplication);
    // Saved before the base class runs, because QDialog rejects and hides a visible dialog there.
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kHeaderKey, meshList->header()->saveState());
    QDialog::closeEvent(event);
}
