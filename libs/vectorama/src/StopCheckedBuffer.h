#pragma once

#include "vectorama/StopCheck.h"

#include <QBuffer>
#include <QByteArray>

// Reads bytes held in memory as a QBuffer does, asking a stop check every so
// many bytes; once it has answered true every read fails. A reader working
// through one long piece of its input (a picture of many megabytes in one
// attribute, a picture's compressed data) thereby ends soon after the stop,
// not at the piece's end.
class StopCheckedBuffer : public QBuffer {
public:
    // `stop` may be null or empty: the buffer then never stops. It is not
    // copied and must outlive the buffer.
    StopCheckedBuffer(const QByteArray &data, const StopCheck *stop);

    bool stopped() const { return m_stopped; }
    // A stopped buffer is at its end: readers then end as on a truncated
    // text instead of waiting for more.
    bool atEnd() const override { return m_stopped || QBuffer::atEnd(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    const StopCheck *m_stop;
    qint64 m_sinceAsked = 0;
    bool m_stopped = false;
};
