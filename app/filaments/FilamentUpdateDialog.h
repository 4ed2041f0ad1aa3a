#pragma once

#include "filaments/FilamentDef.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <map>

class QLabel;
class QPushButton;

// Modal dialog in which one filament is created, edited or re-coloured before
// it goes into the library.  Two forms, one per constructor:
//  - update form ("Update Filament"): Replace (1), Make New (2), Cancel (0);
//  - add form ("Add Filament"): Add, Save and Close (1), Cancel (0).
// This first version shows the filament as a read-only summary; the editable
// filament row takes its place once the library widgets exist.
class FilamentUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    FilamentUpdateDialog(FilamentDefPtr existing, const QColor& newColour);
    FilamentUpdateDialog(FilamentDefPtr filament, const QString& message, const QColor& colour,
                         QWidget* parent, bool useCopy);

    FilamentDefPtr filament() const { return m_filament; }

    QLabel* messageLabel() const { return m_message; }
    QPushButton* firstButton() const { return m_first; }
    QPushButton* secondButton() const { return m_second; }
    QPushButton* thirdButton() const { return m_third; }

public slots:
    void changed();
    void save();

signals:
    void SaveFilament(FilamentDefPtr filament);
    void DetailedScan();

private:
    void buildCommon(const QString& title, const QString& message);
    void refreshSummary();

    FilamentDefPtr m_filament;
    QLabel* m_message = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_first = nullptr;
    QPushButton* m_second = nullptr;
    QPushButton* m_third = nullptr;
};
