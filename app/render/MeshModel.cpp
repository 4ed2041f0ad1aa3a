/*
 * Turns the project's size settings into a printable relief: it plans a grid within the budget,
 * fills one shared vertex array and builds triangle lists over it. The array holds the border
 * frame and palette in its reserved slots, then the top grid, then the floor points, and the
 * counters of grid and shell continue one another in that order. sizeHeightField follows the same
 * plan but keeps heights only, and the level queries answer from the grid when there is one,
 * otherwise from the heights. A model read from STL is held in an array of its own.
 */
#include "render/MeshModel.h"

#include "image/AdjustmentMgr.h"
#include "project/ProjectState.h"
#include "render/HeightPasses.h"
#include "render/QuadMesh.h"
#include "render/StlIo.h"

#include <docshelf/PlainFile.h>

#include <QDebug>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {
// Shared by all models of the process and atomic, so it can be changed from any thread. A model
// copies it into its budget when it is constructed, so later changes do not reach existing ones.
std::atomic<quint32> triangleLimit{18000000u};

// The vertices are those of writeBorderFrame: even numbers lie on the floor, odd ones at the
// border height. The four rows are the inner walls, the outer walls, the top ring and the bottom
// ring, eight triangles each.
const quint32 kBorderIndices[96] = {
    0, 1, 4, 4, 1, 5, 4, 5, 8, 8, 5, 9, 8, 9, 12, 12, 9, 13, 12, 13, 0, 0, 13, 1,
    3, 2, 6, 3, 6, 7, 7, 6, 10, 7, 10, 11, 11, 10, 14, 11, 14, 15, 15, 14, 2, 15, 2, 3,
    1, 3, 5, 5, 3, 7, 5, 7, 9, 9, 7, 11, 9, 11, 13, 13, 11, 15, 13, 15, 1, 1, 15, 3,
    2, 0, 4, 2, 4, 6, 6, 4, 8, 6, 8, 10, 10, 8, 12, 10, 12, 14, 14, 12, 0, 14, 0, 2};

// Refers to vertices 16 to 27, in the order in which placePalette writes its table, so the two
// must change together.
const quint32 kPaletteIndices[60] = {
    16, 17, 18, 16, 18, 19,                                   // bottom
    16, 20, 21, 16, 21, 17,                                   // front
    18, 24, 25, 19, 18, 25,                                   // back
    16, 27, 20, 16, 26, 27, 16, 19, 26, 19, 25, 26,           // side at x0
    17, 21, 22, 17, 22, 23, 17, 23, 18, 18, 23, 24,           // side at xb
    20, 22, 21, 20, 27, 22,                                   // low step
    22, 27, 26, 22, 26, 23,                                   // slope
    23, 26, 24, 26, 25, 24};                                  // high step
} // namespace

quint32 MeshModel::processTriangleLimit()
{
    return triangleLimit.load();
}

void MeshModel::setProcessTriangleLimit(quint32 limit)
{
    triangleLimit.store(limit);
}

MeshModel::MeshModel(std::shared_ptr<ProjectState> state, int pointBudget)
    : IMeshModel(std::move(state))
{
    // The budget is a quarter of the argument: 4000000 allows 1000000 vertices. A negative
    // argument gives 0, and then no mesh can be built.
    vertexBudget = quint32(std::max(pointBudget, 0)) / 4u;
    fillFixedIndices();
}

MeshModel::MeshModel(std::shared_ptr<ProjectState> state, QString stlPath, float scale, int pointBudget)
    : MeshModel(std::move(state), pointBudget)
{
    if (projectState)
        projectState->image = nullptr;
    // A file that is there is read, and says why when it cannot be; what is
    // not a regular file is refused by the read, never waited on here.
    QFile probe;
    const PlainFile::Opened opened = PlainFile::open(probe, stlPath);
    // With any other problem nothing is read and the model stays empty. A path that is not a
    // regular file still goes to readStlFile, which reports the refusal.
    if (opened.ok() || opened.problem == PlainFile::Problem::NotRegular) {
        probe.close();
        boundsList.clear();
        readStlFile(stlPath, scale);
    }
}

