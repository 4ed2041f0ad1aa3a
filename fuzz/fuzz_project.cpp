// A project file as the window opens it: the embedded picture taken out of
// the text, the JSON parsed, the body read by the project state (with the
// picture adjustments and layer sliders it restores), then written again
// and read back. The same bytes as a snapshot history: read from its file,
// compared with the body, and saved for the picture the body names, as a
// save of a reopened project does.
#include "FuzzApplication.h"

#include "mainwindow/MainWindowDocumentFiles.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotPicture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzApplication::ensure();
    static QTemporaryDir folder;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray original = bytes;
    const QByteArray imageText = DocumentFiles::takeEmbeddedImage(bytes);
    Q_UNUSED(imageText);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    ProjectState state;
    state.fromJson(document.object());
    ProjectState again;
    again.fromJson(state.toJson());

    const QString sidecar = folder.filePath(QStringLiteral("history.tntt"));
    QFile file(sidecar);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(original) != original.size())
        return 0;
    file.close();
    ProjectTreeManager history;
    if (history.loadFromFile(sidecar)) {
        const QJsonObject body = document.object();
        history.sameState(history.activeState().object(), body, {QStringLiteral("image_id")});
        const SnapshotPicture picture(body.value(QStringLiteral("image")).toString(),
                                      body.value(QStringLiteral("image_id")).toString().toULongLong(), folder.path());
        history.exportForSave(picture);
    }
    QFile::remove(sidecar);
    return 0;
}
