// The update check against a local version server: version comparison, the
// outcome table, what is stored, the signals and the result dialog.

#include "../kx1/support/ModalCloser.h"
#include "../support/LocalHttpServer.h"
#include "../support/PostedEvents.h"
#include "services/ServerAddresses.h"
#include "services/UpdateChecker.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QDate>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QImage>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Each call opens the store by the program's two names, so a value written through one temporary
// object is seen through the next. QSettings can be neither copied nor moved; returning it works
// because the object is built directly in the caller.
QSettings userSettings()
{
    return QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                     QString::fromLatin1(AppIdentity::ApplicationName));
}

// Builds one element of the document's "plugins" array. An optional key is left out when its
// argument is empty, so the parser meets a missing key and not an empty string.
QJsonObject plugin(const QString &name, const QString &version, const QString &store = {},
                   const QString &creator = {}, const QString &changeLog = {})
{
    QJsonObject entry{{"name", name}, {"version", version}};
    if (!store.isEmpty())
        entry.insert("storeUrl", store);
    if (!creator.isEmpty())
        entry.insert("creator", creator);
    if (!changeLog.isEmpty())
        entry.insert("changeLog", changeLog);
    return entry;
}

// Records the addresses the program asks the system browser to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, given as the string "open" in initTestCase().
    // A rename here would still compile, but opened addresses would no longer be recorded.
    void open(const QUrl &url) { opened.append(url); }
};

// A copy of what a dialog showed, taken while it was still open, so that a test can examine it
// after runCheck() has closed it.
struct DialogSeen
{
    QString title;
    // For the result dialog this is the HTML that Qt writes back from the text area, not the HTML
    // that was set; for a message box it is the plain text() value.
    QString html;
    // Labels in the order the dialog returns them. The list stays empty for a message box.
    QStringList buttons;
    bool logoRegistered = false;
    QStringList loadedResources; // of those the test asks about
    int minimumWidth = 0;
    int maximumHeight = 0;
};

// A PNG of a few dozen bytes whose header declares a picture of
// side x side pixels.
QByteArray pngDeclaring(quint32 side)
{
    // The CRC that ends every PNG chunk, computed bit by bit. The term 0u - (crc & 1u) is all ones
    // when the low bit is set and zero otherwise, so the polynomial is mixed in without a branch.
    // The sums must be right, or a decoder could reject the file before it acts on the declared
    // size.
    auto crc32 = [](const QByteArray &bytes) {
        quint32 crc = 0xffffffffu;
        for (const char c : bytes) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // PNG stores its integers with the highest byte first. For 60000, which is 0xEA60, the shifts
    // 24, 16, 8 and 0 give the bytes 00 00 EA 60.
    auto bigEndian = [](quint32 value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    // The length counts the data alone, while the CRC covers the type and the data but not the
    // length.
    auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
    };
    // Width and height are followed by 8 bits per channel and colour type RGB. The explicit length
    // 5 is needed because the literal contains zero bytes; without it the array would end after
    // the second byte.
    const QByteArray header = bigEndian(side) + bigEndian(side) + QByteArray("\x08\x02\x00\x00\x00", 5);
    // qCompress() puts its own four-byte size in front of the zlib stream. PNG expects the bare
    // stream, so those four bytes are cut off.
    const QByteArray pixels = qCompress(QByteArray(64, '\0')).mid(4); // a zlib stream, far too short
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels) + chunk("IEND", {});
}