MeshModel::MeshModel(std::shared_ptr<ProjectState> state, StlIo::PlacedModel model, int pointBudget)
    : MeshModel(std::move(state), pointBudget)
{
    if (projectState)
        projectState->image = nullptr;
    boundsList.clear();
    adoptStl(std::move(model));
}

MeshModel::MeshModel() : IMeshModel()
{
    vertexBudget = std::min(processTriangleLimit(), kDefaultBudgetCap);
    fillFixedIndices();
}

MeshModel::~MeshModel()
{
    releaseGpuObjects();
}

void MeshModel::fillFixedIndices()
{
    borderIndices.assign(std::begin(kBorderIndices), std::end(kBorderIndices));
    paletteIndices.assign(std::begin(kPaletteIndices), std::end(kPaletteIndices));
}

void MeshModel::releaseGpuObjects()
{
    if (!vertexBuffer.isCreated() && !vertexArrayObject.isCreated())
        return;
    // Destroying GL objects needs a current context. The widget's own is preferred, otherwise
    // whichever context is already current is used, and only a context made current here is
    // released again at the end.
    auto* view = static_cast<QOpenGLWidget*>(widget);
    const bool current = view && view->context();
    if (current)
        view->makeCurrent();
    if (current || QOpenGLContext::currentContext()) {
        vertexBuffer.destroy();
        for (QOpenGLBuffer& b : indexBuffers)
            b.destroy();
        vertexArrayObject.destroy();
    } else {
        qWarning() << "MeshModel::ClearBuffers — no context to free the mesh buffers; giving them up";
    }
    if (current)
        view->doneCurrent();
}

void MeshModel::ClearBuffers(QOpenGLFunctions*, QOpenGLExtraFunctions*)
{
    releaseGpuObjects();
    // Resets the sizes and depth values together with the arrays. The vertex array and the
    // triangle lists in memory are kept.
    allocateBuffers(0, 0);
    heights.clear();
    heights.shrink_to_fit();
    work.clear();
    work.shrink_to_fit();
    mask.clear();
    mask.shrink_to_fit();
}

// Counts vertices of four floats each and never shrinks the array. Growing may move it, which
// would leave the z addresses in the grid dangling, so this runs after grid.clear() and before new
// points are placed.
bool MeshModel::ensureVertexCapacity(quint64 count)
{
    if (count > vertexBudget)
        return false;
    if (vertices.size() / 4 < count) {
        try {
            vertices.resize(size_t(count) * 4, 0.0f);
        } catch (const std::bad_alloc&) {
            qWarning() << "MeshModel — not enough memory for" << count << "vertices";
            return false;
        }
    }
    return true;
}

quint32 MeshModel::usedVertexCount() const
{
    // STL triangles do not share vertices, so each one accounts for three.
    if (isStlModel())
        return triangleCount * 3;
    return grid.vertexCount() + shell.vertexCount() + kReservedVertices;
}

void MeshModel::requestRebuild()
{
    if (projectState)
        projectState->geometryDirty = true;
}

// Idle means that no rebuild is requested in the project and no change to heights, range or
// optimised mesh is waiting in this model.
bool MeshModel::isIdle()
{
    QMutexLocker lock(&mutex);
    if (projectState
        && (projectState->geometryDirty || projectState->luminanceDirty || projectState->heightsDirty
            || projectState->meshRefresh))
        return false;
    return !heightsChanged && !rangeChanged && !optimisedChanged;
}

void MeshModel::allocateBuffers(uint rows, uint columns)
{
    const quint64 n = quint64(rows) * quint64(columns);
    // Arrays that already have the right length are zeroed in place, which avoids a new allocation
    // when the grid size has not changed.
    if (n != pixelCount || heights.size() != n) {
        HeightPasses::assignZeroed(heights, size_t(n));
        HeightPasses::assignZeroed(work, size_t(n));
        HeightPasses::assignZeroed(mask, size_t(n));
    } else {
        std::fill(heights.begin(), heights.end(), 0);
        std::fill(work.begin(), work.end(), 0);
        std::fill(mask.begin(), mask.end(), 0);
    }
    // The sizes go back to 0 even though the arrays are allocated, so the heights do not count as
    // valid until width and height are set again.
    pixelCount = width = height = 0;
    minDepth = topDepth = maxDepth = 0.0f;
    imageWidthMm = imageHeightMm = depthRange = 0.0f;
}

