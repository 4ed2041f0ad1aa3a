#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <utility>
#include <thread>

// A measuring device of our own on a pseudo-terminal. It speaks the device's
// side of the line protocol (handshake, requests, commands with data, file
// fetches and uploads in blocks, unsolicited scan, glow and mirror lines),
// records every byte it receives, and has switches for the faults the host
// must survive. The host opens portName() like any serial port.
class KX1DeviceSimulator
{
public:
    struct Switches
    {
        bool noReady = false;             // "connect" is never answered
        QString handshakeReply;           // empty: "connected to <identifier>"
        bool mirrorBeforeReplies = false; // a mirror line, in its own write, before every answer
        bool mirrorInSameWrite = false;   // a mirror line and the answer in one write
        bool splitLines = false;          // every answer in two writes with a pause between
        bool noReadyForUpdate = false;    // "update" is not answered
        int withholdAckAtBlock = -1;      // upload: no "ready" after this block (0 = first)
        int cutFetchAfterBlocks = -1;     // fetch: silence after this many blocks
        int fetchHeaderBytes = -1;        // fetch: only this many bytes of the length lines after "ready", then silence
        bool silent = false;              // reads and records, never answers
        bool garbage = false;             // every line read is answered with a line of noise
        bool shortVersion = false;        // a version report with three components only
        int fetchBlockSize = 1024;
        int splitPauseMs = 40;
    };

    KX1DeviceSimulator();
    ~KX1DeviceSimulator();
    KX1DeviceSimulator(const KX1DeviceSimulator &) = delete;
    KX1DeviceSimulator &operator=(const KX1DeviceSimulator &) = delete;

    // Opens the pseudo-terminal and starts answering. False when no
    // pseudo-terminal could be had.
    bool start();
    // Stops answering and closes the pseudo-terminal (the device is gone).
    void stop();
    QString portName() const { return m_slaveName; }

    void setSwitches(const Switches &switches);
    Switches switches() const;
    void setVersionReport(const QString &report);
    void setFile(const QString &name, const QByteArray &content);
    void removeFile(const QString &name);

    // Sends a line on the device's own (one write; "\n" is added).
    void sendLine(const QString &line);
    void sendRaw(const QByteArray &bytes);

    QByteArray received() const;
    // Every text line the device read outside raw blocks, without "\n".
    QStringList linesRead() const;
    QMap<QString, QByteArray> uploadedFiles() const;
    // Every file uploaded completely, in order: remote name and bytes.
    QList<std::pair<QString, QByteArray>> uploadLog() const;
    // "bootloader" requests, which the host sends without a line end.
    int bootloaderRequests() const { return m_bootloaders.load(); }
    int uploadSessionsClosed() const { return m_doneCount.load(); }
    int handshakes() const { return m_handshakes.load(); }
    // Waits (processing no events) until the received bytes contain needle.
    bool waitForReceived(const QByteArray &needle, int timeoutMs) const;
    bool waitForLine(const QString &line, int timeoutMs) const;

private:
    void serve();
    bool readLine(QByteArray &line, int timeoutMs = -1, bool bareBootloader = false);
    bool readExact(qint64 size, QByteArray &bytes, int timeoutMs = -1);
    bool fillBuffer(int timeoutMs);
    void writeAll(const QByteArray &bytes);
    void answer(const QString &text);
    void handleFetch();
    void handleUpload();

    int m_master = -1;
    int m_slave = -1;
    int m_wakePipe[2] = {-1, -1};
    QString m_slaveName;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_doneCount{0};
    std::atomic<int> m_handshakes{0};
    std::atomic<int> m_bootloaders{0};

    mutable QMutex m_mutex;
    Switches m_switches;
    QString m_versionReport;
    QMap<QString, QByteArray> m_files;
    QMap<QString, QByteArray> m_uploads;
    QList<std::pair<QString, QByteArray>> m_uploadLog;
    QByteArray m_received;
    QStringList m_linesRead;
    QByteArray m_buffer; // serve thread only
    QMutex m_writeMutex;
};
