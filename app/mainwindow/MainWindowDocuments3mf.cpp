/*
 * Writes a triangle mesh as a 3MF package and reads packages back into flat arrays through
 * lib3mf's C interface. Writing merges equal positions, hands the result to the library as a model
 * with one mesh and one build item, and renames the finished file over the target. Reading walks
 * the package's mesh objects and joins them in one vertex and index list. Library objects live in
 * scoped holders, so an early return releases them, and a failed step becomes text for the caller.
 */
#include "mainwindow/MainWindowDocuments3mf.h"

#include <Model/COM/NMR_DLLInterfaces.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <sys/stat.h>
#include <sys/types.h>

namespace ModelPackage3mf {

namespace {

using namespace NMR;

// Releases a library object when it goes out of scope.
struct Held
{
    // Null until the library fills it through its address; the holder then owns it. A copied Held
    // would release the object a second time, so pass the pointer on instead.
    PLib3MFBase *object = nullptr;
    ~Held()
    {
        if (object)
            lib3mf_release(object);
    }
};

// Ask the object whose call failed, because the library keeps the last error per object. Without a
// message the code is shown: step "Setting the unit" with code 5 gives "Setting the unit failed
// (code 5)".
QString lastError(PLib3MFBase *object, const char *step)
{
    DWORD code = 0;
    LPCSTR message = nullptr;
    if (object)
        lib3mf_getlasterror(object, &code, &message);
    return QStringLiteral("%1 failed (%2)").arg(QString::fromLatin1(step),
                                               message && *message ? QString::fromUtf8(message)
                                                                   : QStringLiteral("code %1").arg(code));
}

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

struct PositionKey
{
    // Compared exactly, without a tolerance: positions that differ in the last bit stay two
    // vertices.
    float x, y, z;
    bool operator==(const PositionKey &o) const { return x == o.x && y == o.y && z == o.z; }
};
struct PositionHash
{
    std::size_t operator()(const PositionKey &k) const
    {
        // The hash works on bits while equality works on values. 0 and -0 are equal with different
        // bits, so write() brings them to one form before it builds a key.
        std::uint32_t bits[3];
        static_assert(sizeof(bits) == sizeof(PositionKey));
        std::memcpy(bits, &k, sizeof(bits));
        std::size_t h = bits[0];
        h = h * 0x9E3779B97F4A7C15ull ^ bits[1];
        h = h * 0x9E3779B97F4A7C15ull ^ bits[2];
        return h;
    }
};

mode_t processUmask()
{
    // The mask can be read just by setting it, so it goes to 0 and straight back. The static does
    // this on the first call; later changes of the mask are not seen.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

} // namespace

bool write(const QString &path, const std::vector<float> &vertices, int stride,
           const std::vector<std::uint32_t> &indices, QString *error)
{
    if (stride < 3 || vertices.empty() || indices.empty() || indices.size() % 3 != 0)
        return fail(error, QStringLiteral("There is no mesh to write."));
    // Whole vertices: 13 floats at stride 6 give 2, and the odd float is ignored.
    const std::size_t vertexCount = vertices.size() / std::size_t(stride);

    // Merge vertices by position and drop triangles that collapse.
    std::vector<MODELMESHVERTEX> packageVertices;
    // Maps an input vertex to its place in the package. Positions A, B, A give 0, 1, 0 and two
    // package vertices.
    std::vector<DWORD> remap(vertexCount);
    {
        std::unordered_map<PositionKey, DWORD, PositionHash> seen;
        seen.reserve(vertexCount);
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const float *p = vertices.data() + v * std::size_t(stride);
            const PositionKey key{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f}; // -0 and 0 alike
            // emplace leaves an existing entry alone, so it->second is the index of the first
            // vertex seen at this position.
            auto [it, added] = seen.emplace(key, DWORD(packageVertices.size()));
            if (added)
                packageVertices.push_back(MODELMESHVERTEX{{key.x, key.y, key.z}});
            remap[v] = it->second;
        }
    }
    std::vector<MODELMESHTRIANGLE> triangles;
    triangles.reserve(indices.size() / 3);
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        // Checked before remap is indexed, as remap has exactly vertexCount entries.
        if (indices[t] >= vertexCount || indices[t + 1] >= vertexCount || indices[t + 2] >= vertexCount)
            return fail(error, QStringLiteral("The mesh refers to a vertex it does not have."));
        const DWORD a = remap[indices[t]], b = remap[indices[t + 1]], c = remap[indices[t + 2]];
        // With remap 0, 1, 0 the triangle 0, 1, 2 becomes 0, 1, 0, which has no area.
        if (a == b || b == c || a == c)
            continue;
        triangles.push_back(MODELMESHTRIANGLE{{a, b, c}});
    }
    // Tested again because every triangle may have collapsed in the merge.
    if (triangles.empty())
        return fail(error, QStringLiteral("There is no mesh to write."));

