/*
 * Exports the library's symbols while building it, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(ADDIN_BASE_BUILDING)
#define ADDIN_BASE_EXPORT Q_DECL_EXPORT
#else
#define ADDIN_BASE_EXPORT Q_DECL_IMPORT
#endif
