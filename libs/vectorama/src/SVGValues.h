#pragma once

#include <QColor>
#include <QStringView>

#include <optional>

// Values of SVG attributes and style properties, as CSS writes them.
namespace SVGValues {

// What a length's unit makes of its number.
enum class LengthUnit {
    User,     // a number, or one in px, mm, cm, in, pt or pc: in user units
    Percent,  // a part of the viewport
    Relative, // em, ex or a unit not known here: the number as written
};

struct Length {
    double value = 0; // in user units for LengthUnit::User, else as written
    LengthUnit unit = LengthUnit::User;
};

// The number at the start of `text` and its unit (at 96 pixels per inch);
// nothing when it holds no number (or one beyond the range of doubles). An
// exponent starts with a lower-case e only ("1E2" is 1 in unit "E2").
std::optional<Length> length(QStringView text);

// A colour as CSS writes it: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb() and
// rgba() (numbers or percentages, commas or spaces, an alpha after a comma
// or a slash), hsl() and hsla(), the SVG colour keywords and transparent,
// in any case. Invalid for anything else, none, currentColor and paint
// references among them.
QColor color(QStringView text);

// An opacity: a number or a percentage, held within [0, 1]; nothing when
// it holds neither.
std::optional<double> opacity(QStringView text);

} // namespace SVGValues
