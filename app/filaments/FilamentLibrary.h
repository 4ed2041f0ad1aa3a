#pragma once

#include "filaments/FilamentDef.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

class QWidget;

// What a personal-library import did (or, for the dry run, would do).
struct PersonalImportCounts
{
    int added = 0;
    int updated = 0;
    int unchanged = 0;
    QStringList messages;
};

// A library file that the last load could not use as it is.
struct LibraryFileProblem
{
    QString path;         // the file
    QString reason;       // what was wrong, as the reader or the system said it
    QString setAsidePath; // where an unreadable user file was moved; empty when it stayed
    // True: nothing of the file was loaded. False: the file was read, and
    // the entries the reason lists were not loaded but stay in the file.
    bool unreadable = true;

    // One message for the user.
    QString text() const;
};

// A CSV row that the import could not read as written: left out (skipped),
// or imported with defaults for the values that did not read.
struct CsvRowProblem
{
    int row = 0;   // line of the file where the row starts; the header is line 1
    QString reason;
    bool skipped = false;

    // "Row 7: ..." as the import result lists it.
    QString text() const;
};

// The process-wide store of every known filament, the filament sets and the
// core fragments, and of the files that hold them under the configuration
// folder's "Filaments" folder. Lives on the GUI thread.
class FilamentLibrary : public QObject
{
    Q_OBJECT

public:
    using BrandKey = std::pair<QString, QString>;
    using FilamentMap = std::map<QUuid, FilamentDefPtr>;
    // Shows a failure to the user; the default is a modal warning box.
    using ErrorReporter = std::function<void(const QString &title, const QString &text)>;

    explicit FilamentLibrary(QObject *parent = nullptr);
    ~FilamentLibrary() override;

    // The library, created with the given parent on the first call; later
    // calls ignore the argument.
    static FilamentLibrary *instance(QObject *parent = nullptr);

    // The "Filaments" folder of the configuration folder.
    static QString defaultLibraryFolder();

    void setErrorReporter(ErrorReporter reporter);

    bool loadLibraries(const QString &folder, bool loadUnowned);
    // The configuration folder `from` was copied to `to` (moved): every file
    // the library reads and writes below `from` is from now on the copy's,
    // so that what is saved later is found at the next start. Nothing is
    // read again; what is in memory stays as it is.
    void moveFolder(const QString &from, const QString &to);
    // Library files the last loadLibraries (or ReadFolderLibraries since)
    // could not use as they are, in reading order, then the set and core
    // fragment files the last readFilamentSets and readCoreSamples did not
    // load. An unreadable user file is set aside under a name ending in
    // ".damaged-" and a time stamp, so that no save writes over it; the
    // other files stay as they are.
    std::vector<LibraryFileProblem> loadProblems() const;
    // Why the last SaveLibrary failed; empty after a successful save.
    QString saveErrorString() const { return lastSaveError; }
    void addProjectFilaments(const QString &setName, const std::vector<FilamentDefPtr> &filaments);
    bool removeFilamentById(const QUuid &uuid);

    // Queries; none of them changes the library.
    QList<FilamentDefPtr> allFilaments() const;
    QList<FilamentDefPtr> filamentsOfType(const QString &type) const;
    FilamentDefPtr FilamentById(const QUuid &uuid) const;
    std::vector<FilamentDefPtr> filamentsByIds(const std::vector<QUuid> &uuids) const;
    bool HasFilament(const QString &type, const QString &brand) const;
    FilamentDefPtr findEquivalent(const FilamentDefPtr &filament) const;
    std::vector<FilamentDefPtr> sameIdentityMatches(const FilamentDefPtr &filament) const;
    std::vector<QString> filamentTypes() const;
    std::vector<QString> brandNames() const;
    UUIDList filamentSet(const QString &name) const;
    QStringList filamentSetNames() const;
    QJsonObject coreSample(const QString &category, const QString &name) const;
    QStringList coreCategories() const;
    QStringList coreSampleNames(const QString &category) const;
    const FilamentMap &libraryFileFilaments(const QString &path) const;
    bool isModified() const { return modified; }
    QString libraryFolderPath() const { return libraryFolder; }
    QString setsFolderPath() const { return setsFolder; }
    QString coresFolderPath() const { return coresFolder; }
    const std::vector<FilamentDefPtr> &deletedFilamentList() const { return deletedFilaments; }
    QList<QString> libraryFilesOf(const QUuid &uuid) const;
    QUrl linkForBrandType(const QString &brand, const QString &type) const;
    QUrl linkForBrandName(const QString &brand, const QString &name) const;

    // Filament sets and core fragments.
    QStringList readFilamentSets(int maxColours, const QString &folder);
    QStringList readCoreSamples(const QString &folder);
    void storeCoreSample(const QString &name, const QString &category, const QJsonObject &core);
    // Writes the fragment's file and, only when that worked, keeps it under
    // category and name; on failure error receives the file and the reason.
    bool saveCoreSampleFile(const QString &name, const QString &category, const QJsonObject &core,
                            QString *error = nullptr);

