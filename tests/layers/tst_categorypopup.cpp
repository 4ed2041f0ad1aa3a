/*
 * Tests the category popup, its scrolling pages and the fragment icons on them, from single
 * widgets up to a popup wired to a filament library. Small helpers build fragments as JSON with
 * generated thumbnails and send mouse and wheel events directly to a widget. Real drags and
 * context menus would block, so the tests replace two static hooks on CategoryContent, dragRunner
 * and menuRunner, and inspect what reaches them. These hooks are shared by the whole program and
 * are therefore reset before every test function. Work that finishes later, such as animations,
 * deferred deletion and timers, is awaited with the QTRY macros.
 */
#include "../support/PostedEvents.h"
#include "filaments/FilamentLibrary.h"
#include "layers/CategoryPopup.h"
#include "layers/CoreSampleIcon.h"
#include "../support/ScreenshotFolder.h"

#include <QBuffer>
#include <QDir>
#include <QDrag>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QPropertyAnimation>
#include <QtTest>

namespace {
// Encodes a one-colour picture in memory and returns it as base64 text, the form in which a
// fragment stores its thumbnail. QBuffer writes straight into bytes, so the array is complete when
// save returns.
QString pngBase64(int w, int h, QColor colour = QColor(40, 120, 200))
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QJsonObject fragment(const QString &name, const QString &category = QStringLiteral("General"), int w = 80,
                     int h = 60)
{
    QJsonObject object{{"name", name}, {"category", category}, {"total_layers", 3}, {"sliders", QJsonArray()}};
    // A width of 0 leaves the thumbnail key out altogether, which is how the tests ask for an icon
    // that has to draw its own tile.
    if (w > 0)
        object.insert("thumbnail", pngBase64(w, h));
    return object;
}

// A popup of the main window's size for a short central widget.
struct PopupFixture
{
    // The popup is a child of host, so host deletes it when the fixture ends; popup itself is a
    // plain borrowed pointer.
    QWidget host;
    CategoryPopup *popup = nullptr;

    explicit PopupFixture(QStringList categories = {"General"}, QMap<QString, WidgetList> icons = {},
                          QSize size = QSize(110, 500))
    {
        host.resize(600, 520);
        popup = new CategoryPopup(size, categories, icons, &host);
        // The size is given to the constructor and again as forcedSize, the value that later
        // resizes are held to.
        popup->forcedSize = size;
    }
    CategoryContent *page(int index = 0) const { return popup->pages().at(index); }
};

void pressAt(QWidget *w, QPoint p)
{
    // sendEvent delivers at once and bypasses the window system, so the handler has finished when
    // the helper returns and the widget need not be exposed.
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}
void moveTo(QWidget *w, QPoint p)
{
    // A move has no button of its own, so the button is NoButton, while the set of held buttons
    // names the left one. That is what marks the move as a drag.
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}
void releaseAt(QWidget *w, QPoint p)
{
    // On release the left button is the cause of the event and is no longer among the held ones.
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}
void wheelAt(QWidget *w, QPoint p, int delta)
{
    // The pixel delta is left null, so the angle delta carries the movement; 120 is one notch of
    // an ordinary wheel.
    QWheelEvent wheel(p, w->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
}
} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// table for the test of the same name, which then runs once per row.
class TestCategoryPopup : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void scrollStaysWithinTheStack_data();
    void scrollStaysWithinTheStack();
    void wheelIgnoresTheTopBand();
    void narrowMoveScrollsAndWideMoveDragsThePayload();
    void dragIsAbandonedWhenThePopupIsHidden();
    void sameNameReplacesInPlace();
    void deletingFromTheMenuRemovesTheStoredFragment();
    void indexChangesStayInBounds();
    void headerWheelIsConsumedAndNavigates();
    void keysHideOrNavigate();
    void showCategoryAddsAPageWithoutShowingIt();
    void forcedSizeGuardsResizes();
    void headerStyleFollowsThePalette();
    void fontFitsTheHeader();
    void iconPictures();
    void badThumbnailsGiveNoPicture_data();
    void badThumbnailsGiveNoPicture();
    void iconDeleteKeyAndEditOnlySignal();
    void thumbnailsFromRealPictureFiles();
    void screenshotOfThePopup();
};

