/*
 * Draws the mesh model through OpenGL and copies the CPU-side arrays into GPU buffers only when
 * they changed. A paint rebuilds the grid when the project's dirty flags ask for it, brings the
 * heights up to date, uploads vertices and index lists, sets the uniforms and draws. Buffers,
 * vertex array and colour texture are created by the first paint that needs them, so a context
 * must be current then and the shader program bound. Beside the GPU objects the class keeps
 * records of what each buffer holds; these records decide whether an upload can be skipped and
 * also feed a byte key that describes the last drawn frame. The model's mutex covers a whole
 * paint, and the model's own signals are sent after it is released.
 */
#include "render/MeshModelGL33.h"

#include "project/ProjectState.h"
#include "render/QuadMesh.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QScopeGuard>

namespace {
// The values index both indexBuffers and indexUploads, so a slot's buffer and its upload record
// always share one number.
enum Slot { MainIndices = 0, ShellIndices = 1, BorderIndices = 2, PaletteIndices = 3 };

// Size of the colour texture in texels. With four floats each, the project's table must supply
// 2000 x 5 x 4 = 40000 floats, because creation and later uploads both read that many.
constexpr int kColourColumns = 2000;
constexpr int kColourRows = 5;

// Works from nanoseconds to keep fractions: 1500000 ns gives 1.5, where whole milliseconds would
// give 1.
double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

// The constructors only forward to the base. The buffers wait for setUpBuffers in the first paint,
// as they need a current context.
MeshModelGL33::MeshModelGL33(std::shared_ptr<ProjectState> state, int pointBudget)
    : MeshModel(std::move(state), pointBudget)
{
}

MeshModelGL33::MeshModelGL33(std::shared_ptr<ProjectState> state, QString stlPath, float scale, int pointBudget)
    : MeshModel(std::move(state), std::move(stlPath), scale, pointBudget)
{
}

MeshModelGL33::MeshModelGL33(std::shared_ptr<ProjectState> state, StlIo::PlacedModel model, int pointBudget)
    : MeshModel(std::move(state), std::move(model), pointBudget)
{
}

MeshModelGL33::MeshModelGL33() : MeshModel() {}

MeshModelGL33::~MeshModelGL33() = default; // the base frees the buffers in the widget's context

bool MeshModelGL33::WriteMeshToSTL(QString path)
{
    return MeshModel::WriteMeshToSTL(QString(path));
}

// Creates the vertex array, the vertex buffer and the index buffers, and fills them from what the
// model holds now. A false return leaves the vertex buffer uncreated, which is the condition paint
// tests, so the next paint tries again.
bool MeshModelGL33::setUpBuffers()
{
    // The isCreated test lets a retry reuse a vertex array that survived an earlier failure of the
    // vertex buffer.
    if (!vertexArrayObject.isCreated() && !vertexArrayObject.create()) {
        qWarning() << "MeshModelGL33::paint — VAO creation failed — aborting GL resource setup";
        return false;
    }
    vertexArrayObject.bind();
    if (!vertexBuffer.create() || !vertexBuffer.bind()) {
        qWarning() << "MeshModelGL33::paint — VBO creation/bind failed — aborting GL resource setup";
        // Destroying it makes isCreated false again; otherwise paint would take the half-made
        // buffer for a finished one and skip the setup.
        vertexBuffer.destroy();
        vertexArrayObject.release();
        return false;
    }
    // The new buffers have no storage yet. A capacity left over from earlier ones would make the
    // write functions update in place where they have to allocate.
    vertexBufferCapacity = 0;
    for (IndexUpload& u : indexUploads)
        u = IndexUpload{};
    if (isStlModel()) {
        vertexBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
        // A vertex is four floats, 16 bytes, so the float count divided by 4 is the capacity in
        // vertices: 4000 floats are 1000 vertices and 16000 bytes.
        vertexBuffer.allocate(loadedVertices.data(), int(loadedVertices.size() * sizeof(float)));
        vertexBufferCapacity = loadedVertices.size() / 4;
        counters.vertexBytes += loadedVertices.size() * sizeof(float);
    } else {
        // Sized to what the model holds; a larger grid later re-allocates.
        vertexBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        vertexBuffer.allocate(vertices.data(), int(quint64(vertexCapacity()) * 16));
        vertexBufferCapacity = vertexCapacity();
        counters.vertexBytes += quint64(vertexCapacity()) * 16;
    }
    ++counters.allocations;
    QOpenGLFunctions* f = QOpenGLContext::currentContext()->functions();
    // The vertex array records this layout together with the vertex buffer bound at this moment,
    // so the buffer must be bound first. Stride 0 means tightly packed, 16 bytes per vertex. Later
    // growth re-allocates the same buffer object, so the layout need not be set again.
    f->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    f->glEnableVertexAttribArray(0);

    const bool quad = optimisedMesh != nullptr;
    indexBuffers[MainIndices].create();
    indexBuffers[MainIndices].setUsagePattern(QOpenGLBuffer::DynamicDraw);
    // A model read from a file is drawn from its shell list alone: its main
    // list stays empty rather than holding a second copy.
    if (quad)
        writeIndexList(MainIndices, optimisedMesh->indexArray(), true);
    else if (!isStlModel())
        writeIndexList(MainIndices, grid.indexList(), true);
    if (!quad) {
        indexBuffers[ShellIndices].create();
        indexBuffers[ShellIndices].setUsagePattern(QOpenGLBuffer::DynamicDraw);
        writeIndexList(ShellIndices, shell.indexList(), true);
    }
    // A missing border or palette buffer does not fail the setup. Once destroyed, it counts as not
    // created, and writeIndexList and drawIndexed then pass over that slot while the rest is still
    // drawn.
    if (!indexBuffers[BorderIndices].create() || !indexBuffers[BorderIndices].bind()) {
        qWarning() << "MeshModelGL33::paint — Border index buffer creation/bind failed";
        indexBuffers[BorderIndices].destroy();
    } else {
        indexBuffers[BorderIndices].setUsagePattern(QOpenGLBuffer::StaticDraw);
        writeIndexList(BorderIndices, borderIndices, true);
    }
    if (!indexBuffers[PaletteIndices].create() || !indexBuffers[PaletteIndices].bind()) {
        qWarning() << "MeshModelGL33::paint — Palette index buffer creation/bind failed";
        indexBuffers[PaletteIndices].destroy();
    } else {
        indexBuffers[PaletteIndices].setUsagePattern(QOpenGLBuffer::DynamicDraw);
        writeIndexList(PaletteIndices, paletteIndices, true);
    }
    vertexArrayObject.release();
    return true;
}

// Uploads one index list unless the slot's record shows that the same list is already there. The
// record compares address, length and mesh generation but not the contents, so a caller that
// changed values in place within one generation must pass force.
void MeshModelGL33::writeIndexList(int slot, const std::vector<quint32>& list, bool force)
{
    QOpenGLBuffer& buffer = indexBuffers[size_t(slot)];
    IndexUpload& held = indexUploads[size_t(slot)];
    if (!buffer.isCreated())
        return;
    if (!force && held.source == list.data() && held.count == list.size() && held.generation == meshGeneration)
        return;
    buffer.bind();
    const quint64 bytes = quint64(list.size()) * sizeof(quint32);
    // Storage is reused while the list fits and is never shrunk. After 300000 indices (1200000
    // bytes), a list of 200000 is written in place, while one of 400000 needs 1600000 bytes and
    // allocates anew. An empty list writes nothing into existing storage, but its count of 0 is
    // still recorded.
    if (bytes <= held.capacityBytes && held.capacityBytes > 0) {
        if (bytes > 0)
            buffer.write(0, list.data(), int(bytes));
    } else {
        buffer.allocate(list.data(), int(bytes));
        held.capacityBytes = bytes;
        ++counters.allocations;
    }
    (slot == MainIndices ? counters.gridIndexBytes : counters.otherIndexBytes) += bytes;
    held.source = list.data();
    held.count = list.size();
    held.generation = meshGeneration;
}

// Copies either the grid's vertices or the optimised mesh's into the one shared vertex buffer.
// With quadShown set, optimisedMesh must not be null. Index lists refer to whichever set was
// written last, so the matching main list has to be uploaded along with it.
void MeshModelGL33::writeVertices(bool quadShown)
{
    if (!vertexBuffer.isCreated())
        return;
    const float* data = vertices.data();
    quint64 count = usedVertexCount();
    quint64 capacity = vertexCapacity();
    if (quadShown) {
        data = optimisedMesh->vertexArray().data();
        count = capacity = optimisedMesh->vertexCount();
    }
    // Keeps the copy within the source array, should the number in use exceed what is allocated.
    count = std::min(count, capacity);
    vertexBuffer.bind();
    // Growth allocates for the full capacity rather than the used count, so that later grids
    // fitting the same array only need a write. For 1000 allocated vertices with 600 in use,
    // growth sends 16000 bytes and a later update 9600.
    if (capacity > vertexBufferCapacity) {
        // The model's array grew (a larger grid): the buffer follows it once.
        vertexBuffer.allocate(data, int(capacity * 16));
        vertexBufferCapacity = capacity;
        ++counters.allocations;
        counters.vertexBytes += capacity * 16;
    } else if (count > 0) {
        vertexBuffer.write(0, data, int(count * 16));
        counters.vertexBytes += count * 16;
    }
}

// Overwrites the used part of the buffer with zeros, so the old relief is gone from it before
// paint builds a new grid. The count is limited to the buffer's capacity because the model's array
// may have grown since the last upload.
void MeshModelGL33::writeZeroVertices()
{
    const quint64 count = std::min<quint64>(usedVertexCount(), vertexBufferCapacity);
    if (count == 0 || !vertexBuffer.isCreated())
        return;
    const std::vector<float> zeros(size_t(count) * 4, 0.0f);
    vertexBuffer.bind();
    vertexBuffer.write(0, zeros.data(), int(count * 16));
    counters.vertexBytes += count * 16;
}

// Replaces the contents of the existing colour texture. Its storage must have been made by paint
// already, since glTexSubImage2D cannot create it. Without a table the old colours stay.
void MeshModelGL33::uploadColours(QOpenGLFunctions* f)
{
    const float* table = projectState ? projectState->currentColors : nullptr;
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, paletteTexture);
    if (table)
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kColourColumns, kColourRows, GL_RGBA, GL_FLOAT, table);
    ++counters.colourUploads;
}

