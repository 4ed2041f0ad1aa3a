/*
 * Holds the nesting choices; each setter returns early on an equal value, so check boxes and state
 * can update one another without signals going round in circles.
 */
#include "InkwellSessionState.h"

InkwellSessionState::InkwellSessionState(QObject* parent)
    : QObject(parent)
{
}

void InkwellSessionState::setEnabled(bool v)
{
    if (m_enabled == v)
        return;
    m_enabled = v;
    emit enabledChanged();
}

void InkwellSessionState::setAutoSuggest(bool v)
{
    if (m_autoSuggest == v)
        return;
    m_autoSuggest = v;
    emit autoSuggestChanged();
}

void InkwellSessionState::setSelectedNestsJson(const QJsonArray& nests)
{
    if (m_selectedNests == nests)
        return;
    m_selectedNests = nests;
    emit selectedNestsChanged();
}
