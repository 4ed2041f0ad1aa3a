/*
 * Sets up and relocates the folder that holds the program's configuration, with free functions
 * that check, create and copy folders and a three-page wizard that drives them. The radio buttons
 * and the path are registered as wizard fields, from which the pages and ConfigWizard::accept()
 * read the user's decision. LocationSelectionPage::validatePage() does the folder work and the
 * copying; accept() then stores the chosen path in the program settings. Failures travel upwards
 * as text in an error argument, which the wizard shows to the user.
 */
#include "startup/ConfigWizard.h"

#include "startup/AppIdentity.h"
#include "startup/FileCopying.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

// The two settings files are single files, copied whole.
const QList<ConfigCopyRule> initialConfigRules = {
    {QStringLiteral("Filaments"), QString(), true},
    {QStringLiteral("KX1"), QString(), true},
    {QStringLiteral("Logs"), QString(), true},
    {QStringLiteral("defaults.json"), QString(), false},
    {QStringLiteral(".usersettings.ini"), QString(), false},
};

// deployNamedFolders() takes each name relative to both the program folder and the target, so an
// entry here also says where shipped content is looked for. A parent stands before its subfolder.
const QStringList configFolderNames = {
    QStringLiteral("Logs"),
    QStringLiteral("KX-1"),
    QStringLiteral("KX-1/update"),
    QStringLiteral("Filaments"),
};

// These go below AppIdentity::documentsFolder(), so they do not follow the configuration folder
// when its location changes.
const QStringList documentFolderNames = {
    QStringLiteral("Projects"),
    QStringLiteral("Tools"),
    QStringLiteral("Tutorial Images"),
};

namespace {

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

// A message followed by the system's reason on its own line.
QString withReason(const QString &message, const QString &reason)
{
    return reason.isEmpty() ? message : message + QLatin1Char('\n') + reason;
}

// Creates a folder with its parents; on failure, reason says why.
bool makeFolder(const QString &path, QString &reason)
{
    return FileCopying::makeFolder(path, &reason);
}

// Creates each named subfolder below targetRoot, copying the program's own
// folder of that name where it ships one.
bool deployNamedFolders(const QString &targetRoot, const QStringList &names, QString &error)
{
    const QString target = QDir(targetRoot).absolutePath();
    // Stops at the first failure; folders finished before it stay. With the target /data/cfg, the
    // name "KX-1/update" is read from KX-1/update beside the program and lands in
    // /data/cfg/KX-1/update.
    for (const QString &name : names) {
        const QString sourcePath = programFolder() + QLatin1Char('/') + name;
        const QString targetPath = target + QLatin1Char('/') + name;
        // Shipped folders go through the copy that respects dates, so this can run again over a
        // folder in use without putting older shipped files over the user's later ones. A name the
        // program does not ship just becomes a folder.
        if (QFileInfo(sourcePath).isDir()) {
            FileCopying::CopyReport report;
            if (!copyDirectoryIfNewer(sourcePath, targetPath, &report)) {
                error = withReason(
                    QObject::tr("Failed to copy document folder from %1 to %2").arg(sourcePath, targetPath),
                    report.error);
                return false;
            }
            continue;
        }
        QString reason;
        if (!makeFolder(targetPath, reason)) {
            error = withReason(QObject::tr("Failed to create document folder: %1").arg(targetPath), reason);
            return false;
        }
    }
    return true;
}

} // namespace

