// The screen simulator widget and its dialog, drawn under a real display.
#include <kx1/KX1SimulatorDialog.h>
#include <kx1/KX1SimulatorWidget.h>

#include <QCloseEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace {
// Renders the widget and reads its middle pixel, away from any border. The middle is taken from
// the image's own size, so it stays right if the grab is scaled for a high-density display.
QColor centrePixel(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}
} // namespace

// Feeds the simulator the string lists a device would send, "display", text, x and y, and checks
// the labels, swatches and sizes that result. Each drawn place has one label, found by its device
// position through cellAt. Text holding three color numbers also paints the color swatch. The last
// test runs the same messages through the dialog around the widget.
class TestKX1Simulator : public QObject
{
    Q_OBJECT

private slots:
    void sizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("frame");
        // The frame is twice the device screen plus 4: 2 * 128 + 4 = 260 and 2 * 32 + 4 = 68, or
        // 132 for 64 rows. The widget adds 36 across and 76 down in both rows.
        QTest::newRow("128x32") << int(Screen128x32) << QSize(296, 144) << QSize(260, 68);
        QTest::newRow("128x64") << int(Screen128x64) << QSize(296, 208) << QSize(260, 132);
    }
    void sizes()
    {
        QFETCH(int, size);
        QFETCH(QSize, widget);
        QFETCH(QSize, frame);
        KX1SimulatorWidget simulator(ScreenSize(size), nullptr);
        QCOMPARE(simulator.size(), widget);
        QCOMPARE(simulator.screenFrame()->size(), frame);
        simulator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&simulator, 30000));
        // With the frame at the widget's origin, label positions in the widget can be compared
        // with the frame directly.
        QCOMPARE(simulator.screenFrame()->pos(), QPoint(0, 0));
        // The swatches sit below the screen.
        QVERIFY(simulator.colorSwatch()->y() >= frame.height());
        QCOMPARE(simulator.colorSwatch()->toolTip(), QStringLiteral("Original scanned color"));
        QCOMPARE(simulator.adjustedSwatch()->toolTip(), QStringLiteral("Adjusted color"));
    }

    // Device (10, 2) maps to (2 * 10, 2 * (2 + 4)) = (20, 12): everything is doubled after a shift
    // of four device rows down.
    void textAtDevicePosition()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&simulator, 30000));
        simulator.receiveMessage({"display", "Ready", "10", "2"});
        QLabel *cell = simulator.cellAt(10, 2);
        QVERIFY(cell);
        QCOMPARE(cell->pos(), QPoint(20, 12));
        QCOMPARE(cell->text(), QStringLiteral("Ready"));
        QVERIFY(cell->isVisible());
        // A second text at the same place must replace the first in the same label, not stack
        // another label on top.
        simulator.receiveMessage({"display", "Set", "10", "2"});
        QCOMPARE(simulator.cellAt(10, 2), cell);
        QCOMPARE(cell->text(), QStringLiteral("Set"));
        QCOMPARE(simulator.findChildren<QLabel *>().size(), 3); // the cell and two swatches
        // The text is drawn white on black where the label sits.
        const QImage image = simulator.grab().toImage();
        // Looks for one nearly white pixel (lightness runs to 255) anywhere in the label, since
        // the exact glyph shapes depend on the font.
        bool white = false;
        for (int x = cell->x(); x < cell->x() + cell->width(); ++x)
            for (int y = cell->y(); y < cell->y() + cell->height(); ++y)
                white |= image.pixelColor(x, y).lightness() > 200;
        QVERIFY(white);
    }

    // The whole label must fit, not just its corner. Device (0, 14) starts at 2 * (14 + 4) = 36,
    // which leaves 32 of the frame's 68 pixels for its height.
    void textsLandInsideTheScreen()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&simulator, 30000));
        simulator.receiveMessage({"display", "Ready", "10", "2"});
        simulator.receiveMessage({"display", "TD 1.52", "0", "14"});
        const QRect screen = simulator.screenFrame()->geometry();
        for (QLabel *cell : {simulator.cellAt(10, 2), simulator.cellAt(0, 14)})
            QVERIFY2(screen.contains(cell->geometry()), qPrintable(cell->text()));
    }

    // The widget isn't shown here, so the test reads the minimum height, which must already allow
    // for two lines of the label's own font.
    void twoLineCell()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.receiveMessage({"display", "TD 1.5\nBlue", "0", "0"});
        QLabel *cell = simulator.cellAt(0, 0);
        QVERIFY(cell);
        const QFontMetrics metrics(cell->font());
        QVERIFY(cell->minimumHeight() >= 2 * metrics.height());
        QCOMPARE(cell->text(), QStringLiteral("TD 1.5\nBlue"));
    }

    // A text counts as a color when it is three comma-separated numbers of at most three digits.
    // Values over 255 are cut, so 300 gives 255, but 1000 has four digits and rejects the whole
    // text. Black in the last two rows is the swatch's starting color.
    void swatchColour_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("orange") << "255, 128, 0" << QColor(255, 128, 0);
        QTest::newRow("300 clamped") << "300, 20, 20" << QColor(255, 20, 20);
        QTest::newRow("spaces around") << " 1 ,2, 3 " << QColor(1, 2, 3);
        QTest::newRow("two numbers leave it") << "1, 2" << QColor(Qt::black);
        QTest::newRow("four digits leave it") << "1000, 2, 3" << QColor(Qt::black);
    }
    void swatchColour()
    {
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&simulator, 30000));
        simulator.receiveMessage({"display", text, "4", "20"});
        // The text is still shown in its cell, whether or not it was taken as a color.
        QCOMPARE(simulator.cellAt(4, 20)->text(), text);
        QCOMPARE(centrePixel(simulator.colorSwatch()), colour);
    }

    // Clearing hides and empties the labels but keeps the objects, so cellAt still finds them and
    // the pointer taken before the clear stays valid.
    void clearAndReuse()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&simulator, 30000));
        simulator.receiveMessage({"display", "255, 128, 0", "4", "20"});
        simulator.receiveMessage({"display", "Ready", "10", "2"});
        QLabel *cell = simulator.cellAt(10, 2);
        // ClearScreen needs no position, unlike other texts: ignoredMessages shows that a two-part
        // "Ready" is dropped.
        simulator.receiveMessage({"display", "ClearScreen"});
        QVERIFY(!cell->isVisible());
        QVERIFY(!simulator.cellAt(4, 20)->isVisible());
        QVERIFY(cell->text().isEmpty());
        // The swatch keeps its colour.
        QCOMPARE(centrePixel(simulator.colorSwatch()), QColor(255, 128, 0));
        simulator.receiveMessage({"display", "Again", "10", "2"});
        // The same pointer proves that the hidden label was shown again rather than replaced.
        QCOMPARE(simulator.cellAt(10, 2), cell);
        QVERIFY(cell->isVisible());
        QCOMPARE(cell->text(), QStringLiteral("Again"));
    }

    // Covers a command in the wrong case, a message without y, one without a position, and an
    // empty list. The count of two is the swatches alone, so no label was made.
    void ignoredMessages()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.receiveMessage({"Display", "Ready", "10", "2"});
        simulator.receiveMessage({"display", "Ready", "10"});
        simulator.receiveMessage({"display", "Ready"});
        simulator.receiveMessage({});
        QCOMPARE(simulator.findChildren<QLabel *>().size(), 2);
    }

    // Positions come from the device: one off its screen draws nothing (and
    // twice a huge number is no place in the widget).
    void offScreenPositions_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<bool>("drawn");
        // Doubling gives 2222222222, past the int limit of 2147483647, so the range check must
        // come before the position is worked out.
        QTest::newRow("x = 1111111111") << 0 << "1111111111" << "2" << false;
        QTest::newRow("x = -1111111111") << 0 << "-1111111111" << "2" << false;
        QTest::newRow("y = 2147483647") << 0 << "10" << "2147483647" << false;
        QTest::newRow("y = -2147483648") << 0 << "10" << "-2147483648" << false;
        // The first column off the screen. Together with 127, 31 and the rows 63 and 64 below, it
        // pins both limits to the device size, which for y depends on the screen type: 0 has 32
        // rows, 1 has 64.
        QTest::newRow("x = 128") << 0 << "128" << "0" << false;
        QTest::newRow("y = 32 on 32 rows") << 0 << "0" << "32" << false;
        QTest::newRow("corner 127, 31") << 0 << "127" << "31" << true;
        QTest::newRow("y = 63 on 64 rows") << 1 << "0" << "63" << true;
        QTest::newRow("y = 64 on 64 rows") << 1 << "0" << "64" << false;
    }
    void offScreenPositions()
    {
        QFETCH(int, screen);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(bool, drawn);
        KX1SimulatorWidget simulator(ScreenSize(screen), nullptr);
        simulator.receiveMessage({"display", "Far", x, y});
        // Asks for the very place that was sent, so a rejected message must give null here and not
        // a label moved to the edge.
        QLabel *cell = simulator.cellAt(x.toInt(), y.toInt());
        QCOMPARE(cell != nullptr, drawn);
        QCOMPARE(simulator.findChildren<QLabel *>().size(), drawn ? 3 : 2);
        if (drawn) {
            QCOMPARE(cell->pos(), QPoint(2 * x.toInt(), 2 * (y.toInt() + 4)));
            QCOMPARE(cell->text(), QStringLiteral("Far"));
        }
    }

    // A device that draws at every place of its screen does not leave a
    // label behind per place: hidden labels go first, then the oldest.
    void labelsAreBounded()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        // Sends 32 * 128 = 4096 texts row by row, so 0, 0 is the oldest place and 127, 31 the
        // newest. The checks below need MaxCells to be under 4096.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 128; ++x)
                simulator.receiveMessage({"display", QStringLiteral("%1/%2").arg(x).arg(y), QString::number(x),
                                          QString::number(y)});
        // The two swatches besides the cells.
        QCOMPARE(simulator.findChildren<QLabel *>().size(), KX1SimulatorWidget::MaxCells + 2);
        QCOMPARE(simulator.cellCount(), KX1SimulatorWidget::MaxCells);
        QCOMPARE(simulator.cellAt(127, 31)->text(), QStringLiteral("127/31"));
        QVERIFY(simulator.cellAt(0, 0) == nullptr);

        // After a clear, new places reuse the room of the hidden labels and
        // the newest texts are all there.
        simulator.receiveMessage({"display", "Kept", "126", "31"});
        // Turns the full set of labels into hidden ones, which are the first to go when new places
        // need room.
        simulator.clearScreen();
        for (int x = 0; x < 100; ++x)
            simulator.receiveMessage({"display", QStringLiteral("n%1").arg(x), QString::number(x), "0"});
        QVERIFY(simulator.cellCount() <= KX1SimulatorWidget::MaxCells);
        // Holds only while MaxCells is at least 100; a smaller limit would drop the first of these
        // texts.
        for (int x = 0; x < 100; ++x)
            QCOMPARE(simulator.cellAt(x, 0)->text(), QStringLiteral("n%1").arg(x));
    }

    // Texts from the device are never read as markup.
    void deviceTextIsPlain()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.receiveMessage({"display", "<b>x</b><img src=\"/etc/passwd\">", "0", "0"});
        QLabel *cell = simulator.cellAt(0, 0);
        // This is the check that counts: text() returns the raw string even when a label renders
        // it as markup, and QLabel by default detects markup by itself.
        QCOMPARE(cell->textFormat(), Qt::PlainText);
        QCOMPARE(cell->text(), QStringLiteral("<b>x</b><img src=\"/etc/passwd\">"));
    }

    // The batch form takes text and point pairs instead of string lists and follows the same
    // rules. ClearScreen comes with a null point, which equals 0, 0, so an empty cell there shows
    // that it was run as a command and not drawn as text.
    void updatesBatch()
    {
        KX1SimulatorWidget simulator(Screen128x32, nullptr);
        simulator.receiveUpdates({{"One", QPoint(0, 0)}, {"Two", QPoint(40, 10)}});
        QCOMPARE(simulator.cellAt(40, 10)->text(), QStringLiteral("Two"));
        simulator.receiveUpdates({{"ClearScreen", QPoint()}});
        QVERIFY(simulator.cellAt(0, 0)->text().isEmpty());
    }

    // Closing only hides the dialog, so what the device drew earlier is there when it is opened
    // again without any new message.
    void dialogClosesByHiding()
    {
        KX1SimulatorDialog dialog(Screen128x32, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("KX1 OLED Simulator"));
        QVERIFY(!dialog.isModal());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        dialog.receiveMessage({"display", "Ready", "10", "2"});
        dialog.receiveMessage({"display", "TD 1.52", "0", "14"});
        dialog.receiveMessage({"display", "255, 128, 0", "64", "14"});
        // Runs the event loop for a moment so that pending layout and painting are done before the
        // optional screenshot.
        QTest::qWait(100);
        const QString shots = qEnvironmentVariable("KX1_SHOT_DIR");
        if (!shots.isEmpty())
            dialog.grab().save(shots + QStringLiteral("/kx1_simulator_dialog.png"));
        QVERIFY(dialog.close() == false || !dialog.isVisible());
        QVERIFY(!dialog.isVisible());
        dialog.show();
        // No message came between closing and showing, so this text can only be the one kept from
        // before.
        QCOMPARE(dialog.simulatorWidget()->cellAt(10, 2)->text(), QStringLiteral("Ready"));
        QVERIFY(dialog.simulatorWidget()->cellAt(10, 2)->isVisible());
    }
};

// Each QTEST_MAIN defines its own main, so this source must be built as a separate program from
// other tests that use the macro.
QTEST_MAIN(TestKX1Simulator)
#include "tst_kx1_simulator.moc"