void TestCategoryPopup::init()
{
    // Several tests install lambdas that capture their locals by reference. Without this reset a
    // later test could call one whose locals are gone. The defaults report an ignored drop and a
    // menu closed without a choice.
    CategoryContent::dragRunner = [](QDrag *) { return Qt::IgnoreAction; };
    CategoryContent::menuRunner = [](QMenu *, QPoint) { return nullptr; };
}

void TestCategoryPopup::scrollStaysWithinTheStack_data()
{
    QTest::addColumn<int>("icons");
    QTest::addColumn<int>("iconHeight");
    QTest::addColumn<double>("expectedMax");
    // Page 90 x 200: icons 70 wide; an 80 x h thumbnail scaled to 70 wide.
    QTest::newRow("empty page") << 0 << 0 << 0.0;
    // Two icons need 2*70 + 10 = 150 pixels, less than the page's 200, so there is nothing to
    // scroll.
    QTest::newRow("short stack") << 2 << 80 << 0.0;
    // Five icons of 70 px: 5*70 + 4*10 = 390, minus the page's 200.
    QTest::newRow("tall stack") << 5 << 80 << 190.0;
}

void TestCategoryPopup::scrollStaysWithinTheStack()
{
    QFETCH(int, icons);
    QFETCH(int, iconHeight);
    QFETCH(double, expectedMax);
    CategoryContent page;
    page.setFixedSize(90, 200);
    for (int i = 0; i < icons; ++i)
        page.addItem(new CoreSampleIcon(fragment(QString("F%1").arg(i), "General", 80, iconHeight)));
    // An 80 x 80 thumbnail scaled to the page's 70 pixel column stays square, and the expected
    // offsets rest on that height.
    for (auto *item : page.items())
        QCOMPARE(item->size(), QSize(70, 70));
    QCOMPARE(page.maxScrollOffset(), expectedMax);

    // Far too large and negative offsets are clamped to the two ends of the range, which coincide
    // at 0 when the stack is short.
    page.setScrollOffset(1e6);
    QCOMPARE(page.scrollOffset(), expectedMax);
    page.setScrollOffset(-50);
    QCOMPARE(page.scrollOffset(), 0.0);
    // The target is only clamped; nothing scrolls towards it.
    page.setTargetScrollOffset(1e6);
    QCOMPARE(page.targetScrollOffset(), expectedMax);
    // A scroll towards it would have taken its first steps by now.
    QVERIFY(timersDueWithin(100));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(page.scrollOffset(), 0.0);

    // Dragging the page up by 1000 px stops at the end of the stack.
    page.show();
    // The pointer may leave the page during a drag, so a negative y is a valid position here.
    pressAt(&page, QPoint(45, 150));
    moveTo(&page, QPoint(45, -850));
    QCOMPARE(page.scrollOffset(), expectedMax);
    releaseAt(&page, QPoint(45, -850));
    if (icons > 0)
        QCOMPARE(page.items().last()->y(), int(70 * icons + 10 * (icons - 1) - expectedMax) - 70);
}

void TestCategoryPopup::wheelIgnoresTheTopBand()
{
    CategoryContent page;
    page.setFixedSize(90, 200);
    for (int i = 0; i < 6; ++i)
        page.addItem(new CoreSampleIcon(fragment(QString("F%1").arg(i))));
    page.show();
    // The band includes y = 50, and 51 is the first position that scrolls. From there 120 units of
    // wheel angle move the page by 50 pixels, so -240 adds 100 and +120 takes 50 back.
    wheelAt(&page, QPoint(45, 50), -120);
    QCOMPARE(page.scrollOffset(), 0.0);
    wheelAt(&page, QPoint(45, 51), -120);
    QCOMPARE(page.scrollOffset(), 50.0);
    wheelAt(&page, QPoint(45, 120), -240);
    QCOMPARE(page.scrollOffset(), 150.0);
    wheelAt(&page, QPoint(45, 120), 120);
    QCOMPARE(page.scrollOffset(), 100.0);
    // Icons are moved by the offset itself: the first one sits at 0 when unscrolled and at -100
    // for an offset of 100.
    QCOMPARE(page.items().first()->y(), -100);
}