// The largest resident size this process has had, in kilobytes.
long peakResidentKb()
{
    // This figure is a high-water mark and never falls, so one reading says little; a test takes
    // one before and one after a step and looks at the growth.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Qt Test calls initTestCase() once, then init() before every test function and every data row. A
// typical check test scripts the replies of m_server, calls runCheck(), and then looks at the
// recorded dialogs, the opened addresses, the signals and the stored settings.
class TestUpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void compareVersions_data();
    void compareVersions();
    void documentFallbackKeys();

    void appResult_data();
    void appResult();
    void pluginLists();

    void silentCheckWithNothingNew();
    void visibleCheckShowsTheDialog();
    void newPluginAnnouncedOncePerVersion();
    void badDocuments_data();
    void badDocuments();
    void downloadFailure();
    void secondCheckAbandonsTheFirst();
    void notesFromTheServerOpenAndLoadNothingLocal();
    void oversizeVersionDocumentIsRefused();
    void endlessVersionDocumentIsCutAtTheCap_data();
    void endlessVersionDocumentIsCutAtTheCap();

private:
    // Runs one check against the server and waits for its end; dialogs are
    // recorded and closed (clicking `click` when given).
    void runCheck(UpdateChecker &checker, bool silent, const QString &click = {});

    // Replaced by init(), so each test function and data row talks to a new server object.
    std::unique_ptr<LocalHttpServer> m_server;
    // Grows over all runCheck() calls of one test, in the order the dialogs showed.
    // newPluginAnnouncedOncePerVersion() counts on that, and a test that wants only the latest
    // dialogs clears it between checks.
    QList<DialogSeen> m_dialogs;
    QString m_click;
    // Registered by pointer for the whole run, so it is emptied between tests and not replaced.
    UrlRecorder m_urls;
    QList<QUrl> m_probedResources; // asked of the result dialog's text before it closes
};

void TestUpdateChecker::initTestCase()
{
    tintaraInitResources();
    // URL handlers apply to the whole process and are set per scheme, so once is enough. Addresses
    // with http or https end up in m_urls and start no browser; other schemes are not recorded
    // there.
    QDesktopServices::setUrlHandler("https", &m_urls, "open");
    QDesktopServices::setUrlHandler("http", &m_urls, "open");
}

void TestUpdateChecker::init()
{
    // The clearing has to come first, because it would also remove the two server addresses
    // written below. It drops the last check date and the announced plugins left by the previous
    // test as well.
    userSettings().clear();
    m_server = std::make_unique<LocalHttpServer>();
    // Stored here with a trailing slash, and without one in secondCheckAbandonsTheFirst(). Both
    // forms must lead to a request for /version.json.
    userSettings().setValue(ServerAddresses::VersionServerKey, m_server->base() + "/");
    userSettings().setValue(ServerAddresses::AccountSiteKey, QStringLiteral("https://account.test"));
    m_dialogs.clear();
    m_urls.opened.clear();
    m_probedResources.clear();
}

// The Qt Test macros in here return from this helper only. After a failure the test is marked as
// failed, but the calling test function still runs on to its next line.
void TestUpdateChecker::runCheck(UpdateChecker &checker, bool silent, const QString &click)
{
    // Every dialog is looked at when it shows, then closed (a message box by
    // its OK button); the closer ends with the check.
    ModalCloser closer;
    // Runs while the dialog is open, which is the only time its text, resources and buttons can be
    // read. `click` is captured by value, so the closure does not depend on the caller's string.
    closer.beforeClose = [this, click](QDialog *dialog) {
        DialogSeen seen;
        seen.title = dialog->windowTitle();
        seen.minimumWidth = dialog->minimumWidth();
        seen.maximumHeight = dialog->maximumHeight();
        // The result dialog and the message box are told apart by their type. A dialog of any
        // other kind is still recorded, with its title and size limits only, so an unexpected one
        // shows up in the count.
        if (auto *buttons = qobject_cast<AutoResizeButtonDialog *>(dialog)) {
            seen.html = buttons->getTextArea()->toHtml();
            seen.logoRegistered = !buttons->getTextArea()
                                       ->document()
                                       ->resource(QTextDocument::ImageResource, QUrl("tintara://logo"))
                                       .isNull();
            // resource() does more than look up what is already there: on a miss it asks the
            // document to load the address. Each probe is therefore a real attempt at loading. The
            // recorded address is cut to 40 characters because a data: address carries a whole
            // picture.
            for (const QUrl &url : m_probedResources) {
                if (!buttons->getTextArea()->document()->resource(QTextDocument::ImageResource, url).isNull())
                    seen.loadedResources << url.toString().left(40);
            }
            for (QAbstractButton *button : buttons->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
                seen.buttons << button->text();
                // The loop goes on after a click, so the recorded list also holds the buttons that
                // follow the clicked one. With no `click` given, the empty string matches no
                // labelled button.
                if (button->text() == click)
                    button->click();
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            seen.html = box->text();
        }
        m_dialogs.append(seen);
    };
    // Both spies exist before the check starts, so a signal sent from within checkForUpdates() is
    // counted too. Waiting on the sum of the two lets the check end either way, and a sum other
    // than 1 fails.
    QSignalSpy complete(&checker, &UpdateChecker::versionCheckComplete);
    QSignalSpy failed(&checker, &UpdateChecker::versionCheckFailed);
    checker.checkForUpdates(silent);
    // A result dialog shows in the same call that reports the end.
    QTRY_COMPARE_WITH_TIMEOUT(complete.size() + failed.size(), 1, 30000);
    QVERIFY(postedEventsDelivered()); // anything the end queued
}

void TestUpdateChecker::compareVersions_data()
{
    // The expected value is the sign of a compared with b: 1 when a is newer, 0 when they are
    // equal, -1 when a is older.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // As text "10" would sort before "9"; compared as numbers it is the newer one.
    QTest::newRow("numeric parts") << "1.2.10" << "1.2.9" << 1;
    QTest::newRow("missing part is 0") << "1.2" << "1.2.0" << 0;
    // This differs from semantic versioning, where a pre-release ranks below its release. Here any
    // build with a tag ranks above the same number without one.
    QTest::newRow("tag newer than none") << "1.2.3-beta4" << "1.2.3" << 1;
    QTest::newRow("tags as text") << "0.9.3-beta2" << "0.9.3-beta3" << -1;
    QTest::newRow("case-insensitive text") << "1.0-RC" << "1.0-rc" << 0;
    QTest::newRow("leading v and blanks") << " v0.9.4 " << "0.9.4" << 0;
    QTest::newRow("only lower-case v dropped") << "V1.0" << "1.0" << 1;
    QTest::newRow("0.9.10 after 0.9.9") << "0.9.9" << "0.9.10" << -1;
    QTest::newRow("empty against a version") << "" << "0.1" << -1;
    // Neither part fits in 32 bits, and a comparison as text would give the opposite order.
    // 99999999999 must still come out below 100000000000.
    QTest::newRow("huge numbers") << "1.99999999999" << "1.100000000000" << -1;
}

void TestUpdateChecker::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
    // Swapping the arguments has to flip the sign, so each row checks both directions. A row that
    // expects 0 expects 0 again.
    QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
}

