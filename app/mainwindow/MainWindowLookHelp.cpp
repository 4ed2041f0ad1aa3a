// Help pages, the About box, the start-up help dialogs and translations.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowDialogs.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowLookRules.h"

#include "plugins/PluginManager.h"
#include "plugins/PluginSignature.h"
#include "plugins/PluginSystem.h"
#include "services/ServerAddresses.h"
#include "services/TranslationManager.h"
#include "services/TranslationManagerDialog.h"
#include "startup/AppIdentity.h"
#include "startup/FileCopying.h"

#include <addin_base/PluginInterfaces.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Shows the help pages, the About box and the two start-up dialogs, and imports translation files
// and rebuilds the language menu. Help text comes from a translated copy if there is one,
// otherwise from the built-in resources, and clicked links are passed back to the window instead
// of being opened by the text widgets. The start-up dialogs share a start counter and two show
// flags in the settings: ShowStartupHelp picks a dialog from them, the dialogs' check boxes
// rewrite the flags, and the counter rises only after the dialog has closed. The dialogs are modal
// and live on the stack, so their child widgets go when the method returns.
const QString ShowCounterKey = QStringLiteral("showCounter");
// This flag and the next read as true when absent, so both dialogs are wanted until a check box
// says otherwise.
const QString ShowTDInfoKey = QStringLiteral("ShowTDInfo");
const QString ShowResourcesKey = QStringLiteral("ShowResources");

// The page's text when a translated copy exists, else nothing (the caller
// then shows the built-in page). A translated copy that cannot be read
// leaves the browser empty.
void showHelpPage(QTextBrowser *browser, TranslationManager *translations, const QString &page)
{
    // Without a translation manager the path stays empty, which leads to the built-in page.
    const QString localized = translations ? translations->localizedPath(page) : QString();
    if (localized.isEmpty()) {
        browser->setSource(QUrl(QStringLiteral("qrc:") + page));
        return;
    }
    QFile file(localized);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        browser->setHtml(QString::fromUtf8(file.readAll()));
    else
        qWarning() << "Help page could not be read:" << localized;
}

// Draws an SVG resource into a 16 by 16 pixmap. A resource that does not load gives a fully
// transparent icon, not a null one.
QPixmap signatureIcon(const QString &resource)
{
    QPixmap pixmap(16, 16);
    // A new QPixmap has undefined contents, so it is cleared before anything is drawn over it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    if (renderer.isValid()) {
        // The painter lives only in this block, so it has finished with the pixmap before the
        // pixmap is returned.
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

// Target folder for importTranslation, which creates it when needed.
QString localTranslationsFolder()
{
    return AppIdentity::configurationDirectory() + QStringLiteral("/translations");
}

} // namespace

// ---- Links inside help pages

void MainWindow::openHelpLink(const QUrl &url)
{
    if (url.scheme() == QLatin1String("project")) {
        qDebug() << "Launch Project";
        return;
    }
    openExternalUrl(url);
}

// ---- Help browser

void MainWindow::ShowHelp(const QString &title, const QString &page)
{
    QDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setMinimumSize(750, 550);
    auto *layout = new QVBoxLayout(&dialog);

    auto *browser = new QTextBrowser(&dialog);
    // Links go through the window, which lets only web addresses out.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // With link opening switched off the browser does not follow anchors by itself. A bare
    // fragment such as #part has neither scheme nor path and is scrolled to here; other addresses
    // go to openHelpLink.
    connect(browser, &QTextBrowser::anchorClicked, this, [this, browser](const QUrl &url) {
        if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
            browser->scrollToAnchor(url.fragment());
        else
            openHelpLink(url);
    });
    const bool dark = darkThemeInForce();
    browser->setStyleSheet(LookRules::helpBrowserSheet(dark));
    // A document's default style sheet affects only HTML set afterwards, so this has to come
    // before the page is loaded.
    browser->document()->setDefaultStyleSheet(LookRules::helpDocumentSheet(dark));
    showHelpPage(browser, translationManager, page);
    layout->addWidget(browser);

    auto *close = new QPushButton(tr("Close"), &dialog);
    close->setFixedWidth(80);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}

// ---- About

