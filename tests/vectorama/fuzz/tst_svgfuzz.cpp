// Bounded random-input test of the SVG reader: random and mutated path data,
// generated documents and byte-mutated files must never crash, hang or grow
// without bound. TINTARA_FUZZ_ITERATIONS scales the run (default 4000; raise
// QTEST_FUNCTION_TIMEOUT, in ms, for long runs), TINTARA_FUZZ_SEED picks
// another sequence; a failure prints the input that caused it.

#include "FuzzChecks.h"
#include "../SvgTestImages.h"

#include <QtTest>

#include <random>

namespace {

// An unset, unparsable, zero or negative value gives the fallback. The callers pass 4000 and scale
// the result: the path test multiplies it by 5 (20000 runs), and the two document tests divide it
// by 4 (1000 runs each).
int iterations(int fallback)
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("TINTARA_FUZZ_ITERATIONS", &ok);
    return ok && scale > 0 ? scale : fallback;
}

// Zero and negative values count as seeds too, unlike in iterations(); -1 wraps to 4294967295. The
// fixed default makes a plain run repeat the same sequence.
quint32 seed()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TINTARA_FUZZ_SEED", &ok);
    return ok ? quint32(value) : 20240611u;
}

// Builds random text from one engine, so a draw that is added, removed or moved changes everything
// generated after it for the same seed. The standard does not fix how uniform_int_distribution
// maps engine output, so a seed repeats a run only with the same standard library.
class Generator {
public:
    explicit Generator(quint32 seed) : m_random(seed) {}

    // Both bounds of the distribution are inclusive, hence n - 1. n must be at least 1, because an
    // empty range is not allowed.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    // below(100) yields 0 to 99, so chance(0) never holds and chance(100) always does.
    bool chance(int percent) { return below(100) < percent; }
    // The list must not be empty. The result refers into the list, so a temporary list is fine
    // only while the full expression that made it is still running.
    template <typename T>
    const T &pick(const QList<T> &list) { return list[below(int(list.size()))]; }

    // A quarter of the results come from the edge cases, the rest are ordinary decimals of varying
    // length.
    QString number()
    {
        // In path data "1.5.5" and "10-5" each read as two numbers. "1e309" is beyond the range of
        // a double and "1e-320" is below its normal range.
        static const QStringList special = {"0", "1", "-1", ".5", "1.5.5", "10-5", "1e", "1e-", "1e5", "-0",
                                            "1e308", "1e309", "1e-320", "99999999999999999999", "+.", ".",
                                            "1E+2", "0.0000001", "-1e-7", "3.4028235e38", "nan", "inf"};
        if (chance(25))
            return pick(special);
        // The value lies within -10000 to 10000, and the added 1 keeps the divisor from being
        // zero. Draws of 12400 and 9 give 2400 / 10 = 240, which with two significant digits is
        // written "2.4e+02", so exponents turn up here as well.
        QString text = QString::number((below(20001) - 10000) / double(1 + below(100)), 'g', 1 + below(8));
        return text;
    }

    // Strings tokens together without regard to the path grammar: a number may come first and a
    // command may get too few or too many arguments. maxTokens is inclusive, and zero tokens give
    // an empty string. The result also serves as a points list and as a value for other
    // attributes.
    QString pathData(int maxTokens)
    {
        static const QString letters = QStringLiteral("MmZzLlHhVvCcSsQqTtAa");
        static const QStringList junk = {";", "x", "\f", "\u00e9", "#", "(", "e", "E", "--", "..", "\t", ",,"};
        QString d;
        const int tokens = below(maxTokens + 1);
        for (int i = 0; i < tokens; ++i) {
            // The thresholds give 20% command letters, 65% numbers, 7% single 0 or 1 digits as arc
            // flags use them, and 8% junk.
            const int kind = below(100);
            if (kind < 20)
                d += letters[below(int(letters.size()))];
            else if (kind < 85)
                d += number();
            else if (kind < 92)
                d += QChar(u"01"[below(2)]);
            else
                d += pick(junk);
            // One token in five gets no separator and runs into the next, so "1" followed by "0"
            // becomes "10", and flags can stick to the number after them.
            if (chance(80))
                d += QChar(u" ,\n\r"[below(4)]);
        }
        return d;
    }

