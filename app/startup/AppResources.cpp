/*
 * Registers the compiled-in Qt resources by explicit calls, because resources in a static library
 * are not registered by themselves. Each name must match a resource collection's name.
 */
#include "startup/AppResources.h"

#include <QtCore/qglobal.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initTintaraResources()
{
    Q_INIT_RESOURCE(tintara);
    Q_INIT_RESOURCE(project_types);
    Q_INIT_RESOURCE(filament_links);
    Q_INIT_RESOURCE(image_passes);
    Q_INIT_RESOURCE(preview_shaders);
    Q_INIT_RESOURCE(translations);
    Q_INIT_RESOURCE(version);
    Q_INIT_RESOURCE(look);
    Q_INIT_RESOURCE(darkstyle);
    Q_INIT_RESOURCE(lightstyle);
}

void tintaraInitResources()
{
    initTintaraResources();
}
