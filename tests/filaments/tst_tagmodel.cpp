/*
 * Checks the bookkeeping between items that hold tags and the one registry that counts them and
 * decides which are visible. Adding or removing a tag on an item is passed on to the registry,
 * whose counts, lists and signals are then compared with what the item itself reports. The cases
 * also cover system tags, blocked signals, saving to JSON and copies that must stay unregistered.
 * Registry state lasts from one case to the next, so exact counts hold only for texts no other
 * case has used.
 */
#include "filaments/FilamentDef.h"
#include "filaments/TagSystem.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The registry is process-wide, so every case uses tag texts of its own.
class TagModelTest : public QObject
{
    Q_OBJECT

private slots:
    void countsAdditionsAndUnregistersOnLastRemoval();
    void tagsAreCaseSensitive();
    void laterVisibleAdditionFlipsVisibility();
    void tagListShowsOnlyRegisteredVisibleTags();
    void systemTagsAreNotCountedOrReflagged();
    void itemRemovalOfSystemTagKeepsOtherItemsTags();
    void forcedRemovalStripsTagFromEveryItemSilently();
    void replaceTagsRemovesAllBeforeAdding();
    void storedTagsSurviveHiddenAndBlockedRegistration();
    void visibilityChangeIgnoresUnknownAndSystemTags();
    void itemsCanBeMadeThroughTheMetaObject();
    void comparisonCopiesDoNotTouchTheRegistry();
};

// The count follows the number of items holding the text: 1, then 2, still 2 after the repeated
// add, 1 after the first removal and 0 after the second. The registry signals only at the ends,
// when the text first appears and when its last holder lets go.
void TagModelTest::countsAdditionsAndUnregistersOnLastRemoval()
{
    TagSystem &registry = TagSystem::instance();
    QSignalSpy added(&registry, &TagSystem::tagAdded);
    QSignalSpy removed(&registry, &TagSystem::tagRemoved);
    TaggableItem first;
    TaggableItem second;
    first.addTag("CountRed", true);
    second.addTag("CountRed", true);
    first.addTag("CountRed", true); // already held: nothing happens
    QCOMPARE(added.count(), 1);
    QCOMPARE(registry.count("CountRed"), 2);

    first.removeTag("CountRed");
    QVERIFY(registry.allTags().contains("CountRed"));
    QCOMPARE(removed.count(), 0);
    second.removeTag("CountRed");
    QVERIFY(!registry.allTags().contains("CountRed"));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QString("CountRed"));

    // The text can be registered again afresh.
    first.addTag("CountRed", false);
    // Nothing is remembered from the earlier registration: the text was visible before and is now
    // hidden, with a count of 1.
    QVERIFY(!registry.isVisible("CountRed"));
    QCOMPARE(registry.count("CountRed"), 1);
}

void TagModelTest::tagsAreCaseSensitive()
{
    TaggableItem item;
    item.addTag("CaseRed", true);
    item.addTag("casered", true);
    QCOMPARE(item.tags(), QStringList({"CaseRed", "casered"}));
    const QStringList all = TagSystem::instance().allTags();
    // Both texts must be known to be present before their positions are compared, because
    // indexOf() gives -1 for a missing one and the order check could then pass by accident.
    QVERIFY(all.contains("CaseRed"));
    QVERIFY(all.contains("casered"));
    // Key order is by UTF-16 code units: upper case before lower case.
    QVERIFY(all.indexOf("CaseRed") < all.indexOf("casered"));
}

// Visibility belongs to the text in the registry and not to each item, so one visible addition
// shows it for all holders. The signal count of 1 also proves that the first, hidden registration
// did not report a change.
void TagModelTest::laterVisibleAdditionFlipsVisibility()
{
    TagSystem &registry = TagSystem::instance();
    QSignalSpy visibility(&registry, &TagSystem::tagVisibilityChanged);
    TaggableItem first;
    TaggableItem second;
    first.addTag("FlipBlue", false);
    QVERIFY(!registry.isVisible("FlipBlue"));
    QVERIFY(!registry.visibleTags().contains("FlipBlue"));
    second.addTag("FlipBlue", true);
    QVERIFY(registry.isVisible("FlipBlue"));
    QCOMPARE(visibility.count(), 1);
    QCOMPARE(visibility.at(0).at(0).toString(), QString("FlipBlue"));
    QCOMPARE(visibility.at(0).at(1).toBool(), true);
}

