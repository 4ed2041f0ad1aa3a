// The window's look, help and network commands: themes and fonts, tool-bar
// styling, help pages and the About box, the start-up help dialogs,
// translations, the Help menu's links and the show-time daily checks. The
// window is built as main builds it (temporary HOME, Xvfb); downloads go to
// a local HTTP server, and the desktop's URL handlers are recorders.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowLookRules.h"
#include "mainwindow/StyleSheetSwitch.h"

#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "plugins/PluginSignature.h"
#include "project/filedialog/ThumbnailDelegate.h"
#include "render/ColorAnalysisRender.h"
#include "render/GLCanvas.h"
#include "services/ServerAddresses.h"
#include "services/SystemTheme.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include "FilamentDockFixture.h"

#include "../support/FileDialogChoice.h"
#include "../support/BoxAnswerer.h"
#include "../support/PostedEvents.h"
#include "../support/DialogAnswerer.h"
#include "../support/LocalHttpServer.h"
#include "../support/WhenModal.h"
#include "../support/ScreenshotFolder.h"

#include <docshelf/RecentLocationsManager.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractSpinBox>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>

#include <memory>

// Records the addresses the desktop was asked to open, per scheme.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Addresses stay in the order in which they arrived. init() empties both recorders, and a test
    // that loops over several pages has to clear the list itself between rounds, or the counts of
    // one round add to the next.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot through the name "open" passed to setUrlHandler(), so the
    // compiler does not notice a rename. It must stay a slot that takes a single QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// A translation manager whose listeners the test can count.
class CountingTranslationManager : public TranslationManager
{
public:
    using TranslationManager::TranslationManager;
    // QObject::receivers() is protected, hence the subclass. The number covers every connection to
    // the signal, whoever made it, so a test takes it once before building the window and looks at
    // the difference.
    int languageListeners() const { return receivers(SIGNAL(languageChanged(QString, QString))); }
};

namespace {

// Each call makes a new QSettings object. Objects for the same settings share their values within
// one process, so a value written through one temporary is seen by the next without a sync() in
// between.
QSettings programSettings()
{
    return AppIdentity::programSettings();
}

// Returns an empty string both for an empty file and for one that cannot be opened. Two missing
// files therefore compare equal, and a test that relies on the content has to check that it is not
// empty.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Plain entries and separators are skipped, as they carry no menu. Repeated titles are kept, so
// that count() on the result can show whether a menu was added twice.
QStringList menuTitles(QMenu *menu)
{
    QStringList titles;
    for (QAction *action : menu->actions())
        if (action->menu())
            titles << action->menu()->title();
    return titles;
}

// The text must match exactly, and the first match wins. The result is nullptr when no entry has
// the text, so callers check it before triggering, or use it directly as the answer to whether the
// entry exists.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The walk starts at the widget itself, so a FilamentRow counts as inside, like anything nested
// below it at whatever depth. A null widget gives false.
bool insideRow(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (qobject_cast<const FilamentRow *>(w))
            return true;
    return false;
}

} // namespace

// Each test builds its own window from the settings and files that init() has just prepared.
// Anything the window takes over while it is built, such as the stored theme, the font adjustment
// or a local links file, has to be in place before makeWindow() is called.
class TestMainWindowLook : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> configDir;
    // Made anew in init() and released in cleanup(), so request counts start at zero in each test.
    // Windows are locals of their test and are gone before the server is.
    std::unique_ptr<LocalHttpServer> server;
    // Receives http and https, the schemes that are meant to leave the program.
    UrlRecorder webRecorder;
    // Receives the file, tintara-evil and project schemes. The tests that look at it expect it to
    // be empty, since an entry means that such an address was handed to the desktop.
    UrlRecorder otherRecorder;

    // The translation manager is passed as a plain pointer and stays with the caller. Tests
    // declare it before the window, so the window is destroyed first. Tests that need show-time
    // work call show() on the result themselves.
    std::unique_ptr<MainWindow> makeWindow(TranslationManager *translations = nullptr, const QString &file = {})
    {
        return std::make_unique<MainWindow>(QCoreApplication::applicationDirPath(), file, translations);
    }

    // The status-bar texts shown from now on.
    static std::unique_ptr<QSignalSpy> statusSpy(MainWindow &window)
    {
        // Held by pointer because a QSignalSpy, being a QObject, cannot be copied. QStatusBar
        // emits messageChanged only when the text differs from the one showing, so showing the
        // same message twice leaves a single entry.
        return std::make_unique<QSignalSpy>(window.statusBar(), &QStatusBar::messageChanged);
    }
    // Takes the first argument of each recorded call. Clearing the bar is recorded too and appears
    // as an empty string in the list.
    static QStringList texts(const QSignalSpy &spy)
    {
        QStringList list;
        for (const QList<QVariant> &call : spy)
            list << call.at(0).toString();
        return list;
    }

    // Reads the sheet straight from the resources, so the expected value does not pass through the
    // window's own loading code. A wrong path would give an empty string, which is why the
    // start-up theme test also checks that the applied sheet is not empty.
    QString themeSheet(bool dark) const
    {
        return readAll(dark ? QStringLiteral(":qdarkstyle/dark/darkstyle.qss")
                            : QStringLiteral(":qdarkstyle/light/lightstyle.qss"));
    }

    // Two groups with one and two links: the tests that serve this document expect two link menus
    // and three entries in externalLinks.
    static QJsonObject linksDocument()
    {
        return QJsonDocument::fromJson("{\"Alpha\":[{\"One\":\"https://one.test/a\"}], \"Beta\":[{\"Two\":\"https://two.test/b\"},{\"Three\":\"https://three.test/c\"}]}")
            .object();
    }