void TestCategoryPopup::narrowMoveScrollsAndWideMoveDragsThePayload()
{
    QMap<QString, WidgetList> icons;
    for (int i = 0; i < 8; ++i)
        icons["General"].append(new CoreSampleIcon(fragment(QString("F%1").arg(i))));
    PopupFixture f({"General"}, icons);
    f.popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.popup, 30000));
    CategoryContent *page = f.page();

    QMimeData *carried = nullptr;
    QByteArray payload;
    QPoint hotSpot;
    int pixmapHeight = -1;
    int runs = 0;
    // The hook stands in for running the drag and copies what it needs while the QDrag is alive.
    // Returning CopyAction plays the part of a target that accepted the drop.
    CategoryContent::dragRunner = [&](QDrag *drag) {
        ++runs;
        carried = drag->mimeData();
        payload = carried->data("application/json");
        hotSpot = drag->hotSpot();
        pixmapHeight = drag->pixmap().height();
        return Qt::CopyAction;
    };

    // The sideways threshold is four times the platform's drag distance. With a distance of 10 it
    // is 40, so a move of 39 scrolls and one of 40 starts a drag.
    const int limit = 4 * QGuiApplication::styleHints()->startDragDistance();
    const QPoint start(page->items().first()->geometry().center());
    // Just under the threshold: the page follows the vertical movement.
    pressAt(page, start);
    // Moving up by 30 pixels raises the offset by 30, since the content follows the pointer.
    moveTo(page, start + QPoint(limit - 1, -30));
    QCOMPARE(page->scrollOffset(), 30.0);
    QVERIFY(!page->dragStarted());
    releaseAt(page, start + QPoint(limit - 1, -30));

    // At the threshold over an icon: the drag is requested and no scrolling.
    page->setScrollOffset(0);
    // Taken before the drag, so the payload is compared with the icon's data as it was when the
    // press landed.
    const QJsonObject expected = page->items().first()->item();
    pressAt(page, start);
    moveTo(page, start + QPoint(limit, -40));
    QVERIFY(page->dragStarted());
    QCOMPARE(page->scrollOffset(), 0.0);
    // Once a drag is requested, further vertical movement in the same press must not scroll the
    // page.
    moveTo(page, start + QPoint(limit, -80));
    QCOMPARE(page->scrollOffset(), 0.0);
    // The drag does not run inside the mouse handler, so the event loop has to turn before the
    // hook is called.
    QTRY_COMPARE(runs, 1);
    QCOMPARE(QJsonDocument::fromJson(payload).object(), expected);
    QVERIFY(payload.contains('\n')); // indented
    // The hot spot is the lower left corner of the picture, which places the dragged image above
    // and to the right of the pointer.
    QCOMPARE(hotSpot, QPoint(0, pixmapHeight));
    QVERIFY(pixmapHeight > 0);
    QVERIFY(!page->dragStarted());
    // The drop was accepted: the popup gets out of the way.
    QVERIFY(!f.popup->isVisible());

    // XCB never focuses this tool window; a press inside it counts instead.
    qInfo() << "popup focused by the window system:" << f.popup->hasFocus();
}

void TestCategoryPopup::dragIsAbandonedWhenThePopupIsHidden()
{
    QMap<QString, WidgetList> icons;
    icons["General"].append(new CoreSampleIcon(fragment("Only")));
    PopupFixture f({"General"}, icons);
    CategoryContent *page = f.page();
    // The popup itself is never shown, so the page stays invisible in spite of this call, and that
    // is the condition under which the drag is dropped.
    page->show();
    int runs = 0;
    CategoryContent::dragRunner = [&](QDrag *) {
        ++runs;
        return Qt::CopyAction;
    };
    const int limit = 4 * QGuiApplication::styleHints()->startDragDistance();
    const QPoint start(page->items().first()->geometry().center());
    pressAt(page, start);
    moveTo(page, start + QPoint(limit + 2, 0));
    QVERIFY(page->dragStarted());
    // The drag starts from a timer, which either runs it or abandons it;
    // both end the drag.
    QTRY_VERIFY(!page->dragStarted());
    QCOMPARE(runs, 0);
    // A move away from the icon column still scrolls nothing here (short stack).
    moveTo(page, start + QPoint(limit + 2, 10));
    QCOMPARE(page->scrollOffset(), 0.0);
}