bool copyDirectoryIfNewer(const QString &source, const QString &target, FileCopying::CopyReport *report)
{
    // A configuration keeps the user's settings in hidden files
    // (".usersettings.ini", ".lastUpdated"): they go along. The recovery
    // copies the program keeps in its data folder, which may be this folder,
    // do not: they stay where the program looks for them.
    QStringList recoveryFiles;
    // Looks only at the top level of the source. QDir::Hidden is needed because names with a
    // leading dot are hidden on Unix and would be missing from the list, and the recovery files
    // would then be copied after all.
    const QFileInfoList top = QDir(source).entryInfoList({QStringLiteral(".autosave*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : top)
        recoveryFiles << file.fileName();
    return FileCopying::copyTreeIfNewer(source, target, recoveryFiles, report, FileCopying::HiddenEntries::Copy);
}

// One of the four entries is enough, but its kind must match: a plain file called "Filaments" does
// not count. The wizard uses the answer to decide whether to offer the import.
bool holdsConfiguration(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return false;
    const QDir dir(info.absoluteFilePath());
    return QFileInfo(dir.filePath(QStringLiteral("Filaments"))).isDir()
           || QFileInfo(dir.filePath(QStringLiteral("KX1"))).isDir()
           || QFileInfo(dir.filePath(QStringLiteral("defaults.json"))).isFile()
           || QFileInfo(dir.filePath(QStringLiteral(".usersettings.ini"))).isFile();
}

// Creates the root before the subfolders, so that an unusable root is reported as such and not as
// a failure of the first subfolder. It can be called on a folder that already holds a
// configuration.
bool ensureConfigFolders(const QString &configPath, QString &error)
{
    QString reason;
    if (!makeFolder(configPath, reason)) {
        error = withReason(QObject::tr("Failed to create base configuration directory: %1").arg(configPath), reason);
        return false;
    }
    return deployNamedFolders(configPath, configFolderNames, error);
}

bool ensureDocumentFolders(QString &error)
{
    const QString documents = AppIdentity::documentsFolder();
    QString reason;
    if (!makeFolder(documents, reason)) {
        error = withReason(QObject::tr("Failed to create application documents directory: %1").arg(documents),
                           reason);
        return false;
    }
    return deployNamedFolders(documents, documentFolderNames, error);
}

// The document folders are tried only once the configuration folders succeeded, so error holds the
// first failure. Only the named folders are restored; "defaults.json" and ".usersettings.ini" are
// left to runConfigCopyRules().
bool repairConfiguration(const QString &configPath, QString &error)
{
    return ensureConfigFolders(configPath, error) && ensureDocumentFolders(error);
}

// With forMove false the folder only has to exist. With forMove true it must lie outside the
// program folder and be empty, and a missing folder is created here, so this check can change the
// disk. error is written only when the result is false.
bool checkTargetLocation(const QString &path, bool forMove, QString &error)
{
    QDir dir(path);
    if (!forMove) {
        if (!dir.exists()) {
            error = QObject::tr("Selected directory does not exist.");
            return false;
        }
        return true;
    }
    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The program folder is recognised by the executable's own file name in it. This comes before
    // the test for emptiness so that the user gets the more specific message.
    if (!programName.isEmpty() && QFileInfo::exists(dir.filePath(programName))) {
        error = QObject::tr("The configuration directory cannot be placed in the Tintara application folder. "
                            "Please choose a different location.");
        return false;
    }
    if (dir.exists()) {
        // Hidden and system entries do not count.
        if (!dir.entryList(QDir::AllEntries | QDir::Drives | QDir::NoDotAndDotDot).isEmpty()) {
            error = QObject::tr("Selected directory is not empty. Please choose an empty directory.");
            return false;
        }
        return true;
    }
    QString reason;
    // Creating the folder now shows whether the location is writable before any copying starts.
    if (!makeFolder(path, reason)) {
        error = withReason(QObject::tr("Could not create directory. Please check permissions."), reason);
        return false;
    }
    return true;
}

// Applies the rules in order and stops at the first that fails; what earlier rules copied stays in
// place. A missing source counts as a failure, not as something to skip. Directories are copied by
// date, while single files replace the target whatever its date.
bool runConfigCopyRules(const QString &sourceRoot, const QString &targetRoot, const QList<ConfigCopyRule> &rules,
                        QString &error)
{
    qDebug() << "Starting initial config copy from:" << sourceRoot << "to:" << targetRoot << "with" << rules.size()
             << "rules";
    QString reason;
    if (!makeFolder(targetRoot, reason)) {
        error = withReason(QObject::tr("Could not create target directory"), reason);
        qDebug() << "Failed to create target directory:" << targetRoot;
        return false;
    }

    const QDir source(sourceRoot);
    const QDir target(targetRoot);
    for (const ConfigCopyRule &rule : rules) {
        const QString sourcePath = source.filePath(rule.source);
        // An empty rule.target means the same relative name on both sides: the rule for
        // "defaults.json" copies it to "defaults.json" below targetRoot.
        const QString targetPath = target.filePath(rule.target.isEmpty() ? rule.source : rule.target);
        qDebug() << "Processing copy rule - Source:" << sourcePath << "Target:" << targetPath
                 << "Type:" << (rule.isDirectory ? "Directory" : "File");

        if (rule.isDirectory) {
            if (!QFileInfo(sourcePath).isDir()) {
                error = QObject::tr("Source directory does not exist: %1").arg(sourcePath);
                qDebug() << "Source directory missing:" << sourcePath;
                return false;
            }
            if (!makeFolder(targetPath, reason)) {
                error = withReason(QObject::tr("Could not create target subdirectory: %1").arg(targetPath), reason);
                qDebug() << "Failed to create target subdirectory:" << targetPath;
                return false;
            }
            FileCopying::CopyReport report;
            if (!copyDirectoryIfNewer(sourcePath, targetPath, &report)) {
                error = withReason(QObject::tr("Failed to copy directory: %1").arg(rule.source), report.error);
                qDebug() << "Failed to copy directory contents from:" << sourcePath << "to:" << targetPath;
                return false;
            }
            continue;
        }

        if (!QFileInfo(sourcePath).isFile()) {
            error = QObject::tr("Source file does not exist: %1").arg(sourcePath);
            qDebug() << "Source file missing:" << sourcePath;
            return false;
        }
        // A rule's target may name a file in a subfolder that does not exist yet, so the parent
        // folder is made first.
        const QString targetFolder = QFileInfo(targetPath).absolutePath();
        if (!makeFolder(targetFolder, reason)) {
            error = withReason(QObject::tr("Could not create target directory for file: %1").arg(targetPath), reason);
            qDebug() << "Failed to create target file directory:" << targetFolder;
            return false;
        }
        // Replaced in one step: a failed copy keeps the existing file.
        if (!FileCopying::copyFileReplacing(sourcePath, targetPath, &reason)) {
            error = withReason(QObject::tr("Failed to copy file: %1").arg(rule.source), reason);
            qDebug() << "Failed to copy file from:" << sourcePath << "to:" << targetPath;
            return false;
        }
        qDebug() << "Successfully copied file to:" << targetPath;
    }
    qDebug() << "Completed initial config copy successfully";
    return true;
}

// ---------------------------------------------------------------------------

ConfigWizard::ConfigWizard(const QString &oldConfigPath, const QList<ConfigCopyRule> &rules, QWidget *parent)
    : QWizard(parent)
    , m_oldConfigPath(oldConfigPath)
    , m_copyRules(rules)
{
    // addPage() numbers the pages upwards. accept() takes the page with the last id for the
    // LocationSelectionPage, so that page has to be added last.
    addPage(new IntroPage(this));
    // Import is offered only from a folder that holds a configuration (not,
    // say, from the program file itself).
    addPage(new LocationChoicePage(holdsConfiguration(m_oldConfigPath), this));
    addPage(new LocationSelectionPage(this, this));

    setWindowTitle(tr("Configuration Location Setup"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWizardStyle(QWizard::ModernStyle);
    setMinimumSize(500, 400);

    const QPixmap logo(QStringLiteral(":/Assets/tintara_logo_stone_circle.png"));
    // Scaling a null pixmap would only make Qt print a warning, so a logo that failed to load
    // leaves the wizard without a watermark.
    if (!logo.isNull())
        setPixmap(QWizard::WatermarkPixmap, logo.scaled(300, 300, Qt::KeepAspectRatio, Qt::FastTransformation));
    setOption(QWizard::ExtendedWatermarkPixmap, true);
    setOption(QWizard::HaveCustomButton1, false);
    setOption(QWizard::HaveCustomButton2, false);
    setOption(QWizard::HaveCustomButton3, false);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Starts at 30 by 40 percent of the usable screen, but not below the minimum size: a 1280
        // by 720 area gives 384 by 288, which the minimum raises to 500 by 400.
        resize(int(available.width() * 0.3), int(available.height() * 0.4));
    }
}

// The base class handles the event first; the pages are measured after that, when there is a
// current page to measure against.
void ConfigWizard::showEvent(QShowEvent *event)
{
    QWizard::showEvent(event);
    fitPagesToTheirTexts();
}

// Raises the minimum size until the largest page fits with its wrapped texts. With a wizard of 500
// by 400 and a current page of 300 by 280, the surroundings take 200 by 120; a page that needs 350
// by 300 then raises the minimum to 550 by 420.
void ConfigWizard::fitPagesToTheirTexts()
{
    const QWizardPage *current = currentPage();
    if (!current)
        return;
    // Activating the layout brings the sizes up to date; the difference taken below would
    // otherwise rest on stale geometry.
    if (QLayout *own = layout())
        own->activate();
    // What the wizard adds around a page: header, watermark, buttons, margins.
    const QSize chrome = size() - current->size();
    QSize needed = minimumSize();
    const QList<int> ids = pageIds();
    for (int id : ids)
        needed = needed.expandedTo(page(id)->minimumSizeHint() + chrome);
    // The screen limit comes last, so it wins over the pages' wishes and the wizard cannot be
    // forced larger than the usable screen.
    if (const QScreen *screen = this->screen())
        needed = needed.boundedTo(screen->availableGeometry().size());
    if (needed == minimumSize())
        return;
    setMinimumSize(needed);
    // Only grows the window: a size the user has already made larger is kept.
    resize(size().expandedTo(needed));
}

// Schedules a repaint of every page, the hidden ones included, after the base class has laid out
// the new size.
void ConfigWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    const auto pages = findChildren<QWizardPage *>();
    for (QWizardPage *page : pages)
        page->update();
}

// Ends the wizard with the operation as the dialog result. Returning without done() keeps it open,
// which is how each failure lets the user correct the choice and try again.
void ConfigWizard::accept()
{
    if (field(QStringLiteral("keepCurrent")).toBool()) {
        m_operation = Operation::KeepCurrent;
        // Keeping the location writes nothing to the settings; it only makes sure that the folders
        // exist there and in the documents folder.
        const QString current = AppIdentity::configurationDirectory();
        QString error;
        if (!ensureConfigFolders(current, error) || !ensureDocumentFolders(error)) {
            QMessageBox::critical(this, tr("Error"), error);
            return;
        }
        done(int(Operation::KeepCurrent));
        return;
    }

    // validatePage() must succeed before the path is stored, so the settings do not come to name a
    // folder whose preparation failed. If the page has already handled this same path, the call
    // returns at once and nothing is copied twice.
    auto *selection = qobject_cast<LocationSelectionPage *>(page(pageIds().constLast()));
    if (!selection || !selection->validatePage())
        return;

    if (field(QStringLiteral("useOldVersion")).toBool())
        m_operation = Operation::ImportedOld;
    else if (field(QStringLiteral("moveConfig")).toBool())
        m_operation = Operation::MovedConfig;
    else if (field(QStringLiteral("useExisting")).toBool())
        m_operation = Operation::UsedExisting;

    QSettings settings = AppIdentity::programSettings();
    settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey),
                      field(QStringLiteral("configPath")).toString());
    // setValue() may only cache the value. sync() forces the write, so that status() can report a
    // store that cannot be written before the wizard closes.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Could not store the configuration location in %1.").arg(settings.fileName()));
        return;
    }
    done(int(m_operation));
}