int MeshModel::estimateTriangles(float heightMm, float widthMm, float detailMm)
{
    float d = detailMm;
    if (d == 0.0f && projectState)
        d = projectState->min_detail;
    // Written as a negated comparison so that NaN is caught as well. The largest int stands for a
    // mesh that cannot fit.
    if (!(d > 0.0f))
        return std::numeric_limits<int>::max();
    const double w = std::trunc(double(widthMm / d)), h = std::trunc(double(heightMm / d));
    // Computed in double and capped, since a fine detail on a large picture would overflow an int.
    // A 100 x 50 mm picture at detail 1 gives 100 * 55 + 250 = 5750.
    const double n = w * (h + 5.0) + 5.0 * h;
    return n >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(n);
}

bool MeshModel::fitsTriangleBudget(float heightMm, float widthMm, float detailMm)
{
    const int n = estimateTriangles(heightMm, widthMm, detailMm);
    qDebug() << " This mesh needs " << n << " triangles.";
    // The same number caps vertices in ensureVertexCapacity and triangles here, and an estimate
    // equal to the budget does not fit.
    return quint32(std::max(n, 0)) < vertexBudget;
}

// Tries 0.1 mm first and coarsens in steps of 0.01 until the estimate fits or the detail reaches
// the longer side. In the latter case the result may still not fit, so generateMesh checks the
// capacity again.
float MeshModel::minimumDetail(float heightMm, float widthMm)
{
    float d = 0.1f;
    if (fitsTriangleBudget(heightMm, widthMm, d))
        return d;
    while (std::max(heightMm, widthMm) > d) {
        d = d + 0.01f;
        if (fitsTriangleBudget(heightMm, widthMm, d))
            break;
    }
    return d;
}

bool MeshModel::borderDrawn() const
{
    return projectState && !projectState->borderless && projectState->border_width != 0.0f;
}

bool MeshModel::paletteDrawn() const
{
    // The palette only shows where the border frame does not.
    return projectState && projectState->paletteAttached && !borderDrawn();
}

bool MeshModel::planGrid(int& I, int& J)
{
    ProjectState* ps = projectState.get();
    if (!fitsTriangleBudget(ps->height_in_mm, ps->width_in_mm, ps->min_detail)) {
        ps->min_detail = minimumDetail(ps->height_in_mm, ps->width_in_mm);
        emit MinDetailUpdated(ps->min_detail);
    }
    if (!(ps->min_detail > 0.0f)) {
        qWarning() << "MeshModel::generateMesh — detail size must be above 0";
        return false;
    }
    const QSize grid =
        gridFor(ps->width_in_mm, ps->height_in_mm, ps->min_detail, ps->borderless, ps->border_width, ps->external_border);
    I = grid.width();
    J = grid.height();
    qDebug() << "iwidth = " << I << " iheight = " << J;
    return true;
}

QSize MeshModel::gridFor(float widthMm, float heightMm, float detailMm, bool borderless, float borderWidthMm,
                         bool externalBorder)
{
    if (!(detailMm > 0.0f))
        return {};
    const float step = detailMm;
    const float b = borderless ? 0.0f : borderWidthMm;
    // Points are one more than steps: 100 mm at a step of 1 gives 101.
    int I = int(std::floor(widthMm / step + 0.5f)) + 1;
    int J = int(std::floor(heightMm / step + 0.5f)) + 1;
    if (b != 0.0f && !externalBorder) {
        const float q = float(I) / float(J);
        // An inner border takes its width from both ends of the shorter side, and the longer side
        // follows the old ratio. A 101 x 51 grid with a 5 mm border at step 1 loses 10 rows,
        // leaving J = 41 and I = int(41 * 1.98) = 81. A wide border can bring a side to 0 or
        // below, which callers test for.
        const int t = 2 * int(std::floor(b / step + 0.5f));
        if (I < J) {
            I = I - t;
            J = int(float(I) / q);
        } else if (J < I) {
            J = J - t;
            I = int(float(J) * q);
        } else {
            I = I - t;
            J = J - t; // a square keeps its shape
        }
    }
    return QSize(I, J);
}

