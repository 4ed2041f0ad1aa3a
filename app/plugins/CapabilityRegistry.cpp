/*
 * Keeps two tables of plugin objects, one for option sessions and one for jobs, and turns sessions
 * into job lists that it runs. registerProvider fills the tables and forgetProvider removes an
 * object's entries when it goes. collectSessions has providers make the sessions, planRefusal
 * explains why a choice of them would not work, planFromSessions orders them through runOrder and
 * makes a job of each, and runJobs hands the jobs to providers in turn. jobLock guards the job
 * table alone, and provider code is called after it is released.
 */
#include "plugins/CapabilityRegistry.h"

#include "plugins/KeyPatterns.h"

#include <addin_base/PipelineContext.h>

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>

CapabilityRegistry::CapabilityRegistry(QObject* parent)
    : QObject(parent)
{
}

CapabilityRegistry::~CapabilityRegistry() = default;

QString CapabilityRegistry::objectLabel(const QObject* object)
{
    if (!object)
        return QString();
    const QString className = QString::fromLatin1(object->metaObject()->className());
    if (object->objectName().isEmpty())
        return className;
    return QStringLiteral("%1(%2)").arg(className, object->objectName());
}

QString CapabilityRegistry::providerNameOf(QObject* object)
{
    if (auto* plugin = qobject_cast<PluginInterface*>(object))
        return plugin->name();
    return QString::fromLatin1(object->metaObject()->className());
}

void CapabilityRegistry::registerProvider(QObject* object)
{
    if (!object)
        return;
    bool registered = false;
    if (auto* sessions = qobject_cast<IProvidesOptionsSession*>(object)) {
        optionProviders.append({sessions, QPointer<QObject>(object), providerNameOf(object), sessions->optionKeys()});
        registered = true;
    }
    if (auto* jobs = qobject_cast<ILooseJobProvider*>(object)) {
        // Plugin code is asked for its keys before the lock is taken: jobLock is not recursive, so
        // a provider that called back into the job table from jobKeys would otherwise deadlock.
        const QStringList keys = jobs->jobKeys();
        {
            QMutexLocker lock(&jobLock);
            for (const QString& key : keys)
                jobProviders[key].prepend({jobs, QPointer<QObject>(object)});
        }
        registered = true;
    }
    // The direct connection cleans up inside the destroying call; a queued one would leave the
    // entries in place until the event loop came round. An object that offers neither capability
    // is not watched.
    if (registered)
        connect(object, &QObject::destroyed, this, [this, object] { forgetProvider(object); },
                Qt::DirectConnection);
}

void CapabilityRegistry::forgetProvider(QObject* object)
{
    // Compared by address only: the object may be half destroyed.
    optionProviders.removeIf([object](const ProviderEntry& entry) {
        // Qt clears QPointers before it emits destroyed, so during destruction the null test finds
        // the entry; the address test serves a call made for an object that still lives.
        return entry.object.isNull() || entry.object.data() == object;
    });
    QMutexLocker lock(&jobLock);
    for (auto it = jobProviders.begin(); it != jobProviders.end();) {
        it->removeIf([object](const JobEntry& entry) { return entry.object.isNull() || entry.object.data() == object; });
        // A key whose last provider is gone is erased, so a key in the table has at least one
        // entry. erase already returns the next position, hence no increment on that branch.
        if (it->isEmpty())
            it = jobProviders.erase(it);
        else
            ++it;
    }
}

QList<ILooseJobProvider*> CapabilityRegistry::providersForJob(const QString& key) const
{
    QList<ILooseJobProvider*> providers;
    QMutexLocker lock(&jobLock);
    const auto it = jobProviders.constFind(key);
    if (it == jobProviders.constEnd())
        return providers;
    for (const JobEntry& entry : *it) {
        if (!entry.object.isNull() && entry.provider)
            providers.append(entry.provider);
    }
    return providers;
}