// ---------------------------------------------------------------------------

IntroPage::IntroPage(QWidget *parent)
    : QWizardPage(parent)
{
    setTitle(tr("Configuration Location Setup"));
    auto *label = new QLabel(tr("This wizard will help you manage your configuration files location. You can either "
                                "keep using the current location, move your configuration to a new location, or "
                                "point to an existing configuration folder."),
                             this);
    label->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addStretch();
}

LocationChoicePage::LocationChoicePage(bool offerImport, QWidget *parent)
    : QWizardPage(parent)
{
    setTitle(tr("Select Configuration Option"));

    m_keepCurrent = new QRadioButton(tr("Initial Install/Keep current configuration location"), this);
    m_moveConfig = new QRadioButton(tr("Move configuration to new location"), this);
    m_useExisting = new QRadioButton(tr("Use existing configuration from another location"), this);
    m_useOldVersion = new QRadioButton(tr("Import configuration from older version"), this);
    m_keepCurrent->setChecked(true);

    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (QRadioButton *button : {m_keepCurrent, m_moveConfig, m_useExisting, m_useOldVersion})
        m_group->addButton(button);

    // The names are shared by the whole wizard: LocationSelectionPage and ConfigWizard::accept()
    // look the choices up by these strings, and a renamed field would read as an invalid value,
    // that is, as false.
    registerField(QStringLiteral("keepCurrent"), m_keepCurrent);
    registerField(QStringLiteral("moveConfig"), m_moveConfig);
    registerField(QStringLiteral("useExisting"), m_useExisting);
    registerField(QStringLiteral("useOldVersion"), m_useOldVersion);

    m_repair = new QPushButton(tr("Repair Configuration"), this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_keepCurrent);
    layout->addWidget(m_moveConfig);
    layout->addWidget(m_useExisting);
    layout->addWidget(m_useOldVersion);
    // The import button is only hidden. It stays in the group and registered, so "useOldVersion"
    // can still be read and gives false while another button is checked.
    m_useOldVersion->setVisible(offerImport);
    layout->addSpacing(20);
    layout->addWidget(m_repair);
    layout->addWidget(m_status);
    layout->addStretch();

    connect(m_repair, &QPushButton::clicked, this, &LocationChoicePage::handleRepairRequest);
}

