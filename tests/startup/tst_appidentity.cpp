#include <QtTest>

#include "startup/AppIdentity.h"

class TestAppIdentity : public QObject
{
    Q_OBJECT
private slots:
    void versionComesFromTheBuild()
    {
        QCOMPARE(AppIdentity::versionString(), QStringLiteral(TINTARA_VERSION));
        QVERIFY(!AppIdentity::versionString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppIdentity)
#include "tst_appidentity.moc"