void TagModelTest::tagListShowsOnlyRegisteredVisibleTags()
{
    TaggableItem item;
    item.addTag("ListShown", true);
    item.addTag("ListHidden", false);
    // tagList() leaves out what the registry hides, while tags() returns everything the item
    // holds, in sorted order.
    QCOMPARE(item.tagList(), QStringList({"ListShown"}));
    QCOMPARE(item.tags(), QStringList({"ListHidden", "ListShown"}));
}

void TagModelTest::systemTagsAreNotCountedOrReflagged()
{
    TagSystem &registry = TagSystem::instance();
    // The last argument marks the text as a system tag. It is registered hidden so that the
    // visible addition below would be noticed if it changed the flag.
    registry.handleTagAdded("SysGrey", false, true);
    TaggableItem item;
    item.addTag("SysGrey", true);
    QVERIFY(registry.isSystemTag("SysGrey"));
    QVERIFY(!registry.isVisible("SysGrey"));
    // The count stays at 1 although an item now holds the text, since system tags are not counted
    // per item.
    QCOMPARE(registry.count("SysGrey"), 1);
    // A user tag colliding with a hidden system tag is still stored with the item.
    QCOMPARE(item.storedTags(), QStringList({"SysGrey"}));
    QVERIFY(item.tagList().isEmpty());
}

// Two items hold the tag, yet its count is still 1. Treating the first removal like that of an
// ordinary tag would bring the count to 0 and unregister a text that is still in use.
void TagModelTest::itemRemovalOfSystemTagKeepsOtherItemsTags()
{
    TagSystem &registry = TagSystem::instance();
    registry.handleTagAdded("SysKeep", true, true);
    TaggableItem first;
    TaggableItem second;
    first.addTag("SysKeep", true);
    second.addTag("SysKeep", true);
    first.removeTag("SysKeep");
    QVERIFY(!first.hasTagText("SysKeep"));
    QVERIFY(second.hasTagText("SysKeep"));
    QVERIFY(registry.allTags().contains("SysKeep"));
}

void TagModelTest::forcedRemovalStripsTagFromEveryItemSilently()
{
    TagSystem &registry = TagSystem::instance();
    TaggableItem first;
    TaggableItem second;
    first.addTag("ForceGone", true);
    second.addTag("ForceGone", true);
    QSignalSpy itemRemoved(&second, &TaggableItem::tagRemoved);
    // The second argument forces removal whatever the count, here 2. The items lose the text
    // without emitting their own tagRemoved, so code listening to an item alone does not hear of
    // it.
    registry.handleTagRemoved("ForceGone", true);
    QVERIFY(!first.hasTagText("ForceGone"));
    QVERIFY(!second.hasTagText("ForceGone"));
    QCOMPARE(itemRemoved.count(), 0);
    QVERIFY(!registry.allTags().contains("ForceGone"));
    // Unknown tags are ignored.
    registry.handleTagRemoved("NeverRegistered", true);
}

void TagModelTest::replaceTagsRemovesAllBeforeAdding()
{
    TaggableItem item;
    for (int i = 0; i < 40; ++i)
        item.addTag(QString("Repl%1").arg(i), true);
    QSignalSpy removed(&item, &TaggableItem::tagRemoved);
    QSignalSpy added(&item, &TaggableItem::tagAdded);
    // Repl3 is in both the old and the new set but is still removed and added again, giving 40
    // removals. The repeated ReplNew is ignored, so there are 2 additions.
    item.replaceTags({"Repl3", "ReplNew", "ReplNew"}, true);
    QCOMPARE(removed.count(), 40);
    QCOMPARE(added.count(), 2);
    QCOMPARE(item.tags(), QStringList({"Repl3", "ReplNew"}));
    QCOMPARE(TagSystem::instance().count("Repl3"), 1);
    // Asking for the count of a text that is no longer registered gives 0.
    QCOMPARE(TagSystem::instance().count("Repl7"), 0);
}