    // Exchange formats.
    // Rows that cannot be read (an unclosed quote, too few fields) are left
    // out of "Filaments" and listed under "failed_imports"; rows with values
    // that do not read are imported with the reader's defaults and listed
    // under "defaulted_values". Both are "Row N: ..." texts, and are in
    // rowProblems (in row order) when given. "error" (with "missing_headers"
    // for absent columns) when the file or its header cannot be used.
    QJsonObject importCsv(const QString &path, QChar separator, std::vector<CsvRowProblem> *rowProblems = nullptr);
    // On failure, errorText (when given) receives the system's reason.
    bool exportCsv(const std::vector<QString> &brands, const QString &fileType, const QString &path,
                   QString *errorText = nullptr);
    bool exportPersonalLibrary(const QString &path, QString *errorText = nullptr);
    PersonalImportCounts parseFilamentArray(const QJsonArray &filaments) const;
    PersonalImportCounts importPersonalLibrary(const QJsonArray &filaments);
    std::map<FilamentDefPtr, FilamentDefPtr> pendingChanges() const;
    void loadAffiliateLinks(const QString &resource = QStringLiteral(":/affiliate_filament_direct_links.json"));
    bool loadBrandLinkFile(const QString &brand, const QString &affiliateTag, const QString &typeKey,
                           const QString &type, const QString &file);
    QStringList libraryFilesMatching(const QString &text) const;

    // A file name component made from a set, category or fragment name that
    // can never leave its folder.
    static QString safeFileComponent(const QString &name);
    QString filamentSetPath(const QString &name) const;
    QString coreSamplePath(const QString &category, const QString &name) const;

signals:
    void SendFilamentList(QList<FilamentDefPtr> filaments, QWidget *widget);
    void NewFilament(FilamentDefPtr filament, bool sort);
    void CoreSampleDeleted(QString category, QString name);

public slots:
    bool SaveLibrary(QString path = QString());
    bool SaveFilamentSet(QString name, UUIDList filaments);
    void RemoveFilamentSet(QString name);
    bool SaveCoreSample(QString name, QString category, QJsonObject core);
    void RenameCoreSample(QString category, QString old_name, QString new_name);
    void ChangeCoreSampleCategory(QString old_category, QString name, QString new_category);
    void RemoveCoreSample(QJsonObject definition);
    void RemoveCoreSampleByName(QString category, QString name);
    bool ReadFolderLibraries(QString filamentPath, bool loadUnowned, bool setUnowned = false,
                             bool rootFolder = false);
    // A community or vendor library file written while the program runs
    // (an import): its filaments are taken in at once, as the next start
    // takes them. A new uuid is added (NewFilament); a filament the library
    // shows as this file had it before takes the file's new values in place
    // and is returned, so its views can be told. Filaments the user owns or
    // changed keep what they have, as they do at a start.
    // The entries are those just written to the file at path.
    std::vector<FilamentDefPtr> takeInLibraryFile(const QString &path, const QJsonArray &entries);
    // An existing filament takes another record's values; a changed type
    // moves it to the list of its new type.
    void updateInPlace(const FilamentDefPtr &existing, const FilamentDefPtr &values);
    bool AddFilament(FilamentDefPtr filament);
    bool AddTreeFilament(FilamentDefPtr filament, bool);
    void DeleteFilament(FilamentDefPtr filament);
    void UpdateFilamentType(FilamentDefPtr filament);
    void FilamentListRequested(QString type, QWidget *widget);

private:
    // Called for an entry to add (existing empty) or to update.
    using ImportVisitor = std::function<void(const FilamentDefPtr &existing, const FilamentDefPtr &record)>;
    PersonalImportCounts classifyFilamentArray(const QJsonArray &filaments, const ImportVisitor &visit) const;
    void reportError(const QString &title, const QString &text) const;
    void assignStoredLink(const FilamentDefPtr &record) const;
    // The purchase link the vendor lists give the record's brand and type,
    // else its brand and name.
    void assignListedLink(const FilamentDefPtr &record) const;
    void insertRecord(const FilamentDefPtr &record);
    bool writeJsonFile(const QString &path, const QJsonObject &object, QString *error) const;
    bool isUserFile(const QString &absolutePath) const;
    void handleUnreadableFile(const QString &path, const QString &reason, bool userFile);
    bool moveCoreSample(const QString &oldCategory, const QString &oldName, const QString &newCategory,
                        const QString &newName);
    QJsonArray embedImageDefinitions(const QJsonArray &sliders) const;

    QString libraryFolder = QStringLiteral("./Filaments/");
    QString setsFolder = QStringLiteral("./Filaments/") + QStringLiteral("/Sets/");
    QString coresFolder = QStringLiteral("./Filaments/") + QStringLiteral("/Cores/");
    std::map<QString, QList<FilamentDefPtr>> filamentsByType;
    FilamentMap filamentsById;
    std::vector<FilamentDefPtr> deletedFilaments;
    std::map<QString, UUIDList> filamentSets;
    std::map<QString, std::map<QString, QJsonObject>> coreSamples;
    std::map<QUuid, QJsonObject> filamentJson;
    std::map<QUuid, QList<QString>> filamentFiles;
    std::map<QString, FilamentMap> fileFilaments;
    std::map<BrandKey, QUrl> linksByBrandType;
    std::map<BrandKey, QUrl> linksByBrandName;
    std::map<QString, bool> brands;
    bool modified = false;

    // The file each set and fragment was read from or last written to: a
    // save writes that file and a removal deletes it, whatever its name.
    std::map<QString, QString> setFiles;
    std::map<std::pair<QString, QString>, QString> coreFiles;

    ErrorReporter errorReporter;

    std::vector<LibraryFileProblem> fileProblems;
    std::vector<LibraryFileProblem> setProblems;
    std::vector<LibraryFileProblem> fragmentProblems;
    // Entries of the two user files that were not loaded (no brand, a uuid
    // read earlier in the same load, unowned while unowned ones are left
    // out); each save writes them back to their file unchanged.
    std::map<QString, QJsonArray> keptEntries;
    // User files that could not be read nor set aside: never saved over.
    std::set<QString> unsavableFiles;
    // Uuids taken into the library by the load in progress.
    std::set<QUuid> readThisLoad;
    QString lastSaveError;
};