// Passes the project's and the model's values to the shader; the program must be bound. Without a
// project the layer and light uniforms keep what they held before.
void MeshModelGL33::setUniforms(QOpenGLShaderProgram* program)
{
    const ProjectState* ps = projectState.get();
    program->setUniformValue("z_depth", ps && ps->zDepth ? 1 : 0);
    if (ps) {
        program->setUniformValue("layer_height", ps->layer_height);
        program->setUniformValue("first_layer_height", ps->base_layer_height);
        // Half a layer: a layer height of 0.2 gives a tolerance of 0.1.
        program->setUniformValue("heightTolerance", ps->layer_height * 0.5f);
        const float k = ps->lightFactor;
        // The strength is multiplied in here: a factor of 0.5 turns (1, 0.8, 0.6) into (0.5, 0.4,
        // 0.3).
        program->setUniformValue("lightColor", QVector3D(k * ps->lightColor[0], k * ps->lightColor[1],
                                                         k * ps->lightColor[2]));
    }
    program->setUniformValue("min_depth", minDepth);
    program->setUniformValue("max_mesh_height", maxMeshHeight);
    // The first entry holds the lower corner and the second the upper one, so both must exist
    // before they are read.
    if (boundsList.size() >= 2) {
        const GeometryPoint& lo = boundsList[0];
        const GeometryPoint& hi = boundsList[1];
        program->setUniformValue("pmax", QVector3D(float(hi.x), float(hi.y), float(hi.z)));
        program->setUniformValue("pmin", QVector3D(float(lo.x), float(lo.y), float(lo.z)));
    }
}

