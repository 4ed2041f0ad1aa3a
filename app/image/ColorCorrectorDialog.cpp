/*
 * Drives one colour corrector from a window: sensor samples arrive through receiveSensorSample and
 * go either to a running calibration or to the current swatches, and a colour picked for the last
 * reading becomes a feedback point. Tracked colours are kept as raw readings, so a refresh of
 * their list shows the gains, influence and points then in force. The corrector's errors and tree
 * must be brought up to date before the displays are refreshed. Its correctionsUpdated signal
 * refreshes the points table. A separate widget at the end draws a histogram over the 360 hues as
 * coloured bars.
 */
#include "image/ColorCorrectorDialog.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Cuts the fraction off, 127.9 to 127. Converting a NaN or a value beyond int's range is
// undefined, hence the finite test and the clamp at 2e9, just under the 32-bit limit.
int truncated(double v) { return std::isfinite(v) ? int(std::clamp(v, -2.0e9, 2.0e9)) : 0; }

QString swatchStyle(const RGBData& c)
{
    return QStringLiteral("background-color: rgb(%1, %2, %3);").arg(truncated(c.r)).arg(truncated(c.g)).arg(truncated(c.b));
}

// The clamp is needed because correct() can return a target from a table file as it stands, and
// QColor makes an invalid colour of channels outside 0..255.
QColor toColor(const RGBData& c)
{
    return QColor(std::clamp(truncated(c.r), 0, 255), std::clamp(truncated(c.g), 0, 255),
                  std::clamp(truncated(c.b), 0, 255), 255);
}

QString shortNumber(double v) { return QString::number(v, 'g', 6); }

constexpr int kMinInfluence = 10000; // the influence slider reaches at least S = 100
} // namespace