// Runs when the page is entered. If the import is the checked option, or none is, the choice falls
// back to keeping the current location; the other two choices survive.
void LocationChoicePage::initializePage()
{
    if (!m_keepCurrent->isChecked() && !m_moveConfig->isChecked() && !m_useExisting->isChecked())
        m_keepCurrent->setChecked(true);
}

bool LocationChoicePage::validatePage()
{
    return true;
}

// Works on the folder named in the settings, not on a path typed on the location page. The work
// runs in the GUI thread, so the window does not react until it ends.
void LocationChoicePage::handleRepairRequest()
{
    const QString current = AppIdentity::configurationDirectory();
    m_status->setText(tr("Repairing configuration..."));
    // The text shows before the work starts: the page is laid out and the
    // label painted now, without running any other event meanwhile.
    if (layout())
        layout()->activate();
    m_status->repaint();
    QString error;
    if (repairConfiguration(current, error))
        m_status->setText(tr("Configuration repaired successfully."));
    else
        m_status->setText(tr("Repair failed: %1").arg(error));
}

LocationSelectionPage::LocationSelectionPage(ConfigWizard *wizard, QWidget *parent)
    : QWizardPage(parent)
    , m_wizard(wizard)
{
    setTitle(tr("Select Location"));
    m_explanation = new QLabel(this);
    m_explanation->setWordWrap(true);
    // Starts with the configuration folder in use. An import therefore goes there unless the user
    // changes the path.
    m_pathEdit = new QLineEdit(AppIdentity::configurationDirectory(), this);
    m_browse = new QPushButton(tr("Browse"), this);
    // Registered without the asterisk that marks a mandatory field; isComplete() decides instead,
    // because the path does not matter when the current location is kept.
    registerField(QStringLiteral("configPath"), m_pathEdit);

    auto *row = new QHBoxLayout;
    row->addWidget(m_pathEdit);
    row->addWidget(m_browse);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_explanation);
    layout->addLayout(row);
    layout->addStretch();

    connect(m_pathEdit, &QLineEdit::textChanged, this, &LocationSelectionPage::updateCompleteState);
    connect(m_browse, &QPushButton::clicked, this, &LocationSelectionPage::browse);
}