namespace {
// Keeps, per value of `groupOf`, the first candidate with the highest
// priority; candidates whose group is empty always stay.
QList<IOptionsSession*> keepBest(const QList<IOptionsSession*>& candidates,
                                 const std::function<QString(IOptionsSession*)>& groupOf)
{
    // The first pass finds the winner of each group, the second keeps the winners in their given
    // order. With priorities 1, 5 and 5 in one group the second session stays: the comparison is
    // strict, so a tie does not replace it.
    QHash<QString, IOptionsSession*> best;
    for (IOptionsSession* session : candidates) {
        const QString group = groupOf(session);
        if (group.isEmpty())
            continue;
        auto it = best.find(group);
        if (it == best.end())
            best.insert(group, session);
        else if (session->priority() > (*it)->priority())
            *it = session;
    }
    QList<IOptionsSession*> kept;
    for (IOptionsSession* session : candidates) {
        const QString group = groupOf(session);
        if (group.isEmpty() || best.value(group) == session)
            kept.append(session);
    }
    return kept;
}
} // namespace

// Asks providers for a session for each key that matches a pattern and no exclusion, then thins
// the list and hands the rest to owner. Without a usable pattern the result is empty, not
// everything.
QList<IOptionsSession*> CapabilityRegistry::collectSessions(const QStringList& patterns, QObject* context,
                                                            QObject* owner, QObject* extra,
                                                            const QJsonObject& saved, const SessionQuery& query)
{
    const QList<QRegularExpression> expressions = KeyPatterns::compile(patterns);
    if (expressions.isEmpty())
        return {};
    const QList<QRegularExpression> exclusions = KeyPatterns::compile(query.excludeKeyPatterns);

    // New sessions are children of a scratch object until they are chosen;
    // those not chosen go with it.
    auto scratch = std::make_unique<QObject>();
    QList<IOptionsSession*> candidates;
    QSet<QString> made;
    // A provider may be destroyed while it makes a session: work on a copy.
    const QList<ProviderEntry> entries = optionProviders;
    for (const ProviderEntry& entry : entries) {
        if (!query.excludeProvider.isEmpty() && query.excludeProvider == entry.providerName)
            continue;
        for (const QString& key : entry.keys) {
            if (!KeyPatterns::matchesAny(expressions, key))
                continue;
            if (KeyPatterns::matchesAny(exclusions, key))
                continue;
            // The pair is noted once a session exists, so a null answer leaves it open to another
            // entry of the same name. The same key from two differently named providers yields two
            // candidates.
            const QString pair = entry.providerName + QLatin1Char('|') + key;
            if (made.contains(pair))
                continue;
            // Checked before each call, since making an earlier session may have destroyed this
            // provider while the copied entry still holds its raw pointer.
            if (entry.object.isNull() || !entry.provider) {
                qWarning() << "CapabilityRegistry: dead/null provider for" << entry.providerName << key;
                continue;
            }
            if (IOptionsSession* session =
                    entry.provider->createOptionsSession(key, context, scratch.get(), extra, saved)) {
                made.insert(pair);
                candidates.append(session);
            }
        }
    }

    // Keys are thinned before groups: a session that lost its key to a higher priority cannot win
    // a group afterwards.
    if (query.uniqueByKey)
        candidates = keepBest(candidates, [](IOptionsSession* s) { return s->key(); });
    if (query.uniqueByGroup)
        candidates = keepBest(candidates, [](IOptionsSession* s) { return s->exclusiveGroup(); });
    // Must happen before the return: scratch is destroyed there and takes its remaining children
    // along.
    for (IOptionsSession* session : std::as_const(candidates))
        session->setParent(owner);
    return candidates;
}