void MeshModel::generateMesh()
{
    // Returning here leaves geometryDirty as it is, so a request made before the picture or its
    // size is known is served by a later call.
    ProjectState* ps = projectState.get();
    if (!ps || !ps->image || ps->width_in_mm == 0.0f || ps->height_in_mm == 0.0f || !ps->geometryDirty)
        return;
    loadedVertices.clear();
    loadedVertices.shrink_to_fit();
    boundsList.clear();
    shellBuilt = false;

    int I = 0, J = 0;
    if (!planGrid(I, J)) {
        // Cleared on failure too, otherwise the same impossible plan would be tried again on each
        // call.
        ps->geometryDirty = false;
        return;
    }
    const float step = ps->min_detail;
    const float b = ps->borderless ? 0.0f : ps->border_width;
    // The height at which all grid points start: one layer without a border, otherwise level with
    // the border's top.
    const float l = (ps->borderless || ps->border_width == 0.0f) ? ps->layer_height : ps->border_height;
    // Reserved, grid and floor vertices (plus one slot written ahead).
    const quint64 needed = kReservedVertices + quint64(std::max(I, 0)) * quint64(std::max(J, 0))
                           + 2 * quint64(std::max(I, 0) + std::max(J, 0)) + 2;
    // The triangle list of a new grid is the largest array and costs most
    // in being zero-filled; it is made on the pool while this thread makes
    // the others (the old grid is released first).
    grid.clear();
    QFuture<std::vector<quint32>> cellIndices;
    if (I > 1 && J > 1 && needed <= vertexBudget) {
        const size_t count = size_t(I - 1) * size_t(J - 1) * 6;
        // The worker catches the failed allocation itself and returns an empty list, and
        // buildCells then resizes that list to the length it needs.
        cellIndices = QtConcurrent::run(QThreadPool::globalInstance(), [count] {
            try {
                return std::vector<quint32>(count);
            } catch (const std::bad_alloc&) {
                return std::vector<quint32>(); // made (or failed) again where it is filled
            }
        });
    }
    // This has to come before grid.init, because the addresses stored in the grid point into the
    // array that may grow here.
    if (I < 1 || J < 1 || !ensureVertexCapacity(needed)) {
        cellIndices.waitForFinished();
        qWarning() << "MeshModel::generateMesh — a grid of" << I << "x" << J
                   << "points does not fit; no mesh built";
        grid.clear();
        shell.clear();
        triangleCount = shellTriangleCount = 0;
        gridSize = QSize();
        ps->geometryDirty = false;
        return;
    }

    shell.clear();
    grid.init(J, I, step);
    // Set after init, which does not place the counter. The grid's vertices begin right behind the
    // reserved ones.
    grid.counter = grid.firstIndex = kReservedVertices;
    gridSize = QSize(I, J);
    allocateBuffers(uint(J), uint(I));
    emit SizeUpdated(gridSize);
    if (ps->adjustments) {
        // The adjustment map follows the grid (nearest neighbour), so edits
        // and a loaded map keep applying; they are re-applied to the new grid.
        fitAdjustmentsToGrid();
        ps->adjustmentsPending = true;
    }
    qDebug() << " width = " << I * step << " height = " << J * step;

    // Coordinates by repeated addition, as the rows and columns are walked.
    std::vector<float> xs(static_cast<size_t>(I)), ys(static_cast<size_t>(J));
    float acc = 0.0f;
    for (int k = 0; k < I; ++k, acc += step)
        xs[size_t(k)] = acc;
    acc = 0.0f;
    for (int j = 0; j < J; ++j, acc += step)
        ys[size_t(j)] = acc;

    // These extents are one step longer than the distance between the outermost points: 81 points
    // at step 1 give R = 81 but span 0 to 80. The size emitted at the end subtracts that step
    // again.
    const float R = float(I) * step, S = float(J) * step;
    const float Z = std::max(l, ps->max_depth - ps->min_depth);
    // Centring offsets (applied once everything is written); the grid's
    // vertices are written centred already.
    const float X = std::min(R, S);
    float ox = 0, oy = 0, oz = 0;
    // A flat relief is centred in x and y and keeps its floor at z = 0. One at least as tall as
    // its shorter side is centred in z and along the longer side instead. With R = 81 and b = 5,
    // ox is 91 / 2 = 45.5.
    if (Z < X) {
        ox = std::fabs(2 * b + R) / 2;
        oy = std::fabs(2 * b + S) / 2;
    } else {
        oz = std::fabs(Z) / 2;
        if (R > S)
            ox = std::fabs(2 * b + R) / 2;
        else
            oy = std::fabs(2 * b + S) / 2;
    }
    const bool cells = I > 1 && J > 1;
    // The worker was certainly started in this case, as its conditions are the ones already passed
    // above. takeResult waits for it and moves the list out without a copy.
    if (cells)
        grid.buildCells(vertices.data(), xs, ys, l, ox, oy, oz, cellIndices.takeResult());
    // A single row or column has no cell: its points still get vertices.
    if (I == 1 || J == 1) {
        for (int j = 0; j < J; ++j)
            for (int k = 0; k < I; ++k) {
                // The counter is read before addGridPoint advances it, so the coordinates land at
                // the index the point is about to receive.
                float* v = vertexAt(grid.counter);
                v[0] = xs[size_t(k)];
                v[1] = ys[size_t(j)];
                v[2] = l;
                v[3] = 0.0f;
                grid.addGridPoint(j, k, v + 2);
            }
        grid.clearIndices(); // points without triangles
    }

    // Uncentred bounds for the moment, because the border frame and the palette are placed
    // relative to them. They are replaced once everything has been shifted.
    boundsList = {GeometryPoint{0, 0, 0, 0}, GeometryPoint{R, S, Z, 0}};

    // setGrid may clear the shell and with it the counter, so the counter is set afterwards. Floor
    // points continue where the grid's vertices end, in the same array.
    shell.setGrid(step, J, I);
    shell.counter = shell.firstIndex = grid.counter;
    shellTriangleCount = 0;
    addShell(J, I, step);

    placePalette();

    // Centring of what is not centred yet (reserved, shell, and the grid
    // points of a single row or column).
    auto centre = [&](quint32 begin, quint32 end) {
        for (quint32 i = begin; i < end; ++i) {
            float* v = vertexAt(i);
            v[0] -= ox;
            v[1] -= oy;
            v[2] -= oz;
        }
    };
    // buildCells has already subtracted the offsets from the grid's vertices, and shifting them
    // again would tear the surface away from its walls.
    if (cells) {
        centre(0, kReservedVertices);
        centre(grid.counter, shell.counter);
    } else {
        centre(0, shell.counter);
    }
    triangleCount = grid.indexCount() / 3;
    boundsList = {GeometryPoint{-ox, -oy, -oz, -0.0}, GeometryPoint{R - ox, S - oy, Z - oz, 0}};
    // The lower corner stays at the grid's edge, and the whole border allowance of both sides is
    // added to the upper one.
    boundsList[1].x += 2 * b;
    boundsList[1].y += 2 * b;
    emit HeightWidthUpdated(QSizeF(boundsList[1].x - boundsList[0].x - step,
                                   boundsList[1].y - boundsList[0].y - step));
    ps->geometryDirty = false;
    ps->zDepth = true;
    qDebug() << "Generated " << 3 * triangleCount << " Vertices\n" << 0 << " Normals\n"
             << "and " << triangleCount << " Triangles";
}

