/*
 * Feeds the colour-match shader and passes its result on as a signal. Slots change the colour
 * table, layer mask, depth map or threshold under the mutex, upload what the GPU needs, and then
 * call renderIfActive; paint turns the project's settings into uniforms and leaves the drawing to
 * the base class. Colours that arrive before init stay in the CPU buffer and are uploaded there,
 * while mask and depth map changes need a context at once. As long as a project load is pending,
 * paint draws nothing and deliverImage emits nothing.
 */
#include "render/ColorMatchRender.h"

#include "image/Luminance.h"
#include "project/ProjectState.h"
#include "render/ContextScope.h"
#include "render/OffscreenRenderer.h"

#include <QDebug>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// These are positions in the textures list. The colour and mask numbers are also the texture units
// that init, updateColors and uploadMask write as plain 1 and 2, so they have to change together.
constexpr int ColorsTextureIndex = 1;
constexpr int LayerMaskTextureIndex = 2;
constexpr int DepthMapTextureIndex = 3;
constexpr qsizetype BufferFloats = qsizetype(ColorMatchRender::TableRows) * ColorMatchRender::TableEntries * 4;

// floor((depth - base) / layer + 0.5) + 1: the layer a depth reaches.
int layerAt(double depth, double base, double layer)
{
    // Written as a negation so that a NaN layer height also ends here, not only zero or a negative
    // one.
    if (!(layer > 0.0))
        return 1;
    // With depth 2.0, base 0.16 and layer 0.08 the quotient is 23, and floor(23.5) + 1 gives layer
    // 24.
    const double v = std::floor((depth - base) / layer + 0.5) + 1.0;
    if (!std::isfinite(v))
        return 1;
    // Converting a double outside the int range is undefined, so the value is clamped before the
    // cast.
    return int(std::clamp(v, double(std::numeric_limits<int>::min() / 2), double(std::numeric_limits<int>::max() / 2)));
}

} // namespace

ColorMatchRender::ColorMatchRender(QImage image, QString vertexPath, QString fragmentPath, ProjectState* state,
                                   QObject* parent)
    : ImageRenderer(image, vertexPath, fragmentPath, state, QStringLiteral("ColorMatch"), parent),
      colors(new float[BufferFloats]()), mask(MaskEntries, 0u)
{
    // Queued connections can carry these argument types between threads only once they are
    // registered.
    qRegisterMetaType<Masks::LayerMaskBits>("Masks::LayerMaskBits");
    qRegisterMetaType<std::map<int, bool>>("std::map<int,bool>");
    qRegisterMetaType<std::vector<float>>("std::vector<float>");
    fitToOutput = true;
    samplerNames << QStringLiteral("colors") << QStringLiteral("layer_mask") << QStringLiteral("depthMap");
    textures << nullptr << nullptr << nullptr;
}

ColorMatchRender::~ColorMatchRender()
{
    if (ownsColorBuffer)
        delete[] colors;
}

ColorMatchRender::Settings ColorMatchRender::settingsOf(const ProjectState& state, float colorMatchThreshold)
{
    Settings s;
    s.colorSpace = state.reverse_litho ? 2 : 1;
    const double h = state.layer_height;
    const double b = state.base_layer_height;
    s.maxLayers = layerAt(state.max_depth, b, h);
    s.firstMeshLayer = layerAt(state.min_depth, b, h);
    // The slider's top layer may lie above the model's highest layer, so the lower of the two
    // counts.
    s.maxSlider = std::min(state.topSliderLayer(), s.maxLayers);
    s.medianLevel = state.median;
    s.grayscaleTolerance = luminanceSettingsSnapshot().tolerance;
    s.matchMethod = state.color_match_method;
    s.legacyLab = state.legacy_lab;
    s.reverse = state.hsl_invert;
    s.gsThresh = state.gs_threshold;
    s.cmThresh = colorMatchThreshold;
    return s;
}