// Draws from the start of the slot's buffer. The vertex array must be bound, because it remembers
// the index buffer binding and supplies the vertex layout.
void MeshModelGL33::drawIndexed(QOpenGLFunctions* f, int slot, quint32 count)
{
    QOpenGLBuffer& buffer = indexBuffers[size_t(slot)];
    if (!buffer.isCreated() || count == 0)
        return;
    buffer.bind();
    f->glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT, nullptr);
}

// Appends everything that shapes the picture to the key, so that equal keys stand for equal
// frames. It returns false when the GPU side is not ready or when a paint would first have work to
// do. The caller holds the mutex. Any new value that the draw reads has to be added here, or a
// changed frame would keep its old key.
bool MeshModelGL33::describeFrame(QByteArray& key) const
{
    const ProjectState* ps = projectState.get();
    if (boundsList.size() != 2 || triangleCount == 0 || !vertexBuffer.isCreated() || !vertexArrayObject.isCreated()
        || !paletteTextureExists || colourSamplerLocation < 0)
        return false;
    if (ps) {
        if (ps->colorsChanged)
            return false;
        // These are the conditions under which paint rebuilds, recomputes or uploads. Both places
        // must stay in step, including the exception that method 6 ignores luminanceDirty.
        if (ps->image
            && (ps->geometryDirty || (ps->luminance_method != 6 && ps->luminanceDirty) || ps->adjustmentsPending
                || ps->heightsDirty || ps->meshRefresh || heightsChanged || rangeChanged || optimisedChanged))
            return false;
    }
    // GPU objects and everything written into them since they were made.
    appendFrameValue(key, this);
    appendFrameValue(key, ps);
    // The counters grow with uploads, so the key changes even when new data goes into the same
    // buffer at the same size.
    appendFrameValue(key, counters);
    appendFrameValue(key, meshGeneration);
    appendFrameValue(key, vertexBufferCapacity);
    appendFrameValue(key, vertexBuffer.bufferId());
    appendFrameValue(key, vertexArrayObject.objectId());
    for (const QOpenGLBuffer& b : indexBuffers)
        appendFrameValue(key, b.isCreated() ? b.bufferId() : GLuint(0));
    appendFrameValue(key, paletteTexture);
    appendFrameValue(key, colourSamplerLocation);
    // The values the draw reads.
    if (ps) {
        appendFrameValue(key, ps->zDepth);
        appendFrameValue(key, ps->layer_height);
        appendFrameValue(key, ps->base_layer_height);
        appendFrameValue(key, ps->lightFactor);
        appendFrameValue(key, ps->lightColor);
        appendFrameValue(key, ps->cullFace);
        appendFrameValue(key, ps->paletteAttached);
        appendFrameValue(key, ps->image != nullptr);
    }
    appendFrameValue(key, minDepth);
    appendFrameValue(key, maxMeshHeight);
    for (const GeometryPoint& corner : boundsList)
        appendFrameValue(key, corner);
    appendFrameValue(key, isStlModel());
    appendFrameValue(key, optimisedDisplay);
    appendFrameValue(key, optimisedMesh.get());
    appendFrameValue(key, optimisedMesh ? optimisedMesh->indexArray().size() : size_t(0));
    appendFrameValue(key, grid.indexCount());
    appendFrameValue(key, shell.indexCount());
    appendFrameValue(key, borderDrawn());
    appendFrameValue(key, borderIndices.size());
    appendFrameValue(key, paletteIndices.size());
    for (const IndexUpload& u : indexUploads) {
        appendFrameValue(key, u.source);
        appendFrameValue(key, u.count);
        appendFrameValue(key, u.generation);
    }
    return true;
}

