#include "InkwellSession.h"

#include "InkwellSessionState.h"
#include "InkwellWidget.h"

InkwellSession::InkwellSession(QObject* parent)
    : QObject(parent)
    , m_ownState(new InkwellSessionState(this))
{
}

InkwellSessionState* InkwellSession::sessionState() const
{
    return m_externalState ? m_externalState.data() : m_ownState;
}

QString InkwellSession::key() const
{
    return QStringLiteral("mesh.nest");
}

QString InkwellSession::title() const
{
    return tr("Inkwell");
}

QString InkwellSession::description() const
{
    return tr("Nest mesh pieces by shared filament colors to reduce print height");
}

QWidget* InkwellSession::createPanel(QWidget* parent)
{
    return new InkwellWidget(parent, sessionState(), m_host);
}

void InkwellSession::setParent(QObject* parent)
{
    QObject::setParent(parent);
}

QObject* InkwellSession::state() const
{
    return sessionState();
}

void InkwellSession::setState(QObject* state)
{
    if (auto* s = qobject_cast<InkwellSessionState*>(state))
        m_externalState = s;
}

bool InkwellSession::isActive() const
{
    return sessionState()->enabled();
}

QJsonObject InkwellSession::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("enabled"), sessionState()->enabled());
    json.insert(QStringLiteral("autoSuggest"), sessionState()->autoSuggest());
    json.insert(QStringLiteral("selectedNests"), sessionState()->selectedNestsJson());
    return json;
}

QJsonObject InkwellSession::describe() const
{
    return {};
}

QStringList InkwellSession::runAfterKeys() const
{
    return {};
}

QStringList InkwellSession::runBeforeKeys() const
{
    return {QStringLiteral("mesh.flatten"), QStringLiteral("mesh.flatfill"), QStringLiteral("output.*")};
}

QString InkwellSession::exclusiveGroup() const
{
    return {};
}

QStringList InkwellSession::conflictsWithKeys() const
{
    return {QStringLiteral("mesh.split.*")};
}

int InkwellSession::priority() const
{
    return 15;
}

void InkwellSession::bindExternalState(QObject* state)
{
    Q_UNUSED(state);
}