void TestUpdateChecker::documentFallbackKeys()
{
    // Both spellings of the release key are present with different values, and the lower-case one
    // must win: 1.0, not 0.1. Of the three plugin entries one has no name and one has an empty
    // name, which leaves one.
    const VersionDocument modern = VersionDocument::fromJson(QJsonObject{
        {"releaseVersion", "1.0"}, {"ReleaseVersion", "0.1"}, {"betaVersion", "1.1"}, {"releaseNotes", "n"},
        {"plugins", QJsonArray{plugin("A", "1"), QJsonObject{{"version", "2"}}, QJsonObject{{"name", ""}}}}});
    QCOMPARE(modern.releaseVersion, QStringLiteral("1.0"));
    QCOMPARE(modern.betaVersion, QStringLiteral("1.1"));
    QCOMPARE(modern.plugins.size(), 1); // entries without a name are dropped

    // Only the older spellings are present, so each field has to be filled from its fallback key.
    const VersionDocument older = VersionDocument::fromJson(
        QJsonObject{{"ReleaseVersion", "0.9"}, {"BetaVersion", "0.10"}, {"VersionInformation", "old notes"}});
    QCOMPARE(older.releaseVersion, QStringLiteral("0.9"));
    QCOMPARE(older.betaVersion, QStringLiteral("0.10"));
    QCOMPARE(older.releaseNotes, QStringLiteral("old notes"));

    // A number where text is expected reads as empty; it is not converted to "3".
    const VersionDocument wrongTypes = VersionDocument::fromJson(QJsonObject{{"releaseVersion", 3}});
    QVERIFY(wrongTypes.releaseVersion.isEmpty());
}