// Rows keep their spacing from the source, and the gaps between them stay zero. The copy ends with
// the last used entry of row 2: 10 layers at a spacing of 2000 give (2 x 2000 + 10) x 4 = 16040
// floats. A null source, no layers or a negative spacing gives an empty vector.
std::vector<float> ColorMatchRender::copyColors(int layers, const float* source, int layersPerBlendType)
{
    const int n = std::clamp(layers, 0, int(TableEntries));
    if (!source || n == 0 || layersPerBlendType < 0)
        return {};
    const qsizetype last = (qsizetype(TableRows - 1) * layersPerBlendType + n) * 4;
    std::vector<float> copy(size_t(last), 0.0f);
    for (int r = 0; r < TableRows; ++r) {
        const qsizetype from = qsizetype(r) * layersPerBlendType * 4;
        std::memcpy(copy.data() + from, source + from, size_t(n) * 4 * sizeof(float));
    }
    return copy;
}

float* ColorMatchRender::colorBuffer()
{
    QMutexLocker lock(&mutex);
    return colors;
}

// The new buffer must hold all 3 x 2000 x 4 floats, since updateColors writes into it and the
// uploads read it whole, and it must outlive its use here. Null is accepted; colour updates are
// then skipped. The texture keeps its old colours until the next update.
void ColorMatchRender::setColorBuffer(float* buffer)
{
    QMutexLocker lock(&mutex);
    if (ownsColorBuffer)
        delete[] colors;
    ownsColorBuffer = false;
    colors = buffer;
}

std::vector<quint32> ColorMatchRender::layerMask()
{
    QMutexLocker lock(&mutex);
    return mask;
}

bool ColorMatchRender::isLoading()
{
    QMutexLocker lock(&mutex);
    return !loadStack.empty();
}

void ColorMatchRender::clearPendingLoads()
{
    QMutexLocker lock(&mutex);
    loadStack.clear();
}

float ColorMatchRender::colorMatchThreshold()
{
    QMutexLocker lock(&mutex);
    return threshold;
}

bool ColorMatchRender::hasDepthMapTexture()
{
    QMutexLocker lock(&mutex);
    return hasDepthMap && depthMapTexture;
}

// Call it without holding the mutex: it locks to read the state, and paint and deliverImage lock
// it too. Inside a running render it does nothing.
void ColorMatchRender::renderIfActive()
{
    OffscreenRenderer* owner;
    bool isOn;
    {
        QMutexLocker lock(&mutex);
        owner = renderer;
        isOn = active;
    }
    // Rendering takes the context itself; inside a render it is already held.
    if (owner && isOn && !owner->isContextCurrent())
        owner->renderObject(this);
}

void ColorMatchRender::ColorsUpdated(int layers, float* source, int offset, int layersPerBlendType)
{
    Q_UNUSED(offset); // the match reads all three rows
    updateColors(layers, source, -1, layersPerBlendType);
}

void ColorMatchRender::ColorsUpdated(int layers, std::vector<float> source, int offset, int layersPerBlendType)
{
    Q_UNUSED(offset);
    updateColors(layers, source.data(), qsizetype(source.size()), layersPerBlendType);
}

// Copies rows from the sender's spacing to the table's fixed one of 2000 entries: with a spacing
// of 10, row 1 is read from float 40 and written at float 8000. available is the source length in
// floats, or -1 when a bare pointer gives no length. Entries past the given layers keep their old
// colours.
void ColorMatchRender::updateColors(int layers, const float* source, qsizetype available, int layersPerBlendType)
{
    {
        QMutexLocker lock(&mutex);
        ContextScope context(renderer);
        // A row holds 2000 entries; the prediction never sends more, and
        // anything past that would write beyond the buffer.
        const int n = std::clamp(layers, 0, int(TableEntries));
        if (colors && source && layersPerBlendType >= 0) {
            for (int r = 0; r < TableRows; ++r) {
                const qsizetype from = qsizetype(r) * layersPerBlendType * 4;
                qsizetype count = qsizetype(n) * 4;
                // A row that starts beyond the end of a short source gets a negative count and is
                // left out.
                if (available >= 0)
                    count = std::min(count, available - from);
                if (count > 0)
                    std::memcpy(colors + qsizetype(r) * TableEntries * 4, source + from, size_t(count) * sizeof(float));
            }
        }
        if (colorsTexture && context.isCurrent() && colors) {
            colorsTexture->bind(1);
            colorsTexture->setData(QOpenGLTexture::RGBA, QOpenGLTexture::Float32, colors);
            colorsTexture->release(1);
        }
    }
    renderIfActive();
}

