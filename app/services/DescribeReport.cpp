/*
 * Turns the figures of a print held in Inputs into a plain-text report, one text per section. Each
 * describe function works from Inputs alone, so sections can be made singly or in any order; the
 * filament, warning and swap sections share reportOrder, which settles which filament counts as
 * first. summaryText joins the sections in a set order and lets the caller replace or add some,
 * and showDialog displays a finished text. readShowSettings has to run before the texts are made
 * if the user's stored choices are to affect them.
 */
#include "services/DescribeReport.h"

#include "startup/AppIdentity.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTextEdit>

#include <algorithm>

namespace DescribeReport {

namespace {

// Report texts belong to the main window's translation context.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString general(double value, int digits)
{
    return QString::number(value, 'g', digits);
}

// The sliders' own order, whatever the lithophane mode.
QList<FilamentDefPtr> reportOrder(const Inputs &in)
{
    QList<FilamentDefPtr> filaments = in.activeFilaments;
    if (in.reverseLitho)
        std::reverse(filaments.begin(), filaments.end());
    return filaments;
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

// A negative value means not known, so 0 counts as a real thickness. The written thickness wins
// outright; without it the higher of relief and border counts: a relief top of 2.4 and a border of
// 3 give 3.
float Inputs::modelThicknessMm() const
{
    if (writtenThicknessMm >= 0)
        return writtenThicknessMm;
    return std::max(reliefTopMm >= 0 ? reliefTopMm : effectiveMeshDepth(), borderTopMm);
}

// Where nothing is stored, hex codes are shown and ownership and brand are not.
void Inputs::readShowSettings()
{
    const QSettings settings = AppIdentity::programSettings();
    showHex = settings.value(QStringLiteral("ShowHexInDescribe"), true).toBool();
    showOwned = settings.value(QStringLiteral("ShowOwnedInDescribe"), false).toBool();
    showBrand = settings.value(QStringLiteral("ShowBrandInDescribe"), false).toBool();
}

QString describeProject(const Inputs &in)
{
    const QString path = in.projectFilePath.isEmpty() ? in.imageFilePath : in.projectFilePath;
    return tr("Project: ") + lastComponent(path) + QStringLiteral("\n");
}

QString describeLayerHeights(const Inputs &in)
{
    return tr("Print at 100% infill with a layer height of %1mm").arg(general(in.layerHeight, 2))
           + tr(" with a base layer of %1mm\n\n").arg(general(in.baseLayerHeight, 2));
}

QString describeModelSize(const Inputs &in)
{
    // The border's ring lies around the relief, on every side.
    const double ring = 2.0 * double(in.borderWidthMm);
    // A 100 x 80 relief with a border of 5 gives 110 x 90.
    return tr(" The Model is %1x%2mm in size\n")
        .arg(general(double(in.widthMm) + ring, 6), general(double(in.heightMm) + ring, 6));
}

// The maximum is the base plus the blend depth. Six digits hide the tail such a sum can leave, so
// 0.48 + 1.92 reads 2.4.
QString describeThickness(const Inputs &in)
{
    return tr(" You may print at higher layer heights below the Base Thickness of %1mm").arg(general(in.minDepth, 6))
           + tr("\n The Max allowed Thickness is %1mm and the Actual Thickness is %2mm\n\n")
                 .arg(general(double(in.minDepth) + double(in.blendDepth), 6), general(in.modelThicknessMm(), 6));
}

// Lists each filament once, by uuid, however many sliders use it: sliders A, B, A give two lines
// and a count of 2. Null entries are neither listed nor counted. With an empty list the error text
// takes the section's place.
QString describeFilaments(const Inputs &in)
{
    const QList<FilamentDefPtr> filaments = reportOrder(in);
    if (filaments.isEmpty())
        return tr("ERROR: There are no color sliders set above 0");
    QString text;
    if (in.showOwned)
        text += tr("Filaments Used:  (* = Owned)\n");
    QSet<QUuid> listed;
    for (const FilamentDefPtr &filament : filaments) {
        if (!filament || listed.contains(filament->uuid))
            continue;
        listed.insert(filament->uuid);
        QString line = QStringLiteral("\t");
        if (in.showHex)
            line += filament->color.name(QColor::HexRgb).toLower() + QLatin1Char(' ');
        if (in.showOwned)
            line += filament->owned ? QStringLiteral("* ") : QStringLiteral("   ");
        line += filament->type + QLatin1Char(' ');
        if (in.showBrand)
            line += filament->brand + QLatin1Char(' ');
        line += filament->name + QLatin1Char(' ');
        line += tr(" Transmission Distance: %1\n").arg(general(filament->transmissivity, 2));
        text += line;
    }
    text += tr("This print uses %1 unique filaments\n").arg(listed.size());
    return text;
}

// Compares each type with that of the first filament in report order. PLA and PLA+ count as one
// family, so the two together give no warning, but PLA with PETG does. The IMAGE check is
// separate: a list of IMAGE filaments alone is not mixed, yet still warns. An empty result drops
// the section from summaryText.
QString describeWarnings(const Inputs &in)
{
    const QList<FilamentDefPtr> filaments = reportOrder(in);
    if (filaments.isEmpty() || !filaments.first())
        return {};
    const QString reference = filaments.first()->type;
    auto plaFamily = [](const QString &a, const QString &b) {
        return (a == QLatin1String("PLA") && b == QLatin1String("PLA+"))
               || (a == QLatin1String("PLA+") && b == QLatin1String("PLA"));
    };
    bool mixed = false;
    bool image = false;
    QSet<QUuid> seen;
    for (const FilamentDefPtr &filament : filaments) {
        if (!filament || seen.contains(filament->uuid))
            continue;
        seen.insert(filament->uuid);
        if (filament->type != reference && !plaFamily(filament->type, reference))
            mixed = true;
        if (filament->type == QLatin1String("IMAGE"))
            image = true;
    }
    QString text;
    if (mixed)
        text += tr("\n!!!!  It appears you have mixed filament types.  Be certain this is what you want.  !!!!!\n");
    if (image)
        text += tr("\n!!!!  It appears you have Image Colors as Filaments.  It will not be possible to print this.  "
                   "!!!!!\n");
    return text;
}

// Filament i begins where slider i - 1 ends, so the loop starts at 1 and each swap line takes its
// height and layer from the slider below. With that slider at layer 5 and 0.48 mm, and layers of
// 0.08 mm, the line says layer #6 at 0.56 mm.
QString describeSwaps(const Inputs &in)
{
    const QList<FilamentDefPtr> filaments = reportOrder(in);
    if (filaments.isEmpty())
        return {};
    auto nameOf = [&in](const FilamentDefPtr &filament) {
        if (!filament)
            return QString();
        return in.showBrand ? filament->brand + QLatin1Char(' ') + filament->name : filament->name;
    };
    QString text = tr("\nSwap Instructions:\n") + tr("\tStart with ") + nameOf(filaments.first()) + QStringLiteral("\n");

    // Heights, layers and filaments come from the same sliders; a shorter
    // list than the heights would be a caller's mistake, never a crash.
    const size_t count = std::min({in.sliderHeights.size(), in.sliderLayers.size(), size_t(filaments.size())});
    const float meshDepth = in.effectiveMeshDepth();
    // The relief tops out where its highest pixel does, often below the
    // maximum depth; the maximum stands in only before any depth is known.
    const double reliefTop = meshDepth > 0 ? double(meshDepth) : double(in.maxDepth);
    // Keeps the border note to the first swap that meets the test. With a relief top of 2 and
    // layers of 0.08, a slider below at 1.92 gives 1.96 and no note; one at 2 gives 2.04 and the
    // note.
    bool borderNoted = false;
    for (size_t i = 1; i < count; ++i) {
        const float below = in.sliderHeights[i - 1];
        // A slider above the relief still colours a border that rises
        // higher: only above both does it change nothing printed.
        if (below > std::max(meshDepth, in.borderTopMm))
            text += tr("\nThis slider is set higher than the mesh depth.  It is not affecting your final mesh.  "
                       "Consider removing it.\n");
        if (in.sliderLayers[i] == in.sliderLayers[i - 1])
            text += tr("WARNING: This Slider is at the same Layer as the Next Slider\n");
        // Filament i prints from the slider below it upwards: only when its
        // first layer lies wholly above the relief's top does it print the
        // border alone. Half a layer absorbs the float steps of the heights.
        if (!borderNoted && double(below) + 0.5 * double(in.layerHeight) > reliefTop) {
            text += tr("\nBorder Only Colors from here until the end.\n");
            borderNoted = true;
        }
        text += QStringLiteral("\t")
                + tr("At layer #%1 (%2mm) swap to ")
                      .arg(in.sliderLayers[i - 1] + 1)
                      .arg(general(double(below) + double(in.layerHeight), 3))
                + nameOf(filaments.at(qsizetype(i)));
        text += i + 1 == count ? tr(" for the rest.\n") : QStringLiteral("\n");
    }
    return text;
}

// A key in sections wins over the computed text, which is then not even computed. Giving it an
// empty or non-string value therefore leaves that section out of the report.
QString summaryText(const Inputs &in, const QJsonObject &sections)
{
    static const QStringList order = {"project_name",   "print_settings", "model_dimensions", "thickness_info",
                                      "filaments_used", "warnings",       "swap_instructions"};
    QJsonObject all;
    auto computeUnlessGiven = [&](const QString &key, auto compute) {
        if (!sections.contains(key))
            all.insert(key, compute(in));
    };
    // Keys and functions are paired by position in order, so a change to that list must be matched
    // here.
    computeUnlessGiven(order[0], describeProject);
    computeUnlessGiven(order[1], describeLayerHeights);
    computeUnlessGiven(order[2], describeModelSize);
    computeUnlessGiven(order[3], describeThickness);
    computeUnlessGiven(order[4], describeFilaments);
    computeUnlessGiven(order[5], describeWarnings);
    computeUnlessGiven(order[6], describeSwaps);
    for (auto it = sections.begin(); it != sections.end(); ++it)
        all.insert(it.key(), it.value());

    QStringList parts;
    auto add = [&](const QString &key) {
        const QJsonValue value = all.value(key);
        if (value.isString() && !value.toString().isEmpty())
            parts << value.toString();
    };
    for (const QString &key : order)
        add(key);
    // Keys outside the fixed order follow at the end, in the sorted order QJsonObject keeps its
    // keys.
    for (const QString &key : sections.keys()) {
        if (!order.contains(key))
            add(key);
    }
    return parts.join(QStringLiteral("\n"));
}

void showDialog(QWidget *parent, const QFont &font, const QString &text)
{
    AutoResizeButtonDialog dialog(parent, AutoResizeButtonDialog::HEIGHT_MATCH, font);
    dialog.setObjectName(QStringLiteral("DescribeDialog"));
    dialog.setMinimumSize(800, 600);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.getTextArea()->setReadOnly(true);
    QPushButton *copy = dialog.createButton(tr("Copy"));
    QPushButton *close = dialog.createButton(tr("Close"));
    // The dialog is captured by reference, which holds because exec() below returns before it goes
    // out of scope.
    QObject::connect(copy, &QPushButton::clicked, &dialog, [&dialog] {
        QApplication::clipboard()->setText(dialog.getTextArea()->toPlainText());
        dialog.done(0);
    });
    QObject::connect(close, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(0); });
    // Set as plain text, so a filament name with markup characters shows as typed.
    dialog.getTextArea()->setPlainText(text);
    dialog.exec();
}

} // namespace DescribeReport