// The wizard asks isComplete() again only on this signal, so without it the buttons would not
// follow the text as it is typed.
void LocationSelectionPage::updateCompleteState()
{
    emit completeChanged();
}

bool LocationSelectionPage::isComplete() const
{
    if (field(QStringLiteral("keepCurrent")).toBool())
        return true;
    return !m_pathEdit->text().isEmpty();
}

void LocationSelectionPage::browse()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Select Directory"), QDir::homePath(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog gives an empty string, and the path entered before stays. Setting the
    // text also triggers updateCompleteState().
    if (!chosen.isEmpty())
        m_pathEdit->setText(chosen);
}

// Adapts the texts to the choice made on the page before. Where validatePage() is called from here
// its result is not needed: a failure has already been shown, and the path is not remembered, so
// the next validation tries again.
void LocationSelectionPage::initializePage()
{
    if (field(QStringLiteral("moveConfig")).toBool()) {
        setSubTitle(tr("Select a new location for your configuration files"));
        m_explanation->setText(tr("Choose an empty directory where your configuration files will be moved."));
    } else if (field(QStringLiteral("useExisting")).toBool()) {
        setSubTitle(tr("Select the location of your existing configuration files"));
        m_explanation->setText(tr("Select the directory containing your existing configuration files."));
    } else {
        // Keep-current and import act on the folder shown, at once.
        validatePage();
    }
    emit completeChanged();
}

