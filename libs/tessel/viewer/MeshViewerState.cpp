/*
 * Keeps the state of a mesh viewer: one entry per mesh with its display flags and bounds, the
 * selection, the explode amount and two offsets. Setting meshes computes the bounds of each entry
 * first, because the scene bounds are merged from them. Setters emit a signal only when the stored
 * value changes, and both restoring defaults and reading JSON go through them, so listeners follow
 * those too. Saved entries are matched to the meshes already present, so meshes must be set before
 * their settings are read.
 */
#include "tessel/viewer/MeshViewerState.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {
const QString kVersion = QStringLiteral("version");
const QString kData = QStringLiteral("data");
const QString kExplode = QStringLiteral("explode");
const QString kOffsetX = QStringLiteral("offsetXMm");
const QString kOffsetY = QStringLiteral("offsetYMm");
const QString kEntries = QStringLiteral("entries");
const QString kName = QStringLiteral("name");
const QString kVisible = QStringLiteral("visible");
const QString kWireframe = QStringLiteral("wireframe");

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}
} // namespace

MeshViewerState::MeshViewerState(QObject* parent) : QObject(parent) {}

MeshViewerState::~MeshViewerState() = default;

// Builds the entries anew, so visibility and wireframe choices from before are dropped. The
// selection is kept by position: index 4 survives with five meshes and becomes -1 with three.
void MeshViewerState::setMeshes(const QList<std::shared_ptr<libTessel::Mesh>>& meshes, const QStringList& names,
                                const std::vector<QColor>& colors, bool fitView)
{
    m_meshes = meshes;
    m_entries.clear();
    m_entries.reserve(meshes.size());
    for (qsizetype i = 0; i < meshes.size(); ++i) {
        Entry entry;
        entry.mesh = meshes[i];
        // A short name list is filled up counting from 1: with two names, the mesh at index 2
        // becomes "Mesh 3".
        entry.name = i < names.size() ? names[i] : QStringLiteral("Mesh %1").arg(i + 1);
        if (size_t(i) < colors.size() && colors[size_t(i)].isValid())
            entry.color = colors[size_t(i)];
        computeBounds(entry.mesh, entry.min, entry.max, entry.center);
        m_entries.append(entry);
    }
    if (m_selectedIndex >= m_entries.size())
        setSelectedIndex(-1);
    // An earlier request stays pending even if this call does not ask for a fit; only
    // takeViewFitRequest() clears it.
    m_viewFitRequested = m_viewFitRequested || fitView;
    rebuildSceneBounds();
    emit meshesChanged();
}

void MeshViewerState::clearMeshes()
{
    m_meshes.clear();
    m_entries.clear();
    setSelectedIndex(-1);
    rebuildSceneBounds();
    emit meshesChanged();
}

void MeshViewerState::setVisible(int index, bool visible)
{
    if (index < 0 || index >= m_entries.size() || m_entries[index].visible == visible)
        return;
    m_entries[index].visible = visible;
    emit entryChanged(index);
}

void MeshViewerState::setWireframe(int index, bool wireframe)
{
    if (index < 0 || index >= m_entries.size() || m_entries[index].wireframe == wireframe)
        return;
    m_entries[index].wireframe = wireframe;
    emit entryChanged(index);
}

// -1 means no selection, and every index out of range is turned into it before the comparison, so
// clearing twice emits once.
void MeshViewerState::setSelectedIndex(int index)
{
    if (index < 0 || index >= m_entries.size())
        index = -1;
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit selectedIndexChanged(index);
}

void MeshViewerState::setExplode(double amount)
{
    // NaN has to go before the comparison below: it equals nothing, itself included, so it would
    // emit on every call.
    if (!std::isfinite(amount) || amount < 0.0)
        amount = 0.0;
    if (amount == m_explode)
        return;
    m_explode = amount;
    emit explodeChanged(amount);
}

void MeshViewerState::setOffsetXMm(float mm)
{
    if (mm == m_offsetXMm)
        return;
    m_offsetXMm = mm;
    emit offsetXMmChanged();
}

void MeshViewerState::setOffsetYMm(float mm)
{
    if (mm == m_offsetYMm)
        return;
    m_offsetYMm = mm;
    emit offsetYMmChanged();
}

// Hidden meshes count as well, so toggling visibility needs no rebuild. Meshes without vertices
// are skipped because their zero bounds would pull the box to the origin: a mesh from z 10 to 20
// would give 0 to 20.
void MeshViewerState::rebuildSceneBounds()
{
    m_hasSceneBounds = false;
    m_sceneMin = m_sceneMax = QVector3D();
    for (const Entry& e : m_entries) {
        if (!e.mesh || e.mesh->getVertexCount() == 0)
            continue;
        if (!m_hasSceneBounds) {
            m_sceneMin = e.min;
            m_sceneMax = e.max;
            m_hasSceneBounds = true;
            continue;
        }
        m_sceneMin = QVector3D(std::min(m_sceneMin.x(), e.min.x()), std::min(m_sceneMin.y(), e.min.y()),
                               std::min(m_sceneMin.z(), e.min.z()));
        m_sceneMax = QVector3D(std::max(m_sceneMax.x(), e.max.x()), std::max(m_sceneMax.y(), e.max.y()),
                               std::max(m_sceneMax.z(), e.max.z()));
    }
}