// Closes the solid with a floor and four walls. The wall triangles reuse the top grid's edge
// vertices, so a height changed there moves the wall along with it.
void MeshModel::addShell(int J, int I, float step)
{
    qDebug() << "Adding Shell for MeshGrid with size Rows: " << J << " Columns: " << I;
    const int Rl = J - 1, Cl = I - 1;
    // Takes column before row, whereas gridPoint below takes row before column. Coordinates are
    // written only for a new vertex; corners and edge points used by several triangles are found
    // again.
    auto floorPoint = [&](int column, int row) -> qint64 {
        bool created = false;
        const quint32 index = shell.findOrAddPoint(row, column, 0.0f, &created);
        if (index == Mesh::kNoVertex)
            return -1;
        if (created) {
            float* v = vertexAt(index);
            v[0] = float(column) * step;
            v[1] = float(row) * step;
            v[2] = 0.0f;
            v[3] = 0.0f;
        }
        return index;
    };
    auto gridPoint = [&](int row, int column) -> qint64 {
        const int index = grid.lookupIndex(row, column, 0);
        if (index < 0) {
            qDebug() << "MeshGrid does not have " << row << ", " << column << " in it's store";
            return -1;
        }
        return index;
    };
    auto tri = [&](qint64 a, qint64 b, qint64 c) {
        // The lambdas return -1 for a missing point, and a triangle with such a corner is dropped
        // whole, so the list stays a multiple of three. qint64 holds -1 next to every quint32
        // index.
        if (a < 0 || b < 0 || c < 0)
            return;
        shell.appendIndex(quint32(a));
        shell.appendIndex(quint32(b));
        shell.appendIndex(quint32(c));
    };
    // The floor is a fan around this middle point: each edge step adds one floor triangle and two
    // wall triangles on each of two opposite sides. An 81 x 41 grid gets 80 * 6 + 40 * 6 = 720
    // triangles.
    const qint64 F = floorPoint(I / 2, J / 2);
    if (I > 1) {
        for (int i = 0; i + 1 < I; ++i) {
            const int j = i + 1;
            tri(F, floorPoint(j, 0), floorPoint(i, 0));
            tri(floorPoint(i, 0), floorPoint(j, 0), gridPoint(0, j));
            tri(gridPoint(0, j), gridPoint(0, i), floorPoint(i, 0));
            tri(floorPoint(j, Rl), F, floorPoint(i, Rl));
            tri(gridPoint(Rl, i), floorPoint(j, Rl), floorPoint(i, Rl));
            tri(gridPoint(Rl, j), floorPoint(j, Rl), gridPoint(Rl, i));
            shellTriangleCount += 6;
        }
    }
    if (J > 1) {
        for (int i = 0; i + 1 < J; ++i) {
            const int j = i + 1;
            tri(F, floorPoint(0, i), floorPoint(0, j));
            tri(gridPoint(j, 0), floorPoint(0, j), gridPoint(i, 0));
            tri(gridPoint(i, 0), floorPoint(0, j), floorPoint(0, i));
            tri(F, floorPoint(Cl, j), floorPoint(Cl, i));
            tri(gridPoint(j, Cl), gridPoint(i, Cl), floorPoint(Cl, j));
            tri(floorPoint(Cl, j), gridPoint(i, Cl), floorPoint(Cl, i));
            shellTriangleCount += 6;
        }
    }
    writeBorderFrame(J, I, step);
    shellBuilt = true;
}