void TestUpdateChecker::appResult_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("beta");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("betaAvailable");
    QTest::addColumn<QString>("message");

    // The leading v is gone from the message, so the text shows the normalized version and not the
    // one the server sent.
    QTest::newRow("release behind")
        << "0.9.3" << "" << "v0.9.4" << "" << true << false
        << "There is an update.<br><br>Your version: 0.9.3<br>Released version: <b>0.9.4</b>";
    QTest::newRow("numeric comparison") << "0.9.10" << "" << "0.9.9" << "" << false << false
                                        << "Your version is up to date.";
    QTest::newRow("current release, beta offered")
        << "1.0.0" << "" << "1.0.0" << "1.1.0-beta1" << false << true
        << "You have the current release.<br><br>A beta version <b>1.1.0-beta1</b> is also available.<br>";
    // Both flags are set, yet the message names only the release. The beta sentence belongs to the
    // case where the release itself is current.
    QTest::newRow("release and beta both newer keep the update message")
        << "1.0.0" << "" << "1.0.1" << "1.1.0" << true << true
        << "There is an update.<br><br>Your version: 1.0.0<br>Released version: <b>1.0.1</b>";
    // The build counts as 0.9.3-beta2. Release 0.9.3 is no update for it, since a tagged version
    // ranks above the same number without a tag, but beta3 ranks above beta2.
    QTest::newRow("beta build, newer beta")
        << "0.9.3" << "beta2" << "0.9.3" << "0.9.3-beta3" << false << true
        << "A newer beta is available.<br><br>Your version: 0.9.3-beta2<br>Latest beta: <b>0.9.3-beta3</b>";
    // The tag is recognised as a beta whatever its case. Although 0.9.4-beta1 is also newer than
    // this build, the full release takes precedence and no beta is reported.
    QTest::newRow("beta build, full release out")
        << "0.9.3" << "Beta2" << "0.9.4" << "0.9.4-beta1" << true << false
        << "Your current build is 0.9.3-Beta2<br><br>The full release <b>0.9.4</b> is available.";
    QTest::newRow("beta build, latest beta") << "0.9.3" << "beta3" << "0.9.3" << "0.9.3-beta3" << false << false
                                             << "Your version is up to date.";
    // A tag alone does not make a beta build: with rc1 the wording for ordinary releases applies.
    QTest::newRow("tagged release build is not beta")
        << "1.0.0" << "rc1" << "1.0.0" << "" << false << false << "Your version is up to date.";
}

void TestUpdateChecker::appResult()
{
    QFETCH(QString, version);
    QFETCH(QString, tag);
    QFETCH(QString, release);
    QFETCH(QString, beta);
    QFETCH(bool, update);
    QFETCH(bool, betaAvailable);
    QFETCH(QString, message);

    // The document is handed straight to appResultFor(), so this test needs no request and no
    // server reply.
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo(version, tag);
    VersionDocument document;
    document.releaseVersion = release;
    document.betaVersion = beta;
    const auto result = checker.appResultFor(document);
    QCOMPARE(result.updateAvailable, update);
    QCOMPARE(result.betaAvailable, betaAvailable);
    QCOMPARE(result.message, message);
    QCOMPARE(result.releaseVersion, UpdateChecker::normalizeVersion(release));
}

void TestUpdateChecker::pluginLists()
{
    const VersionDocument document = VersionDocument::fromJson(QJsonObject{
        {"releaseVersion", "1.0"},
        {"plugins", QJsonArray{plugin("Inkwell", "v1.2.0", {}, "Quellbrook", "faster"), plugin("Planisher", "1.0"),
                               plugin("Nova", "2.0", "https://store.test/nova")}}});

    // Without any installed versions there is nothing to compare, so no updates are found and all
    // three plugins count as candidates for new ones.
    UpdateChecker noHash(nullptr, nullptr);
    QVERIFY(noHash.pluginUpdatesFor(document).isEmpty());
    QCOMPARE(noHash.newPluginCandidatesFor(document).size(), 3);

    UpdateChecker checker(nullptr, nullptr);
    // Each plugin takes a different path. Inkwell goes from 1.1.9 to 1.2.0 and is an update;
    // Planisher is equal once the v is dropped and lands in neither list; Nova is not installed
    // and is new.
    checker.setInstalledPluginVersion("Inkwell", "1.1.9");
    checker.setInstalledPluginVersion("Planisher", "v1.0");
    const auto updates = checker.pluginUpdatesFor(document);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).name, QStringLiteral("Inkwell"));
    QCOMPARE(updates.at(0).installedVersion, QStringLiteral("1.1.9"));
    QCOMPARE(updates.at(0).latestVersion, QStringLiteral("1.2.0"));
    QVERIFY(!updates.at(0).isNew);
    const auto fresh = checker.newPluginCandidatesFor(document);
    QCOMPARE(fresh.size(), 1);
    QCOMPARE(fresh.at(0).name, QStringLiteral("Nova"));
    QVERIFY(fresh.at(0).isNew);
    QVERIFY(fresh.at(0).installedVersion.isEmpty());

    const QString html = UpdateChecker::resultHtml(checker.appResultFor(document), updates, fresh, false);
    // The expected line has every optional part: creator and change log follow the two versions.
    // Nova below has neither, so its line names only the store.
    QVERIFY(html.contains("<li><b>Inkwell</b>: 1.1.9 &rarr; 1.2.0 <i>by Quellbrook</i> &mdash; faster</li>"));
    QVERIFY(html.contains("<li><b>Nova</b> v2.0 &mdash; <i>available in the Plugin Store</i></li>"));
    // A creator's name is shown as text.
    UpdateChecker::PluginUpdateResult sly{"X", "1", "2", {}, {}, {}, "<img src=x>", false};
    // The aggregate is filled by position, so its values must follow the order of the fields in
    // PluginUpdateResult.
    QVERIFY(UpdateChecker::resultHtml({}, {sly}, {}, false).contains("&lt;img src=x&gt;"));
}

