/*
 * Exports marked symbols when KX1_LIBRARY is defined and imports them otherwise.
 */
#pragma once

#include <QtGlobal>

#if defined(KX1_LIBRARY)
#define KX1_EXPORT Q_DECL_EXPORT
#else
#define KX1_EXPORT Q_DECL_IMPORT
#endif
