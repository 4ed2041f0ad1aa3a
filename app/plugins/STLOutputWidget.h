#pragma once

#include <addin_base/OptionsWidget.h>

#include <QDateTime>
#include <QPointer>
#include <QString>

class OutputSTLState;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RelaxedDoubleSpinBox;

// The panel of the STL output session: whether STL files are written, their
// Z offset, the project name and output folder. It warns when a save would
// overwrite a project file of that name in the folder and lists what is there.
class STLOutputWidget : public OptionsWidget
{
    Q_OBJECT

public:
    STLOutputWidget(OutputSTLState* state, QWidget* parent = nullptr);

    void buildUi() override;
    void bindSignals() override;

    // "just now", "5 minutes ago", "2 weeks ago"... (future times count like
    // past ones); "unknown time" for an invalid time.
    static QString relativeTimeText(const QDateTime& time);
    // "1023 B", "1.5 KB", "3.0 MB", "1.25 GB" in the default locale.
    static QString fileSizeText(qint64 bytes);
    // Whether the folder holds a readable "<name>.tnt" (any case).
    static bool folderHasProjectFile(const QString& folder, const QString& name);
    static QString stripProjectExtension(const QString& name);
    // The project file of that name, then the "<name>*.stl" files of the folder.
    static QStringList existingFiles(const QString& folder, const QString& name);

    // The modal "Existing Files" table of those files (nothing for none).
    static void showExistingFilesDialog(QWidget* parent, const QStringList& files);

    QCheckBox* useBox() const { return m_useBox; }
    RelaxedDoubleSpinBox* offsetBox() const { return m_offsetBox; }
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLineEdit* folderEdit() const { return m_folderEdit; }
    QPushButton* browseButton() const { return m_browseButton; }
    QCheckBox* folderBox() const { return m_folderBox; }
    QLabel* warningLabel() const { return m_warningLabel; }
    QPushButton* listButton() const { return m_listButton; }

public slots:
    void onBrowseFolder();
    void onShowExistingFiles();
    void refreshOverwriteWarning();

private:
    QPointer<OutputSTLState> m_state;
    QCheckBox* m_useBox = nullptr;
    RelaxedDoubleSpinBox* m_offsetBox = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_folderEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QCheckBox* m_folderBox = nullptr;
    QLabel* m_warningLabel = nullptr;
    QPushButton* m_listButton = nullptr;
};
