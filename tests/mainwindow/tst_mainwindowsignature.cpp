// The main window's meta-object is a contract: the signals and slots in their
// order and signatures (checked against a fixture of the whole method table),
// the slots that binding by object name connects to the form, and the slots
// with default arguments reachable by name with fewer arguments.
#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/WindowTestEnv.h"

#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

namespace {

struct MethodRow
{
    QMetaMethod::MethodType kind;
    QByteArray returnType;
    QByteArray signature;
    QByteArray boundObject; // by-name slots: the form object ...
    QByteArray boundSignal; // ... and its signal
};

QList<MethodRow> readFixture()
{
    QList<MethodRow> rows;
    const QString dir = qEnvironmentVariable("TINTARA_TEST_DATA");
    QFile file(dir + QStringLiteral("/data/mainwindow_methods.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        MethodRow row;
        row.kind = parts.value(0) == "signal" ? QMetaMethod::Signal : QMetaMethod::Slot;
        row.returnType = parts.value(1);
        row.signature = parts.value(2);
        if (parts.size() > 3) {
            const QList<QByteArray> binding = parts.value(3).split('/');
            row.boundObject = binding.value(0);
            row.boundSignal = binding.value(1);
        }
        rows << row;
    }
    return rows;
}

// A signal of `object` that connectSlotsByName would bind `slot` to.
QMetaMethod matchingSignal(const QObject *object, const QMetaMethod &slot, const QByteArray &signalName)
{
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (candidate.methodType() != QMetaMethod::Signal || candidate.name() != signalName)
            continue;
        if (QMetaObject::checkConnectArgs(candidate, slot))
            return candidate;
    }
    return {};
}

} // namespace

class TestMainWindowSignature : public QObject
{
    Q_OBJECT

    WindowTestEnv env;

private slots:
    void initTestCase() { WindowTestEnv::initResources(); }
    void init() { env.reset(); }

    void methodTableMatchesFixture()
    {
        const QList<MethodRow> rows = readFixture();
        QCOMPARE(rows.size(), 135);
        const QMetaObject &meta = MainWindow::staticMetaObject;
        QCOMPARE(meta.methodCount() - meta.methodOffset(), int(rows.size()));
        int signalCount = 0;
        for (int i = 0; i < rows.size(); ++i) {
            const MethodRow &row = rows.at(i);
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            const QByteArray where = QByteArray::number(i) + ": " + row.signature;
            QVERIFY2(method.methodSignature() == row.signature,
                     (where + " is " + method.methodSignature()).constData());
            QVERIFY2(method.methodType() == row.kind, where.constData());
            QVERIFY2(QByteArray(method.typeName()) == row.returnType,
                     (where + " returns " + method.typeName()).constData());
            if (row.kind == QMetaMethod::Signal)
                ++signalCount;
            // Entries 19 to 34 are the public slots, the later ones private.
            if (row.kind == QMetaMethod::Slot)
                QVERIFY2(method.access() == (i <= 34 ? QMetaMethod::Public : QMetaMethod::Private), where.constData());
        }
        QCOMPARE(signalCount, 19);
    }

    void byNameBindingConnectsTheFormSlots()
    {
        const QList<MethodRow> rows = readFixture();
        QVERIFY(!rows.isEmpty());
        auto window = env.makeWindow();
        const QMetaObject *meta = window->metaObject();
        int bound = 0;
        for (const MethodRow &row : rows) {
            if (row.kind != QMetaMethod::Slot || !row.signature.startsWith("on_"))
                continue;
            const QMetaMethod slot = meta->method(meta->indexOfMethod(row.signature.constData()));
            QVERIFY(slot.isValid());
            if (row.boundObject.isEmpty()) {
                // Unmatched: no descendant of that name has a fitting signal,
                // so nothing reaches the slot by name.
                const QByteArray body = row.signature.mid(3, row.signature.indexOf('(') - 3);
                const qsizetype cut = body.lastIndexOf('_');
                const QByteArray objectName = body.left(cut);
                const QByteArray signalName = body.mid(cut + 1);
                for (QObject *object : window->findChildren<QObject *>(QString::fromLatin1(objectName))) {
                    const QMetaMethod signal = matchingSignal(object, slot, signalName);
                    QVERIFY2(!signal.isValid() || !QObject::disconnect(object, signal, window.get(), slot),
                             row.signature.constData());
                }
                continue;
            }
            QObject *object = window->findChild<QObject *>(QString::fromLatin1(row.boundObject));
            QVERIFY2(object, row.boundObject.constData());
            const QMetaMethod signal = matchingSignal(object, slot, row.boundSignal);
            QVERIFY2(signal.isValid(), row.signature.constData());
            // A connection exists exactly when it can be taken away.
            QVERIFY2(QObject::disconnect(object, signal, window.get(), slot), row.signature.constData());
            QVERIFY2(!QObject::disconnect(object, signal, window.get(), slot),
                     (row.signature + " is connected twice").constData());
            ++bound;
        }
        // The "by name" column of the table.
        QCOMPARE(bound, 35);
    }

    void defaultArgumentsInvokeByName()
    {
        auto window = env.makeWindow();
        // Each has one method-table entry per number of arguments given.
        const QMetaObject *meta = window->metaObject();
        QVERIFY(meta->indexOfMethod("SaveProject(QString)") >= 0);
        QVERIFY(meta->indexOfMethod("ChangeFontSize(float)") >= 0);
        QVERIFY(QMetaObject::invokeMethod(window.get(), "ChangeFontSize", Qt::DirectConnection, Q_ARG(float, 0.0f)));
        bool saved = false;
        const QString target = env.configPath() + QStringLiteral("/nothing-loaded.tnt");
        // With one argument the save updates the projects folder and writes
        // the STL too; with nothing loaded there is no STL to write, which
        // the save reports once the project file is written.
        QSignalSpy folders(window.get(), &MainWindow::UpdateProjectDirectory);
        BoxAnswerer boxes;
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SaveProject", Qt::DirectConnection, Q_RETURN_ARG(bool, saved),
                                          Q_ARG(QString, target)));
        QVERIFY(saved);
        QVERIFY(QFile::exists(target));
        QCOMPARE(window->projectPath, target);
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first().first().toString(), env.configPath());
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Saved With Problems")});
        QVERIFY2(boxes.texts.first().contains(QStringLiteral("STL")), qPrintable(boxes.texts.first()));
    }
};

QTEST_MAIN(TestMainWindowSignature)
#include "tst_mainwindowsignature.moc"