void MainWindow::on_actionAbout_Tintara_triggered()
{
    // The version text is read first; if it cannot be opened, no About box appears at all.
    QFile versionFile(versionResource());
    if (!versionFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Couldn't open version file.";
        return;
    }
    const QString version = QString::fromUtf8(versionFile.readAll()).trimmed();

    AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setObjectName(QStringLiteral("aboutDialog"));
    dialog.setWindowTitle(tr("About Tintara"));
    dialog.setMinimumWidth(380);
    dialog.setMaximumHeight(768);
    dialog.setTextContent(QString());
    // Pictures are registered with this document under made-up tintara addresses, so HTML that
    // names them is served from memory. They are added before the final text is set, so they can
    // be found when it is laid out.
    QTextDocument *document = dialog.getTextArea()->document();

    const QImage logo(QStringLiteral(":/Assets/tintara_logo_stone_circle.png"));
    if (!logo.isNull())
        document->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("tintara://logo")),
                              logo.scaledToHeight(96, Qt::SmoothTransformation));

    QList<LookRules::AboutPlugin> listed;
    // Both the plugin system and its manager may be absent; the list then stays empty and the box
    // shows without plugin entries.
    PluginManager *manager = plugins ? plugins->manager : nullptr;
    if (manager) {
        // The two arrays run in parallel: the name at an index is the address under which the file
        // at the same index is registered. Change them together, along with the count in the loop.
        static const char *const icons[] = {"sign-trusted", "sign-untrusted", "sign-unsigned", "sign-invalid"};
        static const char *const files[] = {":/Assets/sign_trusted.svg", ":/Assets/sign_untrusted.svg",
                                            ":/Assets/sign_unsigned.svg", ":/Assets/sign_invalid.svg"};
        for (int i = 0; i < 4; ++i)
            document->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("tintara://") + icons[i]),
                                  signatureIcon(QString::fromLatin1(files[i])));
        for (PluginInterface *plugin : manager->plugins()) {
            LookRules::AboutPlugin entry;
            entry.name = plugin->name();
            entry.version = manager->pluginVersion(entry.name);
            // A plugin for which the manager knows no version is left out of the list.
            if (entry.version.isEmpty())
                continue;
            entry.creator = manager->pluginCreator(entry.name);
            const QString key = manager->loaderKeyForPlugin(entry.name);
            // The signature is checked afresh each time the box opens. Without a loader key there
            // is no file to check, and the entry keeps its default signature value.
            if (!key.isEmpty())
                entry.signature = int(verifyFileSignature(key).status);
            listed.append(entry);
        }
    }
    // Told whether the logo loaded, so the page can do without it.
    dialog.setTextContent(LookRules::aboutHtml(version, !logo.isNull(), listed));
    QPushButton *ok = dialog.createButton(tr("OK"));
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
}

// ---- Start-up help

void MainWindow::ShowStartupHelp()
{
    QSettings settings = AppIdentity::programSettings();
    const int counter = settings.value(ShowCounterKey, 0).toInt();
    const bool showTD = settings.value(ShowTDInfoKey, true).toBool();
    const bool showResources = settings.value(ShowResourcesKey, true).toBool();
    // Any answer other than WhatIsTD leads to the resources dialog.
    if (LookRules::startupDialogFor(counter, showTD, showResources) == LookRules::StartupDialog::WhatIsTD)
        ShowWhatIsTD(true);
    else
        LoadResourcesDialog();
    // The dialogs block until closed, so they still see the old counter: on the third start
    // LoadResourcesDialog reads 2, and 3 is stored afterwards. Only the counter is written here,
    // which leaves the flags a check box has just saved as they are.
    QSettings after = AppIdentity::programSettings();
    after.setValue(ShowCounterKey, counter + 1);
    after.sync();
}

