// SVG bytes through the parser, the document's checks, and the renderer at
// several sizes (a pixel, odd sides, a picture's width) and SVGImage.
#include "FuzzChecks.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString problem = FuzzChecks::checkDocument(bytes);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        std::abort();
    }
    SVGParser parser;
    const std::shared_ptr<SVGDocument> document = parser.parse(bytes);
    SVGRenderer renderer;
    for (const QSize size : {QSize(1, 1), QSize(37, 5), QSize(128, 128), QSize(301, 203)}) {
        const QImage image = renderer.renderToImage(document.get(), size, Qt::white);
        if (!image.isNull() && image.size() != size)
            std::abort();
        if (image.isNull() && renderer.errorString().isEmpty() && document && document->root)
            std::abort(); // refused without saying why
    }
    return 0;
}
