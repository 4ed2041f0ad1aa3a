// Writes the program's standard defaults file: a project body without an
// image, holding the model's own starting values. Run at build time so that
// the shipped "defaults.json" always matches the model.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include "project/ProjectFile.h"
#include "project/ProjectState.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: tintara-write-defaults OUT.json\n";
        return 2;
    }
    ProjectState state;
    QString error;
    if (!ProjectFile::writeFile(QString::fromLocal8Bit(argv[1]),
                                QJsonDocument(state.toJson()).toJson(QJsonDocument::Indented), &error)) {
        QTextStream(stderr) << "cannot write " << argv[1] << ": " << error << "\n";
        return 1;
    }
    return 0;
}