// The corrector is both a member and a child of the dialog: it is destroyed with the members,
// before the QObject base deletes remaining children, and so leaves the parent's list in time.
// Sliders get their starting values before their signals are connected, so building the window
// changes neither gains nor scale.
ColorCorrectorDialog::ColorCorrectorDialog()
    : QDialog(nullptr)
    , m_corrector({800, 800, 800}, {22000, 22000, 22000}, this)
{
    setWindowTitle(QStringLiteral("Color Correction"));
    setMinimumSize(700, 400);
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    left->addWidget(new QLabel(QStringLiteral("LUT Scaling (RGB Gains)"), this));
    for (size_t c = 0; c < 3; ++c) {
        auto* row = new QHBoxLayout;
        m_gainSliders[c] = new QSlider(Qt::Horizontal, this);
        // Hundredths of a gain: 0.10 to 3.00, starting at 1.00.
        m_gainSliders[c]->setRange(10, 300);
        m_gainSliders[c]->setValue(100);
        m_gainLabels[c] = new QLabel(QStringLiteral("1.0"), this);
        row->addWidget(m_gainSliders[c]);
        row->addWidget(m_gainLabels[c]);
        left->addLayout(row);
    }

    left->addWidget(new QLabel(QStringLiteral("Correction Influence"), this));
    {
        auto* row = new QHBoxLayout;
        m_influenceSlider = new QSlider(Qt::Horizontal, this);
        m_influenceSlider->setSingleStep(1);
        m_influenceLabel = new QLabel(this);
        showInfluence(ColorCorrector::weightScale());
        row->addWidget(m_influenceSlider);
        row->addWidget(m_influenceLabel);
        left->addLayout(row);
    }

    const auto swatchRow = [&](const QString& title, QFrame*& swatch, QLabel*& label) {
        left->addWidget(new QLabel(title, this));
        auto* row = new QHBoxLayout;
        swatch = new QFrame(this);
        swatch->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        swatch->setFixedSize(100, 50);
        label = new QLabel(QStringLiteral("EMPTY"), this);
        row->addWidget(swatch);
        row->addWidget(label);
        left->addLayout(row);
    };
    swatchRow(QStringLiteral("Sensor Color"), m_sensorSwatch, m_sensorLabel);
    swatchRow(QStringLiteral("Corrected Color"), m_correctedSwatch, m_correctedLabel);
    // A plain frame has no click signal; eventFilter turns a double click here into choosing a
    // colour.
    m_correctedSwatch->installEventFilter(this);

    auto* adjustButton = new QPushButton(QStringLiteral("Adjust Color"), this);
    auto* removeSelectedButton = new QPushButton(QStringLiteral("Remove Selected Correction"), this);
    auto* removeLastButton = new QPushButton(QStringLiteral("Remove Last Adjustment"), this);
    left->addWidget(adjustButton);
    left->addWidget(removeSelectedButton);
    left->addWidget(removeLastButton);
    m_status = new QLabel(QStringLiteral("Ready"), this);
    left->addWidget(m_status);
    {
        auto* row = new QHBoxLayout;
        auto* startButton = new QPushButton(QStringLiteral("Start Calibration"), this);
        m_adjustPoints = new QCheckBox(QStringLiteral("Adjust Sensor Points During Calibration"), this);
        m_adjustPoints->setChecked(true);
        row->addWidget(startButton);
        row->addWidget(m_adjustPoints);
        left->addLayout(row);
        connect(startButton, &QPushButton::clicked, this, &ColorCorrectorDialog::startCalibration);
    }
    left->addWidget(new QLabel(QStringLiteral("Tracked Colors:"), this));
    m_trackedList = new QListWidget(this);
    left->addWidget(m_trackedList);
    auto* addTrackedButton = new QPushButton(QStringLiteral("Add Current Color"), this);
    auto* saveButton = new QPushButton(QStringLiteral("Save Table"), this);
    auto* loadButton = new QPushButton(QStringLiteral("Load Table"), this);
    auto* clearButton = new QPushButton(QStringLiteral("Clear LUT"), this);
    for (QPushButton* b : {addTrackedButton, saveButton, loadButton, clearButton})
        left->addWidget(b);

    right->addWidget(new QLabel(QStringLiteral("Feedback Points:"), this));
    m_table = new QTableWidget(0, 6, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Sensor R"), QStringLiteral("Sensor G"), QStringLiteral("Sensor B"),
                                        QStringLiteral("User R"), QStringLiteral("User G"), QStringLiteral("User B")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // With selection off a click still moves the current cell, which is what removeSelected reads.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    right->addWidget(m_table);

    for (size_t c = 0; c < 3; ++c) {
        connect(m_gainSliders[c], &QSlider::valueChanged, this, [this, c](int value) {
            m_gainLabels[c]->setText(QString::number(value / 100.0, 'f', 2));
        });
        connect(m_gainSliders[c], &QSlider::valueChanged, this, &ColorCorrectorDialog::updateLUTScaling);
    }
    connect(m_influenceSlider, &QSlider::valueChanged, this, [this](int value) {
        m_influenceLabel->setText(QString::number(value / 100.0, 'f', 2));
        // Only the user's move sets the scale; showing a loaded scale does not.
        if (m_settingInfluence)
            return;
        m_corrector.updateWeightScale(value);
        updateTrackedColors();
    });
    // Slots on one signal run in the order they were connected: the point must be added or removed
    // before the two views are refreshed.
    connect(adjustButton, &QPushButton::clicked, this, &ColorCorrectorDialog::chooseUserColor);
    connect(adjustButton, &QPushButton::clicked, this, &ColorCorrectorDialog::updateFeedbackTable);
    connect(adjustButton, &QPushButton::clicked, this, &ColorCorrectorDialog::updateTrackedColors);
    connect(removeLastButton, &QPushButton::clicked, &m_corrector, &ColorCorrector::removeLastFeeback);
    connect(removeLastButton, &QPushButton::clicked, this, &ColorCorrectorDialog::updateFeedbackTable);
    connect(removeLastButton, &QPushButton::clicked, this, &ColorCorrectorDialog::updateTrackedColors);
    connect(saveButton, &QPushButton::clicked, this, &ColorCorrectorDialog::saveTable);
    connect(loadButton, &QPushButton::clicked, this, &ColorCorrectorDialog::loadTable);
    connect(addTrackedButton, &QPushButton::clicked, this, &ColorCorrectorDialog::addTrackedColor);
    connect(removeSelectedButton, &QPushButton::clicked, this, &ColorCorrectorDialog::removeSelected);
    connect(clearButton, &QPushButton::clicked, this, &ColorCorrectorDialog::ClearTable);
    connect(&m_corrector, &ColorCorrector::calibrationStarted, this, &ColorCorrectorDialog::onCalibrationStarted);
    connect(&m_corrector, &ColorCorrector::calibrationProgress, this, &ColorCorrectorDialog::onCalibrationProgress);
    connect(&m_corrector, &ColorCorrector::calibrationCompleted, this, &ColorCorrectorDialog::onCalibrationCompleted);
    // correct() emits this signal itself, so the connected slot must not call it;
    // updateTrackedColors connected here could recurse without end.
    connect(&m_corrector, &ColorCorrector::correctionsUpdated, this, &ColorCorrectorDialog::updateFeedbackTable);

    // Restores the last table a second after construction. With this as context the call is
    // dropped if the dialog is gone by then.
    QTimer::singleShot(1000, this, [this] {
        const QString path = colorCorrectorLastTable();
        if (!path.isEmpty())
            loadFrom(path);
    });
}

ColorCorrectorDialog::~ColorCorrectorDialog() = default;

// Matches the exact visible text, so changing a caption also changes what callers must ask for.
// Returns nullptr when no button has the text.
QPushButton* ColorCorrectorDialog::button(const QString& text) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void ColorCorrectorDialog::showInfluence(double scale)
{
    // The slider holds S x 100; its range widens for a larger S so that a
    // loaded scale is shown as it is, never clamped.
    const double wanted = std::round(scale * 100.0);
    // A scale of 25.5 becomes 2550. The lower bound shows tiny scales as 0.01; the upper one keeps
    // the value inside int.
    const int value = int(std::clamp(wanted, 1.0, double(std::numeric_limits<int>::max() / 2)));
    // setRange and setValue can both emit valueChanged. Without the flag the rounded slider value
    // would be written back as the scale: 12.346 would become 12.35.
    m_settingInfluence = true;
    // A scale of 50 leaves the range ending at 10000, one of 250 widens it to 25000.
    m_influenceSlider->setRange(1, std::max(kMinInfluence, value));
    m_influenceSlider->setValue(value);
    m_influenceLabel->setText(QString::number(value / 100.0, 'f', 2));
    m_settingInfluence = false;
}

// Empties points and tracked colours but keeps gains, black, white and influence. The tree is
// rebuilt before the list is refreshed because correct() would otherwise still find the removed
// points.
void ColorCorrectorDialog::ClearTable()
{
    m_corrector.points.clear();
    m_corrector.rebuildTree();
    m_trackedColors.clear();
    updateTrackedColors();
    updateFeedbackTable();
}

// Row n shows points[n], and removeSelected relies on that, so the table must not be sorted on its
// own.
void ColorCorrectorDialog::updateFeedbackTable()
{
    const QList<FeedbackPoint>& points = m_corrector.points;
    m_table->setRowCount(int(points.size()));
    for (int row = 0; row < points.size(); ++row) {
        const FeedbackPoint& p = points[row];
        const double values[6] = {p.sensor.r, p.sensor.g, p.sensor.b, p.target.r, p.target.g, p.target.b};
        for (int c = 0; c < 6; ++c)
            m_table->setItem(row, c, new QTableWidgetItem(shortNumber(values[c])));
    }
    m_table->viewport()->update();
}

// Restarting during a calibration is possible: the step returns to 0 and the next reading is taken
// as black again. The checkbox is read here, so a change made later waits for the next start.
void ColorCorrectorDialog::startCalibration()
{
    m_corrector.calibrating = true;
    m_corrector.calibrationStep = 0;
    m_corrector.adjustPoints = m_adjustPoints->isChecked();
    emit m_corrector.calibrationStarted();
}

void ColorCorrectorDialog::onCalibrationStarted()
{
    m_status->setText(QStringLiteral("Calibration started. Scan black point first."));
}

void ColorCorrectorDialog::onCalibrationProgress(QString message) { m_status->setText(message); }

void ColorCorrectorDialog::rescaleTrackedColors(QList<RGBData>& trackedColors, RGBData oldBlack, RGBData oldWhite,
                                                RGBData newBlack, RGBData newWhite)
{
    for (RGBData& colour : trackedColors) {
        for (int c = 0; c < 3; ++c) {
            const double oldSpan = oldWhite[c] - oldBlack[c];
            if (oldSpan == 0.0)
                continue; // no old scale in this channel: the colour stays
            const double v = (colour[c] - oldBlack[c]) / oldSpan * (newWhite[c] - newBlack[c]) + newBlack[c];
            if (std::isfinite(v))
                colour[c] = v;
        }
    }
}

// m_knownBlack and m_knownWhite are the scale the tracked readings belong to. While either is all
// zero the colours stay as they are. Otherwise they are converted whether or not adjustPoints is
// set. The known points are replaced after the conversion, which still needs the old ones.
void ColorCorrectorDialog::onCalibrationCompleted()
{
    m_status->setText(QStringLiteral("Calibration complete!"));
    const RGBData zero;
    if (!(m_knownBlack == zero) && !(m_knownWhite == zero))
        rescaleTrackedColors(m_trackedColors, m_knownBlack, m_knownWhite, m_corrector.blackPoint,
                             m_corrector.whitePoint);
    m_knownBlack = m_corrector.blackPoint;
    m_knownWhite = m_corrector.whitePoint;
    updateTrackedColors();
    updateFeedbackTable();
}

// Follows the order the corrector needs: gains, then the errors that depend on them, then the tree
// that copies the points, and last the displays that call correct().
void ColorCorrectorDialog::updateLUTScaling()
{
    for (size_t c = 0; c < 3; ++c)
        m_corrector.lutScale[c] = m_gainSliders[c]->value() / 100.0;
    m_corrector.recomputePoints();
    m_corrector.rebuildTree();
    updateTrackedColors();
    updateCurrentSampleDisplay();
}

// Shows the last reading before and after the feedback points are applied. The result is kept in
// m_lastCorrected, where chooseUserColor finds its starting colour.
void ColorCorrectorDialog::updateCurrentSampleDisplay()
{
    const RGBData base = m_corrector.applyGains(m_lastReading);
    m_lastCorrected = m_corrector.correct(m_lastReading);
    m_sensorSwatch->setStyleSheet(swatchStyle(base));
    m_correctedSwatch->setStyleSheet(swatchStyle(m_lastCorrected));
    m_sensorLabel->setText(QStringLiteral("Sensor: R:%1 G:%2 B:%3\nDefault: R:%4 G:%5 B:%6")
                               .arg(truncated(m_lastReading.r))
                               .arg(truncated(m_lastReading.g))
                               .arg(truncated(m_lastReading.b))
                               .arg(truncated(base.r))
                               .arg(truncated(base.g))
                               .arg(truncated(base.b)));
    m_correctedLabel->setText(QStringLiteral("Corrected: R:%1 G:%2 B:%3")
                                  .arg(truncated(m_lastCorrected.r))
                                  .arg(truncated(m_lastCorrected.g))
                                  .arg(truncated(m_lastCorrected.b)));
}

// Stores the raw reading, not its corrected colour, so later changes to the correction apply to it
// as well.
void ColorCorrectorDialog::addTrackedColor()
{
    m_trackedColors.append(m_lastReading);
    updateTrackedColors();
}

// Rebuilds the list from nothing, with the black point first and the white point last. Those two
// rows come from the corrector, so list rows are one ahead of m_trackedColors.
void ColorCorrectorDialog::updateTrackedColors()
{
    m_trackedList->clear();
    const auto add = [this](const RGBData& reading, const QColor& text) {
        const RGBData corrected = m_corrector.correct(reading);
        auto* item = new QListWidgetItem(QStringLiteral("Sensor: R:%1 G:%2 B:%3 → Corrected: R:%4 G:%5 B:%6")
                                             .arg(truncated(reading.r))
                                             .arg(truncated(reading.g))
                                             .arg(truncated(reading.b))
                                             .arg(truncated(corrected.r))
                                             .arg(truncated(corrected.g))
                                             .arg(truncated(corrected.b)));
        item->setBackground(toColor(corrected));
        // A valid text colour is used as given; the tracked rows pass an invalid one and take
        // black or white by brightness. A corrected 200, 100, 50 has a luma of 124.2, not above
        // 128, so its text is white.
        if (text.isValid()) {
            item->setForeground(text);
        } else {
            const double luma = 0.299 * corrected.r + 0.587 * corrected.g + 0.114 * corrected.b;
            item->setForeground(luma > 128 ? QColor(Qt::black) : QColor(Qt::white));
        }
        m_trackedList->addItem(item);
    };
    add(m_corrector.blackPoint, Qt::white);
    for (const RGBData& colour : std::as_const(m_trackedColors))
        add(colour, QColor());
    add(m_corrector.whitePoint, Qt::black);
}

// Writes one r,g,b line per colour. A failure is logged and not reported to the caller.
void ColorCorrectorDialog::saveTrackedColors(QString filename)
{
    PlainSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning() << "Failed to save tracking colors" << filename;
        return;
    }
    QTextStream out(&file);
    for (const RGBData& c : std::as_const(m_trackedColors))
        out << c.r << ',' << c.g << ',' << c.b << '\n';
    out.flush();
    if (!file.commit())
        qWarning() << "Failed to save tracking colors" << filename << file.errorString();
}