    Held model;
    if (lib3mf_createmodel(&model.object) != LIB3MF_OK || !model.object)
        return fail(error, QStringLiteral("The 3MF library could not make a model."));
    if (lib3mf_model_setunit(model.object, MODELUNIT_MILLIMETER) != LIB3MF_OK)
        return fail(error, lastError(model.object, "Setting the unit"));
    Held mesh;
    if (lib3mf_model_addmeshobject(model.object, &mesh.object) != LIB3MF_OK)
        return fail(error, lastError(model.object, "Adding the mesh"));
    lib3mf_object_setnameutf8(mesh.object, "Tintara model");
    if (lib3mf_meshobject_setgeometry(mesh.object, packageVertices.data(), DWORD(packageVertices.size()),
                                      triangles.data(), DWORD(triangles.size()))
        != LIB3MF_OK)
        return fail(error, lastError(mesh.object, "Setting the mesh geometry"));
    Held item;
    if (lib3mf_model_addbuilditem(model.object, mesh.object, nullptr, &item.object) != LIB3MF_OK)
        return fail(error, lastError(model.object, "Adding the build item"));
    Held writer;
    if (lib3mf_model_querywriter(model.object, "3mf", &writer.object) != LIB3MF_OK)
        return fail(error, lastError(model.object, "Making the 3MF writer"));

    // A uniquely named file beside the target, renamed over it when whole.
    const QFileInfo target(path);
    // In the target's own directory, so the rename stays on one file system and replaces the
    // target in one step.
    QTemporaryFile part(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                        + QStringLiteral(".XXXXXX.part"));
    if (!part.open())
        return fail(error, QStringLiteral("Cannot write into %1: %2")
                               .arg(QDir::toNativeSeparators(target.absolutePath()), part.errorString()));
    const QString partName = part.fileName();
    // Closing keeps the file on disk under its name, for the library to open by itself. Until
    // auto-removal is switched off below, each early return deletes it.
    part.close();
    if (lib3mf_writer_writetofileutf8(writer.object, QFile::encodeName(partName).constData()) != LIB3MF_OK)
        return fail(error, lastError(writer.object, "Writing the 3MF package"));
    if (QFileInfo(partName).size() <= 0)
        return fail(error, QStringLiteral("The 3MF package was not written."));
    // The permissions the file had, or those a new file gets.
    struct stat existing {};
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    // QTemporaryFile creates its file for the owner alone, so the mode is set by hand. An existing
    // 0640 is kept; a new file under umask 022 gets 0666 & ~022 = 0644.
    const mode_t mode = ::stat(targetName.constData(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                         : (0666 & ~processUmask());
    ::chmod(QFile::encodeName(partName).constData(), mode);
    if (std::rename(QFile::encodeName(partName).constData(), QFile::encodeName(target.absoluteFilePath()).constData())
        != 0)
        return fail(error, QStringLiteral("Cannot replace %1.").arg(QDir::toNativeSeparators(path)));
    // The temporary name is gone after the rename, so there is nothing left for the destructor to
    // remove.
    part.setAutoRemove(false);
    return true;
}

Contents read(const QString &path)
{
    Contents contents;
    Held model;
    if (lib3mf_createmodel(&model.object) != LIB3MF_OK) {
        contents.error = QStringLiteral("no model");
        return contents;
    }
    Held reader;
    if (lib3mf_model_queryreader(model.object, "3mf", &reader.object) != LIB3MF_OK
        || lib3mf_reader_readfromfileutf8(reader.object, QFile::encodeName(path).constData()) != LIB3MF_OK) {
        // When no reader could be made, the model is the object that holds the error.
        contents.error = lastError(reader.object ? reader.object : model.object, "Reading the package");
        return contents;
    }
    Held meshes;
    if (lib3mf_model_getmeshobjects(model.object, &meshes.object) != LIB3MF_OK) {
        contents.error = lastError(model.object, "Listing the meshes");
        return contents;
    }
    BOOL more = false;
    // The iterator starts before the first mesh, so it has to move once before getCurrent.
    while (lib3mf_resourceiterator_movenext(meshes.object, &more) == LIB3MF_OK && more) {
        Held resource;
        if (lib3mf_resourceiterator_getcurrent(meshes.object, &resource.object) != LIB3MF_OK)
            break;
        ++contents.meshObjects;
        DWORD vertexCount = 0, triangleCount = 0;
        lib3mf_meshobject_getvertexcount(resource.object, &vertexCount);
        lib3mf_meshobject_gettrianglecount(resource.object, &triangleCount);
        std::vector<MODELMESHVERTEX> vs(vertexCount);
        std::vector<MODELMESHTRIANGLE> ts(triangleCount);
        if (vertexCount)
            lib3mf_meshobject_getvertices(resource.object, vs.data(), vertexCount, nullptr);
        if (triangleCount)
            lib3mf_meshobject_gettriangleindices(resource.object, ts.data(), triangleCount, nullptr);
        // Indices count from 0 in each mesh, so they are shifted by the vertices already gathered.
        // After a mesh of 8 vertices, 0, 1, 2 becomes 8, 9, 10. Must be taken before this mesh's
        // vertices are appended.
        const auto base = std::uint32_t(contents.vertices.size() / 3);
        for (const MODELMESHVERTEX &v : vs)
            contents.vertices.insert(contents.vertices.end(), {v.m_fPosition[0], v.m_fPosition[1], v.m_fPosition[2]});
        for (const MODELMESHTRIANGLE &t : ts)
            contents.indices.insert(contents.indices.end(),
                                    {base + t.m_nIndices[0], base + t.m_nIndices[1], base + t.m_nIndices[2]});
    }
    Held items;
    if (lib3mf_model_getbuilditems(model.object, &items.object) == LIB3MF_OK) {
        while (lib3mf_builditemiterator_movenext(items.object, &more) == LIB3MF_OK && more)
            ++contents.buildItems;
    }
    contents.ok = true;
    return contents;
}

} // namespace ModelPackage3mf
