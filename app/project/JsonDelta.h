#pragma once

#include <QJsonObject>

// Differences between two project bodies, as an undo half and a redo half.
//
// A delta is empty when nothing differs, else it holds
//   "undo": { key: value in `before` }   for keys whose value changed or that `after` lacks
//   "redo": { key: value in `after` }    for keys whose value changed or that `before` lacks
// and, for keys present on one side only, the lists of keys that applying a
// half must remove:
//   "undo_remove": [ keys only `after` holds ]
//   "redo_remove": [ keys only `before` holds ]
// Values of different JSON types under one key (a number here, a text there,
// as older files wrote some values) do not count as a difference.
QJsonObject makeJsonDelta(const QJsonObject &before, const QJsonObject &after);

// Applies one half of a delta to a body: `redo` true turns `before` into
// `after`, false turns `after` back into `before`.
QJsonObject applyJsonDelta(QJsonObject body, const QJsonObject &delta, bool redo);