void MeshModel::writeBorderFrame(int J, int I, float step)
{
    const float mx = boundsList.isEmpty() ? 0.0f : float(boundsList[0].x);
    const float my = boundsList.isEmpty() ? 0.0f : float(boundsList[0].y);
    const float bw = projectState->border_width, h = projectState->border_height;
    // The inner corners sit on the outermost grid points, hence I - 1 and J - 1 steps, and not on
    // the bounds, which reach one step further.
    const float ex = float(I - 1) * step + mx, ey = float(J - 1) * step + my;
    const float xy[8][2] = {{mx, my}, {mx - bw, my - bw}, {ex, my}, {ex + bw, my - bw},
                            {ex, ey}, {ex + bw, ey + bw}, {mx, ey}, {mx - bw, ey + bw}};
    for (int k = 0; k < 8; ++k)
        for (int z = 0; z < 2; ++z) {
            // Corner k takes vertices 2k on the floor and 2k + 1 on top, with inner and outer
            // corners alternating. kBorderIndices depends on this order.
            float* v = vertexAt(quint32(k * 2 + z));
            v[0] = xy[k][0];
            v[1] = xy[k][1];
            v[2] = z ? h : 0.0f;
            v[3] = 0.0f;
        }
}

void MeshModel::placePalette()
{
    ProjectState* ps = projectState.get();
    if (!ps || boundsList.size() < 2 || vertices.size() < size_t(kReservedVertices) * 4)
        return;
    const float mx = float(boundsList[0].x), my = float(boundsList[0].y), mz = float(boundsList[0].z);
    const float mw = float(boundsList[0].w);
    const float Mx = float(boundsList[1].x), My = float(boundsList[1].y);
    const float s = ps->min_detail, bw = ps->border_width;
    if (!(s > 0.0f))
        return;
    // Attached left, the palette ends at the grid's first column. Otherwise it ends at the last:
    // with 81 points at step 1 and a width of 5, g = -(81 - 1 + 5) = -85, so the strip runs from x
    // = 80 to 85.
    float g = ps->attachLeft ? 0.0f : -(std::floor((Mx - mx) / s + 0.5f) * s - s + bw);
    // Moves the strip 1 mm away from the relief on either side: 81 to 86 in the example above, or
    // -6 to -1 when attached left.
    if (ps->breakawayPalette)
        g += ps->attachLeft ? 1.0f : -1.0f;
    paletteOffsetX = g;
    const float x0 = mx - g, xb = x0 - bw;
    const float n = std::floor((My - my) / s);
    const float yt = my + n * s, ye = My - s;
    // Layer number of a depth. With a base of 0.2 and layers of 0.1, depth 0.8 is layer 7 and
    // depth 2.0 is layer 19, a ramp of 12 steps.
    auto index = [&](float d) {
        return int(std::trunc(std::floor((d - ps->base_layer_height) / ps->layer_height + 0.5f) + 1));
    };
    // A depth range within one layer still gets a ramp of one step.
    const int L = ps->layer_height > 0.0f ? std::max(1, index(ps->max_depth) - index(ps->min_depth)) : 1;
    // Half of one layer's share of the length, used as the flat part at either end of the slope:
    // 41 mm over 12 layers gives about 1.7 mm.
    const float stepY = n * s / float(L) / 2.0f;
    const float top = ps->actualDepth;
    const float table[12][3] = {{x0, my, mz},
                                {xb, my, mz},
                                {xb, yt, mz},
                                {x0, yt, mz},
                                {x0, my, ps->min_depth + mz},
                                {xb, my, ps->min_depth + mz},
                                {xb, my + stepY, ps->min_depth + mz},
                                {xb, ye - stepY, top},
                                {xb, ye, top},
                                {x0, ye, top},
                                {x0, ye - stepY, top},
                                {x0, my + stepY, ps->min_depth}};
    for (int k = 0; k < 12; ++k) {
        float* v = vertexAt(quint32(16 + k));
        v[0] = table[k][0];
        v[1] = table[k][1];
        v[2] = table[k][2];
        v[3] = mw;
    }
}

