#pragma once

// The real window with both plugins loaded from their files, as a person
// has it: projects of a photograph opened from their files, the advanced
// save and the plugins' export commands run through their dialogs, and the
// files they leave read back (the STL pieces as a slicer reads them, the
// printing guide beside them).
#include "InkwellDialog.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include "plugins/STLOutputWidget.h"
#include "../StlPieces.h"
#include "../../support/PollDuringTest.h"
#include "../../support/TestFiles.h"
#include "../../support/WhenModal.h"
#include "../../support/WindowTestEnv.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PluginInterfaces.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QUuid>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace guides {

// The filaments of the shipped example, by name.
inline QJsonObject filamentRecord(const QString &name)
{
    struct Known
    {
        const char *name;
        const char *color;
        double td;
        const char *uuid;
    };
    static const Known known[] = {
        {"Black", "#1b1b1b", 0.6, "{d71fd832-21c7-4c1d-9761-ddc32c7abd9c}"},
        {"Blue", "#1f4fa8", 2.0, "{68021121-4806-4396-9462-1e377496956a}"},
        {"Red", "#c8202c", 3.5, "{c1f5e6ab-c45b-4fed-a612-e828ca279c0a}"},
        {"Orange", "#f07320", 4.5, "{4d983373-27fd-41b3-a1f8-afb19b3fb71a}"},
        {"White", "#f4f4f0", 4.5, "{ab80a3d6-4efa-4379-9924-59b3b0c75c11}"},
    };
    for (const Known &k : known) {
        if (name == QLatin1String(k.name))
            return QJsonObject{{"Brand", "Generic"}, {"Color", k.color}, {"Name", k.name}, {"Owned", false},
                               {"Tags", QJsonArray()}, {"Transmissivity", k.td}, {"Type", "PLA"},
                               {"uuid", k.uuid}};
    }
    return {};
}

// A photograph's project: the cat of the image library's samples, 60 mm
// wide at 0.5 mm detail, its relief up to 3.24 mm, with or without a border
// 3 mm wide and 4 mm high (above the relief).
struct ProjectSpec
{
    QStringList filaments;
    QList<int> sliders;
    bool border = false;

    bool operator==(const ProjectSpec &) const = default;
};

// Five filaments, each once.
inline ProjectSpec fiveColours(bool border)
{
    return {{"Black", "Blue", "Red", "Orange", "White"}, {1, 6, 9, 12, 15}, border};
}

// Six filaments, Black twice: the suggested nest sets everything from the
// second Black up into the first.
inline ProjectSpec blackTwice(bool border)
{
    return {{"Black", "Blue", "Red", "Black", "Orange", "White"}, {1, 6, 9, 12, 15, 19}, border};
}

// Writes the project (and its picture beside it) as `folder`/`name`.tnt.
inline bool writeProject(const QString &folder, const QString &name, const ProjectSpec &spec)
{
    QImage photo(QStringLiteral(TINTARA_CAT_PHOTO));
    if (photo.isNull() || !QDir().mkpath(folder))
        return false;
    photo = photo.scaledToWidth(120, Qt::SmoothTransformation);
    // Projects of one folder share the picture; one the window shows is
    // watched, and is not written again.
    const QString picture = folder + QStringLiteral("/photo.png");
    if (!QFileInfo::exists(picture) && !photo.save(picture))
        return false;
    QJsonObject project = readJson(QStringLiteral(TINTARA_SHIPPED_DIR) + QStringLiteral("/Projects/Astronaut.tnt"));
    QJsonArray set;
    for (const QString &filament : spec.filaments) {
        QJsonObject record = filamentRecord(filament);
        // A repeated filament is a spool of its own.
        for (const QJsonValue &earlier : std::as_const(set))
            if (earlier.toObject().value("Name") == record.value("Name"))
                record.insert("uuid", QUuid::createUuid().toString(QUuid::WithBraces));
        set.append(record);
    }
    QJsonArray sliders;
    for (int value : spec.sliders)
        sliders.append(value);
    project.insert("filament_set", set);
    project.insert("slider_values", sliders);
    project.insert("image", "photo.png");
    project.insert("width_in_mm", 60.0);
    project.insert("height_in_mm", 60.0 * photo.height() / photo.width());
    project.insert("min_detail", 0.5);
    project.insert("borderless", !spec.border);
    project.insert("border_width", 3.0);
    project.insert("border_height", 4.0);
    project.insert("external_border", true);
    project.insert("stl", "");
    return writeJson(folder + QLatin1Char('/') + name + QStringLiteral(".tnt"), project);
}

