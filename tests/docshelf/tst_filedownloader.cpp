// Downloads from a small HTTP server on 127.0.0.1: exactly one of the two
// signals, with the body or a reason.

#include "../support/LocalHttpServer.h"
#include "../support/PostedEvents.h"
#include "docshelf/FileDownloader.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

class TestFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void oversizeBodyFails();
    void silentServerTimesOut();
    void fileNameFromAddress();
    void safeFileNames_data();
    void safeFileNames();
    void earlyCloseFailsOnce();
    void deletedWhileRunningIsQuiet();
};

// The path column is usually a path on the local server, but "unreachable" and "invalid" are
// markers that the test swaps for a URL of its own.
void TestFileDownloader::outcomes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reasonContains");

    QTest::newRow("body") << "/links.json" << true << QByteArray("{\"a\": 1}") << "";
    QTest::newRow("empty body") << "/empty" << true << QByteArray() << "";
    // The length is given because the data holds a zero byte: 1 + 3 + 1 + 1 + 1 makes 7 bytes,
    // while a plain literal would be cut after the first 4.
    QTest::newRow("binary body") << "/picture.png" << true << QByteArray("\x89PNG\0\1\2", 7) << "";
    QTest::newRow("missing") << "/nothing-here" << false << QByteArray() << "";
    QTest::newRow("server error") << "/broken" << false << QByteArray() << "";
    // The expected body is that of /links.json, so the row passes only if the second request is
    // made as well.
    QTest::newRow("redirect followed") << "/moved" << true << QByteArray("{\"a\": 1}") << "";
    QTest::newRow("unreachable") << "unreachable" << false << QByteArray() << "";
    QTest::newRow("not an address") << "invalid" << false << QByteArray() << "Invalid address";
}

void TestFileDownloader::outcomes()
{
    QFETCH(QString, path);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, body);
    QFETCH(QString, reasonContains);

    LocalHttpServer server;
    server.respond("/links.json", 200, "{\"a\": 1}");
    server.respond("/empty", 200, {});
    server.respond("/picture.png", 200, QByteArray("\x89PNG\0\1\2", 7));
    server.respond("/broken", 500, "oops");
    // The extra header is a complete line with its own line ending. The target is taken from the
    // running server because its address is known only then.
    server.respond("/moved", 302, {}, "Location: " + server.url("/links.json").toEncoded() + "\r\n");

    QUrl url = server.url(path);
    if (path == QLatin1String("unreachable")) {
        // Listening without a port number makes the system pick a free one. Closing the server
        // again leaves a port where nothing answers, so the connection is refused without relying
        // on a fixed number.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closed.serverPort()));
        closed.close();
    } else if (path == QLatin1String("invalid")) {
        url = QUrl(QStringLiteral("no scheme at all"));
    }

    FileDownloader downloader(url);
    // The spies are attached after construction, so a result must not be emitted from the
    // constructor, not even for an address that is rejected outright; it would be missed and the
    // wait below would run out.
    QSignalSpy done(&downloader, &FileDownloader::downloaded);
    QSignalSpy failed(&downloader, &FileDownloader::Failure);
    // Adding both counts ends the wait on either signal, so a wrong outcome shows up in the checks
    // below at once instead of after 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(done.size() + failed.size(), 1, 30000);
    QVERIFY(postedEventsDelivered()); // nothing else follows
    // The sum is checked again once posted events are through, which catches a second signal that
    // trails the first.
    QCOMPARE(done.size() + failed.size(), 1);
    QCOMPARE(done.size(), succeeds ? 1 : 0);
    if (succeeds) {
        QCOMPARE(downloader.downloadedData(), body);
    } else {
        QVERIFY(!failed.at(0).at(0).toString().isEmpty());
        QVERIFY2(failed.at(0).at(0).toString().contains(reasonContains), qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(downloader.downloadedData().isEmpty());
    }
}