// The texture is 2000 x 1, so only the first 2000 of the 8000 mask words are read. The caller must
// hold the mutex, have the context current and have checked that the texture exists.
void ColorMatchRender::uploadMask()
{
    layerMaskTexture->bind(2);
    layerMaskTexture->setData(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt32, mask.data());
    layerMaskTexture->release(2);
}

// Without a context or a mask texture the update is dropped and the mask stays as it was. A layer
// out of range changes no word, but the mask is still uploaded and drawn.
void ColorMatchRender::LayerMaskUpdate(int layer, Masks::LayerMaskBits bit, bool masked)
{
    {
        QMutexLocker lock(&mutex);
        ContextScope context(renderer);
        if (!context.isCurrent()) {
            qWarning() << "ColorMatchRender::LayerMaskUpdate — makeCurrent failed, skipping";
            return;
        }
        if (!layerMaskTexture) {
            qWarning() << "ColorMatchRender::LayerMaskUpdate — layer-mask texture not created, skipping";
            return;
        }
        if (layer < 0 || layer >= MaskEntries)
            qWarning() << "ColorMatchRender::LayerMaskUpdate — layer" << layer << "out of range [0," << MaskEntries
                       << ") — dropping update";
        else
            mask[size_t(layer)] = Masks::setMaskBit(mask[size_t(layer)], int(bit), masked);
        uploadMask();
    }
    renderIfActive();
}

void ColorMatchRender::ReplaceLayerMask(std::map<int, bool> replacement, Masks::LayerMaskBits bit)
{
    {
        QMutexLocker lock(&mutex);
        ContextScope context(renderer);
        if (!context.isCurrent()) {
            qWarning() << "ColorMatchRender::ReplaceLayerMask — makeCurrent failed, skipping";
            return;
        }
        if (!layerMaskTexture) {
            qWarning() << "ColorMatchRender::ReplaceLayerMask — layer-mask texture not created, skipping";
            return;
        }
        // Clears just the given bit in the words the shader sees, so layers missing from the map
        // lose it while the other bits of each word stay.
        for (int i = 0; i < TableEntries; ++i)
            mask[size_t(i)] = Masks::setMaskBit(mask[size_t(i)], int(bit), false);
        for (const auto& [key, on] : replacement) {
            if (key < 0 || key >= MaskEntries) {
                qWarning() << "ColorMatchRender::ReplaceLayerMask — key" << key << "out of range [0," << MaskEntries
                           << ") — dropping";
                continue;
            }
            mask[size_t(key)] = Masks::setMaskBit(mask[size_t(key)], int(bit), on);
        }
        uploadMask();
    }
    renderIfActive();
}

// Loads can nest, and only the depth of the stack matters: after two true calls the first false
// still leaves one pending, and the second one renders. A false with nothing pending is only
// warned about, and it renders as well.
void ColorMatchRender::ProjectLoading(bool value)
{
    bool renderNow;
    {
        QMutexLocker lock(&mutex);
        if (value)
            loadStack.push_back(true);
        else if (loadStack.empty())
            qWarning() << "ColorMatchRender::ProjectLoading(false) received with an empty load stack";
        else
            loadStack.pop_back();
        renderNow = loadStack.empty();
    }
    if (renderNow)
        renderIfActive();
}

void ColorMatchRender::SetColorMatchThreshold(int value)
{
    {
        QMutexLocker lock(&mutex);
        // The value counts tenths: 25 gives 2.5.
        threshold = float(value) / 10.0f;
    }
    renderIfActive();
}

void ColorMatchRender::ColorMatchParamsUpdated()
{
    renderIfActive();
}

