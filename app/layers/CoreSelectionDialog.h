#pragma once

#include "filaments/FilamentDef.h"

#include <QDialog>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <vector>

class CoreSample;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The modal dialog "Save as Core Fragment?": names a slider selection of a
// colour core, shows its preview beside the fragment stored under the chosen
// name, and on Save or Replace makes the thumbnail and returns 1 with the
// result in fragment.
class CoreSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    // range: the selection's first and last layer; colors: the core's colour
    // array, borrowed for the dialog's life.
    CoreSelectionDialog(QJsonObject selection, std::vector<int> range, float *colors, QWidget *parent = nullptr);

    QJsonObject fragment;

    QString categoryText() const;
    QString nameText() const;
    bool saveDisabledLayers() const;

    // The finished fragment as it goes to the library: "slider_id" replaced
    // by the slider's current filament record, name and category from the
    // dialog, and without disabled layers unless they are kept. filamentOf
    // answers the filament a slider of the core holds now.
    QJsonObject completeFragment(const std::function<FilamentDefPtr(const QUuid &)> &filamentOf) const;

    QComboBox *categoryBox() const { return m_CategoryBox; }
    QComboBox *nameBox() const { return m_NameBox; }
    QCheckBox *saveDisabledBox() const { return m_SaveDisabled; }
    CoreSample *preview() const { return m_Preview; }
    QLabel *storedLabel() const { return m_StoredLabel; }
    QPushButton *saveButton() const { return m_Save; }
    QPushButton *replaceButton() const { return m_Replace; }
    QPushButton *cancelButton() const { return m_Cancel; }

private slots:
    void UpdatePreview();
    void CategoryChanged(const QString &text);
    void SaveFragment();
    void ReplaceFragment();

private:
    QJsonObject m_Selection;
    QStringList m_Categories;
    QStringList m_Names;
    QComboBox *m_CategoryBox = nullptr;
    QComboBox *m_NameBox = nullptr;
    QCheckBox *m_SaveDisabled = nullptr;
    CoreSample *m_Preview = nullptr;
    QLabel *m_StoredLabel = nullptr;
    QPushButton *m_Save = nullptr;
    QPushButton *m_Replace = nullptr;
    QPushButton *m_Cancel = nullptr;
};