private slots:
    void initTestCase()
    {
        // The resources come first, because the style sheets, help pages and version text that the
        // tests use are read from them.
        tintaraInitResources();
        // Every scheme the tests use ends at a recorder, never at a real desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &webRecorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &webRecorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &otherRecorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("tintara-evil"), &otherRecorder, "open");
        // With a handler for this scheme, a project link that went to the desktop would show up in
        // otherRecorder instead of passing unnoticed.
        QDesktopServices::setUrlHandler(QStringLiteral("project"), &otherRecorder, "open");
    }

    void cleanupTestCase()
    {
        // The same five schemes as in initTestCase(). A scheme added there has to be added here
        // too, so that its handler does not stay registered after the tests.
        for (const char *scheme : {"http", "https", "file", "tintara-evil", "project"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void init()
    {
        // Replacing the pointer deletes the previous test's folder with everything in it. The
        // folder of the last test goes when the test object is destroyed.
        configDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<LocalHttpServer>();
        QSettings settings = programSettings();
        // clear() removes the user's own entries but not the machine-wide fallback values, which
        // stay readable through the same keys. Tests that depend on the difference switch the
        // fallbacks off.
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir->path());
        // Sends version and links requests to the local server, where requestCount() can see them.
        // It has to be set before a window is built or asks for anything.
        settings.setValue(QString::fromLatin1(ServerAddresses::VersionServerKey), server->base());
        settings.sync();
        // An empty function takes away the probe a previous test may have installed. The probe is
        // held outside the test object, so it would otherwise carry over.
        setSystemDarkThemeProbe({});
        webRecorder.opened.clear();
        otherRecorder.opened.clear();
    }

    void cleanup()
    {
        setSystemDarkThemeProbe({});
        // The style sheet belongs to the application and outlives the window that set it. Without
        // this reset the next test could find the right sheet without its own window having loaded
        // it.
        qApp->setStyleSheet(QString());
        server.reset();
    }

    // ---- Theme

    void darkModeRuleOfWindowsBuilds_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("supported");
        // This row and the next lie on either side of the limit: within Windows 10, build 17763 is
        // accepted and build 17134 is refused, so the major number alone does not decide.
        QTest::newRow("Windows 10 build 17763") << 10 << 17763 << true;
        QTest::newRow("Windows 10 build 17134") << 10 << 17134 << false;
        QTest::newRow("Windows 10 build 19045") << 10 << 19045 << true;
        QTest::newRow("Windows 11") << 11 << 22000 << true;
        QTest::newRow("Windows 8.1") << 6 << 9600 << false;
    }
    void darkModeRuleOfWindowsBuilds()
    {
        QFETCH(int, major);
        QFETCH(int, build);
        QFETCH(bool, supported);
        QCOMPARE(LookRules::windowsSupportsDarkModeFor(major, build), supported);
        // Here every desktop offers dark windows: the system setting decides.
        QVERIFY(LookRules::windowsSupportsDarkMode());
    }

    void startupThemeFollowsSettingThenSystem_data()
    {
        QTest::addColumn<int>("stored"); // -2: no value
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("dark");
        // Each of the four stored states is paired with both system states. Unset and -1 take the
        // system's look, while 0 and 1 give the same result whatever the system says.
        QTest::newRow("unset, dark system") << -2 << true << true;
        QTest::newRow("unset, light system") << -2 << false << false;
        QTest::newRow("-1, dark system") << -1 << true << true;
        QTest::newRow("-1, light system") << -1 << false << false;
        QTest::newRow("light on a dark system") << 0 << true << false;
        QTest::newRow("light on a light system") << 0 << false << false;
        QTest::newRow("dark on a dark system") << 1 << true << true;
        QTest::newRow("dark on a light system") << 1 << false << true;
    }
    void startupThemeFollowsSettingThenSystem()
    {
        QFETCH(int, stored);
        QFETCH(bool, systemDark);
        QFETCH(bool, dark);
        // With -2 the key stays absent, which is a different case from a stored -1: the later
        // contains() check expects the key only where the test wrote it, so a window that stored
        // its own choice would fail the two unset rows.
        if (stored != -2)
            programSettings().setValue(QStringLiteral("Theme"), stored);
        // Installed before the window is built, since the window picks its theme during
        // construction.
        setSystemDarkThemeProbe([systemDark] { return systemDark; });
        auto window = makeWindow();

        QCOMPARE(qApp->styleSheet(), themeSheet(dark));
        // Guards the comparison above, which would also hold if both the resource and the applied
        // sheet were empty.
        QVERIFY(!qApp->styleSheet().isEmpty());
        QCOMPARE(window->glCanvas->background, dark ? QColor(25, 35, 45) : QColor(250, 250, 250));
        // Following the system stores nothing.
        QCOMPARE(programSettings().contains(QStringLiteral("Theme")), stored != -2);
        // The momentary colours of the look in force, on non-checkable buttons only.
        const QString sheet = LookRules::momentaryButtonSheet(dark);
        // Ties the generated sheet to the look by one colour of each, so the comparison with the
        // buttons below cannot pass with the two looks swapped.
        QVERIFY(sheet.contains(dark ? "#5f5fCF" : "#bfbfeF"));
        int momentary = 0;
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->isCheckable()) {
                // A checkable button must not carry the property at all, not even an invalid
                // colour. The button's text is printed because the loop gives no other hint of
                // which one failed.
                QVERIFY2(!button->property("momentaryBackground").isValid(), qPrintable(button->text()));
            } else {
                QCOMPARE(button->styleSheet(), sheet);
                // This colour is the same in both looks; what differs between light and dark is
                // the sheet compared in the line before.
                QCOMPARE(button->property("momentaryBackground").value<QColor>(), QColor("#7f7fCF"));
                ++momentary;
            }
        }
        // Without this the loop would also pass in a window that has no momentary button.
        QVERIFY(momentary > 0);
    }

    void themeCommandsSwitchAndStore()
    {
        programSettings().setValue(QStringLiteral("Theme"), 1);
        // The system is light while the stored theme is dark, so the dark sheet found below can
        // only come from the setting.
        setSystemDarkThemeProbe([] { return false; });
        auto window = makeWindow();
        QCOMPARE(qApp->styleSheet(), themeSheet(true));

        // "Dark Mode" while dark: nothing is written, nothing changes.
        programSettings().remove(QStringLiteral("Theme"));
        // A marker that restyling would overwrite with the momentary sheet. Finding it unchanged
        // after the command shows that the theme was not applied a second time. The Theme key was
        // removed for the same purpose: a write would bring it back.
        window->ui->describeButton->setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
        window->on_actionDark_Mode_triggered();
        QVERIFY(!programSettings().contains(QStringLiteral("Theme")));
        QCOMPARE(window->ui->describeButton->styleSheet(), QStringLiteral("QPushButton { color: red; }"));

        // "Light Mode": stored, sheet, backgrounds and momentary colours follow.
        QPushButton *checkable = window->pixelScalingButton;
        // A precondition for the rest of the test: the button has to start as checkable, so that
        // its missing property after the switch means something.
        QVERIFY(checkable->isCheckable());
        window->on_actionLight_Mode_triggered();
        QCOMPARE(programSettings().value(QStringLiteral("Theme")).toInt(), 0);
        // The window keeps the chosen theme in this field too, with the same value as the setting:
        // 0 for light.
        QCOMPARE(window->theme, 0);
        QCOMPARE(qApp->styleSheet(), themeSheet(false));
        QCOMPARE(window->glCanvas->background, QColor(250, 250, 250));
        // The analysis renderer holds a background of its own, separate from the canvas, and has
        // to be changed along with it.
        QCOMPARE(window->colorAnalysisRender->backgroundColor(), QColor(250, 250, 250));
        QCOMPARE(window->ui->describeButton->styleSheet(), LookRules::momentaryButtonSheet(false));
        QVERIFY(!checkable->property("momentaryBackground").isValid());

        // A button made non-checkable gets its colours at the next change.
        checkable->setCheckable(false);
        // setCheckable() by itself restyles nothing. The buttons are sorted into checkable and
        // momentary ones when a theme is applied, so the sheet arrives with the Dark Mode command
        // that follows.
        QVERIFY(!checkable->property("momentaryBackground").isValid());
        window->on_actionDark_Mode_triggered();
        QCOMPARE(programSettings().value(QStringLiteral("Theme")).toInt(), 1);
        QCOMPARE(checkable->styleSheet(), LookRules::momentaryButtonSheet(true));
        QCOMPARE(window->glCanvas->background, QColor(25, 35, 45));
    }

    void missingStyleSheetKeepsTheCurrentOne()
    {
        auto window = makeWindow();
        const QString before = qApp->styleSheet();
        // ignoreMessage() also requires the message: the test fails if this exact warning is not
        // printed. It has to be announced before the call that causes it.
        QTest::ignoreMessage(QtWarningMsg, "Couldn't load theme");
        QVERIFY(!window->loadTheme(QStringLiteral(":qdarkstyle/none/none.qss")));
        // loadTheme() must report failure and leave the application's sheet alone, so a missing
        // resource does not strip the window of its look.
        QCOMPARE(qApp->styleSheet(), before);
    }

    void toolBarWidgetsGetTheirLook()
    {
        auto window = makeWindow();
        auto *bar = window->addToolBar(QStringLiteral("Test Bar"));
        auto *check = new QCheckBox(QStringLiteral("Check"));
        auto *button = new QPushButton(QStringLiteral("Push"));
        auto *label = new QLabel(QStringLiteral("Label"));
        auto *spin = new QSpinBox;
        QFont font = window->toolBarFont;
        // One widget of each kind goes through the same call, because addToolBarWidget() chooses
        // the styling by the widget's type. The bar takes ownership of the widgets.
        for (QWidget *widget : std::initializer_list<QWidget *>{check, button, label, spin})
            window->addToolBarWidget(bar, widget, font);

        // The property marks what kind of styling a widget received, and the form's own tool-bar
        // widgets are checked by the same marks further down.
        QVERIFY(check->property("toolBarCBox").isValid());
        QCOMPARE(check->styleSheet(), QString::fromLatin1(LookRules::ToolBarCheckBoxSheet));
        QVERIFY(button->property("toolBarBorder").isValid());
        QCOMPARE(button->property("toolBarBorder").value<QColor>(), QColor("#7f7fCF"));
        QCOMPARE(button->styleSheet(), QString::fromLatin1(LookRules::ToolBarButtonSheet));
        // A label is made see-through by an attribute and gets no sheet of its own, unlike the
        // check box and the button.
        QVERIFY(label->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(label->styleSheet().isEmpty());
        // A spin box stands for the kinds without special styling: it gets neither sheet nor
        // property, only the font checked in the next loop.
        QVERIFY(spin->styleSheet().isEmpty() && !spin->property("toolBarBorder").isValid());
        for (QWidget *widget : std::initializer_list<QWidget *>{check, button, label, spin})
            QCOMPARE(widget->font(), font);

        // Added again: one entry, the newest action.
        QAction *first = window->toolBarWidgetActions.value(button);
        // The same button goes to a second bar, which gives it a new action. The map must then
        // point to that action, as the old one no longer stands for the button's place.
        auto *other = window->addToolBar(QStringLiteral("Other Bar"));
        QAction *second = window->addToolBarWidget(other, button, font);
        QVERIFY(second != first);
        QCOMPARE(window->toolBarWidgetActions.value(button), second);
        // value() alone would return the newest entry even if an older one were still stored under
        // the same key, so the keys are counted as well.
        QCOMPARE(window->toolBarWidgetActions.keys().count(button), 1);

        // The form's tool-bar widgets went the same way.
        QVERIFY(window->toolBarWidgetActions.contains(window->ui->lumMethod));
        // Despite its name, this widget carries the border mark that a QPushButton gets, not the
        // check-box mark.
        QVERIFY(window->ui->borderlessCheck->property("toolBarBorder").isValid());
        int styled = 0;
        // The keys are sorted by type as in the first half of the test. Kinds without a mark are
        // passed over and not counted, and the count afterwards makes sure the loop really met
        // enough styled widgets.
        for (QWidget *widget : window->toolBarWidgetActions.keys()) {
            if (qobject_cast<QCheckBox *>(widget))
                QVERIFY2(widget->property("toolBarCBox").isValid(), qPrintable(widget->objectName()));
            else if (qobject_cast<QPushButton *>(widget))
                QVERIFY2(widget->property("toolBarBorder").isValid(), qPrintable(widget->objectName()));
            else if (qobject_cast<QLabel *>(widget))
                QVERIFY(widget->testAttribute(Qt::WA_TranslucentBackground));
            else
                continue;
            ++styled;
        }
        QVERIFY(styled > 10);
    }

    // ---- Fonts

    void fittingSizesFollowTheText()
    {
        auto window = makeWindow();
        QFont font = window->font();
        font.setPointSize(14);
        const QFontMetrics metrics(font);
        // Measures with the very font that is handed to applyFontSettings(), so the expected sizes
        // hold on any machine, whatever font and resolution it has.
        const auto size = [&metrics](const QString &text) { return metrics.size(Qt::TextSingleLine, text); };

        QComboBox combo;
        combo.addItems({QStringLiteral("Coarse"), QStringLiteral("Medium"), QStringLiteral("Fine")});
        // A combo box is sized for its widest item, not for the current one, so that changing the
        // choice does not cut off text. If the widest item measures 60 pixels, the minimum becomes
        // 80 and the maximum 95.
        window->applyFontSettings(&combo, font);
        const int widest = qMax(size("Coarse").width(), qMax(size("Medium").width(), size("Fine").width()));
        QCOMPARE(combo.minimumWidth(), widest + 20);
        QCOMPARE(combo.maximumWidth(), widest + 35);
        QVERIFY(combo.minimumWidth() >= size("Medium").width() + 20);
        QCOMPARE(combo.font(), font);

        QLabel label(QStringLiteral("Layer Height"));
        window->applyFontSettings(&label, font);
        // Each kind adds its own width to the measured text: 10 for labels and line edits, 16 for
        // push buttons, 20 for spin boxes and 25 for check boxes. The height adds 6 in each of
        // these cases.
        QCOMPARE(label.minimumSize(), QSize(size("Layer Height").width() + 10, size("Layer Height").height() + 6));
        LinkLabel link(QStringLiteral("a long text that is not measured"));
        window->applyFontSettings(&link, font);
        // A LinkLabel is measured by the link symbol and not by its text, so even a long text
        // leaves the minimum width small.
        QCOMPARE(link.minimumWidth(), size(QStringLiteral("🔗")).width() + 10);
        QLabel empty;
        // An unusual size that can be recognised afterwards: a label without text takes the new
        // font but keeps whatever minimum it had.
        empty.setMinimumSize(3, 4);
        window->applyFontSettings(&empty, font);
        QCOMPARE(empty.minimumSize(), QSize(3, 4));
        QCOMPARE(empty.font(), font);

        QCheckBox check(QStringLiteral("Borderless"));
        window->applyFontSettings(&check, font);
        QCOMPARE(check.minimumSize(), QSize(size("Borderless").width() + 25, size("Borderless").height() + 6));
        QPushButton push(QStringLiteral("Describe"));
        window->applyFontSettings(&push, font);
        QCOMPARE(push.minimumSize(), QSize(size("Describe").width() + 16, size("Describe").height() + 6));
        QLineEdit edit(QStringLiteral("PLA Basic"));
        window->applyFontSettings(&edit, font);
        QCOMPARE(edit.minimumSize(), QSize(size("PLA Basic").width() + 10, size("PLA Basic").height() + 6));
        QSpinBox spin;
        spin.setValue(42);
        window->applyFontSettings(&spin, font);
        // The spin box is measured by the number it shows, here "42", and not by the largest value
        // it could hold.
        QCOMPARE(spin.minimumSize(), QSize(size("42").width() + 20, size("42").height() + 6));

        // Inside a filament row nothing changes.
        FilamentRow row(false);
        // The label is a child of the row, which makes it exempt: rows manage their own fonts, so
        // the general routine must leave such a widget's font alone. The row deletes the label
        // when it goes out of scope.
        auto *inner = new QLabel(QStringLiteral("inner"), &row);
        const QFont before = inner->font();
        window->applyFontSettings(inner, font);
        QCOMPARE(inner->font(), before);
        // A null widget must simply be accepted. There is nothing to compare; reaching the end of
        // the test is the check.
        window->applyFontSettings(nullptr, font);
    }

    void fontStepsReachEveryWidgetAndMenuAndSurviveARestart()
    {
        // Declared outside the block so that the sizes measured in the first window are still
        // there once that window has been destroyed and the second one built.
        QMap<QString, qreal> namedSizes;
        {
            auto window = makeWindow();
            // A filament row with a label of its own font.
            auto *row = new FilamentRow(false, window->centralWidget());
            auto *rowLabel = new QLabel(QStringLiteral("row label"), row);
            QFont rowFont = rowLabel->font();
            // A size set by hand on a label inside a row. It has to be still 7 after two font
            // steps, which shows that the steps pass the row's contents by.
            rowFont.setPointSize(7);
            rowLabel->setFont(rowFont);

            // pointSizeF() is -1 for a font whose size is given in pixels. Such widgets are left
            // out, since a step in points cannot be checked on them.
            QHash<QWidget *, qreal> widgetSizes;
            for (QWidget *widget : window->findChildren<QWidget *>())
                if (!insideRow(widget) && widget->font().pointSizeF() > 0)
                    widgetSizes.insert(widget, widget->font().pointSizeF());
            QList<QPair<QAction *, qreal>> actionSizes;
            // Collects the menu titles and their direct entries. Entries of submenus further down
            // are not part of this comparison.
            for (QAction *top : window->menuBar()->actions()) {
                actionSizes.append({top, top->font().pointSizeF()});
                if (top->menu())
                    for (QAction *entry : top->menu()->actions())
                        actionSizes.append({entry, entry->font().pointSizeF()});
            }
            // Makes sure the loops below compare a real window's worth of widgets and not an
            // almost empty list.
            QVERIFY(widgetSizes.size() > 100);

            // The argument is a step and not a target: starting from 0, two calls with 1.0 give a
            // stored adjustment of 2.0, and every size compared below has to be its old value plus
            // 2.
            window->ChangeFontSize(1.0f);
            window->ChangeFontSize(1.0f);
            QCOMPARE(programSettings().value(QStringLiteral("FontAdjustment")).toFloat(), 2.0f);
            QCOMPARE(window->fontAdjustment, 2.0f);
            for (auto it = widgetSizes.begin(); it != widgetSizes.end(); ++it) {
                // A filament tree keeps its own font; it hands the adjustment
                // to the rows it builds later.
                if (qobject_cast<FilamentRow *>(it.key()) || qobject_cast<FilamentTree *>(it.key()))
                    continue;
                // Compared with the size recorded before the first step, so a widget reached twice
                // by one step, through its parent and again directly, would show up as too large.
                QVERIFY2(qFuzzyCompare(it.key()->font().pointSizeF(), it.value() + 2),
                         qPrintable(it.key()->metaObject()->className() + QStringLiteral(" ")
                                    + it.key()->objectName()));
                // No BoldFont value has been set in this test, so the widgets come out bold by
                // default.
                QCOMPARE(it.key()->font().weight(), QFont::Bold);
            }
            for (const auto &[action, size] : actionSizes)
                QVERIFY2(qFuzzyCompare(action->font().pointSizeF(), size + 2), qPrintable(action->text()));
            QCOMPARE(rowLabel->font().pointSize(), 7);

            // Widgets by name, where the name is the window's only one.
            QSet<QString> repeated;
            // Widgets are matched between two windows by object name, which only works for names
            // that occur once. Repeated names are collected here and removed after the loop;
            // removing them at once would let a third widget of the same name slip back in.
            for (QWidget *widget : window->findChildren<QWidget *>()) {
                const QString name = widget->objectName();
                if (name.isEmpty() || insideRow(widget))
                    continue;
                if (namedSizes.contains(name))
                    repeated.insert(name);
                namedSizes.insert(name, widget->font().pointSizeF());
            }
            for (const QString &name : repeated)
                namedSizes.remove(name);
        }
        // The next start applies the stored adjustment once.
        auto again = makeWindow();
        QCOMPARE(again->fontAdjustment, 2.0f);
        int compared = 0;
        for (QWidget *widget : again->findChildren<QWidget *>()) {
            if (widget->objectName().isEmpty() || !namedSizes.contains(widget->objectName()))
                continue;
            // Shows that the stored adjustment is applied exactly once at the start. With a base
            // size of 10 the first window ended at 12; a window that ignored the setting would
            // show 10, and one that applied it twice would show 14.
            QVERIFY2(qFuzzyCompare(widget->font().pointSizeF(), namedSizes.value(widget->objectName())),
                     qPrintable(widget->objectName()));
            ++compared;
        }
        QVERIFY(compared > 50);
        // The About entry is checked against the tool-bar font, which keeps the unadjusted size,
        // so the difference is the adjustment itself.
        QCOMPARE(again->ui->actionAbout_Tintara->font().pointSizeF(), again->toolBarFont.pointSizeF() + 2);
    }

    void boldOffDrawsEverythingOutsideRowsAtNormalWeight()
    {
        auto window = makeWindow();
        auto *row = new FilamentRow(false, window->centralWidget());
        auto *rowLabel = new QLabel(QStringLiteral("row label"), row);
        QFont rowFont = rowLabel->font();
        // Bold is set explicitly inside the row, so that it can be told apart from the normal
        // weight the rest of the window is about to take.
        rowFont.setWeight(QFont::Bold);
        rowLabel->setFont(rowFont);

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        programSettings().setValue(QStringLiteral("BoldFont"), false);
        // The adjustment is 0 at this point, so passing it along leaves the sizes alone, and only
        // the weight changes. BoldFont has to be written before the call for the new weight to be
        // picked up.
        window->ChangeFontSize(window->fontAdjustment, false, false);
        QCOMPARE(programSettings().value(QStringLiteral("FontAdjustment"), 0).toFloat(), 0.0f);
        // Widgets whose own style sheet sets the weight keep it.
        for (QWidget *widget : window->findChildren<QWidget *>())
            if (!insideRow(widget) && !qobject_cast<FilamentRow *>(widget) && !qobject_cast<FilamentTree *>(widget)
                && !widget->styleSheet().contains(QStringLiteral("font-weight")))
                QVERIFY2(widget->font().weight() == QFont::Normal,
                         qPrintable(widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName() + widget->property("text").toString()
                                    + QStringLiteral(" ") + widget->styleSheet()));
        // Works through the menus with a list instead of recursion: each action taken from the
        // front adds its submenu's entries at the end, so menus of any depth are covered.
        QList<QAction *> pending = window->menuBar()->actions();
        while (!pending.isEmpty()) {
            QAction *action = pending.takeFirst();
            QVERIFY2(action->font().weight() == QFont::Normal, qPrintable(action->text()));
            if (action->menu())
                pending += action->menu()->actions();
        }
        QCOMPARE(rowLabel->font().weight(), QFont::Bold);
        // Sizes stay as they were.
        QCOMPARE(window->ui->actionAbout_Tintara->font().pointSizeF(), window->toolBarFont.pointSizeF());
    }

    // Preferences > Increase Font Size, then Reset Font Size: every font is
    // back at its size and the stored adjustment is 0; Decrease then makes
    // every font one step smaller than that and stores -1.
    void resetFontSizeFromThePreferencesMenu()
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        QMenu *preferences = window->ui->menuPreferences;
        QAction *increase = actionNamed(preferences, QStringLiteral("Increase Font Size"));
        QAction *decrease = actionNamed(preferences, QStringLiteral("Decrease Font Size"));
        QAction *reset = actionNamed(preferences, QStringLiteral("Reset Font Size"));
        // Stops here with a clear failure if an entry was renamed; the pointers are dereferenced
        // further down.
        QVERIFY(increase && decrease && reset);

        // Held through QPointer because the event loop runs between the steps and a widget may be
        // deleted meanwhile. Such an entry turns null, and the comparison skips it.
        QList<QPair<QPointer<QWidget>, qreal>> widgetSizes;
        for (QWidget *widget : window->findChildren<QWidget *>())
            if (!insideRow(widget) && !qobject_cast<FilamentRow *>(widget) && !qobject_cast<FilamentTree *>(widget)
                && widget->font().pointSizeF() > 0)
                widgetSizes.append({widget, widget->font().pointSizeF()});
        QVERIFY(widgetSizes.size() > 100);
        QLabel *label = window->ui->label_2;
        const qreal labelSize = label->font().pointSizeF();
        QAction *about = window->ui->actionAbout_Tintara;
        const qreal aboutSize = about->font().pointSizeF();
        // Compares with the sizes recorded at the start, never with the previous step. The value
        // passed is therefore the total shift: 1 after Increase, 0 after Reset, and -1 after the
        // Decrease that follows it.
        const auto allShifted = [&](qreal by) {
            for (const auto &[widget, size] : widgetSizes)
                if (widget && !qFuzzyCompare(widget->font().pointSizeF(), size + by))
                    return false;
            return qFuzzyCompare(about->font().pointSizeF(), aboutSize + by);
        };

        increase->trigger();
        // Waits for one label to change before the whole window is checked, as the new sizes need
        // not be there when trigger() returns.
        QTRY_COMPARE(label->font().pointSizeF(), labelSize + 1);
        QVERIFY(allShifted(1));
        QCOMPARE(programSettings().value(QStringLiteral("FontAdjustment")).toFloat(), 1.0f);

        reset->trigger();
        QTRY_COMPARE(label->font().pointSizeF(), labelSize);
        QVERIFY(allShifted(0));
        QCOMPARE(programSettings().value(QStringLiteral("FontAdjustment")).toFloat(), 0.0f);
        QCOMPARE(window->fontAdjustment, 0.0f);

        decrease->trigger();
        QTRY_COMPARE(label->font().pointSizeF(), labelSize - 1);
        // Minus one and not zero: Decrease starts from the reset state, so the earlier Increase
        // must have left no trace.
        QVERIFY(allShifted(-1));
        QCOMPARE(programSettings().value(QStringLiteral("FontAdjustment")).toFloat(), -1.0f);

        // Reset twice: the second finds nothing to undo.
        reset->trigger();
        // If Reset subtracted a remembered amount without clearing it, the second call would
        // shrink the fonts. Both calls come before the comparison, which expects the starting
        // sizes.
        reset->trigger();
        QTRY_COMPARE(label->font().pointSizeF(), labelSize);
        QVERIFY(allShifted(0));
        QCOMPARE(programSettings().value(QStringLiteral("FontAdjustment")).toFloat(), 0.0f);
    }

    // ---- Theme switches with a full filament dock

    // The window with `count` PLA filaments in its dock, shown, every row made.
    std::unique_ptr<MainWindow> windowWithDock(int count)
    {
        std::vector<FixtureFilament> filaments;
        // The values are derived from the index, so each run builds the same dock. For index 10
        // the brand is "Brand 3", the hue is 370 % 360 = 10, the number is 1.0 + 1 = 2.0, and the
        // flag is false because 10 is not a multiple of 3.
        for (int i = 0; i < count; ++i)
            filaments.push_back({"PLA", QStringLiteral("Brand %1").arg(i % 7), QStringLiteral("Colour %1").arg(i),
                                 QColor::fromHsv((i * 37) % 360, 200, 200).name(), 1.0 + i % 9, i % 3 == 0});
        // The library has to be on disk before the window is built. On failure the function
        // returns nullptr, here and when the window does not appear in time, so callers check the
        // result first.
        if (!writeLibrary(configDir->path(), filaments))
            return nullptr;
        auto window = makeWindow();
        window->resize(1600, 1000);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return nullptr;
        // The trees are filled in portions from the event loop. The loop turns it until nothing is
        // pending, with a limit of 1000 turns so that a fill that does not finish cannot hang the
        // test.
        for (int turn = 0; turn < 1000 && !window->pendingTreeFills.empty(); ++turn)
            QCoreApplication::processEvents();
        // One more turn, for events that the last fill posted after the list had become empty.
        QCoreApplication::processEvents();
        return window;
    }
    // Picks the first tree whose types include PLA, the type of all the filaments windowWithDock()
    // writes. Returns nullptr when there is none.
    static FilamentTree *plaTree(MainWindow &window)
    {
        for (auto &[types, tree] : window.filamentTrees)
            if (types.contains(QStringLiteral("PLA")))
                return tree;
        return nullptr;
    }
    // The style sheet's colours end up in the palette once a widget has been polished. Reading the
    // text colour thus tells whether a widget has already taken over the new look.
    static QColor textColour(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }

    void fontStepsSurviveThemeSwitches()
    {
        auto window = windowWithDock(30);
        QVERIFY(window);
        FilamentRow *row = plaTree(*window)->findChildren<FilamentRow *>().first();
        QLabel *label = window->ui->label_2;
        const qreal labelSize = label->font().pointSizeF();
        // The brand text stands for the row's contents. Rows grow at their own rate, so its size
        // is recorded separately from that of the label outside.
        const qreal rowSize = row->brandWidget()->font().pointSizeF();
        const int rowHeight = row->height();

        window->ChangeFontSize(1.0f);
        window->ChangeFontSize(1.0f);
        QCoreApplication::processEvents();
        const int grownRow = row->height();
        QVERIFY(grownRow > rowHeight);
        // Repeated switches are needed to show drift: a size that crept up or fell back by a step
        // each time the sheet is applied might go unnoticed in a single round.
        for (int round = 0; round < 3; ++round) {
            window->on_actionDark_Mode_triggered();
            QCoreApplication::processEvents();
            QCOMPARE(label->font().pointSizeF(), labelSize + 2);
            // After two steps of 1.0 the text in the row is one point larger, while the label
            // outside rows is two points larger. The row's smaller growth has to survive the
            // switch just as exactly.
            QCOMPARE(row->brandWidget()->font().pointSizeF(), rowSize + 1);
            QCOMPARE(row->height(), grownRow);
            window->on_actionLight_Mode_triggered();
            QCoreApplication::processEvents();
            QCOMPARE(label->font().pointSizeF(), labelSize + 2);
            QCOMPARE(row->brandWidget()->font().pointSizeF(), rowSize + 1);
        }
        // Back down: the sizes the window started with.
        window->ChangeFontSize(-2.0f);
        // One step of -2.0 undoes the two steps of 1.0, so both the label and the row must be back
        // at the sizes measured first, despite their different rates.
        QCOMPARE(label->font().pointSizeF(), labelSize);
        QCOMPARE(row->brandWidget()->font().pointSizeF(), rowSize);
    }

    void rowsOutOfSightTakeTheNewLookWhenShown()
    {
        auto window = windowWithDock(300);
        QVERIFY(window);
        FilamentTree *tree = plaTree(*window);
        QVERIFY(tree);
        // The tree is the scroll area's content, so its parent is the viewport and the scroll area
        // is one level further up.
        auto *scroll = qobject_cast<QScrollArea *>(tree->parentWidget()->parentWidget());
        QVERIFY(scroll);
        const QList<FilamentRow *> rows = tree->findChildren<FilamentRow *>();
        QCOMPARE(rows.size(), 300);
        FilamentRow *first = rows.first();
        FilamentRow *last = rows.last();
        // The test needs one row in view and one out of view. If all 300 rows fitted into the
        // window, nothing would be left waiting and the checks below would say nothing.
        QVERIFY(StyleSheetSwitch::inSight(first));
        QVERIFY(!StyleSheetSwitch::inSight(last));
        const QColor lightText = textColour(window->ui->label_2);
        // Before the switch the row out of sight has the same text colour as the rest of the
        // window, so an old colour found later means that the row is still waiting.
        QCOMPARE(textColour(last->brandWidget()), lightText);

        window->on_actionDark_Mode_triggered();
        const QColor darkText = textColour(window->ui->label_2);
        // If both looks gave the same colour, the comparisons below could not tell a restyled row
        // from a waiting one.
        QVERIFY(darkText != lightText);
        // In sight at once; out of sight only when it comes into view.
        QCOMPARE(textColour(first->brandWidget()), darkText);
        // Rows out of sight are put on a waiting list, which keeps a switch quick even with
        // hundreds of rows. The next line confirms it on the last row, which still has the light
        // colour in a dark window.
        QVERIFY(window->styleSheetSwitch->pendingCount() > 0);
        QCOMPARE(textColour(last->brandWidget()), lightText);
        scroll->ensureWidgetVisible(last);
        QTRY_COMPARE(textColour(last->brandWidget()), darkText);
        // Every part of the row, as in the row that was in sight.
        const QList<QWidget *> lastParts = last->findChildren<QWidget *>();
        const QList<QWidget *> firstParts = first->findChildren<QWidget *>();
        // The parts of the two rows are compared by position, which needs the same number of parts
        // in both. The rows are built alike, so equal positions hold equal kinds of widget.
        QCOMPARE(lastParts.size(), firstParts.size());
        for (int i = 0; i < lastParts.size(); ++i) {
            // Several roles are compared, because a widget that had been only partly restyled
            // could match in its text colour and differ in its background.
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Window, QPalette::Base, QPalette::Text})
                QVERIFY2(lastParts[i]->palette().color(role) == firstParts[i]->palette().color(role),
                         lastParts[i]->metaObject()->className());
        }

        // A second switch while rows still wait, then light again: every row
        // ends light, whether it waited or not, and nothing waits for ever.
        scroll->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        // The window is dark here and some rows may never have left the light look. Three switches
        // in a row, without turning the event loop, make sure that a waiting row ends with the
        // last sheet and not with one from the middle.
        window->on_actionLight_Mode_triggered();
        window->on_actionDark_Mode_triggered();
        window->on_actionLight_Mode_triggered();
        // The list has to empty by itself, without scrolling to the rows that wait.
        QTRY_COMPARE(window->styleSheetSwitch->pendingCount(), 0);
        for (FilamentRow *row : rows) {
            QCOMPARE(textColour(row->brandWidget()), lightText);
            // The box's colour is not written out as a number; it is enough that each row agrees
            // with the first row, which is in view.
            QCOMPARE(textColour(row->ownedBox()), textColour(first->ownedBox()));
        }
        // Rows made after a switch are polished by Qt when shown.
        scroll->ensureWidgetVisible(last);
        QTRY_COMPARE(textColour(last->brandWidget()), lightText);
    }

    // ---- Help and About

    void helpBrowserColoursFollowTheLook_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");
        // The first two rows set the stored choice against the system, so they show which of the
        // two decides. The two rows with -1 have to follow the system.
        QTest::newRow("light chosen on a dark system") << 0 << true << "#ffffff" << "#1a1a1a" << "#0066cc";
        QTest::newRow("dark chosen") << 1 << false << "#2b2b2b" << "#e0e0e0" << "#5599ff";
        QTest::newRow("following a dark system") << -1 << true << "#2b2b2b" << "#e0e0e0" << "#5599ff";
        QTest::newRow("following a light system") << -1 << false << "#ffffff" << "#1a1a1a" << "#0066cc";
    }
    void helpBrowserColoursFollowTheLook()
    {
        QFETCH(int, stored);
        QFETCH(bool, systemDark);
        QFETCH(QString, background);
        QFETCH(QString, text);
        QFETCH(QString, link);
        programSettings().setValue(QStringLiteral("Theme"), stored);
        setSystemDarkThemeProbe([systemDark] { return systemDark; });
        auto window = makeWindow();
        QString sheet, documentSheet, shown, title;
        QSize minimum;
        // Registered before ShowHelp(), because that call blocks until its dialog is closed. The
        // callback runs while the dialog is open and copies what the test needs, as the dialog and
        // its browser may be gone by the time the call returns.
        whenModal<QDialog>([&](QDialog *dialog) {
            auto *browser = dialog->findChild<QTextBrowser *>();
            sheet = browser->styleSheet();
            documentSheet = browser->document()->defaultStyleSheet();
            shown = browser->toPlainText();
            title = dialog->windowTitle();
            minimum = dialog->minimumSize();
            dialog->accept();
        });
        window->ShowHelp(QStringLiteral("Tintara - SpotFix Guide"), QStringLiteral("help_spotfix.html"));
        QCOMPARE(title, QStringLiteral("Tintara - SpotFix Guide"));
        QCOMPARE(minimum, QSize(750, 550));
        // The background is set on the browser widget, while the text and link colours belong to
        // the document's own style sheet. Both have to match the look, or the page becomes hard to
        // read.
        QCOMPARE(sheet, QStringLiteral("QTextBrowser { background-color: %1; }").arg(background));
        QCOMPARE(documentSheet,
                 QStringLiteral("body, p, li, td, th, ul, ol, h2, h3, h4, div, span { color: %1; } a { color: %2; }")
                     .arg(text, link));
        // No translated page: the built-in one.
        QVERIFY2(shown.contains(QStringLiteral("SpotFix Guide")), qPrintable(shown.left(200)));
    }

    void translatedHelpPageIsPreferred()
    {
        const QString folder = configDir->filePath(QStringLiteral("translations"));
        QVERIFY(QDir().mkpath(folder));
        // The catalogue has to exist before loadLanguage() is called, since the German translation
        // is loaded from this folder.
        QVERIFY(QFile::copy(QStringLiteral(TRANSLATION_FIXTURES "/Tintara_de.qm"), folder + QStringLiteral("/Tintara_de.qm")));
        // Localized documents live in the configuration folder itself.
        QFile page(configDir->path() + QStringLiteral("/") + TranslationManager::localizedFileName(
                                                    QStringLiteral("help_spotfix.html"), QStringLiteral("de"), QString()));
        QVERIFY(page.open(QIODevice::WriteOnly));
        // Written as UTF-8 with umlauts on purpose: a page read in another encoding would not
        // match the expected text.
        page.write(QStringLiteral("<html><body><h2>SpotFix-Anleitung für Größen</h2></body></html>").toUtf8());
        // Closing writes out the buffered text. Without it the help dialog might read an empty or
        // partial page.
        page.close();
        TranslationManager translations(qApp);
        QVERIFY(translations.loadLanguage(QStringLiteral("de")));
        auto window = makeWindow(&translations);
        // Opens one help page, reads its plain text and closes it. The callback is registered anew
        // for each page, before the blocking call.
        const auto shown = [&window](const QString &pageName) {
            QString text;
            whenModal<QDialog>([&text](QDialog *dialog) {
                text = dialog->findChild<QTextBrowser *>()->toPlainText();
                dialog->accept();
            });
            window->ShowHelp(QStringLiteral("Tintara - SpotFix Guide"), pageName);
            return text;
        };
        // The translated page contains only this heading, so an exact match after trimming also
        // rules out that the built-in page was shown or added.
        QCOMPARE(shown(QStringLiteral("help_spotfix.html")).trimmed(), QStringLiteral("SpotFix-Anleitung für Größen"));
        // A page without a translation comes from the program.
        QVERIFY(shown(QStringLiteral("help_projecttree.html")).contains(QStringLiteral("Project Tree Guide")));
        // A language switch under an open window asks to restart: switch back
        // once the window is gone.
        window.reset();
        translations.loadLanguage(QStringLiteral("en"));
    }

    void helpLinksOnlyLetWebAddressesOut_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("toBrowser");
        QTest::addColumn<bool>("box");
        QTest::newRow("https") << "https://wiki.example.test/page" << true << false;
        QTest::newRow("http") << "http://wiki.example.test/page" << true << false;
        QTest::newRow("file") << "file:///etc/passwd" << false << true;
        QTest::newRow("custom scheme") << "tintara-evil://run" << false << true;
        // The middle case: a project link is neither handed to the desktop nor answered with a
        // message box, so both expected values are false.
        QTest::newRow("project link only logs") << "project:vizuderiTest" << false << false;
    }
    void helpLinksOnlyLetWebAddressesOut()
    {
        QFETCH(QString, address);
        QFETCH(bool, toBrowser);
        QFETCH(bool, box);
        auto window = makeWindow();
        BoxAnswerer answerer;
        // The two dialogs are opened by different functions, so the same link has to be tried in
        // both to show that they apply the same rule.
        for (const QString &page : {QStringLiteral("help_projecttree.html"), QStringLiteral("welcome_td.html")}) {
            webRecorder.opened.clear();
            answerer.titles.clear();
            whenModal<QDialog>([&](QDialog *dialog) {
                auto *browser = dialog->findChild<QTextBrowser *>();
                // Emitting the signal stands in for a mouse click, and works for addresses that do
                // not occur in the page.
                emit browser->anchorClicked(QUrl(address));
                dialog->accept();
            });
            if (page == QLatin1String("welcome_td.html"))
                window->ShowWhatIsTD(false);
            else
                window->ShowHelp(QStringLiteral("Tintara - Project Tree Guide"), page);
            QCOMPARE(webRecorder.opened.size(), toBrowser ? 1 : 0);
            // Checked for every row: whatever happens to the link, a scheme other than http or
            // https must not reach the desktop.
            QVERIFY(otherRecorder.opened.isEmpty());
            QCOMPARE(answerer.titles.contains(QStringLiteral("Unable to load Link")), box);
        }
    }

    void aboutHtmlRules()
    {
        using LookRules::AboutPlugin;
        const QString none = LookRules::aboutHtml(QStringLiteral("v1.2.3"), true, {});
        // The logo is referred to by an address of the program's own scheme, which the About box
        // resolves through the document's resources.
        QVERIFY(none.startsWith(QStringLiteral("<p align=\"center\"><img src=\"tintara://logo\"></p>")));
        QVERIFY(none.contains(QStringLiteral("<p><b>Tintara Version:</b> v1.2.3</p>")));
        QVERIFY(!none.contains(QStringLiteral("Installed Plugins")));
        QVERIFY(!none.contains(QStringLiteral("Invalid signature")));
        // Only plugins without a version: no section either; no logo: the version line first.
        const QString versionless = LookRules::aboutHtml(QStringLiteral("v1"), false, {AboutPlugin{"X", "", "Me", 0}});
        // A plugin without a version is left out, and if that empties the list, the heading goes
        // with it. A heading above an empty list would look like an error.
        QVERIFY(versionless.startsWith(QStringLiteral("<p><b>Tintara Version:</b>")));
        QVERIFY(!versionless.contains(QStringLiteral("Installed Plugins")));

        // The last value of each plugin selects the icon: 0 trusted, 1 untrusted, 2 unsigned, 3
        // invalid and -1 none. The name "Builtin %2" contains a placeholder on purpose: if the
        // pieces were filled in one after the other, a later value would be put into the name.
        const QString html = LookRules::aboutHtml(
            QStringLiteral("v1"), false,
            {AboutPlugin{"Trusted", "1.0", "Quellbrook", 0}, AboutPlugin{"Foreign", "2.0", "<b>Evil</b> & Co", 1},
             AboutPlugin{"Plain", "3.0", "", 2}, AboutPlugin{"Broken", "4.0", "Me", 3},
             AboutPlugin{"Builtin %2", "5.0", "", -1}});
        QVERIFY(html.contains(QStringLiteral("<li><img src='tintara://sign-trusted' width='14' height='14'> Trusted v1.0 "
                                             "<i>by Quellbrook</i></li>")));
        // The creator's name comes from the plugin, so its markup has to be escaped: "<b>" becomes
        // "&lt;b&gt;" and "&" becomes "&amp;".
        QVERIFY(html.contains(QStringLiteral("<li><img src='tintara://sign-untrusted' width='14' height='14'> Foreign "
                                             "v2.0 <i>by &lt;b&gt;Evil&lt;/b&gt; &amp; Co</i></li>")));
        // With an empty creator the whole "by" part disappears, instead of leaving an empty pair
        // of tags.
        QVERIFY(html.contains(QStringLiteral("<li><img src='tintara://sign-unsigned' width='14' height='14'> Plain v3.0</li>")));
        QVERIFY(html.contains(QStringLiteral("<li><img src='tintara://sign-invalid' width='14' height='14'> Broken v4.0")));
        // No plugin file: no icon; the name is substituted once.
        QVERIFY(html.contains(QStringLiteral("<li>Builtin %2 v5.0</li>")));
        QVERIFY(html.contains(QStringLiteral("<p><b>Installed Plugins:</b></p><ul>")));
        QVERIFY(html.contains(QStringLiteral("Invalid signature</p>")));
        // The creator shows as text.
        QTextDocument document;
        // Sets the text in a real document, to confirm that the escaped name is shown with its
        // angle brackets and does not turn bold.
        document.setHtml(html);
        QVERIFY(document.toPlainText().contains(QStringLiteral("by <b>Evil</b> & Co")));
    }

    void aboutListsPluginsWithTheirSignatures()
    {
        // Four fixture plugins: own signer, foreign signer, unsigned, and a
        // file of the own signer that is damaged once loaded.
        const QString plugins = configDir->filePath(QStringLiteral("PlugIns"));
        QVERIFY(QDir().mkpath(plugins));
        // Copied before the window is built, so that the plugins are there when it loads them.
        for (const char *name : {"fp_good", "fp_foreign", "fp_plain", "fp_twin1"})
            QVERIFY(QFile::copy(QStringLiteral(FILE_PLUGIN_DIR "/%1.so").arg(QLatin1String(name)),
                                plugins + QStringLiteral("/%1.so").arg(QLatin1String(name))));
        auto window = makeWindow();
        const QString twin = plugins + QStringLiteral("/fp_twin1.so");
        {
            QFile file(twin);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray bytes = file.readAll();
            // Changes one byte a third of the way into the file. XOR with a value other than zero
            // always alters the byte, and the length stays the same, so the signature no longer
            // fits the content.
            bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x55);
            QFile damaged(twin + QStringLiteral(".new"));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(bytes);
            damaged.close();
            // A new file under the name: the loaded one stays untouched in memory.
            QVERIFY(QFile::remove(twin));
            QVERIFY(QFile::rename(twin + QStringLiteral(".new"), twin));
        }
        // Confirms the damage took effect before the dialog is opened. A wrong icon further down
        // then points to the About box and not to the fixture.
        QCOMPARE(verifyFileSignature(twin).status, InvalidSignature);

        QString html, title;
        QList<bool> iconsRegistered;
        whenModal<AutoResizeButtonDialog>([&](AutoResizeButtonDialog *dialog) {
            title = dialog->windowTitle();
            QTextDocument *document = dialog->getTextArea()->document();
            html = dialog->getTextArea()->toHtml();
            // The icons are asked for while the dialog is open, because they are registered with
            // its document and not in a global place.
            for (const char *icon : {"logo", "sign-trusted", "sign-untrusted", "sign-unsigned", "sign-invalid"})
                iconsRegistered << !document->resource(QTextDocument::ImageResource,
                                                       QUrl(QStringLiteral("tintara://") + QLatin1String(icon)))
                                       .isNull();
            dialog->accept();
        });
        window->on_actionAbout_Tintara_triggered();
        QCOMPARE(title, QStringLiteral("About Tintara"));
        QCOMPARE(iconsRegistered, QList<bool>({true, true, true, true, true}));
        const auto iconOf = [&html](const QString &plugin) {
            const int at = html.indexOf(plugin + QStringLiteral(" v"));
            if (at < 0)
                return QString();
            const int start = html.lastIndexOf(QStringLiteral("tintara://sign-"), at);
            return start < 0 ? QString() : html.mid(start + 15, html.indexOf(QLatin1Char('"'), start) - start - 15);
        };
        QCOMPARE(iconOf(QStringLiteral("Good Plugin")), QStringLiteral("trusted"));
        QCOMPARE(iconOf(QStringLiteral("Foreign Plugin")), QStringLiteral("untrusted"));
        QCOMPARE(iconOf(QStringLiteral("Plain Plugin")), QStringLiteral("unsigned"));
        // The icon reflects the file as it is now on disk. The plugin was intact when the window
        // loaded it and is still listed, but its signature is reported as invalid.
        QCOMPARE(iconOf(QStringLiteral("Twin Plugin")), QStringLiteral("invalid"));
        QVERIFY(html.contains(QStringLiteral("Tintara Tests")));
        QVERIFY(html.contains(QStringLiteral("Installed Plugins:")));
    }

    void aboutWithoutVersionResourceShowsNothing()
    {
        auto window = makeWindow();
        // A static setting, shared by all windows of the process. It is put back before the final
        // comparison, because a failing QCOMPARE leaves the function at once and would pass the
        // missing resource on to later tests.
        MainWindow::setVersionResource(QStringLiteral(":/no-version.txt"));
        const DialogAnswerer dialogs({}, {});
        QTest::ignoreMessage(QtWarningMsg, "Couldn't open version file.");
        window->on_actionAbout_Tintara_triggered();
        // Lets posted events run first, so that a dialog opened with a delay would be counted too.
        QVERIFY(postedEventsDelivered());
        MainWindow::setVersionResource(QStringLiteral(":/version.txt"));
        QCOMPARE(dialogs.shown(), 0);
    }

    // ---- Start-up help

    void startupHelpAlternatesOverStarts()
    {
        auto window = makeWindow();
        // Both start-up dialogs wanted by the user, over the machine-wide
        // defaults of the test run (set once the window is built, so that it
        // opens no start-up help of its own).
        {
            QSettings settings = programSettings();
            settings.setValue(QStringLiteral("ShowResources"), true);
            settings.setValue(QStringLiteral("ShowTDInfo"), true);
        }
        // Notes which dialog came up and whether it offered the check box, since a start-up dialog
        // and one opened from a help button differ only in that.
        struct Seen { QString dialog; bool checkBox; };
        QList<Seen> seen;
        // Arms the watcher for a single dialog, so it is called again before each step. Closing
        // with done(0) lets the blocking call return.
        const auto record = [&seen] {
            whenModal<QDialog>([&seen](QDialog *dialog) {
                seen.append({dialog->objectName(),
                             dialog->findChild<QCheckBox *>(QStringLiteral("dontShowAgain")) != nullptr});
                dialog->done(0);
            });
        };
        // Four calls on one window stand in for four starts. The choice depends on the stored
        // counter, which goes up by one per call: 0 and 2 bring the resources, 1 and 3 the other
        // dialog.
        for (int start = 0; start < 4; ++start) {
            record();
            window->ShowStartupHelp();
        }
        QCOMPARE(seen.size(), 4);
        const QStringList expected{"resourcesDialog", "whatIsTdDialog", "resourcesDialog", "whatIsTdDialog"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(seen[i].dialog, expected[i]);
            QVERIFY(seen[i].checkBox);
        }
        QCOMPARE(programSettings().value(QStringLiteral("showCounter")).toInt(), 4);

        // From a help button: no check box, no setting changed.
        // The user's own settings, without the machine-wide defaults.
        const auto userValues = [] {
            // With fallbacks off, allKeys() lists only what is stored for the user. Otherwise
            // machine-wide defaults would be mixed in, and a value written by the dialog could
            // hide behind an equal default.
            QSettings userSettings = programSettings();
            userSettings.setFallbacksEnabled(false);
            QVariantMap values;
            for (const QString &key : userSettings.allKeys())
                values.insert(key, userSettings.value(key));
            return values;
        };
        const QVariantMap before = userValues();
        seen.clear();
        record();
        window->ShowWhatIsTD(false);
        QCOMPARE(seen.size(), 1);
        QVERIFY(!seen[0].checkBox);
        QCOMPARE(programSettings().value(QStringLiteral("showCounter")).toInt(), 4);
        QCOMPARE(userValues(), before);
        // Makes sure the two maps compared above were not simply both empty.
        QCOMPARE(before.value(QStringLiteral("ShowTDInfo")), QVariant(true));
    }

    void startupChoiceRule_data()
    {
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("showTD");
        QTest::addColumn<bool>("showResources");
        QTest::addColumn<bool>("whatIsTD");
        QTest::newRow("first start") << 0 << true << true << false;
        QTest::newRow("second start") << 1 << true << true << true;
        // With one dialog switched off the counter no longer matters: an even count would bring
        // the resources, but the remaining dialog is shown instead.
        QTest::newRow("even, resources off") << 2 << true << false << true;
        QTest::newRow("TD off, odd") << 3 << false << true << false;
        QTest::newRow("TD off, even") << 4 << false << true << false;
        // In C++ the remainder of -1 divided by 2 is -1 and not 1, so a test for "equals 1" treats
        // the negative odd counter as even.
        QTest::newRow("negative odd counts as even") << -1 << true << true << false;
    }
    void startupChoiceRule()
    {
        QFETCH(int, counter);
        QFETCH(bool, showTD);
        QFETCH(bool, showResources);
        QFETCH(bool, whatIsTD);
        // Only the difference between WhatIsTD and anything else is checked, which is what the
        // last column holds.
        QCOMPARE(LookRules::startupDialogFor(counter, showTD, showResources) == LookRules::StartupDialog::WhatIsTD,
                 whatIsTD);
    }

    void startupCheckBoxRules_data()
    {
        QTest::addColumn<bool>("resourcesDialog");
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("tdBefore");
        QTest::addColumn<bool>("resourcesBefore");
        QTest::addColumn<QList<bool>>("toggles");
        QTest::addColumn<bool>("tdAfter");
        QTest::addColumn<bool>("resourcesAfter");
        // At the very first start, ticking the box in the resources dialog turns off that dialog
        // alone, so the other one still gets its turn. From the next row on, with a counter above
        // zero, the tick turns off both.
        QTest::newRow("resources ticked at the first start") << true << 0 << true << true << QList<bool>{true} << true << false;
        QTest::newRow("resources ticked later") << true << 2 << true << true << QList<bool>{true} << false << false;
        QTest::newRow("resources ticked and unticked") << true << 2 << true << true << QList<bool>{true, false} << true << true;
        QTest::newRow("what is TD ticked") << false << 1 << true << true << QList<bool>{true} << false << false;
        // The resources were already off before the dialog opened. Unticking brings back the
        // values from before and does not switch everything on, so they stay off.
        QTest::newRow("what is TD ticked and unticked") << false << 1 << true << false << QList<bool>{true, false} << true << false;
    }
    void startupCheckBoxRules()
    {
        QFETCH(bool, resourcesDialog);
        QFETCH(int, counter);
        QFETCH(bool, tdBefore);
        QFETCH(bool, resourcesBefore);
        QFETCH(QList<bool>, toggles);
        QFETCH(bool, tdAfter);
        QFETCH(bool, resourcesAfter);
        // Built before the start-up keys are set, so the window's own start-up
        // help does not open on top of the dialog under test.
        auto window = makeWindow();
        QSettings settings = programSettings();
        settings.setValue(QStringLiteral("showCounter"), counter);
        settings.setValue(QStringLiteral("ShowTDInfo"), tdBefore);
        settings.setValue(QStringLiteral("ShowResources"), resourcesBefore);
        settings.sync();
        whenModal<QDialog>([&](QDialog *dialog) {
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("dontShowAgain"));
            // Each change of the box is stored as it happens. Ticking and then unticking must
            // therefore undo the first write.
            for (bool checked : toggles)
                box->setChecked(checked);
            dialog->done(0);
        });
        if (resourcesDialog)
            window->LoadResourcesDialog();
        else
            window->ShowWhatIsTD(true);
        QSettings after = programSettings();
        QCOMPARE(after.value(QStringLiteral("ShowTDInfo")).toBool(), tdAfter);
        QCOMPARE(after.value(QStringLiteral("ShowResources")).toBool(), resourcesAfter);
    }

    void resourcesDialogLinksGoThroughTheBrowser()
    {
        auto window = makeWindow();
        QStringList links;
        whenModal<QDialog>([&](QDialog *dialog) {
            // The links are found by their text format, as the labels with rich text are the ones
            // that carry an address.
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->textFormat() == Qt::RichText) {
                    const QString text = label->text();
                    const int at = text.indexOf(QStringLiteral("href=\""));
                    // The search text has six characters, so the address starts at at + 6 and runs
                    // up to the next quote. Its length is the quote's position minus that start.
                    links << text.mid(at + 6, text.indexOf(QLatin1Char('"'), at + 6) - at - 6);
                    emit label->linkActivated(links.last());
                }
            dialog->done(0);
        });
        window->LoadResourcesDialog();
        QCOMPARE(links.size(), 3);
        QCOMPARE(links.first(), ServerAddresses::wikiAddress());
        // One recorded address per label: the three links all went out over http or https, through
        // the same handler as other web links.
        QCOMPARE(webRecorder.opened.size(), 3);
    }

    // Enter on the welcome panel closes it, as its Ok button does; it opens
    // no file dialog.
    void resourcesDialogEnterCloses()
    {
        auto window = makeWindow();
        // The watchers and the timer end with this test.
        bool fileDialogOpened = false;
        bool stillOpen = false;
        // Guarded, because the panel may already be deleted when the timer looks at it.
        QPointer<QDialog> panel;
        // A file dialog is caught at its show, however late it comes.
        whenModal<QFileDialog>([&fileDialogOpened](QFileDialog *files) {
            fileDialogOpened = true;
            files->reject();
        });
        QTimer closeCheck;
        closeCheck.setSingleShot(true);
        // The lambda uses locals of this function by reference. The timer is a local too, declared
        // after them and therefore destroyed first, so it cannot fire once they are gone. If Enter
        // left the panel open, the timer closes it, and the test fails instead of hanging.
        connect(&closeCheck, &QTimer::timeout, this, [&] {
            if (panel && panel->isVisible()) {
                stillOpen = true;
                panel->done(0);
            }
        });
        whenModal<QDialog>([&](QDialog *dialog) {
            panel = dialog;
            // Due long after the Enter's click (a timer started before it):
            // the panel is closed by then unless Enter left it open.
            closeCheck.start(3000);
            // Sent to the dialog itself and not to a button, so the dialog's own handling of Enter
            // decides which button is pressed.
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        window->LoadResourcesDialog();
        QVERIFY(!fileDialogOpened);
        QVERIFY(!stillOpen);
    }

    // ---- Translations

    void importingTranslationsKeepsAndReports()
    {
        CountingTranslationManager translations(qApp);
        auto window = makeWindow(&translations);
        // The language menu is present because a translation manager was passed; it is
        // dereferenced below.
        QVERIFY(window->languageMenu);
        const QString folder = configDir->filePath(QStringLiteral("translations"));
        QVERIFY(QDir().mkpath(folder));
        QFile existing(folder + QStringLiteral("/Tintara_xx.qm"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old catalogue");
        existing.close();
        // A folder in the way: that copy fails, the others go on.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/Tintara_yy.qm")));

        QTemporaryDir downloads;
        // The three files cover the three outcomes: xx already exists as a file, yy meets a folder
        // of the same name, and zz is new.
        for (const char *name : {"Tintara_xx.qm", "Tintara_yy.qm", "Tintara_zz.qm"}) {
            QFile file(downloads.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("new catalogue");
        }
        QMenu *oldMenu = window->languageMenu;
        // The menu's place among its neighbours is noted, since the import builds a new menu that
        // has to appear at the same position.
        const int position = window->ui->menuPreferences->actions().indexOf(oldMenu->menuAction());
        QVERIFY(position >= 0);
        // Turns null when the old menu is deleted, which shows that it was destroyed and not just
        // taken out of the parent menu.
        QPointer<QMenu> oldGuard(oldMenu);

        BoxAnswerer answerer;
        // A scripted answer for the first question only, the one about the xx file. The question
        // about yy then leads to the attempt at replacing it, which fails and gives the third box.
        answerer.answers = {QMessageBox::No};
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            dialog->setDirectory(downloads.path());
            typeIntoFileDialog(dialog, QStringLiteral("\"Tintara_xx.qm\" \"Tintara_yy.qm\" \"Tintara_zz.qm\""));
            // QFileDialog::accept() is protected, so it is called by name through the meta-object.
            // The quoted names typed before it are the usual notation for choosing several files.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        window->importTranslation();

        // The refused file keeps its old content, while the new one after the failed copy still
        // arrived: one failure does not end the import.
        QCOMPARE(readAll(folder + QStringLiteral("/Tintara_xx.qm")), QStringLiteral("old catalogue"));
        QCOMPARE(readAll(folder + QStringLiteral("/Tintara_zz.qm")), QStringLiteral("new catalogue"));
        QCOMPARE(answerer.titles.value(0), QStringLiteral("Duplicate Language File"));
        QCOMPARE(answerer.texts.value(0),
                 QStringLiteral("Translation File Tintara_xx.qm already exists, do you want to replace it?"));
        // The folder in the way counts as existing; replacing it fails and is reported.
        QCOMPARE(answerer.titles.value(1), QStringLiteral("Duplicate Language File"));
        QCOMPARE(answerer.titles.value(2), QStringLiteral("Translation Import Failed"));
        QVERIFY(answerer.texts.value(2).contains(QStringLiteral("Tintara_yy.qm")));
        QVERIFY(!answerer.texts.value(2).contains(QStringLiteral("Tintara_zz.qm")));
        // The menu was rebuilt in place, with "Manage Translations" only.
        QVERIFY(oldGuard.isNull());
        QVERIFY(window->languageMenu != nullptr);
        QCOMPARE(window->ui->menuPreferences->actions().indexOf(window->languageMenu->menuAction()), position);
        QVERIFY(actionNamed(window->languageMenu, QStringLiteral("Manage Translations")));
        QVERIFY(!actionNamed(window->languageMenu, QStringLiteral("GitHub Translation Repo")));
        // Entries of the deleted menu must leave the map as well. Looking up a missing action with
        // operator[] or keeping a cleared pointer could leave a null key behind.
        QVERIFY(!window->externalLinks.contains(nullptr));

        // Cancelled: nothing copied, the menu stays.
        QMenu *current = window->languageMenu;
        // After a cancelled dialog the menu pointer must be the same as before, which shows that
        // the menu is rebuilt only when something was imported.
        whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
        window->importTranslation();
        QCOMPARE(window->languageMenu, current);
    }

    // Does not switch the language itself. It checks by count that the window has connected to the
    // signal that announces a switch, and then follows the menu's web entry.
    void languageSwitchAsksToRestart()
    {
        CountingTranslationManager translations(qApp);
        // Taken before the window exists, so the expected number is "one more", whatever else
        // listens to the manager.
        const int before = translations.languageListeners();
        auto window = makeWindow(&translations);
        // The window listens, and the language entries it carries reach the manager.
        QCOMPARE(translations.languageListeners(), before + 1);
        QVERIFY(actionNamed(window->languageMenu, QStringLiteral("Manage Translations")));
        QAction *github = actionNamed(window->languageMenu, QStringLiteral("GitHub Translation Repo"));
        QVERIFY(github);
        QVERIFY(LookRules::isWebAddress(window->externalLinks.value(github)));
        github->trigger();
        QCOMPARE(webRecorder.opened, QList<QUrl>{window->externalLinks.value(github)});
    }

    // ---- Links

    void builtInLinksStandBeforeAbout()
    {
        auto window = makeWindow();
        QMenu *help = window->ui->menuHelp;
        const QList<QAction *> actions = help->actions();
        const int about = actions.indexOf(window->ui->actionAbout_Tintara);
        QVERIFY(window->helpSeparatorAction);
        // Counted back from About: with About at index 10, the update entry is at 9, the separator
        // at 8 and the last link menu at 7. Code that inserts link menus relies on the separator
        // as its anchor.
        QCOMPARE(actions.indexOf(window->updateTutorialsAction), about - 1);
        QCOMPARE(actions.indexOf(window->helpSeparatorAction), about - 2);
        QCOMPARE(window->linkMenus.size(), 3);
        // Key order of the built-in document.
        QCOMPARE(window->linkMenus.at(0)->title(), QStringLiteral("Filament Shops"));
        QCOMPARE(actions.indexOf(window->linkMenus.last()->menuAction()), about - 3);
        // Every built-in entry needs a stored web address, as an entry without one would bring up
        // a message box instead of a page.
        for (QMenu *menu : window->linkMenus)
            for (QAction *action : menu->actions())
                QVERIFY(LookRules::isWebAddress(window->externalLinks.value(action)));
    }

    void updatingLinksTwiceAndPreferringTheLocalCopy()
    {
        server->respond(QStringLiteral("/external_links.json"), 200, QJsonDocument(linksDocument()).toJson());
        {
            auto window = makeWindow();
            // Two rounds, because the second one has to replace the menus of the first. If they
            // were added again, "Alpha" would be counted twice.
            for (int round = 0; round < 2; ++round) {
                // A new spy in each round. With a single one, the success message of the first
                // round would satisfy the wait in the second at once.
                auto spy = statusSpy(*window);
                window->updateTutorials();
                // Expected without waiting, since the message is shown before updateTutorials()
                // returns; the result arrives later through the event loop.
                QVERIFY(texts(*spy).contains(QStringLiteral("Updating tutorials...")));
                QTRY_VERIFY(texts(*spy).contains(QStringLiteral("Tutorials updated successfully")));
            }
            QCoreApplication::processEvents();
            QCOMPARE(menuTitles(window->ui->menuHelp).count(QStringLiteral("Alpha")), 1);
            QCOMPARE(menuTitles(window->ui->menuHelp).count(QStringLiteral("Beta")), 1);
            // "Tutorials" is a title of the built-in links, so its absence shows that the
            // downloaded document replaces them and is not merged with them.
            QVERIFY(!menuTitles(window->ui->menuHelp).contains(QStringLiteral("Tutorials")));
            QCOMPARE(window->linkMenus.size(), 2);
            QCOMPARE(window->externalLinks.size(), 3);
            QCOMPARE(server->requestCount(QStringLiteral("/external_links.json")), 2);
        }
        const QString local = configDir->filePath(QStringLiteral("external_links.json"));
        // Compared as parsed objects, so spacing and line breaks in the saved file do not matter.
        QCOMPARE(QJsonDocument::fromJson(readAll(local).toUtf8()).object(), linksDocument());
        // No update is requested for this window, so the titles it shows come from the copy saved
        // by the first one.
        auto next = makeWindow();
        QCOMPARE(menuTitles(next->ui->menuHelp).count(QStringLiteral("Alpha")), 1);
        QVERIFY(!menuTitles(next->ui->menuHelp).contains(QStringLiteral("Tutorials")));
    }

    void emptyLocalCopyFallsBackToBuiltInLinks()
    {
        QFile local(configDir->filePath(QStringLiteral("external_links.json")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        // Valid JSON without a single group. Using it as it stands would leave the Help menu
        // without links, so the built-in document has to step in.
        local.write("{}");
        local.close();
        auto window = makeWindow();
        QVERIFY(menuTitles(window->ui->menuHelp).contains(QStringLiteral("Tutorials")));
        QCOMPARE(window->linkMenus.size(), 3);
    }

    void badDownloadsLeaveTheMenus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad JSON") << 200 << QByteArray("{\"Alpha\": [") << "Failed to parse tutorial data: ";
        // An array is well-formed JSON but not the object that the links need, so it is refused
        // with the same message as broken text.
        QTest::newRow("an array") << 200 << QByteArray("[1, 2]") << "Failed to parse tutorial data: ";
        QTest::newRow("not found") << 404 << QByteArray() << "Failed to update tutorials: ";
    }
    void badDownloadsLeaveTheMenus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        server->respond(QStringLiteral("/external_links.json"), status, body);
        auto window = makeWindow();
        const QList<QMenu *> before = window->linkMenus;
        auto spy = statusSpy(*window);
        window->updateTutorials();
        // Only the beginning of the message is compared, because the reason that follows comes
        // from the parser or the network layer.
        QTRY_VERIFY(std::any_of(spy->begin(), spy->end(),
                                [&](const QList<QVariant> &call) { return call.at(0).toString().startsWith(message); }));
        QCOMPARE(window->linkMenus, before);
        // A bad document must not be saved either: the next start prefers the local copy and would
        // take it over.
        QVERIFY(!QFileInfo::exists(configDir->filePath(QStringLiteral("external_links.json"))));
    }

    void linkEntriesAndWhatReachesTheDesktop()
    {
        auto window = makeWindow();
        // Covers the shapes an entry may have. The first object has two keys and yields only
        // "alpha", the first in QJsonObject's sorted order; 5 and "text" are not objects and yield
        // nothing; {"number": 7} yields an entry without a usable address.
        const QJsonObject links = QJsonDocument::fromJson("{\"Group\":[ {\"zeta\":\"https://zeta.test/\", \"alpha\":\"https://alpha.test/\"}, 5, \"text\", {\"number\": 7}, {\"local\": \"file:///etc/passwd\"}, {\"custom\": \"tintara-evil://run\"} ]}").object();
        window->populateExternalLinks(links);
        QCOMPARE(window->linkMenus.size(), 1);
        QMenu *group = window->linkMenus.first();
        QStringList names;
        for (QAction *action : group->actions())
            names << action->text();
        QCOMPARE(names, QStringList({"alpha", "number", "local", "custom"}));

        actionNamed(group, QStringLiteral("alpha"))->trigger();
        QCOMPARE(webRecorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://alpha.test/"))});

        BoxAnswerer answerer;
        for (const char *name : {"number", "local", "custom"})
            actionNamed(group, QLatin1String(name))->trigger();
        // One box for each of the three refused entries: a value that is no address, a file
        // address and a scheme of its own. Nothing reaches the desktop for any of them.
        QCOMPARE(answerer.titles,
                 QStringList({"Unable to load Link", "Unable to load Link", "Unable to load Link"}));
        // The box names the refused address, so the user can see what the entry pointed to.
        QVERIFY(answerer.texts.at(1).contains(QStringLiteral("<a href =\"file:///etc/passwd\">file:///etc/passwd</a>")));
        QVERIFY(otherRecorder.opened.isEmpty());
        QCOMPARE(webRecorder.opened.size(), 1);
    }

    void copyLinkPutsTheAddressOnTheClipboard()
    {
        auto window = makeWindow();
        window->populateExternalLinks(QJsonDocument::fromJson("{\"G\":[{\"local\":\"file:///tmp/x\"}]}").object());
        whenModal<QMessageBox>([](QMessageBox *box) {
            // The button is found by its text, as it is an extra one without a standard role to
            // ask for.
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QLatin1String("Copy Link"))
                    button->click();
        });
        window->linkMenus.first()->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("file:///tmp/x"));
    }

    // ---- Daily checks

    void tutorialDateIsWrittenBeforeTheDownload()
    {
        auto window = makeWindow();
        window->checkTutorialsDaily();
        // Written at once, whatever the download brings.
        QCOMPARE(programSettings().value(QStringLiteral("LastTutorialCheckDate")).toDate(), QDate::currentDate());
        // Waits for the request to arrive at the server and not for its success. No answer is
        // prepared for the address, and the date has been stored all the same.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/external_links.json")), 1, 30000);
        // The day's check is done: a second one does not announce a refresh
        // (the bar tells only of a change: the message is cleared first).
        window->statusBar()->clearMessage();
        auto spy = statusSpy(*window);
        window->checkTutorialsDaily();
        // Gives a wrongly started refresh the chance to show itself before the checks that expect
        // nothing.
        QVERIFY(postedEventsDelivered());
        QVERIFY(!texts(*spy).contains(QStringLiteral("Updating tutorials...")));
        QCOMPARE(server->requestCount(QStringLiteral("/external_links.json")), 1);
        // A check from yesterday is due again.
        programSettings().setValue(QStringLiteral("LastTutorialCheckDate"), QDate::currentDate().addDays(-1));
        window->checkTutorialsDaily();
        // The same spy has held no such message up to here, so this one comes from the check that
        // became due again.
        QVERIFY(texts(*spy).contains(QStringLiteral("Updating tutorials...")));
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/external_links.json")), 2, 30000);
    }

    void updateDateIsWrittenOnlyAfterSuccess()
    {
        auto window = makeWindow();
        auto spy = statusSpy(*window);
        window->checkUpdatesDaily();
        QVERIFY(texts(*spy).contains(QStringLiteral("Auto Checking Current Release Version")));
        // No answer has been prepared for the version address, so the first check fails. Only the
        // start of the message is compared, as the reason after it varies.
        QTRY_VERIFY(std::any_of(spy->begin(), spy->end(), [](const QList<QVariant> &call) {
            return call.at(0).toString().startsWith(QStringLiteral("Update check failed: "));
        }));
        QVERIFY(!programSettings().contains(QStringLiteral("LastCheckDate")));
        // Repeated, and this time the server answers: an older release.
        server->respond(QStringLiteral("/version.json"), 200, "{\"releaseVersion\": \"v0.0.1\"}");
        window->checkUpdatesDaily();
        QTRY_VERIFY(texts(*spy).contains(QStringLiteral("Your version is current")));
        // The failed request and the successful one. The failure stored no date, which is what
        // allowed the second check on the same day.
        QCOMPARE(server->requestCount(QStringLiteral("/version.json")), 2);
        QCOMPARE(programSettings().value(QStringLiteral("LastCheckDate")).toDate(), QDate::currentDate());
        // A check announces itself before it asks the server; the day's
        // check is done, so this one goes no further.
        // (The bar tells only of a change: the message is cleared first.)
        window->statusBar()->clearMessage();
        // Counted first and compared afterwards, as the two earlier checks have already left their
        // announcements in the spy.
        const qsizetype announced = texts(*spy).count(QStringLiteral("Auto Checking Current Release Version"));
        window->checkUpdatesDaily();
        QCOMPARE(texts(*spy).count(QStringLiteral("Auto Checking Current Release Version")), announced);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(server->requestCount(QStringLiteral("/version.json")), 2);
    }

    // Help > Check for Update asks the version server at once and shows its
    // answer, also when the running version is the current one.
    void checkForUpdateCommandAsksTheServer()
    {
        server->respond(QStringLiteral("/version.json"), 200, "{\"releaseVersion\": \"v0.0.1\"}");
        auto window = makeWindow();
        QAction *check = actionNamed(window->ui->menuHelp, QStringLiteral("Check for Update"));
        QVERIFY(check);

        auto spy = statusSpy(*window);
        QString title;
        QString text;
        whenModal<AutoResizeButtonDialog>([&](AutoResizeButtonDialog *dialog) {
            title = dialog->windowTitle();
            text = dialog->getTextArea()->toPlainText();
            dialog->accept();
        });
        check->trigger();
        // The list is searched for the exact text, so the "Auto Checking" message of the daily
        // check would not be taken for this one.
        QVERIFY(texts(*spy).contains(QStringLiteral("Checking Current Release Version")));
        // The dialog opens when the server's answer arrives, after trigger() has returned. The
        // callback fills in the title, so waiting for the title means waiting for the dialog.
        QTRY_COMPARE_WITH_TIMEOUT(title, QStringLiteral("Tintara Update Check"), 20000);
        QCOMPARE(server->requestCount(QStringLiteral("/version.json")), 1);
        QVERIFY2(text.contains(QStringLiteral("Your version is up to date.")), qPrintable(text));
        QVERIFY(texts(*spy).contains(QStringLiteral("Your version is current")));
        // A check the user asked for is no daily check: the day is recorded
        // by the checker, the menu command asks again.
        title.clear();
        // The title was emptied just before; otherwise the wait below would be met at once by the
        // first dialog's title.
        whenModal<AutoResizeButtonDialog>([&](AutoResizeButtonDialog *dialog) {
            title = dialog->windowTitle();
            dialog->accept();
        });
        check->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(title, QStringLiteral("Tintara Update Check"), 20000);
        // A second request on the same day, although the first was answered: the menu command does
        // not look at the stored date.
        QCOMPARE(server->requestCount(QStringLiteral("/version.json")), 2);
    }

    void checksWaitWhileAModalDialogIsOpen()
    {
        auto window = makeWindow();
        QDialog modal(window.get());
        modal.setModal(true);
        modal.show();
        // The checks look at the active modal widget, so the dialog must really be up before they
        // are started.
        QTRY_VERIFY(QApplication::activeModalWidget() == &modal);
        auto spy = statusSpy(*window);
        window->checkUpdatesDaily();
        window->checkTutorialsDaily();
        // Each check has tried again once while the dialog is open.
        QVERIFY(timersDueWithin(1300));
        QVERIFY(postedEventsDelivered());
        QVERIFY(!texts(*spy).contains(QStringLiteral("Auto Checking Current Release Version")));
        QVERIFY(!texts(*spy).contains(QStringLiteral("Updating tutorials...")));
        QCOMPARE(server->requestCount(QStringLiteral("/version.json")), 0);
        QCOMPARE(server->requestCount(QStringLiteral("/external_links.json")), 0);
        // The tutorial date is normally written as soon as the check begins. It must not be
        // written while the check is waiting, or the day would be used up without a download.
        QVERIFY(!programSettings().contains(QStringLiteral("LastTutorialCheckDate")));
        modal.close();
        // The checks were started once, before the dialog closed, so these requests come from
        // their own repeated attempts.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/version.json")), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/external_links.json")), 1, 20000);
    }

    void showingTwiceOnOneDay()
    {
        QSettings settings = programSettings();
        // The daily checks at show time are opt-in, so both keys are set before the window is
        // built.
        settings.setValue(QStringLiteral("AutoCheckUpdate"), true);
        settings.setValue(QStringLiteral("AutoCheckTutorials"), true);
        settings.sync();
        auto window = makeWindow();
        auto spy = statusSpy(*window);
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/version.json")), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/external_links.json")), 1, 20000);
        // (The bar tells only of a change: the message is cleared first.)
        window->statusBar()->clearMessage();
        window->hide();
        window->show();
        // The failed version check is repeated; the tutorials are not (the
        // checks start one and two seconds after the show).
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/version.json")), 2, 20000);
        // The tutorials would start two seconds after the second show, so waiting 2.5 seconds
        // covers that moment before the unchanged count is taken as proof.
        QVERIFY(timersDueWithin(2500));
        QVERIFY(postedEventsDelivered());
        // The version check stores its date only after success, so its failure is followed by
        // another try. The tutorials store theirs at the start, so the day counts as done even
        // though the server had no links to give.
        QCOMPARE(texts(*spy).count(QStringLiteral("Updating tutorials...")), 1);
        QCOMPARE(server->requestCount(QStringLiteral("/external_links.json")), 1);
    }

    void checksStayOffByDefault()
    {
        auto window = makeWindow();
        auto spy = statusSpy(*window);
        window->show();
        // Past the times the checks would start after the show.
        QVERIFY(timersDueWithin(2500));
        QVERIFY(postedEventsDelivered());
        // Both the announcements and the requests are checked: a check that announced itself and
        // then stopped would be missed by the request counts alone.
        QVERIFY(!texts(*spy).contains(QStringLiteral("Auto Checking Current Release Version")));
        QVERIFY(!texts(*spy).contains(QStringLiteral("Updating tutorials...")));
        QCOMPARE(server->requestCount(QStringLiteral("/version.json")), 0);
        QCOMPARE(server->requestCount(QStringLiteral("/external_links.json")), 0);
    }

    void commandLineFileSuppressesTheAutosaveOffer()
    {
        {
            // The file does not exist, and does not need to: a path given at the start is enough
            // to keep the autosave check from being scheduled.
            auto window = makeWindow(nullptr, configDir->filePath(QStringLiteral("absent.png")));
            window->show();
            QVERIFY(postedEventsDelivered());
            QVERIFY(!window->autosaveCheckScheduled);
        }
        auto window = makeWindow();
        window->show();
        QTest::qWait(50);
        // Without the timer there is no autosave start to look at, so the second half is skipped
        // and not counted as a failure.
        if (!window->autosaveTimer)
            QSKIP("The autosave start comes with the session commands.");
        QVERIFY(window->autosaveCheckScheduled);
    }

    void thumbnailCacheReportsInTheStatusBar()
    {
        // One project with a picture in a recent folder.
        QTemporaryDir projects;
        QImage picture(32, 18, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        QFile project(projects.filePath(QStringLiteral("Lake.tnt")));
        QVERIFY(project.open(QIODevice::WriteOnly));
        // The project holds nothing but its picture, a PNG in base64 under the "thumbnail" key,
        // which is all the cache needs from it.
        project.write(QJsonDocument(QJsonObject{{"thumbnail", QString::fromLatin1(png.toBase64())}}).toJson());
        project.close();
        // The folder has to be among the recent locations before the window is shown, as the cache
        // is filled from there.
        RecentLocationsManager(nullptr, 5).addLocation(projects.path());

        auto window = makeWindow();
        auto spy = statusSpy(*window);
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(texts(*spy).contains(QStringLiteral("Thumbnail cache ready (1 loaded)")), 30000);
        QVERIFY(texts(*spy).contains(QStringLiteral("Caching thumbnails… 1 / 1")));
        {
            // The cache is read under its own mutex, in a block of its own so that the lock is
            // released before the event loop runs again.
            QMutexLocker lock(ThumbnailDelegate::cacheMutex());
            QVERIFY(ThumbnailDelegate::thumbnailCache()->contains(projects.filePath(QStringLiteral("Lake.tnt"))));
        }
        // Nothing new to load: the message is cleared.
        spy->clear();
        window->hide();
        window->show();
        // On the second show the picture is already cached. The empty text that ends the list is
        // the bar being cleared, and the spy was emptied before, so an earlier message cannot be
        // mistaken for a new one.
        QTRY_VERIFY(!spy->isEmpty() && spy->last().at(0).toString().isEmpty());
        QVERIFY(!texts(*spy).contains(QStringLiteral("Thumbnail cache ready (1 loaded)")));
    }

    // ---- Screenshots

    void screenshotsOfBothLooks()
    {
        // Outside the test's sandbox, so a person can look at them.
        const QString shotFolder = screenshotFolder();
        auto window = makeWindow();
        window->resize(1600, 1000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        window->on_actionDark_Mode_triggered();
        // Gives the window time to finish restyling and repainting before it is grabbed.
        QTest::qWait(800);
        const QPixmap dark = window->grab();
        QVERIFY(dark.save(shotFolder + QStringLiteral("/tintara-look-dark.png")));
        // The picture of the start-up resources dialog is made from it.
        QVERIFY(dark.scaledToWidth(512, Qt::SmoothTransformation)
                    .save(shotFolder + QStringLiteral("/tintara-example-screen-512.png")));
        window->on_actionLight_Mode_triggered();
        QTest::qWait(800);
        QVERIFY(window->grab().save(shotFolder + QStringLiteral("/tintara-look-light.png")));

        // The dialogs of the Help menu and the start, in the light look.
        const auto shoot = [&shotFolder](const QString &name) {
            // The folder and the name are captured by value, because the inner lambda runs long
            // after shoot() has returned and its parameter is gone.
            whenModal<QDialog>([shotFolder, name](QDialog *dialog) {
                // The delay lets the dialog lay itself out and paint first. The dialog is the
                // timer's context object, so the shot is dropped if the dialog is destroyed
                // earlier. done(0) then ends the blocking call that opened it.
                QTimer::singleShot(400, dialog, [dialog, shotFolder, name] {
                    dialog->grab().save(shotFolder + QStringLiteral("/tintara-look-%1.png").arg(name));
                    dialog->done(0);
                });
            });
        };
        // Each shot is armed just before the call that opens its dialog, so the picture gets the
        // right name.
        shoot(QStringLiteral("resources"));
        window->LoadResourcesDialog();
        shoot(QStringLiteral("whatistd"));
        window->ShowWhatIsTD(true);
        shoot(QStringLiteral("help"));
        window->ShowHelp(QStringLiteral("Tintara - Project Tree Guide"), QStringLiteral("help_projecttree.html"));
        shoot(QStringLiteral("about"));
        window->on_actionAbout_Tintara_triggered();
        for (const char *name : {"resources", "whatistd", "help", "about"})
            QVERIFY(QFileInfo::exists(shotFolder + QStringLiteral("/tintara-look-%1.png").arg(QLatin1String(name))));
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests. The moc file
// is included below because classes with Q_OBJECT are defined in this source file itself.
QTEST_MAIN(TestMainWindowLook)
#include "tst_mainwindowlook.moc"
