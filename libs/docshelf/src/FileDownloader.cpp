#include "docshelf/FileDownloader.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>

namespace {
std::atomic<int> g_transferTimeoutMs{FileDownloader::DefaultTransferTimeoutMs};
// How far the network layer may read ahead of what this download has taken:
// the body is counted as it arrives, so a body past the limit is cut there
// instead of after the network layer has buffered much more of it.
constexpr qint64 ReadAheadBytes = 64 * 1024;
} // namespace

QString FileDownloader::safeFileName(const QUrl &url)
{
    // The last segment of the decoded path, reduced to a plain name: no
    // folder separators, drive colons, control characters or dot names, so
    // that a name from a server never reaches outside the folder it is
    // saved in.
    QString name = url.path(QUrl::FullyDecoded);
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : std::as_const(name)) {
        if (c.unicode() < 0x20 || c == QLatin1Char(':') || c == QLatin1Char('*') || c == QLatin1Char('?')
            || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('|')
            || c.unicode() == 0x7f)
            cleaned += QLatin1Char('-');
        else
            cleaned += c;
    }
    cleaned = cleaned.trimmed();
    // Leading dots would make a hidden file or a "..".
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    return cleaned;
}

void FileDownloader::setMaximumBytes(qint64 bytes)
{
    m_limit = bytes > 0 ? bytes : DefaultMaximumBytes;
}

void FileDownloader::setTransferTimeoutMs(int milliseconds)
{
    g_transferTimeoutMs = milliseconds > 0 ? milliseconds : DefaultTransferTimeoutMs;
}

FileDownloader::FileDownloader(QUrl url, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_network(new QNetworkAccessManager(this))
    , m_timeoutMs(g_transferTimeoutMs)
{
    fileName = safeFileName(m_url);
    // Started from the event loop, so a caller can connect the signals after
    // construction and still hear about an address that fails at once.
    QTimer::singleShot(0, this, &FileDownloader::start);
}

FileDownloader::~FileDownloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void FileDownloader::start()
{
    if (!m_url.isValid() || m_url.scheme().isEmpty()) {
        fail(tr("Invalid address: %1").arg(m_url.toString()));
        return;
    }
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(ReadAheadBytes);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &FileDownloader::onProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownloader::takeArrivedBytes);
    connect(m_reply, &QNetworkReply::finished, this, &FileDownloader::onFinished);
}

void FileDownloader::refuseOversize()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    fail(tr("The download is larger than %1 MB").arg(m_limit / (1024 * 1024)));
}

void FileDownloader::onProgress(qint64 received, qint64 total)
{
    if (m_done || !m_reply)
        return;
    if (received > m_limit || total > m_limit)
        refuseOversize();
}

bool FileDownloader::takeArrivedBytes()
{
    if (m_done || !m_reply)
        return false;
    // Never more than one byte past the limit is kept: enough to know the
    // body is too large.
    const qint64 room = m_limit + 1 - m_data.size();
    if (room > 0)
        m_data += m_reply->read(qMin(room, m_reply->bytesAvailable()));
    if (m_data.size() > m_limit) {
        refuseOversize();
        return false;
    }
    return true;
}

void FileDownloader::onFinished()
{
    if (!m_reply || m_done)
        return;
    if (m_reply->error() == QNetworkReply::NoError && !takeArrivedBytes())
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        fail(tr("The server answered %1 %2")
                 .arg(status.toInt())
                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    m_done = true;
    emit downloaded();
}

void FileDownloader::fail(const QString &message)
{
    if (m_done)
        return;
    m_done = true;
    // Whatever arrived of a failed download is no download.
    m_data.clear();
    m_data.squeeze();
    emit Failure(message);
}
