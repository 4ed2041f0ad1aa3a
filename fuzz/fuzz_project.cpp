// A project file as the window opens it: the embedded picture taken out of
// the text, the JSON parsed, the body read by the project state (with the
// picture adjustments and layer sliders it restores), then written again
// and read back.
#include "FuzzApplication.h"

#include "mainwindow/MainWindowDocumentFiles.h"
#include "project/ProjectState.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzApplication::ensure();
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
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
    return 0;
}
