// The image view: construction, controls, the pictures it shows and its layout.

#include "image/BaseImage.h"

#include "image/ZoomableLabel.h"
#include "mainwindow/MainWindow.h"
#include "project/ProjectState.h"
#include "render/ColorMatchRender.h"
#include "render/IMeshModel.h"

#include <vectorama/SVGImage.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

namespace {
// The triangle fills one half of the icon, on the side it points to. The centre is (16, 10), so
// the left version has its corners at (14, 2), (2, 10) and (14, 18).
QPixmap triangleIcon(bool pointingLeft)
{
    QPixmap pm(32, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(QColor(0x7F, 0x7F, 0x7F));
    const QRectF r = QRectF(pm.rect());
    const QPointF c = r.center();
    QPolygonF triangle;
    if (pointingLeft)
        triangle << QPointF(c.x() - 2, r.top() + 2) << QPointF(r.left() + 2, c.y()) << QPointF(c.x() - 2, r.bottom() - 2);
    else
        triangle << QPointF(c.x() + 2, r.top() + 2) << QPointF(r.right() - 2, c.y()) << QPointF(c.x() + 2, r.bottom() - 2);
    p.drawPolygon(triangle);
    return pm;
}
} // namespace

BaseImage::BaseImage(ProjectState* project, QString shaderRoot, QWidget* parent)
    : QWidget(parent)
    , m_project(project)
{
    // Registered so that queued connections can carry this type between threads.
    qRegisterMetaType<std::vector<bool>>("std::vector<bool>");
    m_label = new ZoomableLabel(this);
    m_analysisButton = new QPushButton(tr("View Analysis"), this);
    m_methodBox = new QComboBox(this);
    m_legacyBox = new QCheckBox(tr("Legacy Lab"), this);
    m_reloadButton = new QPushButton(tr("Reload Shaders"), this);
    m_thresholdSlider = new QSlider(Qt::Horizontal, this);
    m_columnButton = new QPushButton(this);
    m_colorMatch = new ColorMatchRender(QImage(), QStringLiteral(":/Shaders/Passthru.vert"),
                                        shaderRoot + QStringLiteral("/Shaders/ImageColorMatch.frag"), project);

    // Starting a pending timer again restarts its wait, so a burst of starts within 200 ms leads
    // to a single rebuildRegionMap().
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(200);
    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(160);
    m_flashTimer.setSingleShot(true);
    m_flashTimer.setInterval(1200);

    m_analysisButton->setCheckable(true);
    m_analysisButton->setChecked(false);
    m_analysisButton->hide();
    m_analysisButton->setMaximumWidth(100);
    m_methodBox->setMaximumWidth(100);
    m_legacyBox->setChecked(false);
    m_legacyBox->hide();
    m_legacyBox->setToolTip(tr("Use v0.9.2 CIELAB L* calculation (compatibility)"));
    m_reloadButton->hide();
    // The slider counts thousandths: 0 to 1000 stands for 0 to 1, and the initial 50 matches the
    // 0.05 first shown in m_valueLabel.
    m_thresholdSlider->setRange(0, 1000);
    m_thresholdSlider->setValue(50);
    m_thresholdSlider->setMaximumWidth(120);
    m_thresholdSlider->hide();
    m_columnButton->setCheckable(true);
    m_columnButton->setChecked(true);
    m_columnButton->setMaximumWidth(36);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    m_label->setMouseTracking(true);

    m_methodBox->addItems({QStringLiteral("Default CM"), QStringLiteral("HSL CM"), QStringLiteral("CIELAB CM"),
                           QStringLiteral("CIELAB 2 CM"), QStringLiteral("Dot Product")});
    m_methodBox->setCurrentIndex(0);

    auto* grid = new QGridLayout(this);
    m_label->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    m_label->setScaledContents(false);
    grid->addWidget(m_label, 0, 0, Qt::AlignCenter);
    m_toolColumn = new QVBoxLayout;
    m_toolRow = new QHBoxLayout;
    m_toolRow->addSpacing(10);
    m_toolColumn->addLayout(m_toolRow);
    grid->addLayout(m_toolColumn, 1, 0, Qt::AlignLeft | Qt::AlignBottom);

    m_label->setPixmap(QPixmap());
    m_label->setText(QStringLiteral("<span style=\"font-size:14pt; font-weight:bold;\">%1<br>%2</span>")
                         .arg(tr("Drop Image Here To Load"), tr("(JPG, PNG, WEBP, SVG)")));
    m_label->setTextFormat(Qt::RichText);

    m_valueLabel = new QLabel(QString::number(0.05), this);
    m_valueLabel->hide();
    m_valueLabel->setMaximumWidth(40);
    for (QWidget* w : std::initializer_list<QWidget*>{m_analysisButton, m_methodBox, m_legacyBox, m_reloadButton,
                                                      m_thresholdSlider, m_valueLabel})
        m_toolRow->addWidget(w);

    QIcon icon;
    // On is the checked state. The column button starts checked, so it first shows the triangle
    // pointing left.
    icon.addPixmap(triangleIcon(false), QIcon::Normal, QIcon::Off);
    icon.addPixmap(triangleIcon(true), QIcon::Normal, QIcon::On);
    m_columnButton->setIcon(icon);

    // The connections follow the initial settings, so filling the combo box and setting the slider
    // above neither writes to the project nor emits ValueChanged().
    connect(m_analysisButton, &QPushButton::toggled, this, [this](bool on) {
        SwitchImage(on);
        m_thresholdSlider->setVisible(on);
        m_valueLabel->setVisible(on);
    });
    connect(m_thresholdSlider, &QSlider::valueChanged, this, [this](int value) {
        m_valueLabel->setText(QString::number(value * 0.001));
        if (m_project) {
            m_project->gs_threshold = float(value * 0.001);
            // Marked before ValueChanged() is emitted, so that a directly connected receiver
            // already finds the new threshold and the stale flag.
            m_project->luminanceStale = true;
        }
        emit ValueChanged();
    });
    connect(m_reloadButton, &QPushButton::clicked, this, &BaseImage::ReloadShader);
    connect(m_methodBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_project) {
            m_project->color_match_method = index;
            m_project->luminanceStale = true;
        }
        emit ValueChanged();
        // Indices 2 and 3 are the two CIELAB entries, so this test depends on the order of the
        // items added above.
        m_legacyBox->setVisible(index == 2 || index == 3);
    });
    connect(m_legacyBox, &QCheckBox::stateChanged, this, [this](int state) {
        if (m_project)
            m_project->legacy_lab = state == Qt::Checked;
        emit ValueChanged();
    });
    connect(&m_rebuildTimer, &QTimer::timeout, this, &BaseImage::rebuildRegionMap);
    connect(&m_hoverTimer, &QTimer::timeout, this, &BaseImage::emitHoverMask);
    connect(&m_flashTimer, &QTimer::timeout, m_label, &ZoomableLabel::clearHighlightPath);
}