void TestCategoryPopup::sameNameReplacesInPlace()
{
    CategoryContent page;
    page.setFixedSize(90, 400);
    page.addItem(new CoreSampleIcon(fragment("A")));
    page.addItem(new CoreSampleIcon(fragment("B", "General", 80, 40)));
    page.addItem(new CoreSampleIcon(fragment("C")));
    // QPointer turns null when the object is destroyed, which lets the test observe the deletion
    // of the replaced icon without touching freed memory.
    QPointer<IconWidget<QJsonObject>> old = page.items().at(1);
    auto *fresh = new CoreSampleIcon(fragment("B", "General", 80, 80));
    page.addItem(fresh);
    QCOMPARE(page.items().size(), 3);
    QCOMPARE(page.items().at(1), fresh);
    // The old icon is detached at once but destroyed only later, so it is checked first for a
    // missing parent and then, with a wait, for being gone.
    QVERIFY(old->parent() == nullptr);
    QTRY_VERIFY(old.isNull());
    // Names match exactly: "b" is another fragment.
    page.addItem(new CoreSampleIcon(fragment("b")));
    QCOMPARE(page.items().size(), 4);
    // The second icon starts 10 pixels below the first, so the replacement was laid out in the old
    // slot and not at the end.
    QCOMPARE(fresh->y(), page.items().at(0)->height() + 10);
}

void TestCategoryPopup::deletingFromTheMenuRemovesTheStoredFragment()
{
    QTemporaryDir dir;
    FilamentLibrary library;
    // The library works on a temporary folder, so stored samples of the user are not involved and
    // the files vanish with dir.
    library.readCoreSamples(dir.path());
    const QJsonObject stored = fragment("Sunset", "Sky");
    QVERIFY(library.SaveCoreSample("Sunset", "Sky", stored));
    QVERIFY(library.SaveCoreSample("Dawn", "Sky", fragment("Dawn", "Sky")));
    QVERIFY(QFile::exists(library.coreSamplePath("Sky", "Sunset")));

    QMap<QString, WidgetList> icons;
    for (const QString &name : library.coreSampleNames("Sky"))
        icons["Sky"].append(new CoreSampleIcon(library.coreSample("Sky", name)));
    PopupFixture f({"Sky"}, icons);
    // The popup does not delete the file itself. It emits contentRemoved, and this connection lets
    // the library drop the sample from its list and from disk.
    QObject::connect(f.popup, &CategoryPopup::contentRemoved, &library, &FilamentLibrary::RemoveCoreSample);
    QSignalSpy removed(f.popup, &CategoryPopup::contentRemoved);
    f.popup->show();
    CategoryContent *page = f.page();
    // Dawn was saved after Sunset but comes first in the list of names, so Sunset is at index 1.
    // The next check confirms it before anything is deleted.
    auto *sunset = qobject_cast<CoreSampleIcon *>(page->items().at(1));
    QCOMPARE(sunset->item().value("name").toString(), QString("Sunset"));

    QStringList entries;
    // The hook records every entry with its shortcut and then returns the first action, as if the
    // user had picked Delete. The title is prepended after the loop so that it leads the list.
    CategoryContent::menuRunner = [&](QMenu *menu, QPoint) -> QAction * {
        for (QAction *action : menu->actions())
            entries << action->text() + "|" + action->shortcut().toString();
        entries.prepend(menu->title());
        return menu->actions().first();
    };
    QTest::mouseRelease(sunset, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(entries, QStringList({"Core Fragment Options", "Delete|Del", "Edit|E"}));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().toJsonObject().value("name").toString(), QString("Sunset"));
    QCOMPARE(page->items().size(), 1);
    QCOMPARE(library.coreSampleNames("Sky"), QStringList({"Dawn"}));
    QVERIFY(!QFile::exists(library.coreSamplePath("Sky", "Sunset")));
    QVERIFY(QFile::exists(library.coreSamplePath("Sky", "Dawn")));

    // Something that is not a fragment object emits nothing.
    f.popup->removeContent(QVariant(QString("Dawn")));
    QCOMPARE(removed.count(), 1);
}

