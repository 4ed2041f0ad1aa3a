#pragma once

#include "vectorama_tool/TexturedSvg.h"

#include <vectorama/StopCheck.h>
#include <vectorama/TextureMapping.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class SVGDocument;

// Everything opening a drawing takes that can run off the window's thread:
// the size check, the parse and the recovery of the textures a save left in
// it. Nothing of the window is touched; the window applies the result.
struct DrawingRead {
    // Why the file is not opened ("Failed to load SVG file:" follows); empty
    // when it is.
    QString failure;
    // Whether the stop check ended the read: nothing of it is to be used.
    bool stopped = false;
    QByteArray bytes;
    std::shared_ptr<SVGDocument> document;
    // What a read in part left out; empty when all of it was read.
    QString partly;
    // What the drawing holds that is not drawn (kinds of features, parts).
    QStringList notDrawn;
    QMap<QString, TextureMapping> mappings;
    TexturedSvg::Recovery reconstructed;
    TexturedSvg::Recovery extracted;

    static DrawingRead read(const QString &path, const StopCheck &stop = {});
};
