#pragma once

#include "PlanisherLevels.h"

#include <QString>
#include <QtGlobal>

#include <optional>

template <typename T>
class QPromise;
class QObject;
class PluginHostInterface;
struct LooseJob;

// The bodies of the plugin's two loose jobs. Each runs on a pool thread,
// reads and writes only the job's pipeline context, and returns whether it
// succeeded; a failure leaves the context as it was, and its reason is
// logged and, for the bundle flatten and the flat fill, given in `reason`
// when asked for. A promise, when given, receives progress (range and
// values), never the result.

// The context property the bundle flatten sets: the context's meshes are
// restacked, its layer maps are not, so no fill can be computed from them.
inline constexpr const char* kFlattenedProperty = "planisherFlattened";

// "mesh.flatten" on a context holding dual height maps: the maps are
// restacked to one flat top (optionally face down on a transparent cap and
// doubled by mirrored back copies) and one mesh per map replaces the
// context's meshes. The host, when given, names layers that the bundle
// leaves unnamed. Sizes no mesh can be built with, a cap beyond any level count, a layer
// that cannot be meshed, or no layer holding anything fail the job.
bool flattenMeshDHM(PluginHostInterface* host, const LooseJob& job, QPromise<bool>* promise,
                    QString* reason = nullptr);

// "mesh.flatten" on a context without dual height maps: the flat meshes of
// a viewer state, built from the context's (or else the host's) height map,
// replace the context's meshes and height map. `meshId` absent means the
// host's current mesh; another mesh than the current one fails. The state
// lives on the calling thread for the job's length only, turned by a local
// event loop, so the job never waits for the GUI thread; `stateParent` is
// not needed for it and may be null. Returns only once the context is
// written or the job has failed; autosave is off meanwhile.
bool flattenMesh(PluginHostInterface* host, QObject* stateParent, std::optional<quint64> meshId,
                 const LooseJob& job, QPromise<bool>* promise);

// "mesh.flatfill": appends one transparent mesh that fills every covered
// column up to the flat top plus a cap. With a border (the ring the nesting
// drew around the relief, up to the border's height) the flat top is at
// least the border's top and the fill covers the ring too, so the flat
// surface is the highest point everywhere. Sizes no mesh can be built with,
// a cap beyond any level count or a fill that cannot be meshed fail the job.
bool flatFillMesh(const LooseJob& job, QString* reason = nullptr, const PlanisherLevels::Border& border = {});
