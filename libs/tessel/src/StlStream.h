#pragma once

#include "BackgroundFileSync.h"
#include "ColumnMesher.h"

#include <docshelf/PlainSaveFile.h>

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace libTessel::detail {

// A binary STL file written stripe by stripe while a mesh is made. Every
// triangle takes 50 bytes, so a stripe's place in the file is known once the
// stripes before it have told their triangle counts: each worker encodes its
// stripe in chunks and writes them at that place itself, without waiting for
// the stripes before it to be written. The triangle count in the header is
// filled in at the end. Through PlainSaveFile: the file appears only once it
// is complete, as a plain file under its name (a link there is replaced).
class StlStreamWriter final : public TriangleSink
{
public:
    // `sync` makes the stripes written so far durable while more are written.
    explicit StlStreamWriter(const QString& path,
                             BackgroundFileSync::SyncFunction sync = BackgroundFileSync::systemSync);
    ~StlStreamWriter() override;
    StlStreamWriter(const StlStreamWriter&) = delete;
    StlStreamWriter& operator=(const StlStreamWriter&) = delete;

    // Opens the file and writes the header (count 0 until finish).
    bool open(QString* error);

    void begin(std::size_t stripes) override;
    bool take(std::size_t stripe, const StripeTriangles& triangles) override;
    void cancel() override;

    // Ends the writing: with keep, checks that every stripe was written,
    // sets the header's count and saves the file; without it (the mesh
    // failed) the file is dropped. False with the reason when the file could
    // not be written.
    bool finish(bool keep, QString* error);

    // Whether writing has failed (the mesh then stops).
    bool failed() const;
    std::uint64_t triangles() const;

private:
    static constexpr std::uint64_t kUntold = ~std::uint64_t(0);

    // Writes size bytes at offset; on failure records the reason.
    bool writeAt(std::uint64_t offset, const char* data, std::size_t size);
    // Stops syncing in the background before the file is saved or dropped;
    // false with the reason when a sync failed.
    bool stopSync(QString* reason);

    const QString m_path;
    const BackgroundFileSync::SyncFunction m_syncFunction;
    PlainSaveFile m_file;
    bool m_open = false;
    std::unique_ptr<BackgroundFileSync> m_sync; // the stripes written so far, synced while more are written
    std::mutex m_fileMutex; // one seek-and-write at a time
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint64_t> m_counts; // per stripe: its triangles, kUntold until it tells them
    std::size_t m_placed = 0;            // stripes 0 .. m_placed - 1 have told theirs
    std::size_t m_written = 0;           // stripes written in full
    bool m_stop = false;
    bool m_failed = false;
    QString m_error;
    std::uint64_t m_triangles = 0;
};

} // namespace libTessel::detail
