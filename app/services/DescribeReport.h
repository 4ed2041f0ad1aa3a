#pragma once

#include "filaments/FilamentDef.h"

#include <QFont>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <vector>

class QWidget;

// The plain-text print sheet of a project: file, layer heights, size,
// thickness, filaments, warnings about the filament choice and the layer at
// which to swap to each filament. The main window gathers the inputs; the
// sections and their assembly live here.
namespace DescribeReport {

struct Inputs
{
    QString projectFilePath;
    QString imageFilePath;
    // The relief's footprint as it is meshed (the picture's size, to the
    // detail size), without the border.
    float widthMm = 0;
    float heightMm = 0;
    float layerHeight = 0;
    float baseLayerHeight = 0;
    float minDepth = 0;
    float maxDepth = 0;
    float blendDepth = 0;
    float meshDepth = 0;
    float actualDepth = 0;
    // The top of the border around the relief, in mm; 0 without a border.
    float borderTopMm = 0;
    // The width of the border's ring on each side of the relief; 0 without
    // a border.
    float borderWidthMm = 0;
    // The relief's highest point as it is written: its heights rounded to
    // the print layers. Negative: the effective mesh depth.
    float reliefTopMm = -1;
    // The height of the files a save's steps wrote, where they reshaped the
    // model (nested, flattened, filled); negative: the model as it is.
    float writtenThicknessMm = -1;
    bool reverseLitho = false;
    // The enabled sliders above 0: their filaments as the slider row hands
    // them out (reversed in reverse-lithophane mode), and their heights and
    // layers in slider order.
    QList<FilamentDefPtr> activeFilaments;
    std::vector<float> sliderHeights;
    std::vector<int> sliderLayers;
    bool showHex = true;
    bool showOwned = false;
    bool showBrand = false;

    // The mesh depth, or the actual depth while the mesh depth is 0.
    float effectiveMeshDepth() const { return meshDepth != 0 ? meshDepth : actualDepth; }
    // The thickness of the model written: the files' height where a save's
    // steps reshaped it, else the relief or the border, whichever is higher.
    float modelThicknessMm() const;
    // The three "Show … in Describe" settings as stored (owned defaults to off).
    void readShowSettings();
};

QString describeProject(const Inputs &in);
QString describeLayerHeights(const Inputs &in);
QString describeModelSize(const Inputs &in);
QString describeThickness(const Inputs &in);
QString describeFilaments(const Inputs &in);
QString describeWarnings(const Inputs &in);
QString describeSwaps(const Inputs &in);

// The whole report: the computed sections, replaced or extended by `sections`
// ("project_name", "print_settings", "model_dimensions", "thickness_info",
// "filaments_used", "warnings", "swap_instructions", then any other key).
QString summaryText(const Inputs &in, const QJsonObject &sections);

// The Describe dialog: the report read-only with "Copy" and "Close".
void showDialog(QWidget *parent, const QFont &font, const QString &text);

} // namespace DescribeReport