BaseImage::~BaseImage()
{
    // A build still running has no one to report to: it stops at its next fix.
    m_buildFuture.cancel();
    // The render object may live on a renderer thread: it is deleted there
    // while that thread runs, here otherwise.
    if (m_colorMatch && m_ownsColorMatch) {
        // deleteLater() hands the delete to the owner thread's event loop, so it cannot cut into a
        // slot running there. A stopped thread has no loop to serve it, hence the direct delete.
        QThread* owner = m_colorMatch->thread();
        if (owner && owner != QThread::currentThread() && owner->isRunning())
            m_colorMatch->deleteLater();
        else
            delete m_colorMatch;
    }
}

void BaseImage::addOverlayWidget(QWidget* widget, QPoint offset)
{
    if (!widget)
        return;
    // An offset of (0, 0) means no free position: the widget joins the tool row and is not tracked
    // in m_overlayWidgets.
    if (offset.isNull()) {
        m_toolRow->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignBottom);
        return;
    }
    // Adding a widget a second time keeps its first offset.
    if (m_overlayWidgets.count(widget))
        return;
    m_overlayWidgets[widget] = offset;
    widget->setParent(this);
    // The x offset counts from the right edge: in a view 800 wide, a widget 100 wide with offset
    // 10 lands at 800 - 10 - 100 - 20 = 670.
    widget->move(width() - offset.x() - widget->width() - 20, offset.y());
    // setParent() hides a widget, so it has to be shown again.
    widget->show();
}

void BaseImage::fitToArea(QSize area)
{
    if (area.width() < 0 || area.height() < 0)
        return;
    // Twice the height of the tool column is kept free of the picture.
    const int t = 2 * m_toolColumn->sizeHint().height();
    m_displaySize = QSize(area.width() - 60, area.height() - t);
    // Equal minimum and maximum pin the label to one size. The lower bound of 0 matters for small
    // areas: a width of 40 would otherwise give -20.
    m_label->setMinimumWidth(std::max(0, area.width() - 60));
    m_label->setMaximumWidth(std::max(0, area.width() - 60));
    m_label->setMinimumHeight(std::max(0, area.height() - t));
    m_label->setMaximumHeight(std::max(0, area.height() - t));
    for (const auto& [widget, offset] : m_overlayWidgets)
        widget->move(area.width() - offset.x() - widget->width(), offset.y());
    // Testing for a positive min_detail also prevents a division by zero. A width of 100 mm at a
    // detail of 0.5 mm gives a target 200 pixels wide.
    if (m_project && m_project->min_detail > 0.0f) {
        const QSize target(int(m_project->width_in_mm / m_project->min_detail),
                           int(m_project->height_in_mm / m_project->min_detail));
        if (!m_label->pixmap().isNull())
            rederiveShown(target);
    }
    m_label->setAlignment(Qt::AlignCenter);
    SwitchImage(false);
}