    // Writes zero to three functions with zero to seven numbers each, whatever the function takes.
    // Either bracket is left out one time in ten, independently of the other.
    QString transformList()
    {
        static const QStringList names = {"translate", "scale", "rotate", "skewX", "skewY", "matrix", "bogus", "Rotate"};
        QString text;
        const int count = below(4);
        for (int i = 0; i < count; ++i) {
            text += pick(names);
            text += chance(90) ? "(" : " ";
            const int numbers = below(8);
            for (int j = 0; j < numbers; ++j)
                text += number() + (chance(50) ? "," : " ");
            if (chance(90))
                text += ")";
            text += " ";
        }
        return text;
    }

    // The text is not escaped here. document() puts it into the root tag as it is, so an entry
    // must not contain a double quote, an ampersand or a less-than sign.
    QString colour()
    {
        static const QStringList colours = {"red", "#0f0", "#123456", "none", "url(#g)", "rgb(1,2,3)",
                                            "rgb(300,0,0)", "rgb(10%,20%,300%)", "transparent", "bogus", "",
                                            "rgba(1,2,3,0.5)", "rgb(1 2 3 / 50%)", "hsl(-720,1e309%,50%)",
                                            "hsla(1e308 100% 50% / 2)", "#f00c", "#12345678", "currentColor",
                                            "inherit", "url(#id1) red", "url(#nothing) none", "rgb(,,)", "hsl(1)",
                                            "RGB(1e999,0,0)", "#"};
        return pick(colours);
    }

    // With only twelve names, ids often repeat within a document, and a reference may hit its own
    // element, an ancestor, an element of the wrong kind or nothing.
    QString id() { return QStringLiteral("id%1").arg(below(12)); }

    QString aspect()
    {
        static const QStringList aspects = {"none", "xMinYMin", "xMidYMid meet", "xMaxYMax slice", "defer xMinYMax",
                                            "xMidYMid slice meet", "", "bogus", "xMaxYmid", " xMinYMid  slice "};
        return pick(aspects);
    }