void TestFileDownloader::oversizeBodyFails()
{
    LocalHttpServer server;
    server.respond("/big", 200, QByteArray(4096, 'x'));
    server.respond("/small", 200, QByteArray(1024, 'x'));
    // The limit belongs to one download: a second one made at the same time
    // keeps the default.
    FileDownloader big(server.url("/big"));
    // The limit is set after construction but before the event loop runs again, so it is in place
    // before this thread handles a reply. 4096 bytes exceed 2048 and must fail, while the 1024
    // bytes of the other download fit.
    big.setMaximumBytes(2048);
    FileDownloader small(server.url("/small"));
    small.setMaximumBytes(2048);
    FileDownloader unlimited(server.url("/big"));
    QCOMPARE(unlimited.maximumBytes(), FileDownloader::DefaultMaximumBytes);
    QSignalSpy bigFailed(&big, &FileDownloader::Failure);
    QSignalSpy smallDone(&small, &FileDownloader::downloaded);
    QSignalSpy unlimitedDone(&unlimited, &FileDownloader::downloaded);
    QTRY_COMPARE_WITH_TIMEOUT(bigFailed.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(smallDone.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(unlimitedDone.size(), 1, 30000);
    QVERIFY(bigFailed.at(0).at(0).toString().contains("larger than"));
    // Whatever arrived before the limit was passed must not be handed out as data.
    QVERIFY(big.downloadedData().isEmpty());
    QCOMPARE(small.downloadedData().size(), 1024);
    QCOMPARE(unlimited.downloadedData().size(), 4096);
}

void TestFileDownloader::silentServerTimesOut()
{
    LocalHttpServer server;
    // The timeout is shared by the class, so it is lowered for one construction only, and the test
    // relies on the downloader taking it up there. It is put back before the wait, since a failed
    // wait returns at once and would leave 300 ms in force for the tests that follow.
    FileDownloader::setTransferTimeoutMs(300);
    FileDownloader downloader(server.url("/silent"));
    FileDownloader::setTransferTimeoutMs(FileDownloader::DefaultTransferTimeoutMs);
    QSignalSpy failed(&downloader, &FileDownloader::Failure);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
}

void TestFileDownloader::fileNameFromAddress()
{
    // The name is read straight after construction, so it has to come from the address alone. The
    // query is dropped and %20 becomes a space.
    FileDownloader downloader(QUrl(QStringLiteral("http://127.0.0.1:1/pictures/cat%20photo.png?size=big")));
    QCOMPARE(downloader.fileName, QStringLiteral("cat photo.png"));
}

void TestFileDownloader::safeFileNames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "http://h/a/b/cat.png" << "cat.png";
    QTest::newRow("percent-encoded space") << "http://h/cat%20photo.png" << "cat photo.png";
    // Decoding has to come before the split into parts: the text becomes ../../etc/passwd, and
    // only its last part may remain. Splitting first would let the slashes into the name.
    QTest::newRow("encoded slash climbs") << "http://h/a/..%2F..%2Fetc%2Fpasswd" << "passwd";
    QTest::newRow("encoded backslash") << "http://h/a/..%5C..%5Cevil.png" << "evil.png";
    QTest::newRow("dot dot only") << "http://h/a/%2E%2E" << "";
    // The leading dot is dropped, so an address cannot choose a hidden file.
    QTest::newRow("hidden file") << "http://h/.bashrc" << "bashrc";
    QTest::newRow("drive colon") << "http://h/C%3Aevil.png" << "C-evil.png";
    // The question mark is written as %3F because a bare one would start the query and never reach
    // the name.
    QTest::newRow("wildcards") << "http://h/what%3F.png" << "what-.png";
    QTest::newRow("control character") << "http://h/a%0Ab.png" << "a-b.png";
    QTest::newRow("no path") << "http://h" << "";
    QTest::newRow("folder address") << "http://h/pictures/" << "";
}

void TestFileDownloader::safeFileNames()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(FileDownloader::safeFileName(QUrl(address)), name);
    // Braces are needed: with parentheses this line would declare a function taking a QUrl
    // parameter called address.
    FileDownloader downloader{QUrl(address)};
    QCOMPARE(downloader.fileName, name);
}

void TestFileDownloader::earlyCloseFailsOnce()
{
    // A server that promises more than it sends and hangs up.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // The header announces 100000 bytes and 11 follow. The status is 200, so only the
            // length tells the downloader that the body is cut short.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nonly a part");
            socket->flush();
            // disconnectFromHost lets pending data go out before closing, so the partial body does
            // reach the client.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    FileDownloader downloader(QUrl(QStringLiteral("http://127.0.0.1:%1/part.png").arg(server.serverPort())));
    QSignalSpy done(&downloader, &FileDownloader::downloaded);
    QSignalSpy failed(&downloader, &FileDownloader::Failure);
    QTRY_COMPARE_WITH_TIMEOUT(done.size() + failed.size(), 1, 30000);
    QVERIFY(postedEventsDelivered());
    QCOMPARE(done.size(), 0);
    QCOMPARE(failed.size(), 1);
    // The 11 bytes that did arrive are not offered as a result.
    QVERIFY(downloader.downloadedData().isEmpty());
}

void TestFileDownloader::deletedWhileRunningIsQuiet()
{
    LocalHttpServer server;
    auto *downloader = new FileDownloader(server.url("/silent"));
    int signals_ = 0;
    connect(downloader, &FileDownloader::downloaded, this, [&] { ++signals_; });
    connect(downloader, &FileDownloader::Failure, this, [&] { ++signals_; });
    // Waiting until the server has counted the request makes sure that the delete hits a download
    // in progress, not one that has yet to start.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/silent"), 1, 30000); // under way
    delete downloader;
    // Events queued by the delete are delivered while the counter is still in scope, so a late
    // signal would be counted.
    QVERIFY(postedEventsDelivered()); // anything the abort queued
    QCOMPARE(signals_, 0);
}

QTEST_GUILESS_MAIN(TestFileDownloader)
#include "tst_filedownloader.moc"