// With lastDrawn set, gives the key stored at the end of the last completed paint; otherwise
// describes the model as it stands now. On false, the caller has no key to compare with.
bool MeshModelGL33::appendFrameKey(QByteArray& key, bool lastDrawn)
{
    if (lastDrawn) {
        if (!drawnFrameKeyValid)
            return false;
        key.append(drawnFrameKey);
        return true;
    }
    // A model busy elsewhere (a pool task holding it) is drawn, not described.
    if (!mutex.tryLock())
        return false;
    const bool described = describeFrame(key);
    mutex.unlock();
    return described;
}

// Brings the model up to date and draws it. The order matters: grid before heights, heights before
// uploads, uploads before draw calls. Each stage relies on flags that the earlier ones set.
void MeshModelGL33::paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                          QOpenGLExtraFunctions* extraFunctions)
{
    Q_UNUSED(extraFunctions);
    timings = PaintTimings{};
    // Cleared before anything else, so that a paint which returns early leaves no key of an older
    // frame behind.
    drawnFrameKeyValid = false;
    drawnFrameKey.clear();
    if (!program || !program->isLinked() || !functions)
        return;
    ProjectState* ps = projectState.get();
    // Held across the rebuild too: plugin-host readers never see a grid half
    // made. The model's own signals wait until it is released, so that a
    // receiver may read the model.
    QMutexLocker lock(&mutex);
    pendingTriangles.clear();
    pendingHeightsSignal = false;
    // Declared after the lock, so it runs before the lock's destructor, and it runs on every
    // return below. It unlocks first and emits afterwards.
    const auto announce = qScopeGuard([this, &lock] {
        lock.unlock();
        if (!pendingTriangles.isEmpty())
            emit OverlayText(tr("Triangles"), pendingTriangles);
        if (pendingHeightsSignal)
            emit MeshHeightsUpdated();
        pendingTriangles.clear();
        pendingHeightsSignal = false;
    });

    // No usable grid yet. If generateMesh still yields no bounds or triangles, nothing is drawn
    // and the next paint tries again.
    if (boundsList.isEmpty() || triangleCount == 0) {
        if (ps && ps->geometryDirty && ps->image)
            ++meshGeneration;
        QElapsedTimer clock;
        clock.start();
        generateMesh();
        timings.meshMs = msSince(clock);
        if (boundsList.isEmpty() || triangleCount == 0)
            return;
        if (ps && ps->image)
            ps->luminanceDirty = true; // a grid made here has no heights yet
    }

    if (!vertexBuffer.isCreated() && !setUpBuffers())
        return;

    vertexArrayObject.bind();
    QOpenGLFunctions* f = functions;
    f->glEnableVertexAttribArray(0);

    // Needed once after creation or after ClearBuffers, which resets both values. If the program
    // has no active "colors" uniform, the location stays negative and the paint ends without
    // drawing.
    if (colourSamplerLocation < 0 || !paletteTextureExists) {
        colourSamplerLocation = program->uniformLocation("colors");
        if (colourSamplerLocation < 0) {
            f->glDisableVertexAttribArray(0);
            vertexArrayObject.release();
            return;
        }
        program->setUniformValue(colourSamplerLocation, 0);
        f->glGenTextures(1, &paletteTexture);
        paletteTextureExists = true;
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, paletteTexture);
        // Nearest filtering returns table entries unchanged. Linear filtering would blend
        // neighbouring entries, which are separate values and not parts of an image.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Full float precision: the table carries material strengths beside colours.
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kColourColumns, kColourRows, 0, GL_RGBA, GL_FLOAT,
                        ps ? ps->currentColors : nullptr);
        ++counters.colourUploads;
        if (ps)
            ps->colorsChanged = false;
    } else if (ps && ps->colorsChanged) {
        uploadColours(f);
        ps->colorsChanged = false;
    } else {
        program->setUniformValue(colourSamplerLocation, 0);
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, paletteTexture);
    }
    program->setUniformValue("colors", 0);

    const bool quadShown = optimisedDisplay && optimisedMesh;
    if (ps && ps->image) {
        QElapsedTimer clock;
        if (ps->geometryDirty) {
            clock.start();
            if (triangleCount != 0)
                writeZeroVertices();
            // The new lists may land at the same address with the same length. Raising the
            // generation makes writeIndexList see them as new regardless.
            ++meshGeneration;
            generateMesh();
            if (quadShown) {
                writeIndexList(MainIndices, optimisedMesh->indexArray(), false);
            } else {
                writeIndexList(MainIndices, grid.indexList(), false);
                writeIndexList(ShellIndices, shell.indexList(), false);
                writeIndexList(PaletteIndices, paletteIndices, true);
            }
            // The new grid has no heights, so CalculateLuminance has to run below. Method 6 does
            // not react to this flag; setting heightsChanged makes sure the upload further down
            // happens in that case too.
            ps->luminanceDirty = true;
            ps->geometryDirty = false;
            heightsChanged = true;
            timings.meshMs = msSince(clock);
        }
        clock.start();
        // A full recomputation takes precedence; updateHeightRange runs only when the luminance
        // itself is still valid.
        if ((ps->luminance_method != 6 && ps->luminanceDirty) || ps->adjustmentsPending) {
            CalculateLuminance();
            timings.heightsMs = msSince(clock);
        } else if (ps->heightsDirty || ps->meshRefresh) {
            updateHeightRange();
            timings.heightsMs = msSince(clock);
        }
        if (heightsChanged || rangeChanged || optimisedChanged || ps->meshRefresh) {
            if (quadShown) {
                clock.start();
                writeVertices(true);
                writeIndexList(MainIndices, optimisedMesh->indexArray(), false);
                // Waits until the GPU has finished, so the measured time includes the transfers
                // and not just the queuing of the calls.
                if (finishWritesForTiming)
                    f->glFinish();
                const quint64 gridIndices = grid.indexCount();
                // Compares index counts, with 0 for an empty grid to avoid dividing by zero.
                // 600000 optimised indices against 3000000 in the grid make 20 percent, and the
                // grid's share of the text reads 3000000 / 3 = 1000000 triangles.
                const double percent =
                    gridIndices ? 100.0 * double(optimisedMesh->indexArray().size()) / double(gridIndices) : 0.0;
                pendingTriangles = QStringLiteral("%1/%2 (%3%)")
                                       .arg(optimisedMesh->triangleCount())
                                       .arg(gridIndices / 3)
                                       .arg(QString::number(percent, 'g', 4));
                timings.writesMs = msSince(clock);
            } else {
                clock.start();
                // Must come before writeVertices, as it puts the heights into the grid vertices
                // which that call then sends.
                UpdateHeight();
                timings.updateHeightMs = msSince(clock);
                clock.start();
                writeIndexList(MainIndices, grid.indexList(), false);
                writeIndexList(ShellIndices, shell.indexList(), false);
                writeIndexList(PaletteIndices, paletteIndices, false);
                writeVertices(false);
                if (finishWritesForTiming)
                    f->glFinish();
                timings.writesMs = msSince(clock);
                pendingTriangles = QString::number(grid.indexCount() / 3);
            }
            // Cleared only after the uploads. While one of these is set, describeFrame refuses a
            // key.
            heightsChanged = rangeChanged = optimisedChanged = false;
            ps->meshRefresh = false;
        }
    }

    f->glEnable(GL_CULL_FACE);
    f->glCullFace(GL_BACK);
    // Selects which winding counts as the front. With cullFace set, clockwise triangles are shown
    // and counter-clockwise ones are culled.
    f->glFrontFace(ps && ps->cullFace ? GL_CW : GL_CCW);
    setUniforms(program);

    if (isStlModel()) {
        drawIndexed(f, ShellIndices, shell.indexCount());
    } else if (quadShown) {
        drawIndexed(f, MainIndices, quint32(optimisedMesh->indexArray().size()));
    } else {
        drawIndexed(f, MainIndices, grid.indexCount());
        drawIndexed(f, ShellIndices, shell.indexCount());
        // Border and palette exclude each other: the palette is drawn only when no border is.
        if (borderDrawn()) {
            drawIndexed(f, BorderIndices, quint32(borderIndices.size()));
        } else if (ps && ps->paletteAttached) {
            writeIndexList(PaletteIndices, paletteIndices, false);
            drawIndexed(f, PaletteIndices, quint32(paletteIndices.size()));
        }
    }
    f->glDisableVertexAttribArray(0);
    vertexArrayObject.release();
    // Taken before the model's signals go out (their receivers may change
    // what the next paint draws, which then no longer matches this).
    drawnFrameKeyValid = describeFrame(drawnFrameKey);
}