void ColorCorrectorDialog::loadTrackedColors(QString filename)
{
    QFile file;
    if (!PlainFile::open(file, filename, QIODevice::ReadOnly | QIODevice::Text).ok()
        || file.size() > ColorCorrector::kMaxFileBytes) {
        qWarning() << "No tracking color file found, starting fresh.";
        // Colours of the table shown before must not stay with a new one. The list widget is not
        // refreshed on this path; loadFrom does that.
        m_trackedColors.clear();
        return;
    }
    m_trackedColors.clear();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char(','));
        if (fields.size() != 3)
            continue;
        RGBData c;
        bool valid = true;
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            c[i] = fields[i].toDouble(&ok);
            valid = valid && ok && std::isfinite(c[i]);
        }
        if (valid) // a broken or non-finite number drops the line
            m_trackedColors.append(c);
    }
    updateTrackedColors();
}

// A reading taken for calibration changes neither m_lastReading nor the swatches. The white
// reading ends calibration, so the sample after it is shown again.
void ColorCorrectorDialog::receiveSensorSample(int r, int g, int b)
{
    const RGBData reading{double(r), double(g), double(b)};
    if (m_corrector.calibrating) {
        m_corrector.addCalibrationReading(reading);
        return;
    }
    m_lastReading = reading;
    updateCurrentSampleDisplay();
}