// The largest z extent among entries that are not caps, hidden ones included, and at least 1:
// heights 12 and 30 with a cap of 50 give 30, and no meshes give 1.
float MeshViewerState::explodeStepMm() const
{
    float tallest = 0.0f;
    for (const Entry& e : m_entries)
        if (!e.isCap && e.mesh && e.mesh->getVertexCount() > 0)
            tallest = std::max(tallest, e.max.z() - e.min.z());
    return std::max(tallest, 1.0f);
}

// The centre is the mean of the vertices, not the middle of the box: x values 0, 0 and 9 give 3,
// not 4.5. All three results stay zero when there is nothing to measure.
void MeshViewerState::computeBounds(const std::shared_ptr<libTessel::Mesh>& mesh, QVector3D& min, QVector3D& max,
                                    QVector3D& center)
{
    min = max = center = QVector3D();
    if (!mesh)
        return;
    const size_t count = mesh->getVertexCount();
    const size_t stride = size_t(mesh->getVertexStride());
    // The stride counts floats and the position comes first, so fewer than three could not hold x,
    // y and z. With stride 6, vertex 2 starts at float 12.
    if (count == 0 || stride < 3)
        return;
    const float* v = mesh->vertices.data();
    float lo[3] = {v[0], v[1], v[2]};
    float hi[3] = {v[0], v[1], v[2]};
    // Summed in double, since a float total loses small coordinates once many vertices are added.
    double sum[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < count; ++i) {
        const float* p = v + i * stride;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
            sum[k] += double(p[k]);
        }
    }
    min = QVector3D(lo[0], lo[1], lo[2]);
    max = QVector3D(hi[0], hi[1], hi[2]);
    center = QVector3D(float(sum[0] / double(count)), float(sum[1] / double(count)), float(sum[2] / double(count)));
}

int MeshViewerState::zAxisSign() const
{
    return 1;
}

bool MeshViewerState::translucentPass() const
{
    return false;
}

bool MeshViewerState::takeViewFitRequest()
{
    const bool requested = m_viewFitRequested;
    m_viewFitRequested = false;
    return requested;
}

QString MeshViewerState::jsonBlockName() const
{
    return QStringLiteral("meshViewer");
}

// Written by toJson() and also the highest version fromJson() accepts.
int MeshViewerState::jsonVersion() const
{
    return 1;
}

void MeshViewerState::restoreDefaults()
{
    setExplode(0.0);
    setOffsetXMm(0.0f);
    setOffsetYMm(0.0f);
    for (int i = 0; i < m_entries.size(); ++i) {
        setVisible(i, true);
        setWireframe(i, false);
    }
}

QJsonObject MeshViewerState::toJson() const
{
    QJsonArray entries;
    for (const Entry& e : m_entries)
        entries.append(QJsonObject{{kName, e.name}, {kVisible, e.visible}, {kWireframe, e.wireframe}});
    const QJsonObject data{{kExplode, m_explode},
                           {kOffsetX, double(m_offsetXMm)},
                           {kOffsetY, double(m_offsetYMm)},
                           {kEntries, entries}};
    return QJsonObject{{kVersion, jsonVersion()}, {kData, data}};
}

// Every check that can fail comes before the first setter, so a false return leaves the state
// untouched.
bool MeshViewerState::fromJson(const QJsonObject& json, QString* error)
{
    const QJsonValue version = json.value(kVersion);
    if (!version.isDouble() || version.toInt() < 1 || version.toInt() > jsonVersion()) {
        setError(error, tr("Unsupported mesh viewer settings version."));
        return false;
    }
    if (!json.value(kData).isObject()) {
        setError(error, tr("The mesh viewer settings hold no data."));
        return false;
    }
    const QJsonObject data = json.value(kData).toObject();
    for (const QString& key : {kExplode, kOffsetX, kOffsetY})
        if (data.contains(key) && !data.value(key).isDouble()) {
            setError(error, tr("The mesh viewer setting \"%1\" is not a number.").arg(key));
            return false;
        }
    if (data.contains(kEntries) && !data.value(kEntries).isArray()) {
        setError(error, tr("The mesh viewer entries are not a list."));
        return false;
    }
    // A missing key reads as 0 and so resets the value instead of keeping the current one.
    setExplode(data.value(kExplode).toDouble(0.0));
    setOffsetXMm(float(data.value(kOffsetX).toDouble(0.0)));
    setOffsetYMm(float(data.value(kOffsetY).toDouble(0.0)));
    // Entry choices follow the names: the n-th saved entry of a name applies
    // to the n-th current entry of that name; unmatched ones are left alone.
    std::vector<bool> used(size_t(m_entries.size()), false);
    for (const QJsonValue& value : data.value(kEntries).toArray()) {
        const QJsonObject saved = value.toObject();
        const QString name = saved.value(kName).toString();
        // With current names A, B, A, two saved entries named A go to indices 0 and 2; a third
        // finds no match and is dropped.
        for (int i = 0; i < m_entries.size(); ++i) {
            if (used[size_t(i)] || m_entries[i].name != name)
                continue;
            used[size_t(i)] = true;
            setVisible(i, saved.value(kVisible).toBool(true));
            setWireframe(i, saved.value(kWireframe).toBool(false));
            break;
        }
    }
    if (error)
        error->clear();
    return true;
}
