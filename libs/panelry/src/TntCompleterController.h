#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace WidgetHelpers {

// Completes a line edit with the project names of a folder; reloads the names
// when the folder changes at a text edit or a focus-in.
class TntCompleterController : public QObject
{
    Q_OBJECT

public:
    TntCompleterController(QLineEdit *edit, std::function<QString()> folder);

    QStringList names() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString currentFolder() const;
    void refreshIfFolderChanged();
    void reloadNames();

    QPointer<QLineEdit> m_edit;
    std::function<QString()> m_folder;
    QStringListModel *m_model = nullptr;
    QCompleter *m_completer = nullptr;
    QString m_lastFolder;
};

} // namespace WidgetHelpers
