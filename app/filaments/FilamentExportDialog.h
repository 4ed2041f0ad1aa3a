#pragma once

#include <QDialog>
#include <QString>

#include <map>
#include <vector>

class FilamentLibrary;
class QComboBox;
class QLabel;
class QPushButton;

// Lets the user pick brands of the library and a file type; each press of
// Export emits the choice and clears the selection, so that several exports
// can be made before Close.
class FilamentExportDialog : public QDialog
{
    Q_OBJECT

public:
    FilamentExportDialog(FilamentLibrary *library, QWidget *parent = nullptr);
    ~FilamentExportDialog() override;

    QComboBox *fileTypeBox = nullptr;
    QPushButton *exportButton = nullptr;
    QPushButton *closeButton = nullptr;
    std::map<QPushButton *, QString> brandButtons;

signals:
    void ExportFilaments(QString fileType, std::vector<QString> brands);

public slots:
    void ExportClicked();

private:
    void updateExportEnabled(bool checked);

    FilamentLibrary *library = nullptr;
    QLabel *prompt = nullptr;
};
