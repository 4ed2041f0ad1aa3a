#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers each request by
// path from a table of canned responses; a path not in the table gets 404,
// "/silent" is never answered, and a held path is answered only when it is
// released.

#include <QMap>
#include <QPointer>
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

    // Requests for the path wait, their connections open, until release().
    void hold(const QString &path) { m_held.insert(path, {}); }
    // Whether a held request for the path arrived and its connection was
    // then closed by the client (a request it gave up).
    bool heldRequestClosed(const QString &path) const
    {
        if (!m_held.contains(path) || m_counts.value(path) == 0)
            return false;
        const QPointer<QTcpSocket> &socket = m_held[path];
        return !socket || socket->state() != QAbstractSocket::ConnectedState;
    }
    void release(const QString &path)
    {
        const QPointer<QTcpSocket> socket = m_held.take(path);
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(socket, path);
    }

private:
    void send(QTcpSocket *socket, const QString &path)
    {
        const QByteArray response = m_responses.value(
            path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->write(response);
        socket->disconnectFromHost();
    }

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
        if (m_held.contains(path)) {
            m_held[path] = socket;
            return;
        }
        send(socket, path);
    }

    QTcpServer m_server;
    QMap<QString, QByteArray> m_responses;
    QMap<QString, int> m_counts;
    QMap<QString, QPointer<QTcpSocket>> m_held;
};