// Checks the target, prepares its folders and then imports or copies, in that order. It returns
// false after telling the user why, and the path is remembered only when every step has succeeded.
bool LocationSelectionPage::validatePage()
{
    const QString path = field(QStringLiteral("configPath")).toString();
    if (field(QStringLiteral("keepCurrent")).toBool())
        return true;
    // The work must not run twice for one path. After a move the target holds folders such as
    // "Logs", so a second pass would be refused by checkTargetLocation() as not empty.
    if (path == m_lastValidatedPath)
        return true;

    const bool move = field(QStringLiteral("moveConfig")).toBool();
    QString error;
    if (!checkTargetLocation(path, move, error)) {
        QMessageBox::warning(this, tr("Warning"), error);
        return false;
    }
    // Has to follow the location check, since it fills the folder that a move requires to be
    // empty.
    if (!ensureConfigFolders(path, error) || !ensureDocumentFolders(error)) {
        QMessageBox::critical(this, tr("Error"), error);
        return false;
    }

    if (field(QStringLiteral("useOldVersion")).toBool()) {
        const QString oldPath = m_wizard->oldConfigPath();
        qDebug() << "Attempting to copy configuration from old version:" << oldPath << "to:" << path;
        FileCopying::CopyReport report;
        if (!copyDirectoryIfNewer(oldPath, path, &report)) {
            qDebug() << "Failed to copy configuration files from old version location:" << oldPath << report.error;
            QMessageBox::critical(this, tr("Error"),
                                  withReason(tr("Failed to copy configuration files from old version."), report.error));
            return false;
        }
        // The copy itself can succeed without finding a file. Both counts at zero mean that the
        // old folder had nothing to offer, which is treated as a failed import and leaves the page
        // unvalidated.
        if (report.copied == 0 && report.upToDate == 0) {
            qDebug() << "No configuration files in old version location:" << oldPath;
            QMessageBox::critical(this, tr("Error"),
                                  withReason(tr("Failed to copy configuration files from old version."),
                                             tr("%1 holds no configuration files.").arg(oldPath)));
            return false;
        }
        // With 0 copied and 12 up to date, the user is told that nothing was imported, yet the
        // page still validates because the target already has the files. tr() puts the count in
        // for %n before arg() fills in the two folders.
        if (report.copied == 0) {
            qDebug() << "Nothing imported from old version:" << report.upToDate
                     << "files are already present at the same or a newer date";
            QMessageBox::information(this, tr("Import"),
                                     tr("Nothing was imported from %1: its %n configuration file(s) are already in "
                                        "%2 at the same or a newer date.",
                                        nullptr, report.upToDate)
                                         .arg(oldPath, path));
        } else {
            qDebug() << "Successfully copied old version configuration:" << report.copied << "files";
        }
    } else if (move) {
        // The settings still name the old folder at this point, because accept() stores the new
        // path only after this method has succeeded. Storing it earlier would make source and
        // target the same folder.
        const QString current = AppIdentity::configurationDirectory();
        qDebug() << "Attempting to move configuration from current location:" << current << "to:" << path;
        FileCopying::CopyReport report;
        if (!copyDirectoryIfNewer(current, path, &report)) {
            qDebug() << "Failed to copy configuration files from current location:" << current << report.error;
            QMessageBox::critical(
                this, tr("Error"),
                withReason(tr("Failed to copy configuration files from current location."), report.error));
            return false;
        }
        qDebug() << "Successfully moved configuration to new location";
    } else if (field(QStringLiteral("useExisting")).toBool()) {
        qDebug() << "Validating existing configuration directory:" << path;
        if (!QDir(path).exists()) {
            qDebug() << "Selected directory does not exist:" << path;
            QMessageBox::critical(this, tr("Error"), tr("Selected directory does not exist."));
            return false;
        }
        qDebug() << "Successfully validated existing configuration directory";
    }

    // Reached only on success, so a failed attempt with the same path is carried out again in
    // full.
    m_lastValidatedPath = path;
    return true;
}