void TestCategoryPopup::indexChangesStayInBounds()
{
    PopupFixture f({"A", "B", "C"});
    QCOMPARE(f.popup->currentIndex(), 0);
    QVERIFY(!f.popup->leftButton()->isEnabled());
    QVERIFY(f.popup->rightButton()->isEnabled());
    // -1 and 3 lie just outside the three pages and are ignored instead of clamped: 3 does not
    // lead to the last page. 0 is the current index and changes nothing.
    for (int bad : {-1, 3, 0}) {
        f.popup->setCurrentIndex(bad);
        QCOMPARE(f.popup->currentIndex(), 0);
        QCOMPARE(f.popup->headerLabel()->text(), QString("A"));
    }
    f.popup->setCurrentIndex(2);
    QCOMPARE(f.popup->headerLabel()->text(), QString("C"));
    QVERIFY(f.popup->leftButton()->isEnabled());
    QVERIFY(!f.popup->rightButton()->isEnabled());
    // isVisibleTo asks whether the page would show if the popup did, so the check works although
    // the popup is hidden.
    QVERIFY(f.page(2)->isVisibleTo(f.popup));
    QVERIFY(!f.page(0)->isVisibleTo(f.popup));

    // The arrows animate through every page on the way.
    f.popup->setCurrentIndex(0);
    QList<int> seen;
    connect(f.popup->rightButton(), &QPushButton::clicked, [] {});
    // Unlike setCurrentIndex, the animated call brings an index past the end back to the last
    // page, so 7 ends at 2.
    f.popup->animateToIndex(7);
    QTRY_COMPARE(f.popup->currentIndex(), 2);
    f.popup->leftButton()->click();
    QTRY_COMPARE(f.popup->currentIndex(), 1);
}

void TestCategoryPopup::headerWheelIsConsumedAndNavigates()
{
    PopupFixture one({"Only"});
    one.popup->show();
    QWheelEvent up(QPointF(20, 20), QPointF(), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    up.setAccepted(false);
    // The filter is called directly so that its return value can be checked. It reports the wheel
    // as handled even with a single page, where the index cannot change.
    QVERIFY(one.popup->eventFilter(one.popup->header(), &up));
    QCOMPARE(one.popup->currentIndex(), 0);

    PopupFixture two({"A", "B"});
    two.popup->show();
    QWheelEvent down(QPointF(20, 20), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // Turning the wheel down goes to the next category, and turning it up goes back.
    QApplication::sendEvent(two.popup->header(), &down);
    QTRY_COMPARE(two.popup->currentIndex(), 1);
    QApplication::sendEvent(two.popup->header(), &down);
    // Past the last category: any move it started has ended before the check.
    const auto indexMoving = [&two] {
        // Looks for a running animation of the currentIndex property. Checking the index right
        // after the event would prove little, as a wrong move might not have taken effect yet.
        for (const QPropertyAnimation *move : two.popup->findChildren<QPropertyAnimation *>())
            if (move->propertyName() == "currentIndex" && move->state() == QAbstractAnimation::Running)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!indexMoving(), 30000);
    QCOMPARE(two.popup->currentIndex(), 1);
    QApplication::sendEvent(two.popup->header(), &up);
    QTRY_COMPARE(two.popup->currentIndex(), 0);
}

void TestCategoryPopup::keysHideOrNavigate()
{
    PopupFixture f({"A", "B"});
    f.popup->show();
    QTest::keyRelease(f.popup, Qt::Key_Right);
    QTRY_COMPARE(f.popup->currentIndex(), 1);
    QTest::keyRelease(f.popup, Qt::Key_Left);
    QTRY_COMPARE(f.popup->currentIndex(), 0);
    for (Qt::Key key : {Qt::Key_S, Qt::Key_Escape}) {
        // Each of the two keys hides the popup, so it has to be shown again before the next one is
        // tried.
        f.popup->show();
        QTest::keyRelease(f.popup, key);
        QVERIFY(!f.popup->isVisible());
    }
}

void TestCategoryPopup::showCategoryAddsAPageWithoutShowingIt()
{
    PopupFixture f({"A"});
    f.popup->show();
    auto *icon = new CoreSampleIcon(fragment("New", "Fresh"));
    // The category does not exist yet, so the popup appends a page for it and leaves the current
    // one in place.
    f.popup->showCategory("Fresh", icon);
    QCOMPARE(f.popup->categories(), QStringList({"A", "Fresh"}));
    QCOMPARE(f.popup->page("Fresh")->items(), WidgetList({icon}));
    QVERIFY(!f.popup->page("Fresh")->isVisibleTo(f.popup));
    QCOMPARE(f.popup->currentIndex(), 0);
    // Adding to an existing category puts the icon on that page.
    f.popup->showCategory("A", new CoreSampleIcon(fragment("Other", "A")));
    QCOMPARE(f.page(0)->items().size(), 1);
    f.popup->setCurrentIndex(1);
    QVERIFY(f.popup->page("Fresh")->isVisibleTo(f.popup));
    QVERIFY(f.page(0)->height() > 0);
    // A page is 20 pixels narrower than the 110 pixel popup, which is why the tests of single
    // pages use a width of 90.
    QCOMPARE(f.popup->page("Fresh")->width(), 90);
}

void TestCategoryPopup::forcedSizeGuardsResizes()
{
    PopupFixture f({"A"}, {}, QSize(110, 400));
    // Before the size is forced, pages have no height; forcing restores them.
    f.popup->forcedSize = QSize();
    // forceSize is invoked by name through the meta-object. Within one thread the call is direct,
    // so its effect can be checked on the next line.
    QMetaObject::invokeMethod(f.popup, "forceSize");
    f.popup->forcedSize = QSize(110, 400);
    f.popup->addWidget(new QPushButton("Ins"));
    QVERIFY(f.popup->extraArea()->isVisibleTo(f.popup));
    QMetaObject::invokeMethod(f.popup, "forceSize");
    QCOMPARE(f.popup->size(), QSize(110, 400));
    // The page gets what the header and the extra button area leave of the 400 pixels, so the
    // exact value depends on the style and only a range is checked.
    const int pageHeight = f.page()->height();
    QVERIFY(pageHeight > 100 && pageHeight < 400);
    f.popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.popup, 30000));

    // Taller than forced: ignored outright.
    QResizeEvent taller(QSize(110, 600), QSize(110, 400));
    // The event is sent by hand without resizing the widget, so this exercises the handler's
    // answer to a height of 600 and nothing else.
    QApplication::sendEvent(f.popup, &taller);
    QCOMPARE(f.page()->height(), pageHeight);
    // Another allowed size: reverted on the next pass of the event loop.
    f.popup->setMinimumSize(0, 0);
    f.popup->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    f.popup->resize(140, 300);
    QTRY_COMPARE(f.popup->size(), QSize(110, 400));
    QCOMPARE(f.popup->minimumSize(), QSize(110, 400));
    QCOMPARE(f.page()->height(), pageHeight);
}

