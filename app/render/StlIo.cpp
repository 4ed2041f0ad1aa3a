/*
 * Loads STL triangle meshes, text or binary, into flat float arrays for the preview and writes
 * indexed meshes back out as binary STL. readStl passes the path to readStlFile, which weighs size
 * and content, tries readBinary or readAscii first and may fall back to the other; spanChecked
 * then rejects a model too wide for floats. A good result goes through place, which centres it and
 * adds a plain index list, and can be resized by scale. Vertices take four floats throughout, x,
 * y, z and 1, so a triangle takes twelve. Failures travel in ReadResult: error holds the text, and
 * structuralError stops readStlFile from trying another format.
 */
#include "render/StlIo.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace StlIo {
namespace {

// A binary STL starts with 80 free bytes and a 4-byte triangle count; each triangle then takes 50
// bytes: twelve floats (normal and three corners) and two attribute bytes.
constexpr qint64 kHeaderSize = 80;
constexpr qint64 kTriangleSize = 50;
// Serves twice: as the number of bytes sampled after the count, and as the bound on how far a
// file's size may stray from what its count calls for.
constexpr qint64 kProbeSize = 1024;

bool isTextByte(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7F);
}

bool allText(const QByteArray& bytes)
{
    for (char c : bytes)
        if (!isTextByte(static_cast<unsigned char>(c)))
            return false;
    return true;
}

quint32 readU32(const char* p)
{
    // Unsigned bytes keep values above 0x7F from being sign-extended, and the shifts read
    // little-endian data whatever the host's byte order.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

float readF32(const char* p)
{
    quint32 bits = readU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void putU32(char* p, quint32 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
    p[2] = char((v >> 16) & 0xFF);
    p[3] = char((v >> 24) & 0xFF);
}

void putF32(char* p, float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, bits);
}

ReadResult failure(const QString& text)
{
    ReadResult r;
    r.error = text;
    return r;
}

} // namespace

// Judges by content and leaves the final say to readStlFile. Non-text bytes after the count mean
// binary when the size roughly fits the count, or when the header begins with "solid"; ASCII needs
// that word plus a facet or vertex keyword near the start. A file that cannot be opened, or holds
// fewer than 80 bytes, is Undecided.
int detectStlFormat(const QString& path)
{
    QFile file;
    if (!PlainFile::open(file, path).ok())
        return Undecided;
    const qint64 size = file.size();
    const QByteArray header = file.read(kHeaderSize);
    if (header.size() < kHeaderSize)
        return Undecided;
    const QByteArray countBytes = file.read(4);
    QByteArray probe;
    if (countBytes.size() == 4) {
        const quint32 expected = readU32(countBytes.constData()) * 50u + 84u; // 32-bit, as stored
        // The size may miss the expected one by up to 1023 bytes either way. A count of 2 calls
        // for 2 * 50 + 84 = 184 bytes, so a file of 1207 bytes still fits.
        if (std::llabs(qint64(expected) - size) < kProbeSize) {
            probe = file.read(kProbeSize);
            if (!allText(probe))
                return Binary;
        } else {
            probe = file.read(kProbeSize);
        }
    }
    const QByteArray lead = header.trimmed().toLower();
    if (lead.startsWith("solid")) {
        if (!allText(probe))
            return Binary;
        // Small files keep their first keywords inside the 84 leading bytes.
        const QByteArray text = (header + countBytes + probe).toLower();
        if (text.contains("facet") || text.contains("vertex") || text.contains("endfacet"))
            return Ascii;
        return Undecided;
    }
    return Undecided;
}