// Topological sort over indexes into sessions, none of which may be null. With output.a at 0 and
// mesh.b at 1, whose run-before key is output.*, the edge goes from 1 to 0, pending becomes 1 and
// 0, and mesh.b comes out first.
QList<IOptionsSession*> CapabilityRegistry::runOrder(const QList<IOptionsSession*>& sessions, bool* cyclic)
{
    // Edges from each session to those its run-before keys name, and from
    // those its run-after keys name to it; a session never orders itself or
    // another of its own key.
    const int count = int(sessions.size());
    QList<QList<int>> successors(count);
    auto addEdge = [&successors](int from, int to) {
        if (!successors[from].contains(to))
            successors[from].append(to);
    };
    for (int i = 0; i < count; ++i) {
        const QString key = sessions[i]->key();
        for (const QRegularExpression& before : KeyPatterns::compile(sessions[i]->runBeforeKeys())) {
            for (int j = 0; j < count; ++j) {
                const QString other = sessions[j]->key();
                // A wide pattern such as mesh.* also matches the session that declares it; the key
                // test keeps that from becoming an edge to itself, which would count as a cycle.
                if (other != key && before.match(other).hasMatch())
                    addEdge(i, j);
            }
        }
        for (const QRegularExpression& after : KeyPatterns::compile(sessions[i]->runAfterKeys())) {
            for (int j = 0; j < count; ++j) {
                const QString other = sessions[j]->key();
                if (other != key && after.match(other).hasMatch())
                    addEdge(j, i);
            }
        }
    }

    QList<int> pending(count, 0);
    for (const QList<int>& list : std::as_const(successors)) {
        for (int to : list)
            ++pending[to];
    }
    // First in, first out: sessions free from the start come in input order, and one released
    // later goes behind those already waiting.
    QList<int> queue;
    for (int i = 0; i < count; ++i) {
        if (pending[i] == 0)
            queue.append(i);
    }
    QList<IOptionsSession*> ordered;
    QList<bool> placed(count, false);
    while (!queue.isEmpty()) {
        const int i = queue.takeFirst();
        ordered.append(sessions[i]);
        placed[i] = true;
        for (int next : std::as_const(successors[i])) {
            if (--pending[next] == 0)
                queue.append(next);
        }
    }
    // Sessions that merely wait on a cycle stay unplaced too. If a and b order each other and c
    // runs after b, none of the three is placed and all follow below.
    if (cyclic)
        *cyclic = ordered.size() < count;
    // Sessions caught in a cycle follow in their given order.
    for (int i = 0; i < count; ++i) {
        if (!placed[i])
            ordered.append(sessions[i]);
    }
    return ordered;
}

// An empty result has two meanings: with error set there was a cycle, without it no session was
// active. error is left untouched on success, so its old text would survive the call.
QList<LooseJob> CapabilityRegistry::planFromSessions(const QList<IOptionsSession*>& sessions,
                                                     PipelineContext* context, const QString& origin,
                                                     QString* error) const
{
    // Nodes in input order; a later active session of a key replaces the
    // earlier one in its place.
    QStringList order;
    QHash<QString, IOptionsSession*> nodes;
    for (IOptionsSession* session : sessions) {
        if (!session || !session->isActive())
            continue;
        const QString key = session->key();
        // Sessions a, b and a second a give the order a, b, with the parameters of the second a:
        // the position is noted once, while the insert below overwrites.
        if (!nodes.contains(key))
            order.append(key);
        nodes.insert(key, session);
    }
    QList<IOptionsSession*> unique;
    for (const QString& key : std::as_const(order))
        unique.append(nodes.value(key));

    bool cyclic = false;
    const QList<IOptionsSession*> ordered = runOrder(unique, &cyclic);
    if (cyclic) {
        if (error)
            *error = QStringLiteral("Cyclic dependency among option panels.");
        return {};
    }
    QList<LooseJob> jobs;
    for (IOptionsSession* session : ordered) {
        LooseJob job;
        job.key = session->key();
        job.params = session->toJson();
        job.context = context;
        job.origin = origin;
        jobs.append(job);
    }
    return jobs;
}

// Takes weak pointers under the lock and calls ioFor after its release; a provider destroyed in
// between reads as null and is passed over. planRefusal skips its artefact check on no value,
// unlike on a description with empty lists.
std::optional<CapabilityIO> CapabilityRegistry::ioForJob(const QString& key) const
{
    QList<QPointer<QObject>> objects;
    {
        QMutexLocker lock(&jobLock);
        for (const JobEntry& entry : jobProviders.value(key))
            objects.append(entry.object);
    }
    for (const QPointer<QObject>& object : std::as_const(objects)) {
        if (auto* descriptor = qobject_cast<ICapabilityDescriptor*>(object.data()))
            return descriptor->ioFor(key);
    }
    return std::nullopt;
}

namespace {

// An artefact as the user reads it in a reason.
QString artefactText(const QString& key)
{
    if (key == QLatin1String(Artifacts::kHeightmap))
        return CapabilityRegistry::tr("the height map");
    if (key == QLatin1String(Artifacts::kDualHeightMaps))
        return CapabilityRegistry::tr("layer maps");
    if (key == QLatin1String(Artifacts::kMeshes))
        return CapabilityRegistry::tr("meshes");
    return key;
}

QString quoted(const IOptionsSession* session)
{
    return QStringLiteral("\u201C%1\u201D").arg(session->title());
}

bool declaresConflict(const IOptionsSession* session, const QString& otherKey)
{
    return KeyPatterns::matchesAny(KeyPatterns::compile(session->conflictsWithKeys()), otherKey);
}

// Output steps name the project and write its files (their keys start "output").
bool isOutputStep(const IOptionsSession* session)
{
    return session && session->key().startsWith(QLatin1String("output"));
}

} // namespace