// Builds a four-column grid of heading, picture, links and buttons. The counter and the TD flag
// are read on entry because the check box needs them as they were then.
void MainWindow::LoadResourcesDialog()
{
    QSettings settings = AppIdentity::programSettings();
    const int counter = settings.value(ShowCounterKey, 0).toInt();
    const bool showTD = settings.value(ShowTDInfoKey, true).toBool();

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("resourcesDialog"));
    dialog.setWindowTitle(tr("Tintara - Resources"));
    auto *grid = new QGridLayout(&dialog);

    auto *heading = new QLabel(tr("Tintara comes with resources to help you get started!"), &dialog);
    // Bold 16 pt, used for the heading and again for the other texts, the explore button and the
    // check box. The richLabel helper holds this variable by reference, so changing it further
    // down would alter the labels made after that point.
    QFont font = heading->font();
    font.setWeight(QFont::Bold);
    font.setPointSize(16);
    heading->setFont(font);
    grid->addWidget(heading, 0, 0, 1, 4, Qt::AlignHCenter);

    auto *picture = new QLabel(&dialog);
    const QPixmap screen(QStringLiteral(":/Assets/Example Screen 512px.png"));
    if (!screen.isNull())
        picture->setPixmap(screen.scaledToWidth(512, Qt::SmoothTransformation));
    grid->addWidget(picture, 1, 1, 1, 2, Qt::AlignCenter);

    const auto richLabel = [this, &dialog, &font](const QString &html) {
        auto *label = new QLabel(html, &dialog);
        label->setFont(font);
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       | Qt::LinksAccessibleByKeyboard);
        // Left off so that a click arrives as linkActivated and passes through openExternalUrl
        // like the links in the help pages.
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, [this](const QString &link) { openExternalUrl(QUrl(link)); });
        return label;
    };
    const auto link = [](const QString &address, const QString &text) {
        // Both values are filled in by one arg call, so a percent code in the address, such as
        // %2F, is not mistaken for the second place marker. The address is escaped for the
        // attribute; the text is inserted as it is and may contain markup.
        return QStringLiteral("<a href=\"%1\">%2</a> ").arg(address.toHtmlEscaped(), text);
    };
    grid->addWidget(richLabel(tr("We have started a ") + link(ServerAddresses::wikiAddress(), QStringLiteral("Tintara Wiki"))
                              + tr("(Still Under Construction!)")),
                    2, 0, 1, 4, Qt::AlignCenter);

    auto *examples = new QLabel(tr("Tintara comes with many example projects to explore: "), &dialog);
    examples->setFont(font);
    grid->addWidget(examples, 3, 0, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    auto *explore = new QPushButton(tr("Explore Projects"), &dialog);
    explore->setFont(font);
    connect(explore, &QPushButton::clicked, this, &MainWindow::OpenFinder);
    grid->addWidget(explore, 3, 2, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);

    auto *videos = new QLabel(tr("The Help Menus has Videos and Links!"), &dialog);
    videos->setFont(font);
    grid->addWidget(videos, 4, 0, 1, 4, Qt::AlignHCenter);
    grid->addWidget(richLabel(tr("Our own video channel: ")
                              + link(ServerAddresses::videoChannelAddress(), QStringLiteral("Tintara YouTube"))
                              + tr("Videos are added semi-regularly!")),
                    5, 0, 1, 4, Qt::AlignHCenter);
    grid->addWidget(richLabel(tr("A beginner's channel by a fellow maker: ")
                              + link(ServerAddresses::beginnerChannelAddress(), tr("Beginner Videos"))
                              + tr("Very Beginner Friendly!")),
                    6, 0, 1, 4, Qt::AlignHCenter);

    auto *dontShow = new QCheckBox(tr("Don't show me this again"), &dialog);
    dontShow->setObjectName(QStringLiteral("dontShowAgain"));
    dontShow->setFont(font);
    // Saves on each toggle, not when the dialog closes. Ticking switches off the resources dialog,
    // and the TD dialog too once the counter is above 1: with a counter of 1 the TD flag is
    // untouched, with 2 it becomes false. Clearing the box puts the TD flag back to the value read
    // on entry.
    connect(dontShow, &QCheckBox::toggled, this, [counter, showTD](bool checked) {
        QSettings store = AppIdentity::programSettings();
        if (checked) {
            store.setValue(ShowResourcesKey, false);
            if (counter > 1)
                store.setValue(ShowTDInfoKey, false);
        } else {
            store.setValue(ShowResourcesKey, true);
            store.setValue(ShowTDInfoKey, showTD);
        }
        store.sync();
    });
    grid->addWidget(dontShow, 7, 0, 1, 1, Qt::AlignLeft);
    auto *ok = new QPushButton(tr("Ok"), &dialog);
    ok->setMinimumWidth(35);
    // Enter closes the panel; it does not open the examples' file dialog.
    explore->setAutoDefault(false);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(0); });
    grid->addWidget(ok, 7, 3, 1, 1, Qt::AlignHCenter);
    dialog.exec();
}

