/*
 * Colours the pieces of a mesh scene by height, looking up each fragment's layer in a float
 * texture with one row per region and one column per layer. The setters only store values on the
 * CPU side and ask for a repaint; prepareEntry, which the base class calls before it draws an
 * entry, uploads a changed table and sets the uniforms the fragment shader reads. The texture goes
 * with its GL context, while m_table stays and refills the texture of a new one.
 */
#include "tessel/viewer/BlendedMeshViewerGLWidget.h"

#include "tessel/viewer/MeshViewerState.h"

#include <QOpenGLShaderProgram>

BlendedMeshViewerGLWidget::BlendedMeshViewerGLWidget(QWidget* parent) : MeshViewerGLWidget(parent) {}

BlendedMeshViewerGLWidget::~BlendedMeshViewerGLWidget()
{
    // The base destructor can no longer reach this class's GL objects.
    if (m_texture != 0 && context()) {
        makeCurrent();
        releaseExtraGL();
        doneCurrent();
    }
}

// A layer height of zero or less turns the table off in prepareEntry, and a highlight height of
// zero or less turns the layer mark off in the shader.
void BlendedMeshViewerGLWidget::setBlendingParams(float layerHeightMm, float firstLayerHeightMm, float minDepthMm,
                                                  float highlightZMm)
{
    m_layerHeightMm = layerHeightMm;
    m_firstLayerHeightMm = firstLayerHeightMm;
    m_minDepthMm = minDepthMm;
    m_highlightZMm = highlightZMm;
    update();
}

void BlendedMeshViewerGLWidget::setColorBuffer(const std::shared_ptr<const std::vector<float>>& rows, int columns,
                                               int regions)
{
    m_table.clear();
    m_columns = m_regions = 0;
    if (rows && columns > 0 && regions > 0) {
        // Only whole rows the buffer really holds are taken.
        const size_t rowFloats = size_t(columns) * 4;
        // With 10 columns a row is 40 floats, so a buffer of 100 floats asked for 3 regions yields
        // 2 rows and a table of 80 floats.
        const size_t available = rows->size() / rowFloats;
        m_regions = int(std::min(size_t(regions), available));
        if (m_regions > 0) {
            m_columns = columns;
            m_table.assign(rows->begin(), rows->begin() + std::ptrdiff_t(rowFloats * size_t(m_regions)));
        }
    }
    // The upload waits for prepareEntry, since no GL context need be current here.
    m_tableDirty = true;
    update();
}

// The piece number is compared with the entry index in prepareEntry, where caps count too. Any
// region is stored as given; one without a row falls back to row 0 when drawn.
void BlendedMeshViewerGLWidget::setPieceRegion(int piece, int region)
{
    m_pieceRegions[piece] = region;
    update();
}

void BlendedMeshViewerGLWidget::clearPieceRegions()
{
    m_pieceRegions.clear();
    update();
}

int BlendedMeshViewerGLWidget::pieceRegion(int piece) const
{
    const auto found = m_pieceRegions.find(piece);
    return found == m_pieceRegions.end() ? 0 : found->second;
}

void BlendedMeshViewerGLWidget::initializeExtraGL()
{
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // The default minifying filter expects mipmaps, and as only level 0 is uploaded the texture
    // would be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A new texture is empty, so the table kept in memory has to be uploaded again.
    m_tableDirty = true;
}

void BlendedMeshViewerGLWidget::releaseExtraGL()
{
    if (m_texture != 0)
        glDeleteTextures(1, &m_texture);
    // Zero marks the texture as gone, so the destructor leaves GL alone once the context's
    // teardown has released it.
    m_texture = 0;
}

void BlendedMeshViewerGLWidget::prepareEntry(QOpenGLShaderProgram& program, int index)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    if (m_tableDirty && m_texture != 0) {
        // An empty table leaves the old texels in place; useTable is then 0 and the shader does
        // not read them.
        if (!m_table.empty())
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, m_columns, m_regions, 0, GL_RGBA, GL_FLOAT, m_table.data());
        m_tableDirty = false;
    }
    const MeshViewerState* s = state();
    // Caps keep their plain entry colour, as do all entries while there is no table.
    const bool cap = s && index >= 0 && index < s->entries().size() && s->entries()[index].isCap;
    const bool useTable = !m_table.empty() && m_layerHeightMm > 0.0f && !cap;
    int region = pieceRegion(index);
    if (region < 0 || region >= m_regions)
        region = 0;
    program.setUniformValue("colors", 0);
    program.setUniformValue("useTable", useTable ? 1 : 0);
    program.setUniformValue("region", region);
    program.setUniformValue("columns", m_columns);
    program.setUniformValue("layer_height", m_layerHeightMm);
    program.setUniformValue("first_layer_height", m_firstLayerHeightMm);
    program.setUniformValue("min_depth", m_minDepthMm);
    program.setUniformValue("highlight_z", m_highlightZMm);
    program.setUniformValue("pmin", s ? s->sceneMin() : QVector3D());
}

QString BlendedMeshViewerGLWidget::fragmentShaderSource() const
{
    // Heights are in model space, so explode and turning over do not shift the colours. The layer
    // is rounded to the nearest: with a first layer of 0.2 and layers of 0.1, height 0.6 gives
    // floor(4.5) + 1 = column 5, and height 0 gives -1, clamped to 0. Unprinted surfaces get a
    // checkerboard of 5-unit squares instead.
    return QStringLiteral(R"(
uniform sampler2D colors;
uniform int useTable;
uniform int region;
uniform int columns;
uniform float layer_height;
uniform float first_layer_height;
uniform float min_depth;
uniform float highlight_z;
uniform vec3 pmin;

// The preview's layer mark at full strength.
vec3 marked(vec3 c)
{
    float m = max(c.r, max(c.g, c.b));
    if (m < 0.2)
        return c + vec3(0.35);
    float t = m > 0.65 ? m - 0.5 : m + 0.35;
    return c * (t / max(m, 0.001));
}

void main()
{
    vec3 base = entryColor.rgb;
    if (useTable != 0) {
        float h = modelPos.z;
        bool unprinted = (h < 0.5 * first_layer_height && min_depth == 0.0)
                         || (abs(h - pmin.z) < 1e-4 && pmin.z < min_depth);
        if (unprinted) {
            int X = int(abs(modelPos.x - pmin.x) / 5.0);
            int Y = int(abs(modelPos.y - pmin.y) / 5.0);
            base = vec3((X + Y % 2) % 2 == 1 ? 1.0 : 0.25);
        } else {
            int L = int(floor((h - first_layer_height) / layer_height + 0.5)) + 1;
            L = clamp(L, 0, columns - 1);
            base = texelFetch(colors, ivec2(L, region), 0).rgb;
            if (highlight_z > 0.0 && abs(h - highlight_z) < 0.5 * layer_height)
                base = marked(base);
        }
    }
    fragColor = vec4(highlighted(shade(base)), entryColor.a);
}
)");
}
