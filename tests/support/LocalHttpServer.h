#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers each request by
// path from a table of canned responses; a path not in the table gets 404,
// and "/silent" is never answered.

#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtTest>

class LocalHttpServer : public QObject
{
public:
    LocalHttpServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QUrl url(const QString &path) const { return QUrl(base() + path); }
    int requestCount(const QString &path) const { return m_counts.value(path); }

    void respond(const QString &path, int status, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n"
                              + "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders
                              + "Connection: close\r\n\r\n" + body;
        m_responses.insert(path, response);
    }

private:
    void answer(QTcpSocket *socket)
    {
        // The request so far and whether it was answered live on the socket
        // itself: one request per connection, and whatever arrives after it
        // is not a second request to count.
        if (socket->property("answered").toBool())
            return;
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        m_counts[path] += 1;
        if (path == QLatin1String("/silent"))
            return;
        const QByteArray response = m_responses.value(
            path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QString, QByteArray> m_responses;
    QMap<QString, int> m_counts;
};
