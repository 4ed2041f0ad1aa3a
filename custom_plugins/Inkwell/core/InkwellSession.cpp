/*
 * Presents nesting to the host as one step of a save: its identity, its place in the order, its
 * settings as JSON and a check that there is something to nest. The answers that depend on the
 * user's choices go through sessionState(), so panel, JSON and check all read the same object. The
 * host pointer has to be set before createPanel(), which passes it on at that moment.
 */
#include "InkwellSession.h"

#include "HostFilaments.h"
#include "InkwellSessionState.h"
#include "InkwellWidget.h"
#include "NestSelection.h"
#include "NestingGuide.h"
#include "NestingEngine.h"

InkwellSession::InkwellSession(QObject* parent)
    : QObject(parent)
    , m_ownState(new InkwellSessionState(this))
{
}

InkwellSessionState* InkwellSession::sessionState() const
{
    // Ask anew for each use: the answer changes when setState() installs another object or when
    // that object is destroyed.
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
    // The panel is given the state of this moment; a later setState() does not move an open panel
    // to the new one.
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
    // Null or an object of another type leaves the current state in place, so passing null does
    // not bring the own state back.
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
    // The pieces are split by colour and printed apart: no layer swaps.
    // What the nesting built (its pieces and nests) the job itself tells
    // the save.
    return {{QStringLiteral("swap_instructions"), NestingGuide::swapInstructions()}};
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

QString InkwellSession::unavailableReason() const
{
    // Empty text means no objection, which covers a step that is switched off as well as a missing
    // host.
    if (!m_host || !sessionState()->enabled())
        return {};
    // The nests come from the filament stack and its swap layers alone, as
    // the job chooses them; the height map is not needed to know whether
    // there are any.
    const HostFilaments stack = HostFilaments::read(m_host);
    const NestingEngine engine(nullptr, {}, m_host->swapLayers(), stack.names, stack.colors, stack.uuids,
                               m_host->detailSizeMm(), m_host->layerHeightMm(), m_host->firstLayerHeightMm(), false,
                               0.0f, 0.0f, -1, 0.0f, 0.0f, m_host->reverseLitho());
    if (sessionState()->autoSuggest()) {
        if (engine.autoSuggest().empty())
            return tr("no filament of this project recurs with other filaments between its layers, so there is "
                      "nothing to nest. Untick it, or repeat a filament higher up the stack.");
        return {};
    }
    // The stored choice is matched with the names and colours of the stack as it is now, not as it
    // was when the user chose.
    if (NestSelection::fromJson(sessionState()->selectedNestsJson(), stack.names, stack.colors).empty())
        return tr("none of the chosen nests fits this project's filaments. Choose nests in PlugIns \u25B8 Inkwell, "
                  "or untick it.");
    return {};
}
