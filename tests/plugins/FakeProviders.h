/*
 * Plays the plugin side of the option and job interfaces in memory. A provider turns a key it
 * knows into a session and copies its rank, group and saved parameters for that key into it; the
 * code under test then reads those back to filter and order the work. Jobs that reach the provider
 * are recorded and answered with a preset result. The fields are public for tests to set, but
 * priorities and groups count only if set before the session is created.
 */
#pragma once

// Session and provider doubles for the registry, plan and host tests.
#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>

// The getters read their fields at the time of the call, so a test can change activity, ordering
// or parameters between two plans without making a new session.
class FakeSession : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    explicit FakeSession(const QString& key, QObject* parent = nullptr)
        : QObject(parent)
        , sessionKey(key)
    {
    }

    QString key() const override { return sessionKey; }
    QString title() const override { return QStringLiteral("Title of ") + sessionKey; }
    QString description() const override { return QStringLiteral("About ") + sessionKey; }
    QWidget* createPanel(QWidget* parent) override { return new QWidget(parent); }
    // Both bases declare setParent, and this override serves the interface. The qualified call is
    // essential: an unqualified one would call this method again without end.
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    // The state object is only pointed to, not owned; whoever sets it must keep it alive.
    QObject* state() const override { return stateObject; }
    void setState(QObject* state) override { stateObject = state; }
    bool isActive() const override { return active; }
    QJsonObject toJson() const override { return params; }
    QJsonObject describe() const override { return {}; }
    QStringList runAfterKeys() const override { return after; }
    QStringList runBeforeKeys() const override { return before; }
    QString exclusiveGroup() const override { return group; }
    int priority() const override { return rank; }

    QString sessionKey;
    bool active = true;
    QJsonObject params;
    QStringList after;
    QStringList before;
    QString group;
    int rank = 0;
    QObject* stateObject = nullptr;
};

// A session that overrides none of the optional operations.
class PlainSession : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    QString key() const override { return QStringLiteral("plain"); }
    QString title() const override { return {}; }
    QString description() const override { return {}; }
    QWidget* createPanel(QWidget*) override { return nullptr; }
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    QObject* state() const override { return nullptr; }
    void setState(QObject*) override {}
    bool isActive() const override { return true; }
    QJsonObject toJson() const override { return {}; }
    QJsonObject describe() const override { return {}; }
};

// Both capability interfaces are always present, so a provider for sessions only or jobs only is
// made by leaving the other key list empty. Q_INTERFACES is what lets qobject_cast find the
// interfaces on a plain QObject pointer.
class FakeProvider : public QObject,
                     public PluginInterface,
                     public IProvidesOptionsSession,
                     public ILooseJobProvider
{
    Q_OBJECT
    Q_INTERFACES(PluginInterface IProvidesOptionsSession ILooseJobProvider)

public:
    // Inside the initialisers the moved names are the parameters, which hide the members of the
    // same name. In the constructor body they would already be moved from.
    FakeProvider(const QString& name, QStringList options, QStringList jobs, QObject* parent = nullptr)
        : QObject(parent)
        , providerName(name)
        , options(std::move(options))
        , jobs(std::move(jobs))
    {
    }

    void initialize(PluginHostInterface*) override {}
    QString name() const override { return providerName; }
    QStringList optionKeys() const override { return options; }
    // An unknown key gives null and leaves lastSaved alone. Otherwise the parent owns the new
    // session, and a key without an entry gets rank 0 and no group. The object name carries the
    // provider's name, so tests can tell apart sessions that share a key.
    IOptionsSession* createOptionsSession(const QString& key, QObject*, QObject* parent, QObject*,
                                          const QJsonObject& saved) override
    {
        if (!options.contains(key))
            return nullptr;
        auto* session = new FakeSession(key, parent);
        session->rank = priorities.value(key, 0);
        session->group = groups.value(key);
        session->params = saved;
        session->setObjectName(providerName);
        lastSaved = saved;
        return session;
    }
    QStringList jobKeys() const override { return jobs; }
    // The job is recorded before the result is decided, so ran counts failed attempts too. A
    // failure leaves changed untouched, and writes the error only if failText is set, which lets a
    // test see the caller's own fallback message.
    bool runJob(const LooseJob& job, bool& changed, QString* error) override
    {
        ran.append(job);
        if (!succeed) {
            if (error && !failText.isEmpty())
                *error = failText;
            return false;
        }
        changed = true;
        return true;
    }

    QString providerName;
    QStringList options;
    QStringList jobs;
    QHash<QString, int> priorities;
    QHash<QString, QString> groups;
    QJsonObject lastSaved;
    QList<LooseJob> ran;
    bool succeed = true;
    QString failText;
};