void ColorCorrectorDialog::chooseUserColor()
{
    // The chosen colour is not used while calibrating and the last reading is
    // stale then: calibration takes the sensor's own readings.
    if (m_corrector.calibrating)
        return;
    const QColor chosen = QColorDialog::getColor(toColor(m_lastCorrected));
    if (!chosen.isValid())
        return;
    const RGBData target{double(chosen.red()), double(chosen.green()), double(chosen.blue())};
    // The error is computed against the gains now in force, and the tree is rebuilt at once
    // because correct() sees points through it.
    m_corrector.points.append(makeFeedbackPoint(m_lastReading, target, m_corrector, false));
    m_corrector.rebuildTree();
    emit m_corrector.correctionsUpdated();
    updateFeedbackTable();
    updateTrackedColors();
    updateCurrentSampleDisplay();
}

bool ColorCorrectorDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_correctedSwatch && event->type() == QEvent::MouseButtonDblClick) {
        chooseUserColor();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ColorCorrectorDialog::removeSelected()
{
    const int row = m_table->currentRow();
    // currentRow is -1 when no cell is current.
    if (row < 0 || row >= m_corrector.points.size())
        return;
    // The row's exact reading: the cells show it rounded to six digits.
    m_corrector.removePointsAt(m_corrector.points[row].sensor);
    updateFeedbackTable();
}

void ColorCorrectorDialog::saveTable()
{
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save Correction Table"), QString(),
                                                      QStringLiteral("CSV Files (*.csv)"));
    if (name.isEmpty())
        return;
    setColorCorrectorLastTable(name);
    if (!m_corrector.saveTable(name))
        return;
    // The tracked colours go beside the table, table.csv giving table.csv.track. The outcome of
    // this second file is just logged and does not hold back TableSaved.
    saveTrackedColors(name + QStringLiteral(".track"));
    emit TableSaved(name);
}