void ColorMatchRender::SetDepthMap(QImage dmap)
{
    {
        QMutexLocker lock(&mutex);
        ContextScope context(renderer);
        if (!context.isCurrent()) {
            qWarning() << "ColorMatchRender::SetDepthMap — makeCurrent failed, skipping";
            return;
        }
        delete depthMapTexture;
        depthMapTexture = nullptr;
        // The list entry is cleared along with the pointer, because the base class frees textures
        // through the list and would delete this one again.
        textures[DepthMapTextureIndex] = nullptr;
        hasDepthMap = false;
        if (dmap.isNull())
            return;
        QSize size = outputSize;
        if (!size.isValid() || size.isEmpty())
            size = dmap.size();
        // Fast scaling picks existing depths, where smoothing would invent values between them.
        // The flip puts the bottom row first, as OpenGL counts rows from the bottom.
        const QImage samples = dmap.convertToFormat(QImage::Format_Grayscale16)
                                   .scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                   .mirrored(false, true);
        depthMapTexture = new QOpenGLTexture(QOpenGLTexture::Target2D);
        depthMapTexture->setFormat(QOpenGLTexture::R16U);
        depthMapTexture->setSize(samples.width(), samples.height());
        depthMapTexture->setMipLevels(1);
        depthMapTexture->allocateStorage(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt16);
        QOpenGLPixelTransferOptions rows;
        rows.setAlignment(4); // QImage rows are padded to 32 bits
        // The row length counts pixels, padding included: a row 5 pixels wide takes 10 bytes, is
        // padded to 12 and gives 6. With the plain width, padded rows could be read shifted.
        rows.setRowLength(int(samples.bytesPerLine() / 2));
        depthMapTexture->setData(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt16, samples.constBits(), &rows);
        // Integer textures cannot be filtered linearly; with anything but nearest they would be
        // incomplete.
        depthMapTexture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        depthMapTexture->setWrapMode(QOpenGLTexture::ClampToEdge);
        textures[DepthMapTextureIndex] = depthMapTexture;
        hasDepthMap = true;
    }
    renderIfActive();
}

void ColorMatchRender::ClearDepthMap()
{
    QMutexLocker lock(&mutex);
    ContextScope context(renderer);
    // Set before the context check, so hasDepthMapTexture answers false even when the texture
    // cannot be deleted now.
    hasDepthMap = false;
    if (!context.isCurrent()) {
        qWarning() << "ColorMatchRender::ClearDepthMap — makeCurrent failed, skipping";
        return;
    }
    delete depthMapTexture;
    depthMapTexture = nullptr;
    textures[DepthMapTextureIndex] = nullptr;
}

void ColorMatchRender::init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                            QOpenGLExtraFunctions* extraFunctions)
{
    if (!program->bind()) {
        // The object stays uninitialised and is skipped; the renderer goes on.
        qWarning() << "Shader failed to bind during ColorMatchRender init";
        return;
    }
    qDebug() << "ColorMatchRender::init";
    {
        QMutexLocker lock(&mutex);
        // Sampler uniforms take the number of a texture unit, here the one updateColors binds to.
        program->setUniformValue("colors", 1);
        colorsTexture = new QOpenGLTexture(QOpenGLTexture::Target2D);
        if (!colorsTexture->create()) {
            qWarning() << "Failed to create m_Colors texture — ColorMatchRender init aborted";
            delete colorsTexture;
            colorsTexture = nullptr;
            program->release();
            return;
        }
        // 32-bit floats, so the predicted colours are compared unrounded.
        colorsTexture->setFormat(QOpenGLTexture::RGBA32F);
        colorsTexture->setSize(TableEntries, TableRows);
        colorsTexture->setMipLevels(1);
        colorsTexture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::Float32);
        // Sends the colours that came in before the texture existed.
        if (colors)
            colorsTexture->setData(QOpenGLTexture::RGBA, QOpenGLTexture::Float32, colors);
        colorsTexture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        colorsTexture->setWrapMode(QOpenGLTexture::Repeat);
        textures[ColorsTextureIndex] = colorsTexture;

        program->setUniformValue("layer_mask", 2);
        layerMaskTexture = new QOpenGLTexture(QOpenGLTexture::Target2D);
        if (!layerMaskTexture->create()) {
            qWarning() << "Failed to create m_LayerMaskTexture — ColorMatchRender init aborted";
            delete layerMaskTexture;
            layerMaskTexture = nullptr;
            program->release();
            return;
        }
        layerMaskTexture->setFormat(QOpenGLTexture::R32U);
        layerMaskTexture->setSize(TableEntries, 1);
        layerMaskTexture->setMipLevels(1);
        layerMaskTexture->allocateStorage(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt32);
        layerMaskTexture->setData(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt32, mask.data());
        layerMaskTexture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        layerMaskTexture->setWrapMode(QOpenGLTexture::Repeat);
        textures[LayerMaskTextureIndex] = layerMaskTexture;
    }
    // The base is called after the lock's scope has ended, as in paint; a failed texture above
    // returns before it.
    ImageRenderer::init(program, functions, extraFunctions);
}

