/*
 * Turns the linker names in a crash report's frame lines into readable C++ names, working on plain
 * strings. A report is cut into lines; one helper finds the exact span of the symbol in a frame
 * line and another tests whether that span begins like a mangled name. The yes/no query and the
 * rewrite both go through these two helpers, so they agree on which lines qualify.
 */
#include "startup/CrashReportDemangling.h"

#include <cxxabi.h>

#include <cstdlib>

namespace CrashReportDemangling {

namespace {

// Where the symbol of a frame line starts and ends; false for other lines.
// A frame line is "module[NN] module!symbol+0xdisp" with an optional
// " [file:line]" after it.
bool findFrameSymbol(const std::string &line, std::size_t &start, std::size_t &end)
{
    // Each '[' is tried, since a module name may contain one itself. In "app[01] app!_Zx+0x1f"
    // open is 3 and close 6; the repeated module is compared at 8, the '!' sits at 11 and the
    // symbol starts at 12.
    for (std::size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
        std::size_t close = open + 1;
        while (close < line.size() && line[close] >= '0' && line[close] <= '9')
            ++close;
        if (close - open - 1 < 2 || close + 1 >= line.size() || line[close] != ']' || line[close + 1] != ' ')
            continue;
        const std::string module = line.substr(0, open);
        const std::size_t name = close + 2;
        if (line.compare(name, module.size(), module) != 0 || name + module.size() >= line.size()
            || line[name + module.size()] != '!')
            return false;
        start = name + module.size() + 1;
        end = line.find("+0x", start);
        return end != std::string::npos && end > start;
    }
    return false;
}

bool isMangled(const std::string &line, std::size_t start, std::size_t end)
{
    return end - start > 2 && line.compare(start, 2, "_Z") == 0;
}

} // namespace

std::string demangleSymbol(const std::string &symbol)
{
    if (symbol.compare(0, 2, "_Z") != 0)
        return symbol;
    // The demangler does not accept a version suffix, so the name is cut at '@'. Without one, at
    // is npos and substr takes the whole symbol.
    const std::size_t at = symbol.find('@');
    const std::string name = symbol.substr(0, at);
    int status = 0;
    // Given no buffer, the demangler allocates the result with malloc, hence free below.
    char *plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) {
        std::free(plain);
        return symbol;
    }
    std::string readable(plain);
    std::free(plain);
    // Keep a frame on one line.
    for (char &c : readable) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    if (at != std::string::npos)
        readable += symbol.substr(at);
    return readable;
}

bool hasMangledFrames(const std::string &report)
{
    std::size_t lineStart = 0;
    while (lineStart < report.size()) {
        std::size_t lineEnd = report.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = report.size();
        const std::string line = report.substr(lineStart, lineEnd - lineStart);
        std::size_t start = 0, end = 0;
        if (findFrameSymbol(line, start, end) && isMangled(line, start, end))
            return true;
        lineStart = lineEnd + 1;
    }
    return false;
}

std::string demangleFrames(const std::string &report)
{
    std::string result;
    result.reserve(report.size() + report.size() / 2);
    std::size_t lineStart = 0;
    while (lineStart < report.size()) {
        std::size_t lineEnd = report.find('\n', lineStart);
        // A last line without a newline must not gain one in the result.
        const bool lastLine = lineEnd == std::string::npos;
        if (lastLine)
            lineEnd = report.size();
        std::string line = report.substr(lineStart, lineEnd - lineStart);
        std::size_t start = 0, end = 0;
        if (findFrameSymbol(line, start, end) && isMangled(line, start, end)) {
            line.replace(start, end - start, demangleSymbol(line.substr(start, end - start)));
        }
        result += line;
        if (!lastLine)
            result += '\n';
        lineStart = lineEnd + 1;
    }
    return result;
}

} // namespace CrashReportDemangling