void ColorCorrectorDialog::loadTable()
{
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Load Correction Table"), QString(),
                                                      QStringLiteral("CSV Files (*.csv)"));
    if (name.isEmpty())
        return;
    setColorCorrectorLastTable(name);
    loadFrom(name);
}

void ColorCorrectorDialog::loadFrom(const QString& path)
{
    {
        // loadTable emits correctionsUpdated; blocking it leaves the refresh to the end of this
        // method. The inner scope ends the block before the steps below, which may emit again.
        const QSignalBlocker blocker(&m_corrector);
        m_corrector.loadTable(path);
    }
    loadTrackedColors(path + QStringLiteral(".track"));
    for (size_t c = 0; c < 3; ++c) {
        const double v = m_corrector.lutScale[c] * 100.0;
        m_gainSliders[c]->setValue(std::isfinite(v) ? int(std::clamp(v, -1.0e9, 1.0e9)) : 100);
    }
    showInfluence(ColorCorrector::weightScale());
    // The tracked colours just loaded belong to this black and white, so the next calibration
    // converts from these.
    m_knownBlack = m_corrector.blackPoint;
    m_knownWhite = m_corrector.whitePoint;
    updateFeedbackTable();
    updateTrackedColors();
}

ColorHeatMap::ColorHeatMap(QWidget* parent)
    : QWidget(parent)
{
}