void ColorMatchRender::ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions)
{
    // The base frees every texture of the list, these three included.
    ImageRenderer::ClearBuffers(functions, extraFunctions);
    QMutexLocker lock(&mutex);
    // An empty list entry shows that the base has freed the textures, so the members pointing to
    // them must be dropped too.
    if (!textures.at(ColorsTextureIndex)) {
        colorsTexture = nullptr;
        layerMaskTexture = nullptr;
        depthMapTexture = nullptr;
        hasDepthMap = false;
    }
}

void ColorMatchRender::paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                             QOpenGLExtraFunctions* extraFunctions)
{
    {
        QMutexLocker lock(&mutex);
        // Returning before the base's paint leaves the frame without a match; deliverImage checks
        // the load stack again for this case.
        if (!active || !loadStack.empty() || workingImage.isNull() || workingImage.width() == 0
            || workingImage.height() == 0)
            return;
        const Settings s = projectState ? settingsOf(*projectState, threshold) : Settings();
        program->setUniformValue("color_space", s.colorSpace);
        program->setUniformValue("max_layers", s.maxLayers);
        program->setUniformValue("max_slider", s.maxSlider);
        program->setUniformValue("first_mesh_layer", s.firstMeshLayer);
        program->setUniformValue("depthTest", false);
        program->setUniformValue("median_level", s.medianLevel);
        program->setUniformValue("grayscale_tolerance", s.grayscaleTolerance);
        program->setUniformValue("match_method", s.matchMethod);
        program->setUniformValue("legacyLab", s.legacyLab);
        program->setUniformValue("reverse", s.reverse);
        program->setUniformValue("gs_thresh", s.gsThresh);
        program->setUniformValue("cm_thresh", s.cmThresh);
    }
    ImageRenderer::paint(program, functions, extraFunctions);
}

QByteArray ColorMatchRender::shaderDefines()
{
    QMutexLocker lock(&mutex);
    if (!projectState)
        return QByteArray();
    // Levels from 3 up draw alike, as do all levels up to 0: one program
    // serves each group. A method outside the table keeps the general
    // search (its uniform decides), so it draws exactly as before.
    const int median = std::clamp(projectState->median, 0, 3);
    // Median 5 with method 2 gives MEDIAN_LEVEL 3 and MATCH_METHOD 2, while the median_level
    // uniform in paint still carries 5.
    QByteArray defines = QByteArrayLiteral("#define MEDIAN_LEVEL ") + QByteArray::number(median) + '\n';
    const int method = projectState->color_match_method;
    if (method >= 0 && method <= 4)
        defines += QByteArrayLiteral("#define MATCH_METHOD ") + QByteArray::number(method) + '\n';
    return defines;
}

void ColorMatchRender::deliverImage(QImage image)
{
    qulonglong key;
    {
        QMutexLocker lock(&mutex);
        // While a project loads nothing is drawn: an empty frame is no result.
        if (!active || image.isNull() || !loadStack.empty())
            return;
        // Read under the lock but emitted after it, so a directly connected slot can call back
        // into this object.
        key = qulonglong(sourceKey);
    }
    emit ColorMatched(key, image);
}