void TestCategoryPopup::headerStyleFollowsThePalette()
{
    QCOMPARE(CategoryPopup::categoryPalette(0).first, QColor(230, 25, 75));
    QCOMPARE(CategoryPopup::categoryPalette(11).first, QColor(60, 180, 75));
    QCOMPARE(CategoryPopup::categoryPalette(9).second, QColor(Qt::white));
    PopupFixture f({"A", "B"});
    const QColor b(230, 25, 75);
    // lighter(110) raises the brightness by a tenth, taking red from 230 to about 253. Calling the
    // same function here keeps the rounding equal to that of the style sheet.
    const QString expected = QString("stop:0 rgb(%1, %2, %3)").arg(b.lighter(110).red()).arg(b.lighter(110).green()).arg(b.lighter(110).blue());
    QVERIFY2(f.popup->header()->styleSheet().contains(expected), qPrintable(f.popup->header()->styleSheet()));
    QVERIFY(f.popup->headerLabel()->styleSheet().contains("color: rgb(255, 255, 255)"));
    // The second category uses black text where the first uses white, so the label and the arrow's
    // faded colour must both be rebuilt when the index changes.
    f.popup->setCurrentIndex(1);
    QVERIFY(f.popup->headerLabel()->styleSheet().contains("color: rgb(0, 0, 0)"));
    QVERIFY(f.popup->leftButton()->styleSheet().contains("color: rgba(0, 0, 0, 0.3)"));
}

void TestCategoryPopup::fontFitsTheHeader()
{
    PopupFixture f({"A"});
    // A short word with plenty of room gets 24, the largest size, and 10 is the smallest one
    // returned even when the text still does not fit.
    QCOMPARE(f.popup->fitFontSize("Sky", QSize(200, 100)), 24);
    // A word that never fits the width gives the floor.
    QCOMPARE(f.popup->fitFontSize("Supercalifragilistic", QSize(40, 100)), 10);
    // Many lines in a low box shrink the font below 24.
    const int size = f.popup->fitFontSize("a b c d e f g h i j k l", QSize(60, 60));
    QVERIFY2(size < 24 && size >= 10, qPrintable(QString::number(size)));
}