// Reads from the device's current position, so callers must stand at the start of the header.
// Normals and attribute bytes are skipped. A failure partway returns a fresh result, so no
// half-filled vertex array gets out.
ReadResult readBinary(QIODevice& device, float scale, bool strictCount)
{
    const QByteArray head = device.read(kHeaderSize + 4);
    if (head.size() < kHeaderSize + 4)
        return failure(QStringLiteral("STL file is shorter than its header"));
    const quint64 promised = readU32(head.constData() + kHeaderSize);
    const qint64 remaining = device.size() - device.pos();
    const quint64 present = remaining > 0 ? quint64(remaining / kTriangleSize) : 0;
    if (promised == 0)
        return failure(QStringLiteral("STL file holds no triangles"));
    // A lenient read measures the bound by what the file really holds: a promise of 30000000 with
    // 1000 triangles present is still read, as 1000. A strict read refuses the promise itself.
    if (promised > MaxTriangles && (strictCount || present > MaxTriangles)) {
        ReadResult refused =
            failure(QStringLiteral("STL file holds %1 triangles; at most %2 are read").arg(promised).arg(MaxTriangles));
        refused.structuralError = true; // recognised, and too large to read any other way
        return refused;
    }
    quint64 count = promised;
    if (promised > present) {
        if (strictCount || present == 0)
            return failure(QStringLiteral("STL file promises %1 triangles but holds %2")
                               .arg(promised).arg(present));
        qWarning() << "StlIo::readBinary — file holds" << present << "of" << promised
                   << "triangles; reading those present";
        count = present;
    }

    ReadResult r;
    try {
        // Sized in one go, so the loop below can write through a bare pointer. By now the count is
        // no larger than the data present, which keeps a false count from claiming memory.
        r.vertices.resize(size_t(count) * 12);
    } catch (const std::bad_alloc&) {
        return failure(QStringLiteral("Not enough memory for %1 triangles").arg(count));
    }
    constexpr quint64 kChunk = 1 << 16; // triangles per read
    QByteArray buffer;
    float* out = r.vertices.data();
    for (quint64 done = 0; done < count;) {
        const quint64 n = std::min(kChunk, count - done);
        buffer = device.read(qint64(n * kTriangleSize));
        if (quint64(buffer.size()) < n * kTriangleSize)
            return failure(QStringLiteral("STL file ended early"));
        const char* p = buffer.constData();
        for (quint64 t = 0; t < n; ++t, p += kTriangleSize) {
            for (int v = 0; v < 3; ++v) {
                for (int c = 0; c < 3; ++c) {
                    // Checked as scaled: a coordinate near the float limit overflows.
                    const float value = readF32(p + 12 + v * 12 + c * 4) * scale;
                    if (!std::isfinite(value))
                        return failure(QStringLiteral("STL file holds invalid coordinates"));
                    *out++ = value;
                }
                *out++ = 1.0f;
            }
        }
        done += n;
    }
    r.triangleCount = quint32(count);
    r.ok = true;
    return r;
}

// Walks the text line by line with one piece of state: the open facet, its starting line and its
// vertex count. Layout words such as "outer loop" match no branch and are passed over, as are
// vertices outside a facet. Reading ends at the first endsolid.
ReadResult readAscii(QIODevice& device, float scale)
{
    ReadResult r;
    QTextStream stream(&device);
    bool facetOpen = false;
    int facetLine = 0;
    int facetVertices = 0;
    // A facet must have exactly three vertices: one more or less would shift
    // every later triangle by a vertex.
    auto checkFacet = [&]() {
        // Passes when no facet is open, so it can be called wherever a facet might end: at the
        // next facet line, at endfacet and at the end of input.
        if (!facetOpen || facetVertices == 3)
            return true;
        r.error = QStringLiteral("The facet at line %1 has %2 vertices; a facet needs three")
                      .arg(facetLine)
                      .arg(facetVertices);
        return false;
    };
    auto fail = [&r]() {
        r.vertices.clear();
        r.triangleCount = 0;
        r.structuralError = true;
        return r;
    };
    auto refuse = [&r, &fail](const QString& reason) {
        r.error = reason;
        return fail();
    };
    QString line;
    int lineNumber = 0;
    // One character more than allowed: a longer line shows as too long
    // without ever being held whole.
    while (stream.readLineInto(&line, MaxLineLength + 1)) {
        ++lineNumber;
        if (line.size() > MaxLineLength)
            return refuse(QStringLiteral("Line %1 is longer than %2 characters; this is no ASCII STL file")
                              .arg(lineNumber)
                              .arg(MaxLineLength));
        const QStringList tokens = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (tokens.isEmpty())
            continue;
        // Keywords in any case: older CAD programs write them in capitals.
        const QString first = tokens.at(0).toLower();
        if (first == QLatin1String("solid") && !facetOpen) {
            r.solidName = tokens.size() > 1 ? tokens.at(1) : QString();
            continue;
        }
        if (first == QLatin1String("endsolid"))
            break;
        if (first == QLatin1String("facet")) {
            if (tokens.size() > 4 && tokens.at(1).compare(QLatin1String("normal"), Qt::CaseInsensitive) == 0) {
                if (!checkFacet())
                    return fail();
                facetOpen = true;
                facetLine = lineNumber;
                facetVertices = 0;
            }
        } else if (first == QLatin1String("vertex")) {
            if (facetOpen && tokens.size() >= 4) {
                // The fourth vertex is refused at once, before it is stored; checkFacet sees the
                // count of 4 and puts it in the message.
                if (++facetVertices > 3) {
                    checkFacet();
                    return fail();
                }
                if (r.vertices.size() / 12 >= MaxTriangles)
                    return refuse(QStringLiteral("The STL file holds more than %1 triangles").arg(MaxTriangles));
                for (int c = 1; c <= 3; ++c) {
                    bool ok = false;
                    // Scaled before the check, so an overflow is caught too. A coordinate that
                    // does not parse or is not finite becomes 0 instead of being dropped, as each
                    // vertex must add exactly four floats.
                    float value = tokens.at(c).toFloat(&ok) * scale;
                    if (!ok || !std::isfinite(value))
                        value = 0.0f;
                    r.vertices.push_back(value);
                }
                r.vertices.push_back(1.0f);
            }
        } else if (first == QLatin1String("endfacet")) {
            if (!checkFacet())
                return fail();
            facetOpen = false;
        }
    }
    if (!checkFacet())
        return fail();
    r.triangleCount = quint32(r.vertices.size() / 12);
    // Finding no triangle is not marked structural: the file may be binary after all, so
    // readStlFile can still try that.
    if (r.triangleCount == 0) {
        r.vertices.clear();
        r.error = QStringLiteral("Failed to parse ASCII STL File");
        return r;
    }
    r.ok = true;
    return r;
}

