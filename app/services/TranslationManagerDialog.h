#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

// Manages the translation material in the user's configuration folder: the
// product catalogues ("Tintara_<lang>[_<variant>].qm" in "translations") and
// localized documents ("<name>_<lang>[_<variant>].<ext>" in the folder itself
// or in "translations"; no other folder is looked at). Lists them, imports
// properly named files and removes selected ones. The folder is read on the
// thread pool: the list fills when listRefreshed() is emitted. It never loads
// a catalogue or changes the language.
class TranslationManagerDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode { Translations = 0, LocalizedFiles = 1, Both = 2 };

    struct FileEntry
    {
        QString path;
        QString language;
        QString variant;
        QString displayText;
        QString type; // "translation" or "localized"
    };

    explicit TranslationManagerDialog(int mode = Translations, QWidget *parent = nullptr);

    int mode() const { return m_mode; }
    const QList<FileEntry> &entries() const { return m_entries; }
    QListWidget *list() const { return m_list; }
    QPushButton *importButton() const { return m_importButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    // True from a refresh until its list is shown.
    bool isRefreshing() const { return m_refreshing; }

    // Where the dialog asks for files; tests replace it.
    using FilePicker = std::function<QStringList(QWidget *parent, const QString &title, const QString &filters)>;
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    QString importFileFilters() const;
    bool isValidImportFile(const QString &path) const;
    static QString targetDirectoryFor(const QString &suffix);
    static bool copyFileToTarget(const QString &source, const QString &target);

    static QStringList findTranslationFiles();
    static QStringList findLocalizedFiles();
    static QString translationDisplayName(const QString &language, const QString &variant);
    static QString localizedFileDisplayName(const QString &path);
    static QString variantDisplayName(const QString &variant);

signals:
    void listRefreshed();

public slots:
    // Reads the folder again; the rows follow with listRefreshed().
    void refreshTranslationList();
    void onImportClicked();
    void onRemoveClicked();
    void onSelectionChanged();

private:
    struct FoundFiles
    {
        QStringList translations;
        QStringList localized;
    };

    void buildUi();
    void showFound(const FoundFiles &found);
    void addPlaceholder(const QString &text);
    void addRows();
    static QList<FileEntry> translationEntries(const QStringList &paths, const QString &rowFormat);
    static QList<FileEntry> localizedEntries(const QStringList &paths, const QString &rowFormat);
    QString removalWord() const;

    int m_mode = Translations;
    QList<FileEntry> m_entries;
    QLabel *m_header = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    FilePicker m_picker;
    int m_generation = 0;
    bool m_refreshing = false;
};