LevelRows MeshModel::layerLevels(float layerHeight, float firstLayerHeight)
{
    // layerLevelOf divides by the layer height, so 0, negative values and NaN give an empty
    // result.
    if (!(layerHeight > 0.0f))
        return {};
    // A model that made only heights answers from them.
    if (grid.gridRows == 0)
        return levelsFromHeights(layerHeight, firstLayerHeight);
    return grid.levelGrid(layerHeight, firstLayerHeight);
}

std::vector<int> MeshModel::layerLevelsRowMajor(float layerHeight, float firstLayerHeight, std::size_t& columns,
                                                std::size_t& rows)
{
    // Both sizes stay 0 when there is nothing to return, so a caller can rely on them matching the
    // returned list.
    columns = rows = 0;
    if (!(layerHeight > 0.0f))
        return {};
    std::vector<int> levels;
    if (grid.gridRows == 0) {
        levels = levelsFromHeightsRowMajor(layerHeight, firstLayerHeight);
        if (!levels.empty()) {
            columns = width;
            rows = height;
        }
    } else {
        levels = grid.levelGridRowMajor(layerHeight, firstLayerHeight);
        columns = size_t(grid.gridColumns);
        rows = size_t(grid.gridRows);
    }
    return levels;
}

bool MeshModel::sizeHeightField()
{
    ProjectState* ps = projectState.get();
    // Whatever the preview had made is released: this model now holds heights only.
    grid.clear();
    shell.clear();
    // The grid is already cleared at this point, so no stored z address outlives the vertices. Its
    // row count of 0 is also what sends the level queries to the heights.
    vertices.clear();
    vertices.shrink_to_fit();
    loadedVertices.clear();
    loadedVertices.shrink_to_fit();
    boundsList.clear();
    shellBuilt = false;
    triangleCount = shellTriangleCount = 0;
    int I = 0, J = 0;
    const bool planned = planGrid(I, J);
    // This plan serves the pending request, so generateMesh does not build a full mesh for it
    // afterwards.
    ps->geometryDirty = false;
    if (!planned || I < 1 || J < 1) {
        qWarning() << "MeshModel — a field of" << I << "x" << J << "points cannot be made";
        gridSize = QSize();
        allocateBuffers(0, 0);
        return false;
    }
    gridSize = QSize(I, J);
    allocateBuffers(uint(J), uint(I));
    emit SizeUpdated(gridSize);
    if (ps->adjustments) {
        fitAdjustmentsToGrid();
        ps->adjustmentsPending = true;
    }
    return true;
}