// Explains TD with a help page and two action buttons. The check box is added only on request, as
// ShowStartupHelp does; without it the call changes none of the show flags.
void MainWindow::ShowWhatIsTD(bool withCheckBox)
{
    // Kept so that clearing the check box can restore the resources flag to what it was when the
    // dialog opened.
    const bool showResources = AppIdentity::programSettings().value(ShowResourcesKey, true).toBool();

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("whatIsTdDialog"));
    dialog.setWindowTitle(tr("Tintara - What is TD?"));
    dialog.setMinimumSize(1000, 600);
    // Everything sits on one framed panel, so the heading and the buttons
    // read as parts of the box and not of the window behind it.
    auto *outer = new QVBoxLayout(&dialog);
    auto *panel = new QFrame(&dialog);
    panel->setObjectName(QStringLiteral("whatIsTdPanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    outer->addWidget(panel);
    auto *layout = new QVBoxLayout(panel);

    auto *heading = new QLabel(tr("What is TD and Why Does it Matter?"), &dialog);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::Bold);
    headingFont.setPointSize(35);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    auto *browser = new QTextBrowser(&dialog);
    browser->setFont(QApplication::font());
    browser->setMinimumHeight(535);
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    connect(browser, &QTextBrowser::anchorClicked, this, &MainWindow::openHelpLink);
    showHelpPage(browser, translationManager, QStringLiteral("welcome_td.html"));
    layout->addWidget(browser);

    // Created without a parent; the addLayout calls below hand this row and the button column to
    // the panel's layout, which also takes over their widgets.
    auto *measureRow = new QHBoxLayout;
    auto *measure = new QLabel(tr("How Do I measure TD?"), &dialog);
    QFont measureFont = headingFont;
    measureFont.setPointSize(30);
    measure->setFont(measureFont);
    measureRow->addWidget(measure);
    auto *buttons = new QVBoxLayout;
    auto *vizuderi = new QPushButton(tr("Load Vizuderi Test"), &dialog);
    auto *shop = new QPushButton(tr("Order a TD Meter"), &dialog);
    shop->setToolTip(tr("Opens the shop page of the KX1 filament measuring device in your browser"));
    for (QPushButton *button : {vizuderi, shop}) {
        button->setFixedWidth(150);
        button->setMinimumHeight(35);
        buttons->addWidget(button, 0, Qt::AlignLeft);
    }
    connect(vizuderi, &QPushButton::clicked, this, [this] { requestOpenFile(DialogButtons::vizuderiTestProject()); });
    connect(shop, &QPushButton::clicked, this, [this] { openExternalUrl(QUrl(ServerAddresses::deviceShopAddress())); });
    measureRow->addLayout(buttons);
    // The stretch of 1 gives spare height to this row rather than to the heading or the page.
    layout->addLayout(measureRow, 1);

    auto *bottom = new QHBoxLayout;
    // Pushes the check box and the Ok button to the right edge.
    bottom->addStretch(1);
    if (withCheckBox) {
        auto *dontShow = new QCheckBox(tr("Don't show me this again"), &dialog);
        dontShow->setObjectName(QStringLiteral("dontShowAgain"));
        // Ticking silences both start-up dialogs at once, whatever the counter says. Clearing sets
        // the TD flag to true and returns the resources flag to its earlier value.
        connect(dontShow, &QCheckBox::toggled, this, [showResources](bool checked) {
            QSettings store = AppIdentity::programSettings();
            if (checked) {
                store.setValue(ShowTDInfoKey, false);
                store.setValue(ShowResourcesKey, false);
            } else {
                store.setValue(ShowTDInfoKey, true);
                store.setValue(ShowResourcesKey, showResources);
            }
            store.sync();
        });
        bottom->addWidget(dontShow, 0, Qt::AlignRight);
    }
    auto *ok = new QPushButton(tr("Ok"), &dialog);
    ok->setMinimumWidth(35);
    ok->setMaximumWidth(60);
    connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(0); });
    // Enter and Space close the panel: a key pressed to dismiss it must not
    // load the test piece over the document the user opened.
    for (QPushButton *button : {vizuderi, shop})
        button->setAutoDefault(false);
    ok->setDefault(true);
    bottom->addWidget(ok);
    layout->addLayout(bottom);
    // The fixed minimum would otherwise let the rows overlap the page when
    // the box opens smaller than its contents need.
    dialog.setMinimumSize(dialog.minimumSizeHint().expandedTo(QSize(1000, 600)));
    // Space presses the button that has the focus, whereas the default setting covers Enter, so Ok
    // needs both.
    ok->setFocus();
    dialog.exec();
}

