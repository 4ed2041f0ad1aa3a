#pragma once

#include "filaments/FilamentDef.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>

class FilamentImportComparison;
class FilamentLibrary;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// Shows what importing a list of filaments would change and lets the user
// choose the destination, the import mode and the entries to take. Writes
// nothing: the caller reads destinationType, the destination box and
// checkedEntries after an accepted exec().
class FilamentImportDialog : public QDialog
{
    Q_OBJECT

public:
    enum DestinationCode : unsigned { ReplaceFile = 0, UpdateEntries = 1, AddNewFile = 3 };

    FilamentImportDialog(FilamentLibrary *library, QJsonObject importObject, QString fileName,
                         QWidget *parent = nullptr);
    ~FilamentImportDialog() override;

    unsigned destinationType() const;
    // The incoming records whose box is checked, in entry order. Damaged
    // entries (read without a brand) are never among them.
    QList<FilamentDefPtr> checkedEntries() const;

    // Every listed incoming record and the box that decides whether it is taken.
    std::map<FilamentDefPtr, QCheckBox *> entries;
    QComboBox *destinationBox = nullptr;
    QPushButton *replaceButton = nullptr;
    QPushButton *updateSelectedButton = nullptr;
    QPushButton *updateAllButton = nullptr;
    QPushButton *importButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QScrollArea *comparisonArea = nullptr;
    // Shown instead of the comparison when nothing would change.
    QLabel *nothingLabel = nullptr;

public slots:
    void UpdateImportType(QString text);
    void CheckAll(bool selected);
    void SetScrollVisible(bool hidden);

private:
    void buildComparison();
    QWidget *swatch(const QColor &colour, QWidget *parent) const;
    QLabel *summary(const FilamentDefPtr &record, QWidget *parent) const;
    void addChangedRow(QVBoxLayout *list, const FilamentDefPtr &incoming, const FilamentDefPtr &existing,
                       int &widest);
    void addNewRow(QVBoxLayout *list, const FilamentDefPtr &record);
    void addMissingRow(QVBoxLayout *list, const FilamentDefPtr &record, int widest);
    QCheckBox *entryBox(const FilamentDefPtr &record, bool checked, QWidget *parent);

    FilamentLibrary *library = nullptr;
    QString fileName;
    QJsonObject importObject;
    QLabel *placementLabel = nullptr;
    QLabel *csvHelpLabel = nullptr;
    QVBoxLayout *mainLayout = nullptr;
    QButtonGroup *modeGroup = nullptr;
};
