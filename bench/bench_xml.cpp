// Loading and saving XML: ours against tinyxml2 and pugixml on the same bytes.
//
// Each case is one whole load or save; the three libraries take turns in
// rounds (bench/BenchRatio.h). Peak memory is the highest number of live
// heap bytes during the load, counted by wrapping malloc for all three
// libraries alike.
#include <malloc.h>
#include <pugixml.hpp>
#include <sys/mman.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "xml/xml.h"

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
// Counted only while a peak is measured, so that the timed calls do not pay
// for the counting: the peak is the most gained since the count began.
bool g_accounting = false;
// Signed: a block made before the count may be freed during it.
long long g_live = 0;
long long g_peak = 0;
inline void Gained(void* p)
{
    if (!p || !g_accounting) return;
    g_live += static_cast<long long>(malloc_usable_size(p));
    if (g_live > g_peak) g_peak = g_live;
}
inline void Lost(void* p)
{
    if (p && g_accounting) g_live -= static_cast<long long>(malloc_usable_size(p));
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

// One library's document; each document measured has its own, so that the
// contenders can take turns and a save always finds its document loaded.
class Parser {
public:
    virtual ~Parser() = default;
    // A fresh document in place of the last, so that no pool kept from an
    // earlier load hides what a load costs.
    virtual void Reset() = 0;
    // Loads `doc`; false on a parse failure.
    virtual bool Load(const std::string& doc) = 0;
    // Saves what the last load gave to `path`.
    virtual bool Save(const char* path) = 0;
};

class OursParser final : public Parser {
public:
    void Reset() override { tree_ = std::make_unique<xmltree>(); }
    bool Load(const std::string& d) override
    {
        return tree_->LoadBuffer(d.data(), static_cast<std::int32_t>(d.size()));
    }
    bool Save(const char* path) override { return tree_->Save(path); }

private:
    std::unique_ptr<xmltree> tree_;
};

class TinyParser final : public Parser {
public:
    void Reset() override { tree_ = std::make_unique<tinyxml2::XMLDocument>(); }
    bool Load(const std::string& d) override { return tree_->Parse(d.data(), d.size()) == tinyxml2::XML_SUCCESS; }
    bool Save(const char* path) override { return tree_->SaveFile(path) == tinyxml2::XML_SUCCESS; }

private:
    std::unique_ptr<tinyxml2::XMLDocument> tree_;
};

class PugiParser final : public Parser {
public:
    void Reset() override { tree_ = std::make_unique<pugi::xml_document>(); }
    bool Load(const std::string& d) override { return static_cast<bool>(tree_->load_buffer(d.data(), d.size())); }
    bool Save(const char* path) override { return tree_->save_file(path); }

private:
    std::unique_ptr<pugi::xml_document> tree_;
};

const char* const Libraries[] = {"ours", "tinyxml2", "pugixml"};

std::unique_ptr<Parser> MakeParser(std::size_t library)
{
    if (library == 0) return std::make_unique<OursParser>();
    if (library == 1) return std::make_unique<TinyParser>();
    return std::make_unique<PugiParser>();
}

struct Doc {
    const char* name;
    std::string text;
    int rounds; // fewer of the large: a round of the 20 MB takes a second and a half
};

struct Result {
    std::size_t peakBytes = 0;
    bool loaded = true; // false: the library refuses the document
};

// The highest number of live heap bytes during one load of `doc`.
Result PeakOfLoad(Parser& parser, const std::string& doc)
{
    Result r;
    parser.Reset();
    g_live = g_peak = 0;
    g_accounting = true;
    r.loaded = parser.Load(doc);
    g_accounting = false;
    r.peakBytes = static_cast<std::size_t>(g_peak);
    return r;
}

std::string LoadName(const Doc& doc, std::size_t library)
{
    return std::string(doc.name) + "/" + Libraries[library] + " load";
}

std::string SaveName(const Doc& doc, std::size_t library)
{
    return std::string(doc.name) + "/" + Libraries[library] + " save";
}

} // namespace

