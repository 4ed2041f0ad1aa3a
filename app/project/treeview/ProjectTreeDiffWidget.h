#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <QWidget>

class QLabel;
class QTableWidget;

// How the history views name a project key and print a project value; shared
// by the difference tables and the card tool tips.
namespace ProjectTreeText {
// The readable name of a project-file key ("layer_height" -> "Layer Height");
// an unlisted key reads as itself with spaces and a capital first letter.
QString displayLabel(const QString &key);
// One line of text for a value: "Yes"/"No", whole numbers without decimals,
// other numbers with two, filament sets as "Brand - Color" pieces, other
// arrays and objects by their size.
QString formatValue(const QString &key, const QJsonValue &value);
} // namespace ProjectTreeText

// The two tables under the history graph: what the selected snapshot changed
// against its parent, and how it differs from the project's current position.
// The owner hands it the JSON objects to compare; it reads no tree itself.
class ProjectTreeDiffWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectTreeDiffWidget(QWidget *parent = nullptr);

    void clear();
    // `values`: what the snapshot stores; `previous`: what those keys held at
    // its parent (a key the parent lacked is absent).
    void showChangesFromParent(const QJsonObject &values, const QJsonObject &previous);
    // Full states of the selected snapshot and of the current position; hides
    // the section when both ids are the same node.
    void showChangesFromCurrent(const QUuid &nodeId, const QUuid &currentId,
                                const QJsonObject &nodeState, const QJsonObject &currentState);

    QLabel *parentTitleLabel() const { return parentTitle; }
    QTableWidget *parentChangesTable() const { return parentTable; }
    QLabel *currentTitleLabel() const { return currentTitle; }
    QTableWidget *currentChangesTable() const { return currentTable; }

private:
    QTableWidget *makeTable();
    void fillTable(QTableWidget *table, const QJsonObject &previous, const QJsonObject &current);

    QLabel *parentTitle = nullptr;
    QTableWidget *parentTable = nullptr;
    QLabel *currentTitle = nullptr;
    QTableWidget *currentTable = nullptr;
};