// The file read as it stands, before its span is checked.
ReadResult readStlFile(const QString& path, float scale);

namespace {

// A model whose coordinates lie further apart than a float holds cannot be
// placed: its extent, and every placed vertex, would be infinite.
ReadResult spanChecked(ReadResult read, const QString& path)
{
    if (!read.ok)
        return read;
    const quint64 count = std::min<quint64>(quint64(read.triangleCount) * 3, read.vertices.size() / 4);
    for (int c = 0; c < 3; ++c) {
        // Each axis is measured in double, where the difference of two floats cannot overflow.
        // Coordinates of -3e38 and 3e38 are both finite, yet their span of 6e38 passes the float
        // limit of about 3.4e38.
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (quint64 i = 0; i < count; ++i) {
            lo = std::min(lo, double(read.vertices[i * 4 + c]));
            hi = std::max(hi, double(read.vertices[i * 4 + c]));
        }
        // Written as a negated <= so that a NaN span is refused as well.
        if (count > 0 && !(hi - lo <= double(std::numeric_limits<float>::max())))
            return failure(QStringLiteral("%1 spans more than a model can hold: its coordinates lie too far apart")
                               .arg(QFileInfo(path).fileName()));
    }
    return read;
}

} // namespace

ReadResult readStl(const QString& path, float scale)
{
    return spanChecked(readStlFile(path, scale), path);
}