    // Each attribute is drawn on its own, so style can be added up to three times and an image can
    // get two clip-path attributes. XML does not allow such repeats, so part of the documents are
    // malformed before mutate() touches them.
    QString attributes(const QString &tag)
    {
        QStringList parts;
        const auto add = [&](const QString &name, const QString &value) {
            QString escaped = value;
            // The ampersand has to go first, otherwise the ampersands of the new &quot; and &lt;
            // would be escaped again.
            escaped.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;");
            parts << QStringLiteral("%1=\"%2\"").arg(name, escaped);
        };
        if (chance(70))
            add("id", chance(10) ? QStringLiteral("clip_%1").arg(below(3)) : id());
        if (chance(20))
            add("transform", transformList());
        if (chance(30))
            add("fill", colour());
        if (chance(20))
            add("stroke", colour());
        if (chance(15))
            add("stroke-width", number());
        if (chance(10))
            add("opacity", number());
        // The arg() overload with several strings fills all places in one pass, so a percent sign
        // in a colour such as "rgb(10%,20%,300%)" is not taken for a place marker.
        if (chance(10))
            add("style", QStringLiteral("fill:%1;stroke-width:%2;opacity:%3;display:%4")
                             .arg(colour(), number(), number(), chance(20) ? "none" : "inline"));
        if (chance(10))
            add("fill-rule", chance(50) ? "evenodd" : "nonzero");
        if (chance(5))
            add("display", "none");
        if (chance(5))
            add("visibility", chance(50) ? "hidden" : "visible");
        if (chance(5))
            add("color", colour());
        if (chance(5))
            add("clip-path", QStringLiteral("url(#%1)").arg(id()));
        if (chance(3))
            add(pick(QStringList{"filter", "mask", "marker-end", "stroke-dasharray"}), chance(50) ? "url(#" + id() + ")" : pathData(4));
        if (chance(3))
            add(pick(QStringList{"requiredExtensions", "systemLanguage"}), chance(50) ? "en" : "");
        if (chance(5))
            add("paint-order", pick(QStringList{"stroke", "markers fill", "normal", "stroke stroke", "bogus", ""}));
        if (chance(5))
            add("clip-rule", chance(50) ? "evenodd" : "nonzero");
        // Comments that hold a semicolon, a colon or a quote, a comment that never closes, and
        // comment marks inside quoted strings: splitting at semicolons alone would cut these in
        // the wrong place.
        if (chance(5))
            add("style", pick(QStringList{"fill: /* c;x: */ red", "/**/stroke:/* 'a */blue;paint-order:stroke", "fill:red /* open",
                                          "fill:'/*'; stroke: \"*/\" red"}));
        if (chance(5))
            add("style", QStringLiteral("stroke-linecap:round;visibility:%1;color:%2;fill:currentColor;stroke-width:%3%")
                             .arg(chance(50) ? "hidden" : "visible", colour(), number()));

        if (tag == "path")
            add("d", pathData(30));
        else if (tag == "polygon" || tag == "polyline")
            add("points", pathData(12));
        else if (tag == "use") {
            // The target can be the element itself or one that contains it, so reference cycles
            // occur.
            add(chance(50) ? "href" : "xlink:href", "#" + id());
            add("x", number());
            add("y", number());
        } else if (tag == "image") {
            // 60% carry the picture from setSmallPng(); the other 40% are shared evenly by a short
            // data URI and a bare file name.
            add("href", chance(60) ? m_smallPng : (chance(50) ? "data:image/png;base64,AAAA" : "file.png"));
            add("clip-path", QStringLiteral("url(#%1)").arg(chance(20) ? QStringLiteral("clip_%1").arg(below(3)) : id()));
            for (const char *name : {"x", "y", "width", "height"}) {
                if (chance(60))
                    add(name, number());
            }
            if (chance(40))
                add("preserveAspectRatio", aspect());
        } else {
            // "E2" is no unit but an exponent: after "5" it makes "5E2", which is 500. "em" and
            // "ex" also begin with the letter of an exponent.
            static const QStringList units = {"", "", "", "px", "mm", "cm", "in", "pt", "pc", "%", "em", "ex", "E2", "Q"};
            // Every remaining tag draws from the same geometry names, so elements also get
            // attributes that mean nothing to them.
            for (const char *name : {"x", "y", "width", "height", "rx", "ry", "cx", "cy", "r", "x1", "y1", "x2", "y2"}) {
                if (chance(25))
                    add(name, number() + (chance(30) ? pick(units) : QString()));
            }
            if (tag == "clipPath" && chance(30))
                add("clipPathUnits", chance(50) ? "objectBoundingBox" : "userSpaceOnUse");
        }
        return parts.join(' ');
    }

    // Recursion ends at depth 6, where no children are drawn. With at most three children per
    // element, one call writes no more than 1 + 3 + 9 + ... + 729 = 1093 elements.
    QString element(int depth)
    {
        // Repeated names are drawn twice as often. The x: names rely on the prefix that document()
        // declares on the root, and put a familiar local name into a foreign namespace.
        static const QStringList tags = {"g", "g", "path", "path", "rect", "circle", "ellipse", "line", "polyline",
                                         "polygon", "defs", "clipPath", "use", "use", "image", "text", "svg", "a",
                                         "switch", "symbol", "style", "foreignObject", "x:rect", "x:g"};
        const QString tag = pick(tags);
        QString text = "<" + tag + " " + attributes(tag);
        const int children = depth < 6 ? below(4) : 0;
        // The other 30% of the childless elements are written as an opening and a closing tag with
        // nothing between.
        if (children == 0 && chance(70))
            return text + "/>";
        text += ">";
        for (int i = 0; i < children; ++i)
            text += element(depth + 1);
        return text + "</" + tag + ">";
    }

