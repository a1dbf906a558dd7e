// Loading and saving XML: ours against tinyxml2 and pugixml on the same bytes.
//
// A small timed program rather than Google Benchmark: each case is one whole
// load or save, repeated until it has run long enough, best time kept. Peak
// memory is the highest number of live heap bytes during the load, counted by
// wrapping malloc for all three libraries alike.
#include "xml/xml.h"

#include <pugixml.hpp>
#include <tinyxml2.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// ---- heap accounting ---------------------------------------------------------

// glibc's own allocator under its own names, which the counting wrappers call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {
std::size_t g_live = 0;
std::size_t g_peak = 0;
inline void Gained(void* p)
{
    if (!p) return;
    g_live += malloc_usable_size(p);
    if (g_live > g_peak) g_peak = g_live;
}
inline void Lost(void* p)
{
    if (p) g_live -= malloc_usable_size(p);
}
} // namespace

extern "C" {
void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    Gained(p);
    return p;
}
void* calloc(size_t n, size_t m)
{
    void* p = __libc_calloc(n, m);
    Gained(p);
    return p;
}
void* realloc(void* old, size_t n)
{
    Lost(old);
    void* p = __libc_realloc(old, n);
    if (p)
        Gained(p);
    else if (old && n)
        Gained(old); // the old block stays when realloc fails
    return p;
}
void free(void* p)
{
    Lost(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n)
{
    void* p = __libc_memalign(a, n);
    Gained(p);
    return p;
}
void* aligned_alloc(size_t a, size_t n)
{
    return memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n)
{
    void* p = memalign(a, n);
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}
}

namespace {

// ---- documents ---------------------------------------------------------------

std::string Settings()
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
           "<Brimvale GUID=\"5CF51107-4F26-4588-9BF7-95E2C4042859\">\n"
           "<HXR820B>\n<Version>1.10 13.02.12.11:08.26</Version>\n<Name>Kedel 3 &amp; retur</Name>\n"
           "<Mode>0</Mode>\n<Fahrenheit>0</Fahrenheit>\n<Tt1>-50.00</Tt1>\n<Tt2>150.00</Tt2>\n"
           "<Ts>80.00</Ts>\n<Th>2.00</Th>\n<Inverted>0</Inverted>\n<ErrorCurrent>3.60</ErrorCurrent>\n"
           "<Damping>1.5</Damping>\n<Offset>0.00</Offset>\n<Comment>Installed 2026-12-01 by a technician, "
           "loop checked at 4 and 20 mA; switch point verified with a reference thermometer.</Comment>\n"
           "<!-- spare sensors: SN 1043, SN 1044 -->\n<Spare1>0</Spare1>\n<Spare2>0</Spare2>\n"
           "<Note><![CDATA[raw <text> kept]]></Note>\n</HXR820B>\n</Brimvale>\n";
}

// Records of a realistic shape until `bytes` is reached.
std::string Records(std::size_t bytes)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Sensors>\n";
    char line[512];
    for (unsigned i = 0; s.size() < bytes; ++i) {
        std::snprintf(line, sizeof line,
                      "  <Sensor serial=\"SN%06u\" site=\"Hall %u\">\n    <Name>Line %u &amp; tank %u</Name>\n"
                      "    <Mode>%u</Mode>\n    <Span low=\"-50.00\" high=\"%u.00\"/>\n"
                      "    <Comment>Calibrated on day %u, loop current within 0.1 %% of span.</Comment>\n"
                      "  </Sensor>\n",
                      i, i % 17, i, i % 9, i % 3, 100 + i % 400, i % 365);
        s += line;
    }
    return s + "</Sensors>\n";
}

std::string Wide(unsigned siblings)
{
    std::string s = "<?xml version=\"1.0\"?>\n<Root>\n";
    for (unsigned i = 0; i < siblings; ++i) s += "<Item>" + std::to_string(i) + "</Item>\n";
    return s + "</Root>\n";
}

std::string Deep(unsigned depth)
{
    std::string s = "<?xml version=\"1.0\"?>\n";
    for (unsigned i = 0; i < depth; ++i) s += "<Level n=\"" + std::to_string(i) + "\">";
    s += "bottom";
    for (unsigned i = 0; i < depth; ++i) s += "</Level>";
    return s + "\n";
}

// ---- measuring -----------------------------------------------------------------

struct Result {
    double loadSeconds = 0;
    double saveSeconds = 0;
    std::size_t peakBytes = 0;
    bool loaded = true; // false: the library refuses the document
};

double BestSeconds(const std::function<void()>& run)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    double total = 0;
    for (int i = 0; i < 50 && (i < 3 || total < 0.5); ++i) {
        auto t0 = Clock::now();
        run();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
    }
    return best;
}

struct Library {
    const char* name;
    // Loads `doc`; returns false on a parse failure.
    std::function<bool(const std::string& doc)> load;
    // Saves what the last load gave to `path`.
    std::function<bool(const char* path)> save;
    std::function<void()> reset;
};