void MeshModel::fitAdjustmentsToGrid()
{
    AdjustmentMgr* adjust = projectState ? projectState->adjustments.get() : nullptr;
    // Resizes only when the sizes differ, so edits made at the current grid size are not resampled
    // needlessly.
    if (adjust && gridSize.isValid() && !gridSize.isEmpty() && adjust->size() != gridSize)
        adjust->resize(gridSize);
}

void MeshModel::scaleMesh(float f)
{
    std::vector<float>& target = isStlModel() ? loadedVertices : vertices;
    // The array may be longer than the current mesh after an earlier, larger one, so only vertices
    // in use are scaled. The fourth component of a vertex is not a length and stays as it is.
    const size_t count = isStlModel() ? target.size() / 4 : std::min<size_t>(usedVertexCount(), target.size() / 4);
    for (size_t i = 0; i < count; ++i) {
        target[i * 4] *= f;
        target[i * 4 + 1] *= f;
        target[i * 4 + 2] *= f;
    }
    for (GeometryPoint& p : boundsList) {
        p.x *= f;
        p.y *= f;
        p.z *= f;
        p.w *= f;
    }
    if (projectState && boundsList.size() >= 2) {
        // The project's sizes are taken from the scaled bounds, with the full z extent going into
        // border_height.
        projectState->height_in_mm = float(boundsList[1].y - boundsList[0].y);
        projectState->width_in_mm = float(boundsList[1].x - boundsList[0].x);
        projectState->border_height = float(boundsList[1].z - boundsList[0].z);
    }
}

QImage MeshModel::levelImage() const
{
    // Bottom row first, like the heights: the optimiser lays row r at y = r.
    if (projectState && projectState->luminance_method == 6)
        return scaledColourMatchImage.mirrored(false, true);
    if (width == 0 || height == 0 || heights.size() < size_t(width) * height)
        return QImage();
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    for (quint32 r = 0; r < height; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(r)));
        for (quint32 c = 0; c < width; ++c) {
            const quint16 h = heights[size_t(r) * width + c];
            // The 16-bit height is split over two channels, high byte in red and low byte in blue:
            // 4660 (0x1234) becomes red 18 and blue 52. A reader joins them as red * 256 + blue.
            line[c] = qRgba(h >> 8, 0, h & 0xFF, 255);
        }
    }
    return image;
}