void BaseImage::setDisplayPixmap(QPixmap pixmap)
{
    // Must be cleared before SwitchImage(), which returns at once while the placeholder is up.
    // From here on EditedImage(), AnalysisImage() and LuminancePixmap() accept pictures too.
    m_placeholder = false;
    m_editedPixmap = pixmap;
    SwitchImage(false);
}

// The view only borrows the model, and its destructor does not delete it. Null is allowed:
// hasHeights() is then false and the grid size is 0.
void BaseImage::setMeshModel(IMeshModel* model) { m_mesh = model; }

void BaseImage::SetUseImageSize(bool value) { m_useImageSize = value; }

void BaseImage::UpdateDisplayImageSize(QSize size)
{
    if (!m_label->pixmap().isNull())
        rederiveShown(size);
}

// Scales from the label's source pixmap, not from the picture on show, so repeated size changes do
// not add up their losses.
void BaseImage::rederiveShown(QSize size)
{
    m_label->targetSize = size;
    m_label->useImageSize = m_useImageSize;
    const QPixmap& source = m_label->sourcePixmap();
    if (source.isNull())
        return;
    QPixmap shown;
    // The aspect ratio is kept, so a 400 x 200 source for a 100 x 100 target becomes 100 x 50. An
    // empty target leaves the source unscaled. Fast transformation picks existing pixels, so flat
    // colour areas get no blended edges.
    if (m_useImageSize && size.isValid() && !size.isEmpty())
        shown = source.scaled(size, Qt::KeepAspectRatio,
                              m_label->flatTransform ? Qt::FastTransformation : Qt::SmoothTransformation);
    else
        shown = source; // shared until either is changed
    m_label->showDerived(shown);
}

void BaseImage::SetFlatTransform(bool value)
{
    m_label->flatTransform = value;
    SwitchImage(value);
}

// Picks the picture from the current state, in a fixed order: luminance first, then analysis if
// its button is checked, otherwise the edited picture. The argument is ignored, so callers that
// pass false do not leave the analysis view.
void BaseImage::SwitchImage(bool)
{
    if (m_placeholder)
        return;
    QPixmap chosen;
    if (showLuminance) {
        chosen = m_luminancePixmap;
    } else if (m_analysisButton->isChecked()) {
        chosen = m_analysisPixmap;
        // The label gets a null pixmap for now. When a result reaches AnalysisImage(), that calls
        // this method again and the picture appears. The request is sent only if this view's
        // direct parent is the MainWindow and the project has an image.
        if (m_analysisPixmap.isNull()) {
            // No analysis yet: have the renderers process the source again.
            if (auto* window = qobject_cast<MainWindow*>(parentWidget()); window && m_project && m_project->image) {
                const auto* svg = dynamic_cast<const SVGImage*>(m_project->image);
                // The signal carries an SVGImage of its own, copied from the SVG or built from the
                // plain image, instead of the project's pointer.
                emit window->NewImage(svg ? SVGImage(*svg) : SVGImage(*m_project->image));
            }
        }
    } else {
        chosen = m_editedPixmap;
    }
    m_label->setSourcePixmap(chosen);
    m_label->update();
}

void BaseImage::EditedImage(QImage image)
{
    // A null or empty result leaves the last good picture in place.
    if (m_placeholder || image.isNull() || image.width() == 0 || image.height() == 0)
        return;
    // QPixmap belongs to the GUI thread, so renderers on other threads must deliver their QImage
    // through a queued connection. The picture is stored even while another view is selected and
    // shows once that view is left.
    m_editedPixmap = QPixmap::fromImage(image);
    SwitchImage(false);
}

void BaseImage::AnalysisImage(QImage image)
{
    if (m_placeholder || image.isNull())
        return;
    m_analysisPixmap = QPixmap::fromImage(image);
    SwitchImage(false);
}

void BaseImage::LuminancePixmap(QPixmap pm)
{
    if (m_placeholder || pm.isNull())
        return;
    // Stored whatever view is active; SwitchImage() shows it only while showLuminance is set.
    m_luminancePixmap = pm;
    SwitchImage(false);
}

void BaseImage::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }

// Overlay positions and the label's pinned size change in fitToArea(), not on a resize event.
void BaseImage::resizeEvent(QResizeEvent*) {}

bool BaseImage::hasHeights() const
{
    // The size test lets callers index row * width + column without a further check: a 300 x 200
    // grid needs at least 60000 heights. The casts come before the product so that it is formed in
    // size_t.
    return m_mesh && !m_mesh->heights.empty() && m_mesh->width > 0 && m_mesh->height > 0
           && m_mesh->heights.size() >= size_t(m_mesh->width) * size_t(m_mesh->height);
}

// Without a model both sides are 0, so a loop over the grid does nothing.
int BaseImage::gridWidth() const { return m_mesh ? int(m_mesh->width) : 0; }
int BaseImage::gridHeight() const { return m_mesh ? int(m_mesh->height) : 0; }