int main()
{
    std::vector<Doc> docs = {
        {"settings 1 KB", Settings(), 51},
        {"records 1 MB", Records(1 << 20), 51},
        {"records 20 MB", Records(20 << 20), 15},
        {"wide 100000", Wide(100000), 45},
        {"deep 1000", Deep(1000), 51}, // beyond tinyxml2's depth limit of 100
        {"deep 90", Deep(90), 51},
    };
    constexpr std::size_t OneMb = 1, TwentyMb = 2;

    // Each document's libraries take turns in rounds of their own.
    std::vector<std::unique_ptr<Rounds>> timed;
    std::vector<std::vector<std::unique_ptr<Parser>>> parsers(docs.size());
    std::vector<std::vector<Result>> results(docs.size());
    // Each save goes to a file of its own, in memory: on a disk, a save's
    // truncation of the file would flush the last save's bytes, and a file
    // shared would make a save pay for freeing what another wrote.
    std::vector<int> files;
    auto add = [&files](Rounds& rounds, Parser& parser, const Doc& doc, std::size_t library) {
        const int counted = doc.text.size() > (4 << 20) ? 1 : doc.text.size() > 100000 ? 5 : 100;
        rounds.Add(LoadName(doc, library), counted, [&parser, &doc] {
            parser.Reset();
            KeepResult(parser.Load(doc.text));
        });
        files.push_back(::memfd_create("hxr-bench-xml", 0));
        if (files.back() < 0) {
            std::perror("memfd_create");
            std::exit(2);
        }
        const std::string path = "/proc/self/fd/" + std::to_string(files.back());
        rounds.Add(SaveName(doc, library), counted, [&parser, path] {
            if (!parser.Save(path.c_str())) std::fprintf(stderr, "%s: the save failed\n", path.c_str());
        });
    };
    for (std::size_t d = 0; d < docs.size(); ++d) {
        timed.push_back(std::make_unique<Rounds>(RoundsOptions{docs[d].rounds}));
        for (std::size_t l = 0; l < std::size(Libraries); ++l) {
            Parser& parser = *parsers[d].emplace_back(MakeParser(l));
            results[d].push_back(PeakOfLoad(parser, docs[d].text));
            if (results[d].back().loaded) add(*timed[d], parser, docs[d], l);
        }
    }
    // Ours on 1 MB in the rounds of the 20 MB too, for the linearity.
    if (results[OneMb][0].loaded) add(*timed[TwentyMb], *parsers[OneMb][0], docs[OneMb], 0);
    for (auto& rounds : timed) rounds->Run();
    for (const int file : files) ::close(file);

    if (!Counting()) {
        std::printf("%-14s %-9s %10s %10s %10s %10s %12s %7s\n", "document", "library", "bytes", "load ms", "MB/s",
                    "save ms", "peak KiB", "rounds");
        for (std::size_t d = 0; d < docs.size(); ++d) {
            const Rounds& rounds = *timed[d];
            for (std::size_t l = 0; l < std::size(Libraries); ++l) {
                if (!results[d][l].loaded) {
                    std::printf("%-14s %-9s %10zu  refuses the document\n", docs[d].name, Libraries[l],
                                docs[d].text.size());
                    continue;
                }
                const double load = rounds.Least(LoadName(docs[d], l));
                std::printf("%-14s %-9s %10zu %10.3f %10.1f %10.3f %12.1f %7d\n", docs[d].name, Libraries[l],
                            docs[d].text.size(), load, docs[d].text.size() / load / 1e3,
                            rounds.Least(SaveName(docs[d], l)), results[d][l].peakBytes / 1024.0, rounds.RoundCount());
            }
        }
        std::printf("(load and save: the least of the rounds, this thread's CPU time%s)\n", timed[0]->Where().c_str());
    }

    int missed = 0;
    PrintRatioHeading("Ratios (tinyxml2 time / our time, higher is better; memory ours / tinyxml2)");
    for (std::size_t d = 0; d < docs.size(); ++d) {
        const Doc& doc = docs[d];
        const Rounds& rounds = *timed[d];
        const std::string label = doc.name;
        if (!results[d][0].loaded) {
            std::printf("  %-46s MISSED: ours refused it\n", label.c_str());
            ++missed;
            continue;
        }
        if (!results[d][1].loaded || !results[d][2].loaded) continue;
        missed += !CheckRatio(rounds, label + ": load speed vs tinyxml2", LoadName(doc, 1), LoadName(doc, 0), {0.5});
        missed += !CheckRatio(rounds, label + ": save speed vs tinyxml2", SaveName(doc, 1), SaveName(doc, 0), {0.5});
        missed += !CheckFigure(
            label + ": peak memory vs tinyxml2",
            double(results[d][0].peakBytes) / double(std::max<std::size_t>(results[d][1].peakBytes, 1)), {2.0, true});
        PrintRatio(rounds, label + ": load speed vs pugixml", LoadName(doc, 2), LoadName(doc, 0));
        PrintRatio(rounds, label + ": save speed vs pugixml", SaveName(doc, 2), SaveName(doc, 0));
    }
    PrintRatioHeading("Linearity (20 MB time / 1 MB time)");
    const Rounds& records = *timed[TwentyMb];
    const Doc& one = docs[OneMb];
    const Doc& twenty = docs[TwentyMb];
    missed += !CheckRatio(records, "load, 20 MB / 1 MB", LoadName(twenty, 0), LoadName(one, 0), {25.0, true});
    missed += !CheckRatio(records, "save, 20 MB / 1 MB", SaveName(twenty, 0), SaveName(one, 0), {25.0, true});
    if (!Counting()) std::printf("\n(must: within 2 times of tinyxml2; aim: no slower, i.e. ratio >= 1)\n");
    return missed ? 1 : 0;
}
