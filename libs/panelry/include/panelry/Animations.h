#pragma once

class QWidget;

// Fire-and-forget effects that draw the user's eye to one widget. Each sets
// its effect up, starts it and returns at once; the effect runs on the event
// loop and cleans up after itself. A null widget is ignored.
namespace Animations {

// Border and background in the palette's highlight colour for 2000 ms, then
// the widget's previous style sheet returns.
bool animateBorderHighlight(QWidget *widget);
// Opacity 0 to 1 over 800 ms; the widget ends without a graphics effect.
bool animateFadeIn(QWidget *widget);
// Opacity 1 to 0.3 over 500 ms, three times; ends fully opaque.
bool animatePulse(QWidget *widget);
// A tool bar of a main window slides into its place over 400 ms.
bool animateSlideIn(QWidget *widget);
// Tool tip "New: <title>" at the widget's centre for 2000 ms.
bool animateTooltip(QWidget *widget);
// The first of fade-in, pulse, border highlight and tool tip that starts.
void animateNewWidget(QWidget *widget);

} // namespace Animations