void TestCategoryPopup::iconPictures()
{
    // A thumbnail scaled to the width stays within 150 px in height.
    CoreSampleIcon tall(fragment("Tall", "General", 80, 400));
    // Scaling 80 x 400 to a width of 70 would give a height of 350, so the limit decides here.
    QCOMPARE(tall.iconPixmap(QSize(70, 0)).height(), 150);
    CoreSampleIcon wide(fragment("Wide", "General", 80, 40));
    // A 0 in the requested size leaves that side open: a width of 70 gives 70 * 40 / 80 = 35, and
    // in the next check the height of 60 decides instead.
    QCOMPARE(wide.iconPixmap(QSize(70, 0)).size(), QSize(70, 35));
    QCOMPARE(wide.iconPixmap(QSize(0, 60)).height(), 60);
    // Without a thumbnail the icon renders itself once: grey tile, at most 150.
    CoreSampleIcon bare(fragment("Bare", "General", 0));
    // Both requested sides exceed 150 and are cut to it, and the icon takes on the size of the
    // tile it drew.
    const QPixmap own = bare.iconPixmap(QSize(300, 400));
    QCOMPARE(own.size(), QSize(150, 150));
    QCOMPARE(bare.size(), QSize(150, 150));
    QCOMPARE(own.toImage().pixelColor(75, 75), QColor(Qt::lightGray));
    QVERIFY(!bare.thumbnail().isNull());
    // On a page that asks for the width only, it is a square tile.
    CategoryContent page;
    page.setFixedSize(90, 400);
    auto *fresh = new CoreSampleIcon(fragment("Fresh", "General", 0));
    page.addItem(fresh);
    QCOMPARE(fresh->size(), QSize(70, 70));
    // Preferred size from the page it sits on.
    QCOMPARE(CoreSampleIcon(fragment("x")).sizeHint(), QSize(40, 80));
    QCOMPARE(fresh->sizeHint(), QSize(70, 400));
    QCOMPARE(fresh->removeSignal().name(), QByteArray("RemoveCoreSample"));
}

void TestCategoryPopup::badThumbnailsGiveNoPicture_data()
{
    QTest::addColumn<QString>("thumbnail");
    // The picture is a valid JPEG, so this row shows that the format is refused and not merely
    // damaged data.
    QImage photo(40, 40, QImage::Format_RGB32);
    photo.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPG");
    QTest::newRow("jpeg") << QString::fromLatin1(jpeg.toBase64());
    QByteArray png = QByteArray::fromBase64(pngBase64(80, 60).toLatin1());
    // Half of a valid PNG keeps its signature and header but lacks the rest of its data, so it
    // looks right until the pixels are read.
    QTest::newRow("corrupt") << QString::fromLatin1(png.left(png.size() / 2).toBase64());
    QTest::newRow("not base64") << QString("%%%% not a picture %%%%");
    // A PNG header claiming 40000 x 40000 pixels.
    QByteArray huge = png;
    const uchar side[4] = {0x00, 0x00, 0x9c, 0x40};
    // A PNG starts with an 8 byte signature, then 4 bytes of length and 4 of chunk type, so the
    // width is at byte 16 and the height at byte 20. Both are big-endian, and 0x9c40 is 40000.
    huge.replace(16, 4, reinterpret_cast<const char *>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char *>(side), 4);
    QTest::newRow("huge") << QString::fromLatin1(huge.toBase64());
}

void TestCategoryPopup::badThumbnailsGiveNoPicture()
{
    QFETCH(QString, thumbnail);
    // The decoder is checked alone first and then through an icon, which has to treat a rejected
    // picture like a missing one.
    QVERIFY(decodeFragmentThumbnail(thumbnail).isNull());
    QJsonObject object = fragment("Bad", "General", 0);
    object.insert("thumbnail", thumbnail);
    CategoryContent page;
    page.setFixedSize(90, 400);
    auto *icon = new CoreSampleIcon(object);
    page.addItem(icon);
    // It still shows, as its own grey tile with the title.
    QCOMPARE(icon->size(), QSize(70, 70));
    // The sampled point lies near the lower edge of the 70 pixel tile, where the background is
    // expected instead of the title.
    QCOMPARE(icon->thumbnail().toImage().pixelColor(35, 60), QColor(Qt::lightGray));
}