// Tries the likelier format first and returns early on success or a structural error. binaryReason
// collects why binary was ruled out, for the last message.
ReadResult readStlFile(const QString& path, float scale)
{
    const QFileInfo info(path);
    const QString& name = path;
    // A device, a pipe or a folder never ends or never starts: not opened at all.
    if (info.exists() && !info.isFile())
        return failure(QStringLiteral("%1 is not a regular file").arg(name));
    if (info.size() > MaxFileBytes)
        return failure(QStringLiteral("%1 is %2 MB; STL files are read up to %3 MB")
                           .arg(name)
                           .arg(info.size() >> 20)
                           .arg(MaxFileBytes >> 20));
    // Checked again on what was opened: the name may lead elsewhere by now.
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, path);
    if (!opened.ok())
        return failure(opened.error);
    const qint64 size = file.size();
    if (size > MaxFileBytes)
        return failure(QStringLiteral("%1 is %2 MB; STL files are read up to %3 MB")
                           .arg(name)
                           .arg(size >> 20)
                           .arg(MaxFileBytes >> 20));

    // Binary only when the size fits the triangle count (up to 1023 bytes of
    // trailing data are ignored): a text file that happens to contain a
    // control byte must not be read as binary garbage.
    QString binaryReason;
    bool binaryPlausible = false;
    const QByteArray head = file.read(kHeaderSize + 4);
    if (head.size() == kHeaderSize + 4) {
        // Held in 64 bits, as the largest count times 50 does not fit in 32. A count of 2 gives
        // 184, so sizes from 184 to 1207 are plausible.
        const qint64 count = qint64(readU32(head.constData() + kHeaderSize));
        const qint64 expected = kHeaderSize + 4 + kTriangleSize * count;
        binaryPlausible = expected <= size && size < expected + kProbeSize;
        if (!binaryPlausible)
            binaryReason = QStringLiteral("its size (%1 bytes) does not fit its triangle count (%2)")
                               .arg(size)
                               .arg(count);
    } else {
        binaryReason = QStringLiteral("it is shorter than a binary header");
    }

    auto tryBinary = [&]() {
        // The head read above has consumed 84 bytes, and readBinary expects the header at the
        // current position.
        file.seek(0);
        ReadResult r = readBinary(file, scale, true);
        if (!r.ok)
            binaryReason = r.error;
        return r;
    };
    auto tryAscii = [&]() {
        QFile text;
        const PlainFile::Opened opened = PlainFile::open(text, path, QIODevice::ReadOnly | QIODevice::Text);
        if (!opened.ok())
            return failure(opened.error);
        return readAscii(text, scale);
    };

    const bool asciiFirst = detectStlFormat(path) == Ascii;
    if (!asciiFirst && binaryPlausible) {
        ReadResult r = tryBinary();
        if (r.ok || r.structuralError)
            return r;
    }
    ReadResult ascii = tryAscii();
    if (ascii.ok || ascii.structuralError)
        return ascii;
    // Text that yields no facets may still be a binary file whose header and first bytes happen to
    // read like ASCII.
    if (asciiFirst && binaryPlausible) {
        ReadResult r = tryBinary();
        if (r.ok || r.structuralError)
            return r;
    }
    return failure(QStringLiteral("%1 is not a readable STL file: not binary (%2) and no ASCII facets")
                       .arg(QFileInfo(path).fileName(), binaryReason));
}

// Moves the lower corner to the origin, then centres two axes and leaves the third standing on 0.
// A 100 x 80 x 3 model is flat along z: x runs from -50 to 50, y from -40 to 40, z from 0 to 3.
// One of 100 x 3 x 80 stands upright: x and z are centred and y runs from 0 to 3. minX, minY and
// minZ keep the corner from before the move.
Placement placeVertices(float* v, quint64 n)
{
    Placement p;
    if (n == 0)
        return p;
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (quint64 i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], v[i * 4 + c]);
            hi[c] = std::max(hi[c], v[i * 4 + c]);
        }
    p.minX = lo[0];
    p.minY = lo[1];
    p.minZ = lo[2];
    p.dx = hi[0] - lo[0];
    p.dy = hi[1] - lo[1];
    p.dz = hi[2] - lo[2];
    p.zDepth = p.dz < std::min(p.dx, p.dy);
    if (p.zDepth) {
        p.ox = std::fabs(p.dx) / 2;
        p.oy = std::fabs(p.dy) / 2;
    } else {
        p.oz = std::fabs(p.dz) / 2;
        // With equal sides y is centred and x starts at 0.
        if (p.dx > p.dy)
            p.ox = std::fabs(p.dx) / 2;
        else
            p.oy = std::fabs(p.dy) / 2;
    }
    for (quint64 i = 0; i < n; ++i) {
        v[i * 4 + 0] = v[i * 4 + 0] - lo[0] - p.ox;
        v[i * 4 + 1] = v[i * 4 + 1] - lo[1] - p.oy;
        v[i * 4 + 2] = v[i * 4 + 2] - lo[2] - p.oz;
    }
    return p;
}

PlacedModel place(ReadResult&& read)
{
    PlacedModel model;
    model.vertices = std::move(read.vertices);
    model.triangleCount = read.triangleCount;
    const quint64 count = std::min<quint64>(quint64(model.triangleCount) * 3, model.vertices.size() / 4);
    model.placement = placeVertices(model.vertices.data(), count);
    model.indices = triangleList(model.triangleCount);
    return model;
}