    QByteArray document()
    {
        QString text = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                      "xmlns:x=\"http://example.com/not-svg\"");
        if (chance(20))
            text += QStringLiteral(" preserveAspectRatio=\"%1\"").arg(aspect());
        // The four numbers are unrelated, so zero, negative, huge and unreadable view box sizes
        // all occur.
        if (chance(60))
            text += QStringLiteral(" viewBox=\"%1 %2 %3 %4\"").arg(number(), number(), number(), number());
        static const QStringList units = {"", "", "px", "mm", "in", "%", "em"};
        if (chance(60))
            text += QStringLiteral(" width=\"%1%2\" height=\"%3%4\"").arg(number(), pick(units), number(), pick(units));
        if (chance(15))
            text += QStringLiteral(" fill=\"%1\" stroke=\"%2\" opacity=\"%3\"").arg(colour(), colour(), number());
        text += ">";
        const int count = 1 + below(6);
        for (int i = 0; i < count; ++i)
            text += element(0);
        // The closing tags match the opening ones in number, so this branch tests depth and not
        // broken nesting.
        if (chance(3)) {
            // Now and then a branch far deeper than the reader keeps.
            const int depth = SVGParser::MaxNestingDepth + below(50);
            text += QString("<g>").repeated(depth) + "<rect width=\"1\" height=\"1\"/>" + QString("</g>").repeated(depth);
        }
        return (text + "</svg>").toUtf8();
    }

    // Works on bytes and not on characters, so a change can split a multi-byte UTF-8 sequence.
    // Each of the one to four changes applies to the result of the one before; the loop stops once
    // the data is empty, since below(0) has no valid result.
    QByteArray mutate(QByteArray data)
    {
        const int mutations = 1 + below(4);
        for (int i = 0; i < mutations && !data.isEmpty(); ++i) {
            const int at = below(int(data.size()));
            switch (below(6)) {
            case 0:
                data[at] = char(below(256));
                break;
            case 1:
                // A length that reaches past the end is cut off there, as it is for mid() below.
                data.remove(at, 1 + below(16));
                break;
            case 2:
                data.insert(at, QByteArray(1 + below(4), char(below(256))));
                break;
            case 3:
                // Position 0 empties the data and so ends the loop.
                data.truncate(at);
                break;
            case 4: {
                const QByteArray piece = data.mid(at, 1 + below(64));
                // The piece is a copy taken before the insertion. The added 1 lets it land after
                // the last byte as well.
                data.insert(below(int(data.size()) + 1), piece);
                break;
            }
            default: {
                // "&#0;" names a character XML forbids, and the bytes 0xff and 0xfe occur nowhere
                // in valid UTF-8.
                static const QList<QByteArray> tokens = {"<", ">", "/>", "</g>", "<g>", "\"", "=", "&amp;", "&#0;",
                                                         "<!--", "]]>", "<![CDATA[", "xmlns:x=\"y\"", "\xff\xfe"};
                data.insert(at, pick(tokens));
                break;
            }
            }
        }
        return data;
    }

    // Call this before document(); until then most image elements get an empty href.
    void setSmallPng(const QString &uri) { m_smallPng = uri; }

private:
    std::mt19937 m_random;
    QString m_smallPng;
};

QString smallPngUri()
{
    return SvgTestImages::pngDataUri(SvgTestImages::solid(3, 2, Qt::magenta));
}

} // namespace

// The random tests share the Generator and take an empty string from FuzzChecks as success. They
// build their engines from seed(), seed() + 1 and seed() + 2, so the mutated documents do not
// start from those randomDocuments() has already checked.
class TestSvgFuzz : public QObject {
    Q_OBJECT

private slots:
    void randomPathSyntax();
    void randomDocuments();
    void mutatedDocuments();
    void hostileShapes();
};