void TestCategoryPopup::iconDeleteKeyAndEditOnlySignal()
{
    CoreSampleIcon icon(fragment("Keep", "Sky"));
    QSignalSpy remove(&icon, &CoreSampleIcon::RemoveCoreSample);
    QSignalSpy edit(&icon, &CoreSampleIcon::EditCoreSample);
    QSignalSpy widget(&icon, &SignalBase::RemoveWidget);
    QTest::keyRelease(&icon, Qt::Key_Delete);
    QCOMPARE(remove.count(), 1);
    // The signal carries the category first and the name second.
    QCOMPARE(remove.first(), QVariantList({"Sky", "Keep"}));
    // The second menu entry is Edit, as the deletion test's list of entries shows.
    CategoryContent::menuRunner = [](QMenu *menu, QPoint) { return menu->actions().at(1); };
    QTest::mouseRelease(&icon, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(edit.count(), 1);
    // Neither deleting by key nor editing asks for the widget itself to be removed; the icon just
    // reports the request.
    QCOMPARE(widget.count(), 0);
}

void TestCategoryPopup::thumbnailsFromRealPictureFiles()
{
    // Pictures from Debian packages: a PNG logo is shown, a JPEG photo is not.
    const QString png = "/usr/share/desktop-base/debian-logos/logo-128.png";
    const QString jpeg = "/usr/share/plasma/look-and-feel/org.debian.desktop/contents/previews/fullscreenpreview.jpg";
    // These files exist on some systems only, so the test is skipped where either is missing
    // instead of failing.
    if (!QFile::exists(png) || !QFile::exists(jpeg))
        QSKIP("desktop-base or the Debian Plasma look-and-feel is not installed");
    const auto base64 = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(file.readAll().toBase64());
    };
    const QPixmap logo = decodeFragmentThumbnail(base64(png));
    QCOMPARE(logo.size(), QImage(png).size());
    QVERIFY(decodeFragmentThumbnail(base64(jpeg)).isNull());
    QVERIFY(!QImage(jpeg).isNull()); // the photo itself is fine, only not a PNG
    QJsonObject object = fragment("Logo", "General", 0);
    object.insert("thumbnail", base64(png));
    CoreSampleIcon icon(object);
    // The logo is square, so a width of 70 gives a height of 70 as well.
    QCOMPARE(icon.iconPixmap(QSize(70, 0)).size(), QSize(70, 70));
}

void TestCategoryPopup::screenshotOfThePopup()
{
    QMap<QString, WidgetList> icons;
    icons["Sunsets"].append(new CoreSampleIcon(fragment("Warm Dusk", "Sunsets", 80, 120)));
    // This icon has no thumbnail, so the picture shows a self-drawn tile between two real ones.
    icons["Sunsets"].append(new CoreSampleIcon(fragment("Bare Tile", "Sunsets", 0)));
    icons["Sunsets"].append(new CoreSampleIcon(fragment("Blue Hour", "Sunsets", 80, 60)));
    PopupFixture f({"Sunsets", "Stone"}, icons, QSize(110, 480));
    f.popup->addWidget(new QPushButton("Ovr"));
    f.popup->addWidget(new QPushButton("Ins"));
    f.popup->show();
    // Queued, so the size is forced from the event loop during the wait below, after show has done
    // its work.
    QMetaObject::invokeMethod(f.popup, "forceSize", Qt::QueuedConnection);
    QVERIFY(QTest::qWaitForWindowExposed(f.popup, 30000));
    QTest::qWait(100);
    const QString folder = screenshotFolder(QStringLiteral("frag"));
    const QImage shot = f.popup->grab().toImage();
    QVERIFY(shot.save(folder + "/category_popup.png"));
    // The header is drawn in the first palette colour.
    const QPoint probe = f.popup->header()->geometry().topLeft() + QPoint(20, 6);
    // grab returns an image in device pixels while the geometry is in logical ones, so on a
    // display with a ratio of 2 the probe point has to be doubled.
    const QColor header = shot.pixelColor(probe * shot.devicePixelRatio());
    // The header is a gradient, so the colour is tested by wide limits: strong red and little
    // green, as in the palette's 230, 25, 75.
    QVERIFY2(header.red() > 200 && header.green() < 80, qPrintable(header.name()));
}

// The macro supplies main with a QApplication, which the widgets need. The moc output is included
// below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestCategoryPopup)
#include "tst_categorypopup.moc"