std::vector<quint32> triangleList(quint32 triangleCount)
{
    std::vector<quint32> list(size_t(triangleCount) * 3);
    std::iota(list.begin(), list.end(), quint32(0));
    return list;
}

void scale(PlacedModel& model, float factor)
{
    for (size_t i = 0; i + 2 < model.vertices.size(); i += 4) {
        model.vertices[i] *= factor;
        model.vertices[i + 1] *= factor;
        model.vertices[i + 2] *= factor;
    }
    Placement& p = model.placement;
    // The placement scales along, or its offsets would no longer match the vertices; zDepth only
    // compares extents and stays as it is.
    for (float* value : {&p.minX, &p.minY, &p.minZ, &p.dx, &p.dy, &p.dz, &p.ox, &p.oy, &p.oz})
        *value *= factor;
}

// The length is twice the triangle's area and the direction follows the winding: (0,0,0), (1,0,0),
// (0,1,0) gives (0,0,1). A triangle collapsed to one point gives a zero vector.
void facetNormal(const float* p0, const float* p1, const float* p2, float out[3])
{
    const float ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    const float bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
    out[0] = float(double(ay) * bz - double(az) * by);
    out[1] = float(double(az) * bx - double(ax) * bz);
    out[2] = float(double(ax) * by - double(ay) * bx);
}

bool writeBinaryStl(const QString& path, const float* vertices, quint64 vertexCount,
                    const std::vector<const std::vector<quint32>*>& indexLists,
                    const ProgressFn& progress, QString* error)
{
    auto fail = [&](const QString& text) {
        qWarning() << "StlIo::writeBinaryStl —" << text;
        if (error)
            *error = text;
        return false;
    };
    // This first pass checks and counts before the file is opened: a bad index costs no output,
    // and the header needs the total up front. A null list is skipped, and one or two indices left
    // over after the last full triangle are checked but not written.
    quint64 total = 0;
    for (const auto* list : indexLists) {
        if (!list)
            continue;
        total += list->size() / 3;
        for (quint32 index : *list)
            if (index >= vertexCount)
                return fail(QStringLiteral("index %1 outside %2 vertices").arg(index).arg(vertexCount));
    }
    if (total > std::numeric_limits<quint32>::max())
        return fail(QStringLiteral("too many triangles for one STL file"));

    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));

    QByteArray head(84, '\0');
    // The tag does not begin with "solid", so detectStlFormat cannot take the result for ASCII;
    // the rest of the header up to the count stays zero.
    std::memcpy(head.data(), "Tintara", 7);
    putU32(head.data() + 80, quint32(total));
    if (file.write(head) != head.size())
        return fail(file.errorString());

    constexpr int kBatch = 8192;
    QByteArray buffer;
    buffer.reserve(kBatch * kTriangleSize);
    quint64 written = 0;
    char record[kTriangleSize];
    for (const auto* list : indexLists) {
        if (!list)
            continue;
        const size_t triangles = list->size() / 3;
        for (size_t t = 0; t < triangles; ++t) {
            const float* p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = vertices + size_t((*list)[t * 3 + k]) * 4;
            float normal[3];
            facetNormal(p[0], p[1], p[2], normal);
            for (int c = 0; c < 3; ++c)
                putF32(record + c * 4, normal[c]);
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c)
                    putF32(record + 12 + k * 12 + c * 4, p[k][c]);
            record[48] = record[49] = 0;
            buffer.append(record, kTriangleSize);
            ++written;
            // A full batch is 8192 * 50 = 409600 bytes. Progress is reported after each batch
            // written and once more at the end, so a total of exactly 8192 triangles is reported
            // twice.
            if (buffer.size() >= kBatch * kTriangleSize) {
                if (file.write(buffer) != buffer.size())
                    return fail(file.errorString());
                buffer.clear();
                if (progress)
                    progress(written);
            }
        }
    }
    if (!buffer.isEmpty() && file.write(buffer) != buffer.size())
        return fail(file.errorString());
    if (progress)
        progress(written);
    if (!file.flush() || !file.commit())
        return fail(QStringLiteral("cannot finish %1: %2").arg(path, file.errorString()));
    return true;
}

} // namespace StlIo
