#pragma once

#include "ColumnMesher.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace libTessel::detail {

// A binary STL file written stripe by stripe while a mesh is made: workers
// encode their stripe's triangles as they finish it, and a thread of its own
// writes the encoded stripes in order. The triangle count in the header is
// filled in at the end. Through QSaveFile: the file appears only once it is
// complete. At most about a worker count of encoded stripes wait at a time;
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
    std::vector<std::vector<QByteArray>> m_encoded; // per stripe in chunks, until written
    std::vector<QByteArray> m_spare;   // written chunks, for the next stripes
    std::vector<bool> m_ready;
    std::size_t m_next = 0;            // the next stripe to write
    std::size_t m_window = 1;
    bool m_stop = false;
    bool m_failed = false;
    QString m_error;
    std::uint64_t m_triangles = 0;
};

} // namespace libTessel::detail
