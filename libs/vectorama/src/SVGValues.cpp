#include "SVGValues.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>

namespace SVGValues {

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// A floating-point number; nothing for text that does not convert, and for
// values beyond the range of doubles.
std::optional<double> number(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The length of the number at the start of `text`: [+-]digits-and-points,
// then an exponent of a lower-case e with digits; 0 when there is none.
qsizetype numberLength(QStringView text)
{
    qsizetype pos = 0;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        ++pos;
    const qsizetype mantissaStart = pos;
    while (pos < text.size() && (isAsciiDigit(text[pos]) || text[pos] == u'.'))
        ++pos;
    if (pos == mantissaStart)
        return 0;
    if (pos < text.size() && text[pos] == u'e') {
        qsizetype exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-'))
            ++exponent;
        if (exponent < text.size() && isAsciiDigit(text[exponent])) {
            while (exponent < text.size() && isAsciiDigit(text[exponent]))
                ++exponent;
            pos = exponent;
        }
    }
    return pos;
}

// User units per unit, for the absolute units; 0 for any other.
double userUnitsPer(QStringView unit)
{
    const auto is = [unit](const char *name) { return unit.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0; };
    if (unit.isEmpty() || is("px"))
        return 1;
    if (is("in"))
        return 96;
    if (is("cm"))
        return 96 / 2.54;
    if (is("mm"))
        return 96 / 25.4;
    if (is("pt"))
        return 96.0 / 72;
    if (is("pc"))
        return 16;
    return 0;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// #rgb, #rgba, #rrggbb and #rrggbbaa: red, green, blue, then alpha.
QColor hexColor(QStringView digits)
{
    const qsizetype n = digits.size();
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return QColor();
    int values[8];
    for (qsizetype i = 0; i < n; ++i) {
        values[i] = hexDigit(digits[i]);
        if (values[i] < 0)
            return QColor();
    }
    const bool shortForm = n <= 4;
    const auto channel = [&](int i) {
        return shortForm ? values[i] * 17 : values[2 * i] * 16 + values[2 * i + 1];
    };
    const bool hasAlpha = n == 4 || n == 8;
    return QColor(channel(0), channel(1), channel(2), hasAlpha ? channel(3) : 255);
}

// One argument of a colour function: a number, or a percentage.
struct Argument {
    double value = 0;
    bool percent = false;
};

// The arguments of a colour function: "a, b, c[, d]" or "a b c[ / d]".
std::optional<QList<Argument>> arguments(QStringView text)
{
    QList<QStringView> parts;
    if (text.contains(u',')) {
        for (QStringView part : text.tokenize(u','))
            parts += part.trimmed();
    } else {
        QStringView rest = text.trimmed();
        const qsizetype slash = rest.indexOf(u'/');
        QStringView alpha;
        if (slash >= 0) {
            alpha = rest.sliced(slash + 1).trimmed();
            rest = rest.first(slash).trimmed();
        }
        for (QStringView part : rest.tokenize(u' ', Qt::SkipEmptyParts))
            parts += part.trimmed();
        if (slash >= 0) {
            if (parts.size() != 3)
                return std::nullopt;
            parts += alpha;
        }
    }
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    QList<Argument> result;
    for (QStringView part : std::as_const(parts)) {
        Argument argument;
        if (part.endsWith(u'%')) {
            argument.percent = true;
            part.chop(1);
        } else if (part.endsWith(QLatin1StringView("deg"), Qt::CaseInsensitive)) {
            part.chop(3);
        }
        if (part.isEmpty() || numberLength(part) != part.size())
            return std::nullopt;
        const std::optional<double> value = number(part);
        if (!value)
            return std::nullopt;
        argument.value = *value;
        result += argument;
    }
    return result;
}

double unit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// The alpha of the fourth argument, 1 without one.
double alphaOf(const QList<Argument> &args)
{
    if (args.size() < 4)
        return 1;
    return unit(args[3].percent ? args[3].value / 100 : args[3].value);
}

// rgb() and rgba(): all three numbers (0 to 255) or all three percentages.
QColor rgbColor(const QList<Argument> &args)
{
    const bool percent = args[0].percent;
    if (args[1].percent != percent || args[2].percent != percent)
        return QColor();
    const auto channel = [&](int i) { return unit(percent ? args[i].value / 100 : args[i].value / 255); };
    return QColor::fromRgbF(float(channel(0)), float(channel(1)), float(channel(2)), float(alphaOf(args)));
}

// hsl() and hsla(): a hue in degrees, saturation and lightness in percent.
QColor hslColor(const QList<Argument> &args)
{
    if (args[0].percent || !args[1].percent || !args[2].percent)
        return QColor();
    const double hue = std::fmod(std::fmod(args[0].value, 360.0) + 360.0, 360.0) / 360.0;
    const double saturation = unit(args[1].value / 100), lightness = unit(args[2].value / 100);
    // The CSS conversion: each channel from the hue at a third of a turn apart.
    const double high = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double low = 2 * lightness - high;
    const auto channel = [&](double h) {
        h = h < 0 ? h + 1 : h > 1 ? h - 1 : h;
        if (h * 6 < 1)
            return low + (high - low) * h * 6;
        if (h * 2 < 1)
            return high;
        if (h * 3 < 2)
            return low + (high - low) * (2.0 / 3 - h) * 6;
        return low;
    };
    return QColor::fromRgbF(float(unit(channel(hue + 1.0 / 3))), float(unit(channel(hue))),
                            float(unit(channel(hue - 1.0 / 3))), float(alphaOf(args)));
}

} // namespace

std::optional<Length> length(QStringView text)
{
    text = text.trimmed();
    const qsizetype end = numberLength(text);
    if (end == 0)
        return std::nullopt;
    const std::optional<double> value = number(text.first(end));
    if (!value)
        return std::nullopt;
    const QStringView unitText = text.sliced(end);
    if (unitText == u"%")
        return Length{*value, LengthUnit::Percent};
    const double factor = userUnitsPer(unitText);
    if (factor == 0)
        return Length{*value, LengthUnit::Relative};
    double user = *value * factor;
    if (!std::isfinite(user))
        return std::nullopt;
    // To a millionth of a unit, so that 6.35cm is 240 and not a hair less
    // (a size is truncated to whole pixels).
    if (factor != 1 && std::abs(user) < 1e9)
        user = std::round(user * 1e6) / 1e6;
    return Length{user, LengthUnit::User};
}

QColor color(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return QColor();
    if (text.startsWith(u'#'))
        return hexColor(text.sliced(1));
    const qsizetype open = text.indexOf(u'(');
    if (open > 0) {
        if (!text.endsWith(u')'))
            return QColor();
        const QStringView name = text.first(open).trimmed();
        const std::optional<QList<Argument>> args = arguments(text.sliced(open + 1).chopped(1));
        if (!args)
            return QColor();
        const auto is = [name](const char *function) {
            return name.compare(QLatin1StringView(function), Qt::CaseInsensitive) == 0;
        };
        if (is("rgb") || is("rgba"))
            return rgbColor(*args);
        if (is("hsl") || is("hsla"))
            return hslColor(*args);
        return QColor();
    }
    // Keywords: letters only, so that none of Qt's own other forms slips in.
    for (const QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return QColor();
    }
    return QColor::fromString(text.toString().toLower());
}

std::optional<double> opacity(QStringView text)
{
    text = text.trimmed();
    const bool percent = text.endsWith(u'%');
    if (percent)
        text.chop(1);
    if (text.isEmpty() || numberLength(text) != text.size())
        return std::nullopt;
    const std::optional<double> value = number(text);
    if (!value)
        return std::nullopt;
    return unit(percent ? *value / 100 : *value);
}

} // namespace SVGValues