// Draws again what the last paint left in the buffers, without rebuilding or uploading. Only the
// bounds are set here; the other uniforms and the colour texture must already be in place, and
// neither border nor palette is drawn.
void MeshModelGL33::draw(QOpenGLShaderProgram* program, QOpenGLFunctions* functions)
{
    if (!vertexArrayObject.isCreated() || !vertexBuffer.isCreated() || !program || !functions)
        return;
    QMutexLocker lock(&mutex);
    vertexArrayObject.bind();
    functions->glEnableVertexAttribArray(0);
    if (boundsList.size() == 2) {
        program->setUniformValue("pmin", QVector3D(float(boundsList[0].x), float(boundsList[0].y),
                                                   float(boundsList[0].z)));
        program->setUniformValue("pmax", QVector3D(float(boundsList[1].x), float(boundsList[1].y),
                                                   float(boundsList[1].z)));
    }
    if (isStlModel()) {
        drawIndexed(functions, ShellIndices, shell.indexCount());
    } else if (optimisedDisplay && optimisedMesh) {
        drawIndexed(functions, MainIndices, quint32(optimisedMesh->indexArray().size()));
    } else {
        drawIndexed(functions, MainIndices, grid.indexCount());
        drawIndexed(functions, ShellIndices, shell.indexCount());
    }
    functions->glDisableVertexAttribArray(0);
    vertexArrayObject.release();
}