// ---- Translations

void MainWindow::importTranslation()
{
    QFileDialog picker(this, tr("Load Translation File(s)"),
                       QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                       tr("Translation (*.qm)"));
    picker.setObjectName(QStringLiteral("translationPicker"));
    picker.setFileMode(QFileDialog::ExistingFiles);
    picker.setOption(QFileDialog::DontUseNativeDialog, true);
    const int result = picker.exec();
    const QStringList files = result == QDialog::Accepted ? picker.selectedFiles() : QStringList();
    qDebug() << "importTranslation files " << files << " result = " << result;
    // A cancelled picker ends here, with the folder and the menu unchanged.
    if (result != QDialog::Accepted)
        return;

    const QString folder = localTranslationsFolder();
    QStringList failures;
    QString error;
    if (!FileCopying::makeFolder(folder, &error)) {
        // Without the folder no copy is attempted, and this one message is the whole report.
        failures << error;
    } else {
        for (const QString &file : files) {
            const QString name = QFileInfo(file).fileName();
            const QString target = folder + QLatin1Char('/') + name;
            if (QFileInfo::exists(target)) {
                const auto answer = QMessageBox::warning(
                    this, tr("Duplicate Language File"),
                    tr("Translation File %1 already exists, do you want to replace it?").arg(name),
                    QMessageBox::Yes | QMessageBox::No);
                // Declining skips just this file. It is not recorded as a failure, and the
                // remaining files still get their turn.
                if (answer == QMessageBox::No)
                    continue;
            }
            // The existing file is replaced only once the copy is complete.
            if (!FileCopying::copyFileReplacing(file, target, &error))
                failures << error;
        }
    }
    if (!failures.isEmpty())
        QMessageBox::warning(this, tr("Translation Import Failed"),
                             tr("These translation files could not be imported:\n%1").arg(failures.join('\n')));
    // Runs even after failures, because some of the chosen files may have been copied.
    rebuildLanguageMenu();
}

// The menu is rebuilt only when the dialog is accepted; after a cancel it stays as it was.
void MainWindow::manageTranslations()
{
    TranslationManagerDialog dialog(TranslationManagerDialog::Both, this);
    if (dialog.exec() == QDialog::Accepted)
        rebuildLanguageMenu();
}

void MainWindow::updateTranslations()
{
    PromptRestart();
}

// Puts a newly created language menu in the place of the old one in Preferences. Pointers to the
// old menu's entries are invalid afterwards, so manageTranslationsAction is set again here.
void MainWindow::rebuildLanguageMenu()
{
    if (!translationManager)
        return;
    QMenu *fresh = translationManager->createLanguageMenu();
    // The window flags are passed along because the setParent overload without them clears the
    // popup type, and the menu would become an ordinary child widget of the menu bar.
    fresh->setParent(menuBar(), fresh->windowFlags());
    QMenu *preferences = ui->menuPreferences;
    const QList<QAction *> entries = preferences->actions();
    const int at = languageMenu ? entries.indexOf(languageMenu->menuAction()) : -1;
    if (at >= 0) {
        // The neighbour is looked up before the removal and marks the spot: with entries A,
        // Language, B the index is 1 and the new menu goes in before B. If Language was last there
        // is no neighbour, and the menu is appended.
        QAction *following = at + 1 < entries.size() ? entries.at(at + 1) : nullptr;
        preferences->removeAction(languageMenu->menuAction());
        // Entries of the old menu go with it.
        if (githubTranslationAction && githubTranslationAction->parent() == languageMenu) {
            // The action is a child of the old menu and is destroyed with it, so its entry in
            // externalLinks and the member pointer are dropped before the delete. An action with
            // another parent survives and is left registered.
            externalLinks.remove(githubTranslationAction);
            githubTranslationAction = nullptr;
        }
        delete languageMenu;
        if (following)
            preferences->insertMenu(following, fresh);
        else
            preferences->addMenu(fresh);
    }
    manageTranslationsAction = fresh->addAction(tr("Manage Translations"));
    connect(manageTranslationsAction, &QAction::triggered, this, &MainWindow::manageTranslations);
    // Replaced last, because the steps above need the old pointer to find the position and to
    // delete the menu.
    languageMenu = fresh;
}
