#pragma once

#include "filaments/FilamentDef.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class FilamentRow;
class QHBoxLayout;
class QLabel;
class QPushButton;

// Modal dialog in which one filament is created, edited or re-coloured before
// it goes into the library; its centre is an editable filament row.
//  - update form ("Update Filament"): Replace (1), Make New (2), Cancel (0);
//  - add form ("Add Filament"): Add, Save and Close (1), Cancel (0), and the
//    colour-correction row used while filaments are scanned one by one.
class FilamentUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    FilamentUpdateDialog(FilamentDefPtr existing, const QColor& newColour);
    FilamentUpdateDialog(FilamentDefPtr filament, const QString& message, const QColor& colour,
                         QWidget* parent, bool useCopy);

    // The filament the row currently shows.
    FilamentDefPtr filament() const;
    void applyScanResult(FilamentDefPtr scanned);
    void showScanCompleted(const QColor& colour);
    void setTransmissionDistance(double td);

    FilamentRow* row() const { return m_row; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* firstButton() const { return m_first; }
    QPushButton* secondButton() const { return m_second; }
    QPushButton* thirdButton() const { return m_third; }
    QPushButton* scanButton() const { return m_scanButton; }
    QLabel* scanStatusLabel() const { return m_scanStatus; }
    QHBoxLayout* correctionRow() const { return m_correctionRow; }
    const std::vector<QPushButton*>& ledButtons() const { return m_ledButtons; }
    const std::map<QString, int>& correctionFactors() const { return m_factors; }
    bool isSaved() const { return m_saved; }
    bool scanInProgress() const { return m_scanInProgress; }

    // Set by the host when the connected device takes colour corrections.
    bool correctionEnabled = false;

    // The square the correction row paints for a colour.
    static QPixmap correctionSquare(const QColor& colour);

public slots:
    void changed();
    void save();
    void colorChanged(const QColor& original, const QColor& updated);

signals:
    void SaveFilament(FilamentDefPtr filament);
    void DetailedScan();
    void LEDCalibration(float percentage);
    void UpdateRgbFactors(std::map<QString, int> factors);
    void ReadGlow();
    void LaunchTDDialog();

private:
    void buildRow(FilamentDefPtr shown);
    void buildScanRow(QLayout* main);
    QHBoxLayout* buildButtons(const QString& first, const QString& second);
    void clearSquares();
    void focusDialog();
    QString followUpMessage(const QString& withDevice) const;

    FilamentRow* m_row = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_scanButton = nullptr;
    QLabel* m_scanStatus = nullptr;
    QHBoxLayout* m_correctionRow = nullptr;
    QLabel* m_originalSquare = nullptr;
    QLabel* m_newSquare = nullptr;
    QPushButton* m_setFactors = nullptr;
    QPushButton* m_glowButton = nullptr;
    std::vector<QPushButton*> m_ledButtons;
    bool m_saved = false;
    bool m_scanInProgress = false;
    QPushButton* m_first = nullptr;
    QPushButton* m_second = nullptr;
    QPushButton* m_third = nullptr;
    std::map<QString, int> m_factors;
};