// paintEvent tests data for null, in which case nothing is drawn, and does not read through it.
void ColorHeatMap::setHistogram(QSharedPointer<QMap<int, quint64>> histogram, const void* data)
{
    m_histogram = std::move(histogram);
    m_data = data;
    update();
}

// Keys outside 0..359 get no bar but still count toward the tallest one, which sets the full
// height.
void ColorHeatMap::paintEvent(QPaintEvent*)
{
    if (!m_histogram || !m_data || m_histogram->isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    quint64 max = 0;
    for (quint64 n : std::as_const(*m_histogram))
        max = std::max(max, n);
    if (max == 0)
        return;
    const double barWidth = width() / 360.0;
    for (int h = 0; h < 360; ++h) {
        const quint64 n = m_histogram->value(h, 0);
        if (n == 0)
            continue;
        // Linear: with a highest count of 400 and a height of 200, a count of 100 gives 50 pixels.
        const int barHeight = int(double(n) * height() / double(max));
        // One pixel is added before rounding down so that neighbours meet: at 540 pixels barWidth
        // is 1.5, bars start at 0, 1, 3 and are 2 wide.
        painter.fillRect(QRect(int(std::floor(h * barWidth)), height() - barHeight, int(std::floor(barWidth + 1)), barHeight),
                         QColor::fromHsv(h, 255, 255));
    }
}
