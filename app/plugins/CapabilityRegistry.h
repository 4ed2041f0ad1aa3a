#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

// The host's record of which plugin objects offer option sessions and which
// run pipeline jobs, and the plans built from sessions and run through those
// providers. Keys are read once at registration. A plugin object that is
// destroyed (a plugin replaced by a newer one of its name) drops out of
// every table at once, so no destroyed provider is ever called.
class CapabilityRegistry : public QObject
{
    Q_OBJECT

public:
    struct ProviderEntry
    {
        IProvidesOptionsSession* provider = nullptr;
        QPointer<QObject> object;
        QString providerName;
        QStringList keys;
    };
    struct JobEntry
    {
        ILooseJobProvider* provider = nullptr;
        QPointer<QObject> object;
    };

    explicit CapabilityRegistry(QObject* parent = nullptr);
    ~CapabilityRegistry() override;

    void registerProvider(QObject* object);
    // Drops every entry of the object (also done by itself when the object
    // is destroyed).
    void forgetProvider(QObject* object);

    QList<IOptionsSession*> collectSessions(const QStringList& patterns, QObject* context, QObject* owner,
                                            QObject* extra, const QJsonObject& saved, const SessionQuery& query);
    // Newest registration first; empty when none.
    QList<ILooseJobProvider*> providersForJob(const QString& key) const;

    // Active sessions in dependency order; sessions that no constraint
    // relates keep their input order, so a plan is the same on every run.
    QList<LooseJob> planFromSessions(const QList<IOptionsSession*>& sessions, PipelineContext* context,
                                     const QString& origin, QString* error) const;
    bool runJobs(const QList<LooseJob>& jobs, QString* error) const;

    // The sessions in the order their jobs run, as their run-before and
    // run-after keys say; sessions that no constraint relates keep their
    // given order. Sessions caught in a cycle follow at the end, in their
    // given order, and `cyclic` (when given) is set.
    static QList<IOptionsSession*> runOrder(const QList<IOptionsSession*>& sessions, bool* cyclic = nullptr);

    // Why the `active` sessions cannot make a plan that runs, or empty text
    // when they can: two of them declared in conflict, run-after and
    // run-before keys in a cycle, or a step that finds nothing it works on,
    // neither in `available` (the artefacts the context starts with) nor
    // made by a step before it. `offered` are all the sessions the user
    // could tick; the reason names those that would make what is missing,
    // and `missing` why the caller cannot supply an artefact itself. A step
    // that knows beforehand it would make nothing here (its session's
    // "unavailableReason" property), or could not work on what the steps
    // before it make (its session's invokable
    // "QString unavailableWith(QStringList artefacts)"), refuses the plan
    // with its reason.
    // Plans themselves are not refused on it: a plugin's own export fills
    // the context between planning and running.
    QString planRefusal(const QList<IOptionsSession*>& active, const QList<IOptionsSession*>& offered,
                        const QStringList& available, const QHash<QString, QString>& missing = {}) const;
    // What the job of `key` works on and makes, as its first provider that
    // describes itself says; nothing when no provider does.
    std::optional<CapabilityIO> ioForJob(const QString& key) const;

    static bool needsStandardFinalizer(const QList<LooseJob>& jobs);
    static void insertStandardFinalizer(QList<LooseJob>& jobs);

    // "Class(objectName)", or the class name alone.
    static QString objectLabel(const QObject* object);
    static QString providerNameOf(QObject* object);

    const QList<ProviderEntry>& optionProviderEntries() const { return optionProviders; }

private:
    QList<ProviderEntry> optionProviders;
    // Job key to providers, the newest registration first.
    QHash<QString, QList<JobEntry>> jobProviders;
    // Plans run on pool threads while plugins come and go on the GUI thread.
    mutable QMutex jobLock;
};
