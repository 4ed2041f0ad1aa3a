#include "mainwindow/SpotFixesAside.h"

#include "image/AdjustmentMgr.h"
#include "image/RegionMap.h"
#include "image/SpotFixCoverage.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <QCoreApplication>
#include <QThread>

SpotFixesAside::SpotFixesAside(const QJsonObject &settings, const QImage &picture, QSizeF print, float detail,
                               int pointBudget)
    : m_picture(picture)
{
    // The settings alone: the SpotFixes are the ones computed, the pictures
    // the project carries are read already, and its filaments are no
    // concern of the relief (nor of anything else until it is shown).
    QJsonObject read = settings;
    for (const char *key : {"spot_fixes", "image_binary", "svg_binary", "filament_set", "match_filament_set"})
        read.remove(QLatin1String(key));
    m_state = std::make_shared<ProjectState>();
    m_state->fromJson(read);
    m_state->StopRedrawTimer();
    // As the window sets up a project's picture: the size and the detail as
    // its boxes hold them, no adjustments of an earlier picture.
    m_state->setWidthMM(print.width());
    m_state->setHeightMM(print.height());
    m_state->SetMinDetail(detail);
    if (m_state->adjustments) {
        m_state->adjustments->resize(QSize(1, 1));
        m_state->adjustments->reset();
    }
    if (m_picture.format() != QImage::Format_ARGB32)
        m_picture = m_picture.convertToFormat(QImage::Format_ARGB32);
    m_state->setImage(&m_picture);
    m_state->StopRedrawTimer();
    m_model = new MeshModel(m_state, pointBudget);
    m_model->keepPlainRelief = true;
}

SpotFixesAside::~SpotFixesAside()
{
    // The model is a widget and the state's timer is the GUI thread's: both
    // go there, whichever thread lets the work go.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        delete m_model;
        return;
    }
    QMetaObject::invokeMethod(app, [model = m_model, state = std::move(m_state)]() mutable {
        delete model;
        state.reset();
    });
}

std::optional<SpotFixesAside::Covered> SpotFixesAside::compute(std::vector<SpotFix> fixes,
                                                                const std::function<bool(int, int)> &progress)
{
    const int total = int(fixes.size());
    if (!progress(0, total) || !m_model->updateHeightsOnly())
        return std::nullopt;
    const int w = int(m_model->width), h = int(m_model->height);
    const ProjectState &ps = *m_state;
    if (w < 1 || h < 1 || m_model->heights.size() < size_t(w) * size_t(h))
        return std::nullopt;
    // As the image view builds its map and applies a project's SpotFixes.
    auto heights = std::make_shared<const std::vector<uint16_t>>(m_model->heights.begin(),
                                                                 m_model->heights.begin() + size_t(w) * size_t(h));
    const RegionMap::Params params{ps.layer_height, ps.base_layer_height, ps.min_depth, ps.zRange};
    auto map = std::make_shared<const RegionMap::Map>(RegionMap::build(*heights, w, h, params));
    if (!progress(0, total))
        return std::nullopt;
    auto index = std::make_shared<const SpotFixCoverage::RegionIndex>(SpotFixCoverage::indexRegions(*map));
    if (!progress(0, total))
        return std::nullopt;
    SpotFixCoverage::Pass pass;
    pass.map = map;
    pass.index = index;
    pass.heights = heights;
    pass.codeStep = ps.codeStep;
    pass.reliefSteps = ps.layer_height > 0.0f ? SpotFixCoverage::reliefSteps(ps.layer_height, ps.base_layer_height,
                                                                              ps.min_depth, ps.max_depth)
                                              : 0;
    SpotFixCoverage::PassResult result =
        SpotFixCoverage::applyAll(std::move(fixes), pass, [&progress, total](int done) { return progress(done, total); });
    if (!result.complete)
        return std::nullopt;
    return Covered{std::move(result.fixes), m_model->plainRelief, result.deltasChanged};
}

bool SpotFixesAside::possibleFor(const QJsonObject &settings)
{
    return settings.value(QStringLiteral("luminance_method")).toInt(2) != 6;
}
