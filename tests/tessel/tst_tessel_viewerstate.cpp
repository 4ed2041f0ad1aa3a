/*
 * Exercises MeshViewerState through its public calls, with signal spies counting what it
 * announces. Most tests start from the same three boxes, change some choices, and then compare the
 * getters, the signal counts or the JSON. The JSON tests copy one state into another by way of
 * text and by way of the embedded form, then feed in malformed blocks that must leave a state as
 * it was. Each test builds its own state, so none depends on the order they run in.
 */
#include "ViewerFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

class TestViewerStateModel : public QObject
{
    Q_OBJECT

private:
    // Three meshes get only two names and one colour, so the later entries have to fall back: the
    // third is named "Mesh 3" and the second takes the default grey-blue. The final true asks for
    // a view fit.
    static void fill(MeshViewerState& state)
    {
        state.setMeshes({makeBox(0, 0, 0, 10, 10, 2), makeBox(20, 0, 1, 30, 5, 4), makeBox(0, 20, 0, 4, 24, 8)},
                        {QStringLiteral("Base"), QStringLiteral("Nest 1")}, {QColor(Qt::red)}, true);
    }

private slots:
    void entriesFollowTheMeshes()
    {
        MeshViewerState state;
        QSignalSpy changed(&state, &MeshViewerState::meshesChanged);
        fill(state);
        QCOMPARE(changed.count(), 1);
        const auto& e = state.entries();
        QCOMPARE(e.size(), 3);
        QCOMPARE(state.meshes().size(), 3);
        QCOMPARE(e[0].name, QStringLiteral("Base"));
        QCOMPARE(e[2].name, QStringLiteral("Mesh 3"));
        QCOMPARE(e[0].color, QColor(Qt::red));
        QCOMPARE(e[1].color, QColor(200, 200, 220, 255));
        QVERIFY(e[1].visible);
        QVERIFY(!e[1].wireframe);
        QVERIFY(!e[1].isCap);
        QCOMPARE(e[1].min, QVector3D(20, 0, 1));
        QCOMPARE(e[1].max, QVector3D(30, 5, 4));
        QCOMPARE(e[1].center, QVector3D(25, 2.5f, 2.5f));
        QVERIFY(state.hasSceneBounds());
        QCOMPARE(state.sceneMin(), QVector3D(0, 0, 0));
        // Each axis takes its maximum from a different box: x 30 from the second, y 24 and z 8
        // from the third.
        QCOMPARE(state.sceneMax(), QVector3D(30, 24, 8));
        QCOMPARE(state.explodeStepMm(), 8.0f);
        // Taking the request also clears it, so one load yields one fit.
        QVERIFY(state.takeViewFitRequest());
        QVERIFY(!state.takeViewFitRequest());

        // Selected beforehand so that clearing has a selection to reset to -1.
        state.setSelectedIndex(2);
        state.clearMeshes();
        QCOMPARE(changed.count(), 2);
        QVERIFY(state.entries().isEmpty());
        QVERIFY(state.meshes().isEmpty());
        QCOMPARE(state.selectedIndex(), -1);
        QVERIFY(!state.hasSceneBounds());
    }

    void entryChoicesSignalOnlyOnChange()
    {
        MeshViewerState state;
        fill(state);
        QSignalSpy entry(&state, &MeshViewerState::entryChanged);
        state.setVisible(1, false);
        state.setVisible(1, false);
        state.setWireframe(2, true);
        state.setVisible(3, false);
        state.setWireframe(-1, true);
        // Five calls give two signals: the repeated value changes nothing, and indices 3 and -1
        // lie outside the three entries and are ignored.
        QCOMPARE(entry.count(), 2);
        QCOMPARE(entry.at(0).at(0).toInt(), 1);
        QCOMPARE(entry.at(1).at(0).toInt(), 2);
        QVERIFY(!state.entries()[1].visible);
        QVERIFY(state.entries()[2].wireframe);

        state.setSelectedIndex(1);
        QCOMPARE(state.selectedIndex(), 1);
        // An index out of range drops the selection; the earlier 1 is not kept.
        state.setSelectedIndex(7);
        QCOMPARE(state.selectedIndex(), -1);

        state.setExplode(-1.0);
        QCOMPARE(state.explode(), 0.0);
        state.setExplode(std::nan(""));
        QCOMPARE(state.explode(), 0.0);
        state.setExplode(0.4);
        QCOMPARE(state.explode(), 0.4);

        QSignalSpy x(&state, &MeshViewerState::offsetXMmChanged);
        QSignalSpy y(&state, &MeshViewerState::offsetYMmChanged);
        state.setOffsetXMm(3.0f);
        state.setOffsetXMm(3.0f);
        state.setOffsetYMm(-2.0f);
        QCOMPARE(x.count(), 1);
        QCOMPARE(y.count(), 1);
    }

