#pragma once

#include <QtGlobal>

#include <optional>

template <typename T>
class QPromise;
class QObject;
class PluginHostInterface;
struct LooseJob;

// The bodies of the plugin's two loose jobs. Each runs on a pool thread,
// reads and writes only the job's pipeline context, and returns whether it
// succeeded; the reasons of a failure are logged. A promise, when given,
// receives progress (range and values), never the result.

// "mesh.flatten" on a context holding dual height maps: the maps are
// restacked to one flat top (optionally face down on a transparent cap and
// doubled by mirrored back copies) and one mesh per map replaces the
// context's meshes. The host, when given, names layers that the bundle
// leaves unnamed.
bool flattenMeshDHM(PluginHostInterface* host, const LooseJob& job, QPromise<bool>* promise);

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
// column up to the flat top plus a cap.
bool flatFillMesh(const LooseJob& job);