// Conflicts are checked first, then the order, each step's needs and the output step; the first
// reason found is returned. isActive is not tested here, so active must already hold just the
// ticked sessions.
QString CapabilityRegistry::planRefusal(const QList<IOptionsSession*>& active, const QList<IOptionsSession*>& offered,
                                        const QStringList& available, const QHash<QString, QString>& missing) const
{
    // One session per key, the later one in the earlier one's place, as
    // the plan takes them.
    QStringList order;
    QHash<QString, IOptionsSession*> byKey;
    for (IOptionsSession* session : active) {
        if (!session)
            continue;
        if (!byKey.contains(session->key()))
            order.append(session->key());
        byKey.insert(session->key(), session);
    }
    QList<IOptionsSession*> steps;
    for (const QString& key : std::as_const(order))
        steps.append(byKey.value(key));

    // The steps themselves declare which of them make no sense together.
    for (int i = 0; i < steps.size(); ++i) {
        for (int j = i + 1; j < steps.size(); ++j) {
            if (declaresConflict(steps[i], steps[j]->key()) || declaresConflict(steps[j], steps[i]->key()))
                return tr("%1 and %2 cannot be used together: untick one of them.")
                    .arg(quoted(steps[i]), quoted(steps[j]));
        }
    }

    bool cyclic = false;
    const QList<IOptionsSession*> ordered = runOrder(steps, &cyclic);
    if (cyclic)
        return QStringLiteral("Cyclic dependency among option panels.");

    // A step needs one of the artefacts it lists; a step without a
    // description is left to its run.
    QSet<QString> made(available.begin(), available.end());
    // made holds what exists when the step at hand starts. Since steps are visited in run order,
    // an artefact that a later step makes does not satisfy an earlier one.
    for (IOptionsSession* step : ordered) {
        // A step that can tell now that it would make nothing (a nesting
        // without nests) would let the save report success for a plan that
        // did not do what was ticked.
        if (auto* object = dynamic_cast<QObject*>(step)) {
            QString why = object->property("unavailableReason").toString();
            // A step that cannot take what the steps before it make with its
            // settings (a model turned face down cannot be nested) says so
            // when asked with those artefacts.
            if (why.isEmpty()
                && object->metaObject()->indexOfMethod("unavailableWith(QStringList)") >= 0)
                QMetaObject::invokeMethod(object, "unavailableWith", Qt::DirectConnection, Q_RETURN_ARG(QString, why),
                                          Q_ARG(QStringList, QStringList(made.cbegin(), made.cend())));
            if (!why.isEmpty())
                return tr("%1 cannot run: %2").arg(quoted(step), why);
        }
        const std::optional<CapabilityIO> io = ioForJob(step->key());
        if (!io)
            continue;
        // required is a list of alternatives, one of which is enough; an empty list means the step
        // needs nothing.
        bool found = io->required.isEmpty();
        for (const QString& artefact : io->required)
            found = found || made.contains(artefact);
        if (!found) {
            QStringList needed;
            for (const QString& artefact : io->required)
                needed.append(artefactText(artefact));
            QStringList makers;
            for (IOptionsSession* other : offered) {
                if (!other || other->key() == step->key())
                    continue;
                const std::optional<CapabilityIO> otherIo = ioForJob(other->key());
                bool makes = false;
                for (const QStringList& alternative : otherIo ? otherIo->produces : QList<QStringList>{})
                    for (const QString& artefact : alternative)
                        makes = makes || io->required.contains(artefact);
                if (makes && !makers.contains(quoted(other)))
                    makers.append(quoted(other));
            }
            const QString what = needed.join(tr(" or "));
            QStringList reasons;
            for (const QString& artefact : io->required)
                if (!missing.value(artefact).isEmpty())
                    reasons.append(missing.value(artefact));
            if (!reasons.isEmpty())
                return tr("%1 needs %2: %3").arg(quoted(step), what, reasons.join(QLatin1Char(' ')));
            if (makers.isEmpty())
                return tr("%1 needs %2, which no step before it makes.").arg(quoted(step), what);
            // All texts go into one arg call: the replacement is done in a single pass, so a title
            // that itself contains a marker like %1 is not expanded again.
            return tr("%1 needs %2, which only %3 makes: tick %3 as well, or untick %1.")
                .arg(quoted(step), what, makers.join(tr(" or ")));
        }
        // produces is a list of alternatives, and all of them are taken as made. A split that
        // lists meshes and the height map separately thus satisfies a later step that needs
        // either.
        for (const QStringList& alternative : io->produces)
            for (const QString& artefact : alternative)
                made.insert(artefact);
    }

    // Every dialog that runs a plan names the project and its files from
    // an output step: without one, nothing would be written, and OK could
    // only ask for a name the user has no place to enter.
    if (std::none_of(steps.begin(), steps.end(), isOutputStep)) {
        QStringList outputs;
        for (IOptionsSession* session : offered)
            if (isOutputStep(session) && !outputs.contains(quoted(session)))
                outputs.append(quoted(session));
        if (outputs.isEmpty())
            return tr("No output step is offered: nothing can be written.");
        return tr("The project and its files are written through %1: tick it.").arg(outputs.join(tr(" or ")));
    }
    return {};
}

