#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One download of one address. It starts by itself at construction; exactly
// one of downloaded() or Failure() follows, on the thread that made it.
// Certificates are checked; redirects are followed only when they are not
// less safe (https never goes back to http). A body larger than this
// download's maximumBytes() or a transfer silent for longer than the
// time-out fails.
class FileDownloader : public QObject
{
    Q_OBJECT

public:
    explicit FileDownloader(QUrl url, QObject *parent = nullptr);
    ~FileDownloader() override;

    QByteArray downloadedData() const { return m_data; }
    QUrl url() const { return m_url; }

    // The name under which the caller saves the file; the decoded last part
    // of the address's path, made safe (safeFileName) to begin with.
    QString fileName;

    // A plain file name from an address: the decoded last path segment with
    // separators, drive colons, wildcards and control characters replaced by
    // "-" and leading dots removed; empty when nothing usable is left.
    static QString safeFileName(const QUrl &url);

    static constexpr qint64 DefaultMaximumBytes = qint64(512) << 20; // 512 MiB
    static constexpr int DefaultTransferTimeoutMs = 60000;

    // The largest body this download accepts (DefaultMaximumBytes unless
    // set; zero or less restores it). Set right after construction, before
    // the event loop starts the transfer, or while it runs.
    void setMaximumBytes(qint64 bytes);
    qint64 maximumBytes() const { return m_limit; }
    // The time-out of downloads started afterwards (tests lower it).
    static void setTransferTimeoutMs(int milliseconds);

signals:
    void downloaded();
    void Failure(QString message);

private:
    void start();
    void fail(const QString &message);
    void onFinished();
    void onProgress(qint64 received, qint64 total);
    // Takes what has arrived of the body; false (and the download failed)
    // once the body has passed the limit.
    bool takeArrivedBytes();
    void refuseOversize();

    QUrl m_url;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_data;
    qint64 m_limit = DefaultMaximumBytes;
    int m_timeoutMs = DefaultTransferTimeoutMs;
    bool m_done = false;
};
