// Helper started by a crashing Tintara process: reads "<pc> <lookup address>"
// lines (hexadecimal) on standard input and answers, for each, one line
// "module\tsymbol\tdisplacement\tfile\tline" on standard output (empty fields
// where nothing is known). The crashing process stays alive and waits, so its
// module list is read from /proc/<pid>/maps.
//
// Started as "tintara-symbolizer --demangle <report>", it demangles, in place,
// the frames of a written report that the crashing process had to name
// itself.

#include "startup/CrashReportDemangling.h"

#include <elfutils/libdwfl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string baseName(const char *path)
{
    if (!path)
        return {};
    const char *slash = std::strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}


// Keeps the answer on one line with its tab separators intact.
std::string clean(std::string text)
{
    for (char &c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// Rewrites a report with its frames demangled: a new file beside it, renamed
// over it once complete, so the report is never left half written.
int demangleReport(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 1;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    const std::string report = text.str();
    if (!CrashReportDemangling::hasMangledFrames(report))
        return 0;
    const std::string temporary = std::string(path) + ".demangling";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << CrashReportDemangling::demangleFrames(report);
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--demangle") == 0)
        return demangleReport(argv[2]);
    if (argc < 2)
        return 2;
    const pid_t pid = pid_t(std::strtol(argv[1], nullptr, 10));

    std::vector<std::pair<uint64_t, uint64_t>> requests;
    char line[128];
    while (std::fgets(line, sizeof(line), stdin)) {
        uint64_t pc = 0, lookup = 0;
        if (std::sscanf(line, "%" SCNx64 " %" SCNx64, &pc, &lookup) == 2)
            requests.emplace_back(pc, lookup);
        else
            requests.emplace_back(0, 0);
    }

    static char *debuginfoPath = nullptr;
    const Dwfl_Callbacks callbacks = {
        dwfl_linux_proc_find_elf,
        dwfl_standard_find_debuginfo,
        nullptr,
        &debuginfoPath,
    };
    Dwfl *dwfl = dwfl_begin(&callbacks);
    if (dwfl) {
        if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
            dwfl_end(dwfl);
            dwfl = nullptr;
        }
    }

    for (const auto &[pc, lookup] : requests) {
        std::string module, symbol, displacement, file, lineNumber;
        Dwfl_Module *mod = dwfl && pc ? dwfl_addrmodule(dwfl, Dwarf_Addr(lookup)) : nullptr;
        if (mod) {
            const char *mainFile = nullptr;
            const char *name = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile,
                                                nullptr);
            module = baseName(mainFile ? mainFile : name);
            GElf_Off offset = 0;
            GElf_Sym sym;
            const char *symbolName = dwfl_module_addrinfo(mod, Dwarf_Addr(lookup), &offset, &sym, nullptr,
                                                          nullptr, nullptr);
            if (symbolName && *symbolName) {
                symbol = CrashReportDemangling::demangleSymbol(symbolName);
                char hex[32];
                std::snprintf(hex, sizeof(hex), "%" PRIx64, uint64_t(offset + (pc - lookup)));
                displacement = hex;
                if (Dwfl_Line *source = dwfl_module_getsrc(mod, Dwarf_Addr(lookup))) {
                    int lineNo = 0;
                    const char *path = dwfl_lineinfo(source, nullptr, &lineNo, nullptr, nullptr, nullptr);
                    if (path && *path) {
                        file = path;
                        lineNumber = std::to_string(lineNo);
                    }
                }
            }
        }
        std::printf("%s\t%s\t%s\t%s\t%s\n", clean(module).c_str(), clean(symbol).c_str(), displacement.c_str(),
                    clean(file).c_str(), lineNumber.c_str());
    }
    std::fflush(stdout);
    if (dwfl)
        dwfl_end(dwfl);
    return 0;
}
