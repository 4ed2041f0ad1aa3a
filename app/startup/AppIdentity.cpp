#include "startup/AppIdentity.h"

namespace AppIdentity {

QString versionString()
{
    return QStringLiteral(TINTARA_VERSION);
}

} // namespace AppIdentity
