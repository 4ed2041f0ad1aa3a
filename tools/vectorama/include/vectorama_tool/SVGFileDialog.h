#pragma once

#include <QDialog>
#include <QFuture>
#include <QModelIndex>
#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class QTreeView;

// Choosing an SVG file to open: standard places and volumes, back and up,
// folders and SVG files only, and a preview of the clicked drawing.
class SVGFileDialog : public QDialog {
    Q_OBJECT
public:
    SVGFileDialog(QWidget *parent, const QString &title, const QString &startDir);
    // A preview still at work is told that nobody waits for it.
    ~SVGFileDialog() override { previewJob.cancel(); }

    static QString getOpenFileName(QWidget *parent, const QString &title, const QString &startDir);

    QString selectedFile() const { return m_selectedFile; }
    QString currentDir() const { return m_currentDir; }
    QStringList history() const { return m_history; }

    // For tests: the parts a person uses.
    QListWidget *placesList() const { return placesWidget; }
    QTreeView *fileView() const { return view; }
    QFileSystemModel *fileModel() const { return model; }
    QLabel *preview() const { return previewLabel; }
    QLabel *info() const { return infoLabel; }
    QToolButton *backButton() const { return back; }
    QToolButton *upButton() const { return up; }
    QLineEdit *pathField() const { return pathEdit; }
    QPushButton *openButton() const { return open; }
    QComboBox *driveBox() const { return drives; }

    // The pixel size a drawing of this size is rendered at for the preview.
    static QSize previewRenderSize(const QSizeF &documentSize);

public slots:
    void onItemClicked(const QModelIndex &index);
    void onItemDoubleClicked(const QModelIndex &index);
    void onNavigateUp();
    void onNavigateBack();
    void onPathEdited();
    void onDriveChanged(int index);
    void onPlacesClicked(QListWidgetItem *item);
    void onAccept();

signals:
    // A preview (picture and facts) is on show for this file.
    void previewShown(const QString &filePath);

private:
    void navigateTo(const QString &path);
    void updatePreview(const QString &filePath);
    void addPlace(const QString &name, const QString &path, int standardIcon);
    void buildPlaces();
    void showNoPreview(const QString &text);

    QString m_selectedFile;
    QString m_currentDir;
    QStringList m_history;
    QListWidget *placesWidget = nullptr;
    QFileSystemModel *model = nullptr;
    QTreeView *view = nullptr;
    QLabel *previewLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QToolButton *back = nullptr;
    QToolButton *up = nullptr;
    QComboBox *drives = nullptr;
    QLineEdit *pathEdit = nullptr;
    QPushButton *open = nullptr;
    QPushButton *cancel = nullptr;
    quint64 previewGeneration = 0;
    QFuture<void> previewJob; // the newest preview's work
};