void TestUpdateChecker::silentCheckWithNothingNew()
{
    m_server->respond("/version.json", 200, R"({"releaseVersion": "1.0.0"})");
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0.0", "");
    checker.setInstalledPluginVersion("Inkwell", "1.0");
    QSignalSpy complete(&checker, &UpdateChecker::versionCheckComplete);
    runCheck(checker, true);
    QCOMPARE(complete.size(), 1);
    QVERIFY(m_dialogs.isEmpty());
    // The date is stored even though there was nothing to report, because the check itself
    // succeeded.
    QCOMPARE(userSettings().value("LastCheckDate").toDate(), QDate::currentDate());
    QCOMPARE(m_server->requestCount("/version.json"), 1);
}

void TestUpdateChecker::visibleCheckShowsTheDialog()
{
    // The notes hold two links, one in single and one in double quotes, to show which one the
    // button takes: the first. Two plugins carry store addresses, and there the last one is taken.
    const QJsonObject document{
        {"releaseVersion", "1.1.0"},
        {"releaseNotes", "Notes at <a href='https://notes.test/1.1'>the site</a> and <a href=\"https://x.test\">x</a>"},
        {"plugins", QJsonArray{plugin("Nova", "2.0", "https://store.test/nova"), plugin("Solo", "1.0", "https://store.test/solo")}}};
    m_server->respond("/version.json", 200, QJsonDocument(document).toJson());
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0.0", "");
    runCheck(checker, false, "Release Notes");

    QCOMPARE(m_dialogs.size(), 1);
    const DialogSeen &dialog = m_dialogs.first();
    QCOMPARE(dialog.title, QStringLiteral("Tintara Update Check"));
    QCOMPARE(dialog.buttons, (QStringList{"OK", "Account Page", "Release Notes", "Plugin Store"}));
    QVERIFY(dialog.logoRegistered);
    QCOMPARE(dialog.minimumWidth, 420);
    QCOMPARE(dialog.maximumHeight, 768);
    // The message marks the version with a b tag; toHtml() returns that as a styled span, so the
    // span is what has to be searched for.
    QVERIFY(dialog.html.contains("Released version: <span style=\" font-weight:700;\">1.1.0</span>"));
    QVERIFY(dialog.html.contains("New Plugins Available:"));
    QCOMPARE(m_urls.opened, (QList<QUrl>{QUrl("https://notes.test/1.1")}));

    // The account page opens the orders page; the store button the last store address.
    m_dialogs.clear();
    m_urls.opened.clear();
    runCheck(checker, false, "Account Page");
    QCOMPARE(m_urls.opened, (QList<QUrl>{QUrl("https://account.test/orders")}));
    m_urls.opened.clear();
    // The earlier checks have recorded Nova and Solo as announced. Forgetting that makes them new
    // again, so this check offers the store button.
    userSettings().remove("NotifiedNewPlugins");
    runCheck(checker, false, "Plugin Store");
    QCOMPARE(m_urls.opened, (QList<QUrl>{QUrl("https://store.test/solo")}));
}