    void boundsOfMeshes()
    {
        // Starts from ones so that a null mesh must actively write zeros to all three outputs.
        QVector3D lo(1, 1, 1), hi(1, 1, 1), c(1, 1, 1);
        MeshViewerState::computeBounds(nullptr, lo, hi, c);
        QCOMPARE(lo, QVector3D());
        QCOMPARE(hi, QVector3D());
        QCOMPARE(c, QVector3D());
        auto mesh = makeBox(-1, 2, 3, 5, 4, 9);
        // An extra vertex pulls the mean but lies inside the box.
        mesh->vertices.insert(mesh->vertices.end(), {-1, 2, 3, 1});
        MeshViewerState::computeBounds(mesh, lo, hi, c);
        QCOMPARE(lo, QVector3D(-1, 2, 3));
        QCOMPARE(hi, QVector3D(5, 4, 9));
        // The centre is the mean of the vertices, not the middle of the box. The eight corners
        // average 2 in x, and the extra vertex at -1 gives (16 - 1) / 9, about 1.67.
        QVERIFY(std::abs(c.x() - (8 * 2.0f - 1) / 9) < 1e-5f);

        MeshViewerState state;
        // The empty mesh comes first; counted as a point at the origin, it would pull the minimum
        // down to 0.
        state.setMeshes({std::make_shared<libTessel::Mesh>(), makeBox(1, 1, 1, 2, 2, 2)}, {}, {}, false);
        QCOMPARE(state.sceneMin(), QVector3D(1, 1, 1)); // the empty mesh adds nothing
        QVERIFY(!state.takeViewFitRequest());
    }

    void jsonRoundTrip()
    {
        MeshViewerState saved;
        fill(saved);
        saved.setExplode(0.75);
        saved.setOffsetXMm(12.5f);
        saved.setOffsetYMm(-4.0f);
        saved.setVisible(1, false);
        saved.setWireframe(0, true);
        const QJsonObject json = saved.toJson();
        QCOMPARE(json.value("version").toInt(), saved.jsonVersion());
        QVERIFY(!saved.jsonBlockName().isEmpty());

        // Through text, as a project file carries it.
        const QJsonObject read = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
        MeshViewerState restored;
        fill(restored);
        // Preset so that a successful read has to clear the old message.
        QString error = "stale";
        QVERIFY(restored.fromJson(read, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(restored.explode(), 0.75);
        QCOMPARE(restored.offsetXMm(), 12.5f);
        QCOMPARE(restored.offsetYMm(), -4.0f);
        QVERIFY(restored.entries()[0].wireframe);
        QVERIFY(!restored.entries()[1].visible);
        QVERIFY(restored.entries()[2].visible);
        // Comparing the whole export also covers saved values that are not checked one by one
        // above.
        QCOMPARE(restored.toJson(), json);

        MeshViewerState embedded;
        fill(embedded);
        QVERIFY(embedded.fromEmbeddedJson(saved.toEmbeddedJson(), &error));
        QCOMPARE(embedded.toJson(), json);

        // Defaults reset the per-mesh choices but keep the meshes, as the entries are still read
        // afterwards.
        restored.restoreDefaults();
        QCOMPARE(restored.explode(), 0.0);
        QCOMPARE(restored.offsetXMm(), 0.0f);
        QVERIFY(restored.entries()[1].visible);
        QVERIFY(!restored.entries()[0].wireframe);
    }

    void badJsonChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("newer version") << QByteArray(R"({"version": 99, "data": {"explode": 1}})");
        QTest::newRow("no version") << QByteArray(R"({"data": {"explode": 1}})");
        QTest::newRow("no data") << QByteArray(R"({"version": 1})");
        // The valid offset beside the bad value must not be applied either, so a block is taken
        // whole or not at all.
        QTest::newRow("explode text") << QByteArray(R"({"version": 1, "data": {"explode": "x", "offsetXMm": 3}})");
        QTest::newRow("entries object") << QByteArray(R"({"version": 1, "data": {"offsetXMm": 3, "entries": {}}})");
    }

    void badJsonChangesNothing()
    {
        QFETCH(QByteArray, text);
        MeshViewerState state;
        fill(state);
        // A value other than the default, so that a failed read that reset the state would show up
        // too.
        state.setExplode(0.5);
        QString error;
        QVERIFY(!state.fromJson(QJsonDocument::fromJson(text).object(), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(state.explode(), 0.5);
        QCOMPARE(state.offsetXMm(), 0.0f);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestViewerStateModel)
#include "tst_tessel_viewerstate.moc"
