/*
 * Serves bytes held in memory in pieces, asking the stop check whenever enough bytes have been
 * requested; after a stop, every read returns -1.
 */
#include "StopCheckedBuffer.h"

#include <algorithm>

namespace {
// Asked this often: a fraction of a millisecond of reading.
constexpr qint64 BytesPerStopCheck = 256 * 1024;
}

StopCheckedBuffer::StopCheckedBuffer(const QByteArray &data, const StopCheck *stop)
    : m_stop(stop && *stop ? stop : nullptr)
{
    setData(data);
    open(QIODevice::ReadOnly);
}

qint64 StopCheckedBuffer::readData(char *data, qint64 maxSize)
{
    if (m_stopped)
        return -1;
    if (m_stop) {
        maxSize = std::min(maxSize, BytesPerStopCheck);
        // Counts bytes requested, not delivered: reads of 64 KiB ask on every fourth, a 1 MiB read
        // asks at once.
        m_sinceAsked += maxSize;
        if (m_sinceAsked >= BytesPerStopCheck) {
            m_sinceAsked = 0;
            if ((*m_stop)()) {
                m_stopped = true;
                return -1;
            }
        }
    }
    return QBuffer::readData(data, maxSize);
}
