#pragma once

#include <functional>

// Asked by long reads and renders between their steps: true once nobody
// wants the result any more (the user cancelled, or a newer document took
// the place of the one being read). An empty check never stops the work.
using StopCheck = std::function<bool()>;

// What a stopped read or render gives as its error string.
inline constexpr const char *StoppedMessage = "Stopped before the end";