void TestUpdateChecker::newPluginAnnouncedOncePerVersion()
{
    // The release equals the version set below, so a dialog can only come from the plugin.
    m_server->respond("/version.json", 200,
                      QJsonDocument(QJsonObject{{"releaseVersion", "1.0"}, {"plugins", QJsonArray{plugin("Nova", "2.0")}}})
                          .toJson());
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0", "");
    QSignalSpy complete(&checker, &UpdateChecker::versionCheckComplete);

    runCheck(checker, true);
    QCOMPARE(m_dialogs.size(), 1); // a silent check shows news
    // The third argument of the signal is the list of new plugins. The spy lives across all three
    // checks, so last() picks the most recent one.
    QCOMPARE(complete.last().at(2).value<QList<UpdateChecker::PluginUpdateResult>>().size(), 1);
    QCOMPARE(userSettings().value("NotifiedNewPlugins/Nova").toString(), QStringLiteral("2.0"));

    runCheck(checker, true);
    QCOMPARE(m_dialogs.size(), 1); // nothing new: no dialog
    QVERIFY(complete.last().at(2).value<QList<UpdateChecker::PluginUpdateResult>>().isEmpty());

    // The stored value for Nova is 2.0. A different version under the same name counts as news
    // once more and replaces the stored value.
    m_server->respond("/version.json", 200,
                      QJsonDocument(QJsonObject{{"releaseVersion", "1.0"}, {"plugins", QJsonArray{plugin("Nova", "2.1")}}})
                          .toJson());
    runCheck(checker, true);
    QCOMPARE(m_dialogs.size(), 2);
    QCOMPARE(userSettings().value("NotifiedNewPlugins/Nova").toString(), QStringLiteral("2.1"));
}

void TestUpdateChecker::badDocuments_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("silent");
    QTest::newRow("not JSON, visible") << QByteArray("<html>maintenance</html>") << false;
    QTest::newRow("not JSON, silent") << QByteArray("<html>maintenance</html>") << true;
    // This body is valid JSON but lacks the one required key. It must end in the same error text
    // as a body that cannot be parsed.
    QTest::newRow("no release version") << QByteArray(R"({"betaVersion": "1.0"})") << false;
}

void TestUpdateChecker::badDocuments()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, silent);
    m_server->respond("/version.json", 200, body);
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0", "");
    QSignalSpy failed(&checker, &UpdateChecker::versionCheckFailed);
    // An expected message that never arrives fails the test, so it is announced only for bodies
    // that are not JSON at all. The call has to come before the check that logs the warning.
    if (!body.startsWith('{'))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Version document parse error:"));
    runCheck(checker, silent);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Could not parse version document."));
    QCOMPARE(m_dialogs.size(), silent ? 0 : 1);
    if (!silent)
        QCOMPARE(m_dialogs.first().title, QStringLiteral("Update Check Failed"));
    // A failed check leaves no date behind, so it does not pass for a completed one.
    QVERIFY(!userSettings().contains("LastCheckDate"));
}

void TestUpdateChecker::downloadFailure()
{
    // The server has no version document: 404.
    UpdateChecker checker(nullptr, nullptr);
    QSignalSpy failed(&checker, &UpdateChecker::versionCheckFailed);
    runCheck(checker, false);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    // Unlike a document that cannot be parsed, a failed download opens no dialog even in a visible
    // check; it is reported through the signal alone.
    QVERIFY(m_dialogs.isEmpty());
    QVERIFY(!userSettings().contains("LastCheckDate"));
}

void TestUpdateChecker::secondCheckAbandonsTheFirst()
{
    // The first check is sent to a path whose reply is held back. Changing this setting before the
    // second check sends that one to the path that answers.
    userSettings().setValue(ServerAddresses::VersionServerKey, m_server->base() + "/slow");
    m_server->respond("/version.json", 200, R"({"releaseVersion": "1.0"})");
    m_server->hold("/slow/version.json"); // answered with a 404 only when released
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0", "");
    QSignalSpy complete(&checker, &UpdateChecker::versionCheckComplete);
    QSignalSpy failed(&checker, &UpdateChecker::versionCheckFailed);
    checker.checkForUpdates(true);
    // The second check may start only once the server has the first request. Otherwise there might
    // be no open request for it to abandon.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/slow/version.json")), 1, 20000);
    userSettings().setValue(ServerAddresses::VersionServerKey, m_server->base());
    checker.checkForUpdates(true);
    QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 20000);
    // The first request was given up: its connection is closed, so its 404
    // can no longer arrive.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->heldRequestClosed(QStringLiteral("/slow/version.json")), 20000);
    m_server->release(QStringLiteral("/slow/version.json"));
    QVERIFY(postedEventsDelivered());
    // Had the first reply still been listened to, its 404 or its aborted connection would show up
    // here as a failure.
    QCOMPARE(failed.size(), 0);
    QCOMPARE(complete.size(), 1);
}

