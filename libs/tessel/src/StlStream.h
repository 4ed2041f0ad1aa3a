#pragma once

#include "ColumnMesher.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace libTessel::detail {

// A binary STL file written stripe by stripe while a mesh is made: workers
// encode their stripe's triangles in chunks as they finish it, and a thread
// of its own writes the chunks in stripe order. The triangle count in the
// header is filled in at the end. Through QSaveFile: the file appears only
// once it is complete. Chunks not yet written are kept under a small budget:
// a worker with a stripe further ahead waits for the file to catch up.
class StlStreamWriter final : public TriangleSink
{
public:
    explicit StlStreamWriter(const QString& path);
    ~StlStreamWriter() override;
    StlStreamWriter(const StlStreamWriter&) = delete;
    StlStreamWriter& operator=(const StlStreamWriter&) = delete;

    // Opens the file and writes the header (count 0 until finish).
    bool open(QString* error);

    void begin(std::size_t stripes) override;
    bool take(std::size_t stripe, const StripeTriangles& triangles) override;

    // Ends the writing: with keep, waits for every stripe, sets the header's
    // count and saves the file; without it (the mesh failed) the file is
    // dropped. False with the reason when the file could not be written.
    bool finish(bool keep, QString* error);

    // Whether writing has failed (the mesh then stops).
    bool failed() const;
    std::uint64_t triangles() const;

private:
    void writeStripes();

    const QString m_path;
    QSaveFile m_file;
    bool m_open = false;
    std::thread m_writer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::deque<QByteArray>> m_queued; // per stripe: encoded chunks not yet written
    std::vector<std::size_t> m_chunksLeft;        // per stripe: chunks not yet written
    std::vector<QByteArray> m_spare;              // written chunks, for the next ones
    std::size_t m_next = 0;                       // the stripe the file is at
    std::size_t m_pendingBytes = 0;               // encoded (or being encoded) and not yet written
    bool m_stop = false;
    bool m_failed = false;
    QString m_error;
    std::uint64_t m_triangles = 0;
};

} // namespace libTessel::detail
