#pragma once

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class UserSettings;

// Lets the user edit the limits of UserSettings. Accepted on "Save and
// Apply"; the caller then calls apply() and saves.
class UserSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    UserSettingsDialog(UserSettings *settings, QWidget *parent = nullptr);

    // Writes every control's value into the settings object (not saved).
    void apply(UserSettings *settings) const;

    QDoubleSpinBox *trianglesInput() const { return m_triangles; }
    QDoubleSpinBox *imageSizeInput() const { return m_imageSize; }
    QDoubleSpinBox *widthInput() const { return m_width; }
    QDoubleSpinBox *heightInput() const { return m_height; }
    QDoubleSpinBox *depthInput() const { return m_depth; }
    QSpinBox *sliderCountInput() const { return m_sliderCount; }
    QSpinBox *autosaveSnapshotsInput() const { return m_autosaveSnapshots; }
    QSpinBox *checkpointIntervalInput() const { return m_checkpointInterval; }
    QCheckBox *autoSnapshotCheck() const { return m_autoSnapshot; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    // Fills every control from the given settings object.
    void RestoreDefaults(UserSettings *settings);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_heading = nullptr;
    QDoubleSpinBox *m_triangles = nullptr;
    QDoubleSpinBox *m_imageSize = nullptr;
    QDoubleSpinBox *m_width = nullptr;
    QDoubleSpinBox *m_height = nullptr;
    QDoubleSpinBox *m_depth = nullptr;
    QSpinBox *m_sliderCount = nullptr;
    QSpinBox *m_autosaveSnapshots = nullptr;
    QSpinBox *m_checkpointInterval = nullptr;
    QCheckBox *m_autoSnapshot = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};