// Release notes and store addresses come from the server: a link to a local
// file is never offered, and nothing the notes' HTML names is loaded, neither
// an endless local file nor a picture that declares a huge size.
void TestUpdateChecker::notesFromTheServerOpenAndLoadNothingLocal()
{
    QTemporaryDir dir;
    const QString probe = dir.filePath("probe.png");
    // A real picture that can be decoded, so its absence from the loaded resources means it was
    // not loaded, not that it was unreadable.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(probe));
    // At four bytes per pixel, 60000 x 60000 pixels would need about 14.4 GB once decoded, though
    // the file itself is tiny.
    const QString data = "data:image/png;base64," + QString::fromLatin1(pngDeclaring(60000).toBase64());
    const QString notes = "Read <a href='file:///etc/passwd'>the notes</a> first."
                          "<img src='" + QUrl::fromLocalFile(probe).toString()
                          + "'><img src='" + data + "'>";
    const QJsonObject document{{"releaseVersion", "1.1.0"},
                               {"releaseNotes", notes},
                               {"plugins", QJsonArray{plugin("Nova", "2.0", "file:///etc/passwd"),
                                                      plugin("Vega", "1.0", "smb://share/store")}}};
    m_server->respond("/version.json", 200, QJsonDocument(document).toJson());
    // These are asked of the open dialog's document in runCheck(), so the list must be set before
    // the check. Reading /dev/zero to its end would never finish.
    m_probedResources = {QUrl("file:///dev/zero"), QUrl::fromLocalFile(probe), QUrl(data)};

    const long peakBefore = peakResidentKb();
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0.0", "");
    runCheck(checker, false);
    QCOMPARE(m_dialogs.size(), 1);
    const DialogSeen &dialog = m_dialogs.first();
    // The notes link to a file: address and the plugins to file: and smb: addresses, so neither
    // the notes button nor the store button may appear.
    QCOMPARE(dialog.buttons, (QStringList{"OK", "Account Page"}));
    QVERIFY(dialog.logoRegistered); // the program's own picture still shows
    QCOMPARE(dialog.loadedResources, QStringList());
    QVERIFY(dialog.html.contains("the notes"));
    QVERIFY(m_urls.opened.isEmpty());
    // The peak is counted in kilobytes, so the limit is 64 MB of growth, far below what decoding
    // the declared picture would take.
    QVERIFY2(peakResidentKb() - peakBefore < 64 * 1024, qPrintable(QString::number(peakResidentKb() - peakBefore)));

    // Web addresses are still offered beside the local ones.
    const QJsonObject mixed{{"releaseVersion", "1.1.0"},
                            {"releaseNotes", "<a href='https://notes.test/1.1'>notes</a>"},
                            {"plugins", QJsonArray{plugin("Nova", "2.0", "https://store.test/nova"),
                                                   plugin("Vega", "1.0", "file:///etc/passwd")}}};
    m_server->respond("/version.json", 200, QJsonDocument(mixed).toJson());
    userSettings().remove("NotifiedNewPlugins");
    runCheck(checker, false, "Plugin Store");
    QCOMPARE(m_dialogs.last().buttons, (QStringList{"OK", "Account Page", "Release Notes", "Plugin Store"}));
    // Vega comes last, and normally the last store address is used. Its file: address does not
    // count, so the button opens Nova's.
    QCOMPARE(m_urls.opened, (QList<QUrl>{QUrl("https://store.test/nova")}));
}