void TagModelTest::storedTagsSurviveHiddenAndBlockedRegistration()
{
    auto filament = std::make_shared<FilamentDef>();
    // Blocking the item's signals keeps the addition from reaching the registry, though the item
    // still holds the tag.
    filament->blockSignals(true);
    filament->addTag("BlockedTag", true);
    filament->blockSignals(false);
    QVERIFY(filament->tagList().isEmpty()); // never registered
    filament->addTag("UserHides", true);
    TagSystem::instance().handleTagVisibilityChanged("UserHides", false);
    filament->addTag("SearchAlias", false);

    // What is saved depends on how the tag was given to the item, not on whether the registry
    // shows it now. BlockedTag and UserHides were added as visible and are written, while
    // SearchAlias was added as hidden and is left out.
    const QJsonObject json = filament->toJson(false);
    QStringList saved;
    for (const QJsonValue &value : json.value("Tags").toArray())
        saved.append(value.toString());
    QCOMPARE(saved, QStringList({"BlockedTag", "UserHides"}));

    // The user typing a tag the item carries as a hidden alias makes it theirs.
    filament->addTag("SearchAlias", true);
    QCOMPARE(filament->storedTags(), QStringList({"BlockedTag", "SearchAlias", "UserHides"}));
    // A hidden addition never demotes a tag the user gave.
    filament->addTag("UserHides", false);
    QCOMPARE(filament->storedTags(), QStringList({"BlockedTag", "SearchAlias", "UserHides"}));
}

void TagModelTest::visibilityChangeIgnoresUnknownAndSystemTags()
{
    TagSystem &registry = TagSystem::instance();
    QSignalSpy visibility(&registry, &TagSystem::tagVisibilityChanged);
    registry.handleTagVisibilityChanged("VisUnknown", false);
    // Registered as visible, so that the request to hide it would show if it were obeyed.
    registry.handleTagAdded("VisSystem", true, true);
    registry.handleTagVisibilityChanged("VisSystem", false);
    QVERIFY(registry.isVisible("VisSystem"));
    TaggableItem item;
    item.addTag("VisPlain", true);
    registry.handleTagVisibilityChanged("VisPlain", true); // unchanged
    QCOMPARE(visibility.count(), 0);
    // A real change at the end proves that the spy works and that the zero before it was not just
    // a lost signal.
    registry.handleTagVisibilityChanged("VisPlain", false);
    QCOMPARE(visibility.count(), 1);
}

void TagModelTest::itemsCanBeMadeThroughTheMetaObject()
{
    // newInstance() finds only constructors marked as invokable and returns null when none matches
    // the argument. The object gets no parent, so the unique_ptr is its sole owner.
    std::unique_ptr<QObject> object(TaggableItem::staticMetaObject.newInstance(Q_ARG(QObject *, nullptr)));
    auto *item = qobject_cast<TaggableItem *>(object.get());
    QVERIFY(item);
    // Reaching the registry shows that an item made this way is connected to it just like one
    // built directly.
    item->addTag("MetaMade", true);
    QVERIFY(TagSystem::instance().allTags().contains("MetaMade"));
}

// The copy carries one text that the registry has hidden and one it has never seen. Reading it
// must neither show the first, raise its count above 1, nor register the second.
void TagModelTest::comparisonCopiesDoNotTouchTheRegistry()
{
    TagSystem &registry = TagSystem::instance();
    TaggableItem shown;
    shown.addTag("CopyHidden", true);
    registry.handleTagVisibilityChanged("CopyHidden", false);
    const QJsonObject json{{"Brand", "B"}, {"Tags", QJsonArray({"CopyHidden", "CopyNew"})}};
    const FilamentDefPtr copy = FilamentDef::fromJsonUnregistered(json);
    QCOMPARE(copy->storedTags(), QStringList({"CopyHidden", "CopyNew"}));
    QVERIFY(!registry.isVisible("CopyHidden"));
    QCOMPARE(registry.count("CopyHidden"), 1);
    QVERIFY(!registry.allTags().contains("CopyNew"));
    // The normal reader registers, and its visible addition wins.
    FilamentDef::fromJson(json);
    QVERIFY(registry.isVisible("CopyHidden"));
    QCOMPARE(registry.count("CopyNew"), 1);
}

// No widgets are used, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(TagModelTest)
#include "tst_tagmodel.moc"
