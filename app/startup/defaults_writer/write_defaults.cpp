// Writes the program's standard defaults file: a project body without an
// image, holding the model's own starting values. Run at build time so that
// the shipped "defaults.json" always matches the model.
//
// The one value chosen here is the view: the model starts as a lithophane
// ("reverse_litho" false), and a lithophane is looked at lit from behind, as
// the model-type switch shows it. Seen from the front, a stack of the
// default white filament is white at every height and the first relief a
// newcomer opens would be a blank square. The model's own starting value
// stays, because projects without the key keep meaning "Front Lit".
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include "project/ProjectFile.h"
#include "project/ProjectState.h"

namespace {
// Values of the project key "lighting_visualizer".
constexpr int FrontLitView = 0;
constexpr int BackLitView = 1;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: tintara-write-defaults OUT.json\n";
        return 2;
    }
    ProjectState state;
    state.SetLightingVisualizer(state.reverse_litho ? FrontLitView : BackLitView);
    QString error;
    if (!ProjectFile::writeFile(QString::fromLocal8Bit(argv[1]),
                                QJsonDocument(state.toJson()).toJson(QJsonDocument::Indented), &error)) {
        QTextStream(stderr) << "cannot write " << argv[1] << ": " << error << "\n";
        return 1;
    }
    return 0;
}