// A version document far larger than any real one is refused while it
// arrives, with a message, and nothing is stored or shown.
void TestUpdateChecker::oversizeVersionDocumentIsRefused()
{
    // Well-formed JSON of a little over 2 MiB that announces a newer release. If it were accepted,
    // the check would complete and show a dialog, so a missing refusal cannot go unnoticed.
    QByteArray body = R"({"releaseVersion": "9.0", "padding": ")";
    body += QByteArray(2 * 1024 * 1024, 'x');
    body += "\"}";
    m_server->respond("/version.json", 200, body);
    UpdateChecker checker(nullptr, nullptr);
    checker.setVersionInfo("1.0", "");
    QSignalSpy complete(&checker, &UpdateChecker::versionCheckComplete);
    QSignalSpy failed(&checker, &UpdateChecker::versionCheckFailed);
    runCheck(checker, false);
    QCOMPARE(complete.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The download is larger than 1 MB"));
    QVERIFY(m_dialogs.isEmpty());
    QVERIFY(!userSettings().contains("LastCheckDate"));
    // The refused text must not reach the checker's stored document either, not even the version
    // at its very start.
    QVERIFY(checker.lastDocument().releaseVersion.isEmpty());
}

// A server that sends a version document of 2 GB as fast as the connection
// takes it, from its own thread: the check stops taking it soon after the
// 1 MiB cap, not tens of megabytes later. With and without a declared length.
void TestUpdateChecker::endlessVersionDocumentIsCutAtTheCap_data()
{
    // With a declared length the size is known from the header, before the body is read; without
    // one only counting the arriving bytes can reveal it.
    QTest::addColumn<bool>("declaresLength");
    QTest::newRow("length declared") << true;
    QTest::newRow("no length") << false;
}

void TestUpdateChecker::endlessVersionDocumentIsCutAtTheCap()
{
    QFETCH(bool, declaresLength);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    // The port stays zero, so the system picks a free one; getsockname() reads it back for the
    // address stored in the settings.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    // Listening starts before the thread and the check do, so a connection made before accept()
    // runs waits in the queue and is not refused.
    QVERIFY(::listen(listener, 1) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);

    // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit int
    // can hold.
    constexpr qint64 Document = qint64(2) << 30;
    std::atomic<qint64> sent{0};
    std::atomic<bool> ended{false};
    // The thread uses the listener, the flags and the counter by reference, so it has to be joined
    // before these locals go out of scope.
    std::thread server([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) {
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
            if (declaresLength)
                head += "Content-Length: " + QByteArray::number(Document) + "\r\n";
            head += "\r\n{\"releaseVersion\": \"9.0\", \"padding\": \"";
            (void)::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            const QByteArray block(64 * 1024, 'x');
            while (sent < Document) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; without
                // it the SIGPIPE signal would end the test program. The call blocks while the
                // buffers are full, so the count follows what the client side has taken.
                const ssize_t written = ::send(client, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
                if (written <= 0)
                    break; // the client went away
                // send() may accept less than a full block, so the returned count is added and not
                // the block size.
                sent += written;
            }
            ::close(client);
        }
        // Set on every way out of the thread, also when accept() fails, so the waits on this flag
        // see the end in each case.
        ended = true;
    });
    userSettings().setValue(ServerAddresses::VersionServerKey,
                            QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port)));

    {
        // The checker lives in its own block and is destroyed before the wait for the server
        // thread, so it holds no connection that could keep send() blocked.
        UpdateChecker checker(nullptr, nullptr);
        checker.setVersionInfo("1.0", "");
        QSignalSpy failed(&checker, &UpdateChecker::versionCheckFailed);
        checker.checkForUpdates(true);
        // A busy window: its thread does other work for a while once the
        // document has begun to arrive, as it does in the program.
        QTRY_VERIFY_WITH_TIMEOUT(sent.load() > 0 || ended.load(), 20000);
        // The sleep keeps this thread from handling any events while the server goes on sending.
        // Data that piles up in that time shows in the final count.
        QThread::msleep(700);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The download is larger than 1 MB"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended.load(), 60000);
    server.join();
    ::close(listener);
    // The cap, what the network layer may read ahead and what the two
    // sockets' kernel buffers hold. Counted as a whole at the end, tens of
    // megabytes were taken.
    qInfo().noquote() << "Bytes sent before the refusal:" << sent.load();
    // The limit is 16 MiB, or 16777216 bytes: room for the 1 MiB cap and the buffers around it,
    // yet less than a hundredth of the 2 GiB on offer.
    QVERIFY2(sent.load() < qint64(16) << 20, qPrintable(QString::number(sent.load())));
}

// Supplies main() with the application object that the dialogs need. The .moc file is included
// because classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