void TestSvgFuzz::randomPathSyntax()
{
    Generator generator(seed());
    const int runs = iterations(4000) * 5;
    for (int i = 0; i < runs; ++i) {
        const QString text = generator.pathData(60);
        const QString problem = FuzzChecks::checkSyntax(text);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + " for: " + text));
        const QString transform = generator.transformList();
        QVERIFY2(FuzzChecks::checkSyntax(transform).isEmpty(), qPrintable(transform));
    }
}

void TestSvgFuzz::randomDocuments()
{
    Generator generator(seed() + 1);
    generator.setSmallPng(smallPngUri());
    const int runs = iterations(4000) / 4;
    for (int i = 0; i < runs; ++i) {
        const QByteArray data = generator.document();
        const QString problem = FuzzChecks::checkDocument(data);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + " for: " + QString::fromUtf8(data)));
    }
}

void TestSvgFuzz::mutatedDocuments()
{
    Generator generator(seed() + 2);
    generator.setSmallPng(smallPngUri());
    const int runs = iterations(4000) / 4;
    for (int i = 0; i < runs; ++i) {
        const QByteArray data = generator.mutate(generator.document());
        const QString problem = FuzzChecks::checkDocument(data);
        // Mutated data need not be valid UTF-8, so it is printed as base64, from which the exact
        // bytes can be restored.
        QVERIFY2(problem.isEmpty(), qPrintable(problem + " for: " + QString::fromLatin1(data.toBase64())));
    }
}

// The inputs are fixed, so neither environment variable affects them. Most repeat one small piece
// many times; the entity case grows by nesting: a holds 10 characters and each further entity ten
// times the last, so f stands for 1000000 and the path data for 10000000.
void TestSvgFuzz::hostileShapes()
{
    // Inputs that once hung, recursed or overflowed somewhere in readers like this one.
    const QList<QByteArray> inputs = {
        QByteArray("<svg><path d=\"") + QByteArray(200000, '1') + "\"/></svg>",
        QByteArray("<svg><path d=\"M0 0") + QByteArray(100000, 'Z') + "\"/></svg>",
        QByteArray("<svg><path d=\"M0 0 ") + QByteArray("a1e308 1e308 0 1 1 1e308 1e308 ").repeated(2000) + "\"/></svg>",
        QByteArray("<svg><g transform=\"") + QByteArray("scale(1e300)").repeated(1000) + "\"><rect width=\"1\" height=\"1\"/></g></svg>",
        QByteArray("<svg><rect transform=\"") + QByteArray("a(").repeated(100000) + "\"/></svg>",
        QByteArray("<svg><polygon points=\"") + QByteArray("1e").repeated(100000) + "\"/></svg>",
        QByteArray("<svg>") + QByteArray("<svg>").repeated(100000),
        QByteArray("<svg><rect id=\"r\" width=\"1\" height=\"1\"/>") + QByteArray("<use href=\"#r\" x=\"1\"/>").repeated(20000) + "</svg>",
        QByteArray("<svg viewBox=\"0 0 1e308 1e-308\"><rect width=\"1e308\" height=\"1e308\" stroke=\"red\" stroke-width=\"1e308\"/></svg>"),
        QByteArray("<svg><rect style=\"") + QByteArray(";:;:").repeated(50000) + "\"/></svg>",
        QByteArray("<svg viewBox=\"0 0 -1111111111111111111111111111111111111111111111111111103 100\"><g/></svg>"),
        QByteArray("<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                   "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                   "<svg><path d=\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"/></svg>"),
    };
    for (const QByteArray &input : inputs) {
        const QString problem = FuzzChecks::checkDocument(input);
        // Only the beginning is printed, as some inputs are hundreds of thousands of bytes long.
        QVERIFY2(problem.isEmpty(), qPrintable(problem + " for input starting " + QString::fromLatin1(input.left(60))));
    }
}

QTEST_MAIN(TestSvgFuzz)
#include "tst_svgfuzz.moc"
