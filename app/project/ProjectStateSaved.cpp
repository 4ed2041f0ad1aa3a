// Whether the project has changes that are not saved: the current body
// against the body of the last save or load. The embedded image's text (tens
// of megabytes for a large photograph) stays out of both bodies; its "image_id"
// is in them, and the text itself is compared by identity.

#include "project/JsonDelta.h"
#include "project/ProjectState.h"

void ProjectState::markSaved()
{
    savedSnapshot = snapshotJson();
    currentSnapshot = savedSnapshot;
    savedEmbeddedImage = embeddedImage;
    pictureReplaced = false;
}

void ProjectState::restoreSavedBody(const SavedBody& body)
{
    savedSnapshot = body.snapshot;
    savedEmbeddedImage = body.embeddedImage;
    pictureReplaced = body.pictureReplaced;
    currentSnapshot = snapshotJson();
}

void ProjectState::markRecovered()
{
    markSaved();
    savedSnapshot = QJsonObject();
}

void ProjectState::pictureOpened()
{
    embeddedImage = QString();
    imageId = 0;
    pictureReplaced = true;
}

bool ProjectState::isModified()
{
    currentSnapshot = snapshotJson();
    if (pictureReplaced)
        return true;
    // The delta lists keys present on one side only as well, so that a first
    // spot fix or a removed mask counts as a change.
    if (!makeJsonDelta(currentSnapshot, savedSnapshot).isEmpty())
        return true;
    if (embeddedImage.isSharedWith(savedEmbeddedImage))
        return false;
    // Two copies of one text (read twice, say) are compared once in full and
    // then share their data, so the next test is immediate again. Different
    // texts differ in their length or within the first few bytes.
    if (embeddedImage != savedEmbeddedImage)
        return true;
    savedEmbeddedImage = embeddedImage;
    return false;
}