// A flatten or flatfill job together with an output job calls for the finalizer. A cookie cutter
// or finalize job rules it out wherever it stands in the list, so the loop returns at once.
bool CapabilityRegistry::needsStandardFinalizer(const QList<LooseJob>& jobs)
{
    bool hasOutput = false;
    bool hasFlatten = false;
    for (const LooseJob& job : jobs) {
        if (job.key.startsWith(QLatin1String("output.")))
            hasOutput = true;
        if (job.key == QLatin1String("mesh.flatten") || job.key == QLatin1String("mesh.flatfill"))
            hasFlatten = true;
        if (job.key == QLatin1String("mesh.cookie_cutter") || job.key.startsWith(QLatin1String("mesh.finalize.")))
            return false;
    }
    return hasOutput && hasFlatten;
}

void CapabilityRegistry::insertStandardFinalizer(QList<LooseJob>& jobs)
{
    if (!needsStandardFinalizer(jobs))
        return;
    for (int i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].key.startsWith(QLatin1String("output.")))
            continue;
        LooseJob finalizer;
        finalizer.key = QStringLiteral("mesh.finalize.standard");
        // finalizeStandard in the mesh tool reads x_offset and y_offset from its own job, so the
        // finalizer takes the output job's parameters.
        finalizer.params = jobs[i].params;
        finalizer.context = jobs[i].context;
        finalizer.origin = jobs[i].origin;
        jobs.insert(i, finalizer);
        // Leaving here matters: the output job has moved to i + 1, and a further turn would find
        // it and insert again without end.
        return;
    }
}

// Runs the jobs in list order and ends at the first one that fails or is stopped; what earlier
// jobs have put into the context stays there. An empty list succeeds.
bool CapabilityRegistry::runJobs(const QList<LooseJob>& jobs, QString* error) const
{
    for (const LooseJob& job : jobs) {
        // Whoever runs the plan may have been told to stop: no further step
        // starts.
        if (const auto* context = qobject_cast<const PipelineContext*>(job.context);
            context && context->stopRequested()) {
            if (error)
                *error = tr("The export was cancelled.");
            return false;
        }
        const QList<ILooseJobProvider*> providers = providersForJob(job.key);
        if (providers.isEmpty()) {
            if (error)
                *error = QStringLiteral("No provider for job key: %1").arg(job.key);
            return false;
        }
        QString text;
        bool done = false;
        // The first success ends the search. text is shared by the attempts and reaches the caller
        // only when all of them fail, so a fallback that works leaves error untouched.
        for (ILooseJobProvider* provider : providers) {
            if (!provider)
                continue;
            bool changed = false;
            if (provider->runJob(job, changed, &text)) {
                done = true;
                break;
            }
        }
        if (!done) {
            if (error)
                *error = text.isEmpty() ? QStringLiteral("Job failed: %1").arg(job.key) : text;
            return false;
        }
    }
    return true;
}
