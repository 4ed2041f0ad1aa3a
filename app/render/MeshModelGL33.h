#pragma once

#include "render/MeshModel.h"

#include <QOpenGLFunctions>

// The preview model as the 3D canvas draws it with OpenGL 3.3 core: one
// vertex array, one vertex buffer, four index buffers (grid or quad mesh,
// shell, border frame, palette) and the 2000 x 5 float texture "colors" of
// predicted layer colours. Everything here runs on the GUI thread with the
// canvas's context current.
//
// Buffers are sized to what the model holds and rewritten in place: the
// vertex buffer grows only when the model's vertex array grew, and index
// lists are sent only when they changed, so a height change costs one
// rewrite of the used vertex range.
class MeshModelGL33 : public MeshModel
{
    Q_OBJECT

public:
    MeshModelGL33(std::shared_ptr<ProjectState> state, int pointBudget);
    MeshModelGL33(std::shared_ptr<ProjectState> state, QString stlPath, float scale, int pointBudget);
    MeshModelGL33(std::shared_ptr<ProjectState> state, StlIo::PlacedModel model, int pointBudget);
    MeshModelGL33();
    ~MeshModelGL33() override;

    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
               QOpenGLExtraFunctions* extraFunctions) override;
    void draw(QOpenGLShaderProgram* program, QOpenGLFunctions* functions) override;
    void ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions) override;
    bool WriteMeshToSTL(QString path) override;
    bool appendFrameKey(QByteArray& key, bool lastDrawn) override;

    // What the paints sent to the GPU, summed since construction: for the
    // bench and for checks that an unchanged paint sends nothing.
    struct UploadCounters
    {
        quint64 vertexBytes = 0;      // vertex data written (in place or allocated)
        quint64 gridIndexBytes = 0;   // main (grid or quad) index list
        quint64 otherIndexBytes = 0;  // shell, border and palette lists
        quint64 colourUploads = 0;    // colour-table uploads
        quint64 allocations = 0;      // buffer (re)allocations
        quint64 updateHeightRuns = 0;
    };
    const UploadCounters& uploads() const { return counters; }

    // Milliseconds of the last paint's stages (0 when a stage did not run).
    struct PaintTimings
    {
        double meshMs = 0;     // grid rebuild
        double heightsMs = 0;  // luminance and heights, or the height range
        double updateHeightMs = 0;
        double writesMs = 0;   // buffer writes (queued; the caller finishes the GPU work)
    };
    const PaintTimings& lastTimings() const { return timings; }
    // Measurement only: wait for the GPU after the buffer writes, so that
    // writesMs holds the copies themselves and not just their queuing.
    bool finishWritesForTiming = false;

protected:
    void UpdateHeight();

private:
    void uploadColours(QOpenGLFunctions* functions);
    bool setUpBuffers();
    // Writes a list into a buffer in place when it fits, else allocates it;
    // skipped when the list is the one the buffer already holds.
    void writeIndexList(int slot, const std::vector<quint32>& list, bool force);
    void writeVertices(bool force);
    void writeZeroVertices();
    void drawIndexed(QOpenGLFunctions* functions, int slot, quint32 count);
    void setUniforms(QOpenGLShaderProgram* program);
    // What a paint now would draw, from the GPU objects and the values the
    // draw reads (the caller holds the model's mutex); false while a paint
    // would still compute or upload something.
    bool describeFrame(QByteArray& key) const;

    int colourSamplerLocation = -1;
    GLuint paletteTexture = 0;
    bool paletteTextureExists = false;

    // What each buffer holds: its allocated bytes and the list it was
    // last filled from.
    struct IndexUpload
    {
        quint64 capacityBytes = 0;
        const quint32* source = nullptr;
        size_t count = 0;
        quint64 generation = 0;
    };
    std::array<IndexUpload, 4> indexUploads;
    quint64 vertexBufferCapacity = 0; // vertices
    quint64 meshGeneration = 1;       // raised by every grid rebuild
    UploadCounters counters;
    PaintTimings timings;
    QByteArray drawnFrameKey; // describeFrame at the end of the last paint that drew
    bool drawnFrameKeyValid = false;
    QString pendingTriangles;
    bool pendingHeightsSignal = false;
};

Q_DECLARE_METATYPE(MeshModelGL33*)
