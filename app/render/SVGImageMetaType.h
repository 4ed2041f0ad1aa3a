#pragma once

// SVGImage travels through queued signals; every header that declares such a
// signal includes this before the meta-object code sees the type.
#include <vectorama/SVGImage.h>

#include <QMetaType>

Q_DECLARE_METATYPE(SVGImage)
