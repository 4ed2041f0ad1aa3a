#pragma once

#include <QJsonArray>
#include <QObject>

// The user's nesting choices for a save: whether nesting runs, whether the
// nests are suggested or chosen, and the chosen nests as
// [{"upper": u, "lower": l}, ...]. Setters signal only real changes.
class InkwellSessionState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool autoSuggest READ autoSuggest WRITE setAutoSuggest NOTIFY autoSuggestChanged)

public:
    explicit InkwellSessionState(QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    bool autoSuggest() const { return m_autoSuggest; }
    QJsonArray selectedNestsJson() const { return m_selectedNests; }
    void setSelectedNestsJson(const QJsonArray& nests);

public slots:
    void setEnabled(bool v);
    void setAutoSuggest(bool v);

signals:
    void enabledChanged();
    void autoSuggestChanged();
    void selectedNestsChanged();

private:
    bool m_enabled = false;
    bool m_autoSuggest = true;
    QJsonArray m_selectedNests;
};
