#include <QTest>
class StubB : public QObject { Q_OBJECT };
QTEST_MAIN(StubB)
#include "tst_panelry_widgets.moc"
