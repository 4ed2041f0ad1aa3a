#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a snapshot node carries beside its stored values.
struct NodeInfo
{
    QString label;          // shown for the node; may be empty
    QDateTime timestamp;    // local time at which the node was added
    bool isAuto = false;    // taken by autosave
    bool isSave = false;    // taken when the project was saved
    bool isCheckpoint = false; // the node stores its full state, not a delta
    QByteArray thumbnail;   // encoded image bytes (PNG); empty when none
};