Result Measure(Library& lib, const std::string& doc, const char* path)
{
    Result r;
    lib.reset();
    std::size_t base = g_live;
    g_peak = g_live;
    if (!lib.load(doc)) {
        r.loaded = false;
        lib.reset();
        return r;
    }
    r.peakBytes = g_peak - base;
    r.saveSeconds = BestSeconds([&] { lib.save(path); });
    r.loadSeconds = BestSeconds([&] {
        lib.reset();
        lib.load(doc);
    });
    lib.reset();
    return r;
}

} // namespace

int main()
{
    // Each library gets a fresh document for every load, so that no pool kept
    // from an earlier load hides what a load costs.
    std::unique_ptr<xmltree> ours;
    std::unique_ptr<tinyxml2::XMLDocument> tiny;
    std::unique_ptr<pugi::xml_document> pugi;

    std::vector<Library> libraries = {
        {"ours", [&](const std::string& d) { return ours->LoadBuffer(d.data(), static_cast<std::int32_t>(d.size())); },
         [&](const char* p) { return ours->Save(p); },
         [&] {
             ours.reset();
             ours = std::make_unique<xmltree>();
         }},
        {"tinyxml2", [&](const std::string& d) { return tiny->Parse(d.data(), d.size()) == tinyxml2::XML_SUCCESS; },
         [&](const char* p) { return tiny->SaveFile(p) == tinyxml2::XML_SUCCESS; },
         [&] {
             tiny.reset();
             tiny = std::make_unique<tinyxml2::XMLDocument>();
         }},
        {"pugixml", [&](const std::string& d) { return static_cast<bool>(pugi->load_buffer(d.data(), d.size())); },
         [&](const char* p) { return pugi->save_file(p); },
         [&] {
             pugi.reset();
             pugi = std::make_unique<pugi::xml_document>();
         }},
    };

    struct Doc {
        const char* name;
        std::string text;
    };
    std::vector<Doc> docs = {
        {"settings 1 KB", Settings()}, {"records 1 MB", Records(1 << 20)}, {"records 20 MB", Records(20 << 20)},
        {"wide 100000", Wide(100000)}, {"deep 1000", Deep(1000)}, // beyond tinyxml2's depth limit of 100
        {"deep 90", Deep(90)},
    };

    std::string path = "/tmp/hxr-bench-xml-" + std::to_string(::getpid()) + ".xml";
    std::printf("%-14s %-9s %10s %10s %10s %10s %12s\n", "document", "library", "bytes", "load ms", "MB/s", "save ms",
                "peak KiB");
    std::vector<std::vector<Result>> results(docs.size());
    for (std::size_t d = 0; d < docs.size(); ++d) {
        for (Library& lib : libraries) {
            Result r = Measure(lib, docs[d].text, path.c_str());
            results[d].push_back(r);
            if (!r.loaded) {
                std::printf("%-14s %-9s %10zu  refuses the document\n", docs[d].name, lib.name, docs[d].text.size());
                continue;
            }
            std::printf("%-14s %-9s %10zu %10.3f %10.1f %10.3f %12.1f\n", docs[d].name, lib.name, docs[d].text.size(),
                        r.loadSeconds * 1e3, docs[d].text.size() / r.loadSeconds / 1e6, r.saveSeconds * 1e3,
                        r.peakBytes / 1024.0);
        }
    }
    std::remove(path.c_str());

    int missed = 0;
    auto goal = [&](const char* what, double value, double limit, bool atMost) {
        bool ok = atMost ? value <= limit : value >= limit;
        if (!ok) ++missed;
        std::printf("  %-46s %7.2f  (goal %s %.2f) %s\n", what, value, atMost ? "<=" : ">=", limit,
                    ok ? "ok" : "MISSED");
    };
    std::printf("\nRatios (tinyxml2 time / our time, higher is better; memory ours / tinyxml2):\n");
    for (std::size_t d = 0; d < docs.size(); ++d) {
        const Result& o = results[d][0];
        const Result& t = results[d][1];
        const Result& p = results[d][2];
        std::string label = docs[d].name;
        if (!o.loaded) {
            std::printf("  %-46s MISSED: ours refused it\n", label.c_str());
            ++missed;
            continue;
        }
        if (!t.loaded || !p.loaded) continue;
        goal((label + ": load speed vs tinyxml2").c_str(), t.loadSeconds / o.loadSeconds, 0.5, false);
        goal((label + ": save speed vs tinyxml2").c_str(), t.saveSeconds / o.saveSeconds, 0.5, false);
        goal((label + ": peak memory vs tinyxml2").c_str(),
             double(o.peakBytes) / double(std::max<std::size_t>(t.peakBytes, 1)), 2.0, true);
        std::printf("  %-46s %7.2f / %.2f\n", (label + ": load / save speed vs pugixml").c_str(),
                    p.loadSeconds / o.loadSeconds, p.saveSeconds / o.saveSeconds);
    }
    std::printf("\nLinearity (20 MB time / 1 MB time):\n");
    goal("load", results[2][0].loadSeconds / results[1][0].loadSeconds, 25.0, true);
    goal("save", results[2][0].saveSeconds / results[1][0].saveSeconds, 25.0, true);
    std::printf("\n(must: within 2 times of tinyxml2; aim: no slower, i.e. ratio >= 1)\n");
    return missed ? 1 : 0;
}