// Both plugins copied into `folder`, where the program finds them.
inline bool installPlugins(const QString &folder)
{
    return QDir().mkpath(folder)
           && QFile::copy(QStringLiteral(INKWELL_PLUGIN_PATH), folder + QStringLiteral("/libInkwell.so"))
           && QFile::copy(QStringLiteral(PLANISHER_PLUGIN_PATH), folder + QStringLiteral("/libPlanisher.so"));
}

// Answers the next dialog of the plugins known by class name (each plugin
// carries its own copy of its dialog's code): `answer` gets it once `ready`
// says it may be answered; polled from the dialog's own event loop.
inline void whenPluginDialog(const char *className, const std::function<bool(QDialog *)> &ready,
                             const std::function<void(QDialog *)> &answer, bool *answered)
{
    pollDuringTest([className, ready, answer, answered] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->inherits(className) || !ready(dialog))
            return false;
        *answered = true;
        answer(dialog);
        return true;
    });
}

// The switch of the step titled `title` in a panel of steps.
inline QCheckBox *stepSwitch(CapabilityPanelWidget *panel, const QString &title)
{
    for (int i = 0; panel && i < panel->sessions().size(); ++i)
        if (panel->sessions()[i]->title() == title)
            return panel->activeSwitch(i);
    return nullptr;
}

// Ticks exactly the steps named, and the Face Down box of flattening as
// asked; the STL output writes into `folder` under `name`.
inline void chooseSteps(CapabilityPanelWidget *panel, const QStringList &titles, bool faceDown,
                        const QString &folder, const QString &name)
{
    QVERIFY(panel);
    for (int i = 0; i < panel->sessions().size(); ++i) {
        const bool wanted = titles.contains(panel->sessions()[i]->title());
        if (panel->activeSwitch(i)->isChecked() != wanted)
            panel->activeSwitch(i)->click();
    }
    for (QCheckBox *box : panel->findChildren<QCheckBox *>())
        if (box->text() == QLatin1String("Face Down") && box->isEnabled() && box->isChecked() != faceDown)
            box->click();
    auto *output = panel->findChild<STLOutputWidget *>();
    QVERIFY(output);
    output->folderEdit()->clear();
    QTest::keyClicks(output->folderEdit(), folder);
    output->nameEdit()->clear();
    QTest::keyClicks(output->nameEdit(), name);
    if (output->folderBox()->isChecked())
        output->folderBox()->click();
}

// One STL file as written.
struct Piece
{
    QString file;
    libTessel::Mesh mesh;
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30, minZ = 1e30, maxZ = -1e30;
};

inline Piece readPiece(const QString &folder, const QString &file)
{
    Piece piece;
    piece.file = file;
    piece.mesh = readStl(folder + QLatin1Char('/') + file);
    const std::vector<float> &v = piece.mesh.vertices;
    for (std::size_t i = 0; i + 2 < v.size(); i += libTessel::Mesh::kVertexStride) {
        piece.minX = std::min(piece.minX, double(v[i]));
        piece.maxX = std::max(piece.maxX, double(v[i]));
        piece.minY = std::min(piece.minY, double(v[i + 1]));
        piece.maxY = std::max(piece.maxY, double(v[i + 1]));
        piece.minZ = std::min(piece.minZ, double(v[i + 2]));
        piece.maxZ = std::max(piece.maxZ, double(v[i + 2]));
    }
    return piece;
}

// The pieces of project `name` in the folder: its "<name>_*.stl" files.
inline QList<Piece> readPieces(const QString &folder, const QString &name)
{
    QList<Piece> pieces;
    for (const QString &file : stlFiles(folder))
        if (file.startsWith(name + QLatin1Char('_')))
            pieces << readPiece(folder, file);
    return pieces;
}

} // namespace guides
