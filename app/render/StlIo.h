#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class QIODevice;

// Reading and writing of the preview mesh's STL files.
namespace StlIo {

enum Format { Ascii = 0, Binary = 1, Undecided = 2 };

// What one read may take. A file names its own size, a binary file its
// triangle count and a text file its line lengths: none of them is taken on
// trust beyond these.
inline constexpr quint32 MaxTriangles = 20000000;          // about 1 GB of vertices as read
inline constexpr qint64 MaxFileBytes = qint64(4) << 30;     // 4 GiB, an ASCII file of the most triangles
inline constexpr int MaxLineLength = 4096;                  // characters of one ASCII line

// 0 ASCII, 1 binary, 2 undecided.
int detectStlFormat(const QString& path);

struct ReadResult
{
    bool ok = false;
    QString error;
    // Four floats per vertex (x, y, z, 1), three vertices per triangle.
    std::vector<float> vertices;
    quint32 triangleCount = 0;
    QString solidName;
    // The file was recognised but is malformed (a facet with other than
    // three vertices) or beyond what a read may take (a line or a triangle
    // count past its bound); no other reading is tried.
    bool structuralError = false;
};

// Binary body: the triangle count is capped by the data present; a file that
// promises more triangles than it holds is read only when strictCount is
// false (a file already recognised as binary), else rejected. More than
// MaxTriangles are refused.
ReadResult readBinary(QIODevice& device, float scale, bool strictCount);
// Fails, naming the line, on a facet with other than three vertices, on a
// line longer than MaxLineLength and past MaxTriangles triangles.
ReadResult readAscii(QIODevice& device, float scale);
// Reads the file as binary when its size fits its triangle count
// (84 + 50 n <= size < 84 + 50 n + 1024) and every coordinate is finite,
// otherwise as ASCII; a file that is neither fails with the reason. Only
// regular files of at most MaxFileBytes are read: a device, a pipe or a
// folder is refused before it is opened.
ReadResult readStl(const QString& path, float scale);

// Centring of a read model, as the preview places it.
struct Placement
{
    float minX = 0, minY = 0, minZ = 0;
    float dx = 0, dy = 0, dz = 0;
    float ox = 0, oy = 0, oz = 0;
    bool zDepth = false;
};
// Computes the placement of the first vertexCount vertices (4 floats each)
// and moves them into place.
Placement placeVertices(float* vertices, quint64 vertexCount);

// A model read and placed as the preview shows it.
struct PlacedModel
{
    std::vector<float> vertices; // four floats per vertex, three vertices per triangle
    quint32 triangleCount = 0;
    Placement placement;
    // The triangle list as drawn: 0 .. 3 * triangleCount - 1, made with the
    // read so that the model takes it whole.
    std::vector<quint32> indices;
};
// The triangle list of `triangleCount` triangles whose vertices follow one
// another: 0 .. 3 * triangleCount - 1.
std::vector<quint32> triangleList(quint32 triangleCount);
// Takes the vertices of a good read, places them and makes the triangle list.
PlacedModel place(ReadResult&& read);
// Scales a placed model by `factor` (a model drawn in metres: 1000): its
// vertices and its placement alike.
void scale(PlacedModel& model, float factor);

// Writes triangles given by index lists into a vertex array of 4 floats per
// vertex. Normals are the raw cross products. Written through a save file so
// that a failed write leaves any earlier file intact. Returns false when the
// file cannot be written or an index lies outside the vertex array.
using ProgressFn = std::function<void(quint64 trianglesWritten)>;
bool writeBinaryStl(const QString& path, const float* vertices, quint64 vertexCount,
                    const std::vector<const std::vector<quint32>*>& indexLists,
                    const ProgressFn& progress = {}, QString* error = nullptr);

// Facet normal as written: differences in single precision, products in
// double precision, not normalised.
void facetNormal(const float* p0, const float* p1, const float* p2, float out[3]);

} // namespace StlIo
