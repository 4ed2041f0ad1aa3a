#include "vectorama_tool/TexturedSvg.h"

#include <vectorama/SVGDocument.h>
#include <vectorama/TextureMapping.h>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>

namespace TexturedSvg {

namespace {

// Places a picture taken over as a texture where the drawing draws it (its
// rectangle, under its own and its parent's transforms), so that the drawing
// looks as it did and a save without changes draws as the file did. False
// when that placement is no scale, turn and shift (a skew, or flat).
bool placeAsDrawn(const SVGImageElement &source, const SVGElement &loop, const QRectF &loopBox,
                  TextureMapping &mapping)
{
    const double pw = source.image.width();
    const double ph = source.image.height();
    // Texture pixels to document coordinates: into where the drawing puts
    // the picture's pixels, then by its own transform, then by its parent's.
    const QRectF drawn = source.pictureRect();
    const QTransform t = QTransform::fromScale(drawn.width() / pw, drawn.height() / ph)
                         * QTransform::fromTranslate(drawn.left(), drawn.top()) * source.transform * loop.absoluteTransform();
    const double sx = std::hypot(t.m11(), t.m12());
    const double column = std::hypot(t.m21(), t.m22());
    if (!(sx > 0) || !(column > 0) || !std::isfinite(sx) || !std::isfinite(column))
        return false;
    // A scale after a turn keeps the axes square to each other.
    if (std::abs(t.m11() * t.m21() + t.m12() * t.m22()) > 1e-9 * sx * column)
        return false;
    const double angle = std::atan2(t.m12(), t.m11());
    mapping.rotation = angle * 57.29577951308232;
    mapping.scaleX = sx;
    // Negative for a mirror.
    mapping.scaleY = t.m22() * std::cos(angle) - t.m21() * std::sin(angle);
    const QPointF centre = t.map(QPointF(pw / 2, ph / 2));
    mapping.offsetX = centre.x() - loopBox.center().x();
    mapping.offsetY = centre.y() - loopBox.center().y();
    return true;
}

} // namespace

Recovery reconstructTextureMappings(SVGDocument &document, TextureMappingManager &mappings)
{
    Recovery recovery;
    QHash<QString, QImage> firstPictures;
    for (SVGElement *element : document.allElements()) {
        if (element->type != SVGElementType::Image)
            continue;
        auto *image = static_cast<SVGImageElement *>(element);
        // Two forms: the picture inside a group that the loop's outline
        // clips (its placement in the group's coordinates), and the earlier
        // form of a picture clipped itself, its placement in document
        // coordinates. Only the writer's own form is taken: any other
        // picture is the user's, whatever its ids say.
        const PictureForm form = pictureForm(image);
        if (!isSavedTexture(form, document))
            continue;
        const QString clipId = form.clipId;
        const QTransform placement = form.inGroup ? image->absoluteTransform() : image->transform;
        const QString loopId = clipId.mid(5);
        const SVGElement *loop = findLoop(document, loopId);
        if (image->image.isNull() || !loop) {
            ++recovery.lost;
            // Without its loop nothing would clip it in this tool's view.
            image->style.display = QStringLiteral("none");
            continue;
        }
        const QPointF centre = loop->absoluteTransform().map(loop->path).boundingRect().center();
        const QTransform &t = placement;
        TextureMapping mapping;
        mapping.loopId = loopId;
        // One picture in memory for the loops that share it in the file.
        const auto shared = firstPictures.constFind(image->href);
        mapping.image = shared != firstPictures.cend() ? *shared : image->image;
        mapping.rotation = std::atan2(t.m12(), t.m11()) * 57.29577951308232;
        mapping.scaleX = std::hypot(t.m11(), t.m12());
        mapping.scaleY = std::hypot(t.m21(), t.m22());
        // A transform that turns orientation over was written with one
        // negative scale: keep the mirror instead of reading it as a turn.
        if (t.m11() * t.m22() - t.m12() * t.m21() < 0)
            mapping.scaleY = -mapping.scaleY;
        mapping.offsetX = t.dx() - centre.x();
        mapping.offsetY = t.dy() - centre.y();
        mapping.opacity = image->style.opacity;
        mappings.setMapping(loopId, mapping);
        image->style.display = QStringLiteral("none");
        if (!firstPictures.contains(image->href)) {
            firstPictures.insert(image->href, image->image);
            recovery.textures.append(
                {image->image, QObject::tr("Embedded texture %1").arg(firstPictures.size())});
        }
        ++recovery.count;
    }
    return recovery;
}

namespace {

// Equal within the six significant digits a save writes.
bool nearlyEqual(double a, double b)
{
    return std::abs(a - b) <= 5e-6 * std::max({1.0, std::abs(a), std::abs(b)});
}

// The mapping that shows a virtual loop's own picture where and as the
// drawing draws it (scaled to cover the loop where a skew makes that
// impossible); nothing when the loop has no picture.
std::optional<TextureMapping> ownPictureMapping(const SVGDocument &document, const SVGElement &loop)
{
    const SVGImageElement *source = document.virtualLoopSourceImage(loop.effectiveId());
    if (!source || source->image.isNull())
        return std::nullopt;
    const QRectF box = loop.absoluteTransform().map(loop.path).boundingRect();
    TextureMapping mapping;
    mapping.loopId = loop.effectiveId();
    mapping.texturePath = QStringLiteral("embedded");
    mapping.image = source->image;
    // The picture's own opacity: the texture is drawn in its place.
    mapping.opacity = source->style.opacity;
    if (!placeAsDrawn(*source, loop, box, mapping)) {
        const double s = std::max(box.height() / source->image.height(), box.width() / source->image.width());
        mapping.scaleX = mapping.scaleY = s;
    }
    return mapping;
}

} // namespace

bool showsItsOwnPicture(const SVGDocument &document, const QString &loopId, const TextureMapping &mapping)
{
    const SVGElement *loop = document.isVirtualLoop(loopId) ? document.getElementById(loopId) : nullptr;
    const std::optional<TextureMapping> own = loop ? ownPictureMapping(document, *loop) : std::nullopt;
    return own && mapping.image == own->image && nearlyEqual(mapping.offsetX, own->offsetX)
        && nearlyEqual(mapping.offsetY, own->offsetY) && nearlyEqual(mapping.scaleX, own->scaleX)
        && nearlyEqual(mapping.scaleY, own->scaleY) && nearlyEqual(mapping.rotation, own->rotation)
        && nearlyEqual(mapping.opacity, own->opacity);
}

Recovery extractEmbeddedImages(SVGDocument &document, TextureMappingManager &mappings)
{
    Recovery recovery;
    for (SVGElement *loop : document.loops()) {
        if (!loop->isVirtualLoop || mappings.hasMapping(loop->effectiveId()))
            continue;
        const std::optional<TextureMapping> mapping = ownPictureMapping(document, *loop);
        if (!mapping)
            continue;
        // The texture is drawn in the picture's place instead.
        document.virtualLoopSourceImage(loop->effectiveId())->style.display = QStringLiteral("none");
        mappings.setMapping(mapping->loopId, *mapping);
        recovery.textures.append({mapping->image, QObject::tr("Embedded image")});
        ++recovery.count;
    }
    return recovery;
}

} // namespace TexturedSvg
