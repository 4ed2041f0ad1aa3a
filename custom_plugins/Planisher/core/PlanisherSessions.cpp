/*
 * Offers flattening and flat fill to the pipeline as two sessions, each with a key, texts, a
 * settings panel, JSON parameters and rules of order and conflict given as keys. Their common base
 * keeps the settings in a PlanisherSessionState, either its own or one handed in through setState,
 * and current() picks the one in force. Panels write to that state, and isActive, toJson and the
 * other queries read it when called. Call setState before createPanel, because a panel stays with
 * the state it was built on.
 */
#include "PlanisherSessions.h"

#include "FlatExport.h"

#include "PlanisherOptionsWidgets.h"
#include "PlanisherSessionState.h"

#include <addin_base/PipelineContext.h>

// ---- Shared

PlanisherSessionBase::PlanisherSessionBase(QObject* parent)
    : QObject(parent)
    , m_ownState(new PlanisherSessionState(this))
{
}

// The own state is a child of this object, so QObject deletes it.
PlanisherSessionBase::~PlanisherSessionBase() = default;

PlanisherSessionState* PlanisherSessionBase::current() const
{
    // Never null, since the constructor makes the own state; callers use the result unchecked.
    return m_state ? m_state.data() : m_ownState;
}

void PlanisherSessionBase::setParent(QObject* parent)
{
    // The qualified name matters: a plain setParent would call this method again without end.
    QObject::setParent(parent);
}

QObject* PlanisherSessionBase::state() const
{
    return current();
}

void PlanisherSessionBase::setState(QObject* state)
{
    // Null or an object of another class changes nothing, so passing null does not bring the own
    // state back.
    if (auto* s = qobject_cast<PlanisherSessionState*>(state))
        m_state = s;
}

bool PlanisherSessionBase::isActive() const
{
    // Serves both sessions, as flat fill keeps its on/off switch in the same flag.
    return current()->flattening();
}

QStringList PlanisherSessionBase::runBeforeKeys() const
{
    // Shared by both sessions; what they run after differs, since only flattening lists
    // "mesh.nest".
    return {QStringLiteral("mesh.smooth"), QStringLiteral("output.*")};
}

QString PlanisherSessionBase::exclusiveGroup() const
{
    return QStringLiteral("mesh.layout");
}

int PlanisherSessionBase::priority() const
{
    return 10;
}

// ---- Flatten

QString PlanisherFlattenSession::key() const
{
    return QStringLiteral("mesh.flatten");
}

QString PlanisherFlattenSession::title() const
{
    return tr("Flatten");
}

QString PlanisherFlattenSession::description() const
{
    return tr("Flattens Tintara Meshes so they can be printed Flat, Face Down or even Double Sided\n"
              "Using this will increase print time and waste significantly.\n"
              "A toolchanger or nozzle swapper will reduce waste.");
}

QWidget* PlanisherFlattenSession::createPanel(QWidget* parent)
{
    // Edits in the panel reach the state at once, so the next toJson or unavailableWith already
    // sees them.
    return new PlanisherOptionsWidget(parent, current());
}

QJsonObject PlanisherFlattenSession::toJson() const
{
    // The last three keys are the current spellings that parseFlattenOpts looks for; a key renamed
    // only here would be missed there and read as false. That matters most for vertical walls,
    // which start as true in the state.
    return QJsonObject{{QStringLiteral("flattening"), current()->flattening()},
                       {QStringLiteral("vertical_walls"), current()->verticalWalls()},
                       {QStringLiteral("face_down"), current()->faceDown()},
                       {QStringLiteral("double_sided"), current()->doubleSided()}};
}

QJsonObject PlanisherFlattenSession::describe() const
{
    QJsonObject info;
    // The placement text depends on the two flags at the time of the call, so it goes stale when
    // either box changes; the texts around it are fixed.
    info.insert(
        QStringLiteral("planisher_info"),
        tr("Planisher Printing Instructions:\n\tPlanisher prints REQUIRE automatic Filament Swapping because colors "
           "are mixed throughout all layers.\n")
            + FlatExport::flatPlacementText(current()->faceDown(), current()->doubleSided())
            + tr("\nNOTICE: You may notice some small gaps and minor errors in the split files.\nThis is a work in "
                 "progress and I hope to have these resolved in future versions.\nIn the meantime, small numbers of "
                 "errors do not affect the print results.\n"));
    info.insert(
        QStringLiteral("swap_instructions"),
        tr("Swap Instructions:\n\tYou do not set Layer Swaps in the slicer.  Instead each color slider is represented "
           "by an STL file.\n\tThe file is named with the filament at the end so it's easy to assign them in the "
           "slicer.\n\tLoad all of the STLs at once and your slicer will ask if it is a Multi-part model.  Select "
           "yes.\n\tLoad up your filaments, then assign them in the Object view tab by clicking on the colored box\n\t"
           "and either pressing the number of the filament or clicking a second time and selecting from the "
           "dropdown.\n"));
    return info;
}

// Gives the reason as text for the user, or an empty text when nothing stands in the way. Both
// conditions must hold to refuse: dual height maps pass while Face Down is off, and so does Face
// Down without such maps.
QString PlanisherFlattenSession::unavailableWith(const QStringList& artefacts) const
{
    // Nested pieces come as dual height maps. Face up, each base keeps its
    // pocket open at the top and the nest is set down into it; face down,
    // the pocket would open downwards onto the one transparent layer
    // printed under the whole set, closed on both sides.
    if (!current()->faceDown() || !artefacts.contains(QString::fromLatin1(Artifacts::kDualHeightMaps)))
        return {};
    return tr("turned face down, nested pieces cannot be put together: the transparent layer under the whole set "
              "would close the pocket each nest is set into. Untick Face Down to print the nested pieces face up, or "
              "print without nests.");
}

QStringList PlanisherFlattenSession::runAfterKeys() const
{
    return {QStringLiteral("mesh.tile"), QStringLiteral("mesh.nest")};
}

QStringList PlanisherFlattenSession::conflictsWithKeys() const
{
    return {QStringLiteral("mesh.split.*")};
}

// ---- FlatFill

QString PlanisherFlatFillSession::key() const
{
    return QStringLiteral("mesh.flatfill");
}

QString PlanisherFlatFillSession::title() const
{
    return tr("FlatFill");
}

QString PlanisherFlatFillSession::description() const
{
    return tr("Fills above the mesh to a flat surface for face-down printing.");
}

QWidget* PlanisherFlatFillSession::createPanel(QWidget* parent)
{
    return new FlatFillOptionsWidget(parent, current());
}

QJsonObject PlanisherFlatFillSession::toJson() const
{
    // The cap height is the state's layerHeight, so an untouched session with its own state writes
    // false and 0.08.
    return QJsonObject{{QStringLiteral("flatfill"), current()->flattening()},
                       {QStringLiteral("capHeightMm"), current()->layerHeight()}};
}

QJsonObject PlanisherFlatFillSession::describe() const
{
    return QJsonObject{{QStringLiteral("flatfill_info"),
                        tr("FlatFill fills above the mesh to a flat surface.\nThe minimum cap thickness is one "
                           "first-layer height.\nPrint face-down for a smooth top surface.")}};
}

QStringList PlanisherFlatFillSession::runAfterKeys() const
{
    return {QStringLiteral("mesh.tile")};
}

QStringList PlanisherFlatFillSession::conflictsWithKeys() const
{
    // The conflict between the two sessions is declared on this side only: flattening lists just
    // the split keys. Both also return the same exclusiveGroup.
    return {QStringLiteral("mesh.flatten"), QStringLiteral("mesh.split.*")};
}