// Frees the GPU objects and forgets what they held, so that the next paint sets everything up
// anew.
void MeshModelGL33::ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions)
{
    drawnFrameKeyValid = false;
    drawnFrameKey.clear();
    MeshModel::ClearBuffers(functions, extraFunctions);
    // Without this reset, the next upload of an unchanged list could be skipped although its
    // buffer is gone.
    for (IndexUpload& u : indexUploads)
        u = IndexUpload{};
    vertexBufferCapacity = 0;
    auto* view = static_cast<QOpenGLWidget*>(widget);
    // Textures can only be deleted with a context current. The widget's own is used when it has
    // one; otherwise whatever context the caller has current serves.
    const bool own = view && view->context();
    if (own)
        view->makeCurrent();
    if (paletteTextureExists) {
        if (QOpenGLContext* ctx = QOpenGLContext::currentContext())
            ctx->functions()->glDeleteTextures(1, &paletteTexture);
        else
            qWarning() << "MeshModelGL33::ClearBuffers — no context to free the colour table; giving it up";
    }
    // Reset even if nothing could be deleted, so that the next paint makes a new texture and looks
    // up the sampler again.
    paletteTexture = 0;
    paletteTextureExists = false;
    colourSamplerLocation = -1;
    if (own)
        view->doneCurrent();
    // The per-pixel arrays went with the buffers: the next paint computes the
    // heights again instead of drawing (or later updating) from empty arrays.
    if (projectState && projectState->image && grid.gridRows > 0)
        projectState->luminanceDirty = true;
}

// Writes the heights into the grid's vertices and passes the resulting depth on to the project. It
// runs inside paint with the mutex held, so the model's own signal is only noted here.
void MeshModelGL33::UpdateHeight()
{
    ProjectState* ps = projectState.get();
    if (!ps)
        return;
    ++counters.updateHeightRuns;
    // Rows on the global pool; the maximum is combined by compare-and-swap.
    const float maximum = applyHeightsToGrid();
    ps->meshDepth = maximum;
    // A maximum of 0 counts as no new depth, and the project's present value is announced again:
    // with actualDepth at 3.2, a result of 0 sends 3.2.
    emit ps->ActualDepthChanged(maximum != 0.0f ? maximum : ps->actualDepth);
    ps->setActualDepth();
    heightsChanged = rangeChanged = false;
    ps->makeMesh = false;
    pendingHeightsSignal = true; // sent once the paint releases the model
}
