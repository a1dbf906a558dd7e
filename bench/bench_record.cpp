// The production record's append as its file grows. An append must know
// whether the file ends inside a quoted field (a row torn by a power cut),
// which only the quotes of the whole file tell: the first append of a run
// reads what it has not seen (the whole file), later ones only the rows
// other stations added since their last. Measured at 0, 10 000 and 100 000
// rows (a busy station's year): the first append after the rows came, and
// the station's appends after it, against the least an append can cost:
// the same bytes written with O_APPEND and synced, no lock and no read.
// Goals: a station's append at 100 000 rows within twice that least cost;
// the first under 100 ms.
//
// A small timed program: the station's append and the reference take turns
// in rounds (bench/BenchRatio.h), one call each a round, on the wall clock
// (the sync is the work); the ratio is the median of the rounds' ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/BenchRecordRow.h"
#include "cli/ProductionRecord.h"

namespace {} // namespace

int main()
{
    char folder[] = "/tmp/bench-record-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/record.csv";
    const std::string plain = std::string(folder) + "/plain.csv";
    constexpr int Appends = 101;
    std::printf("bench_record: an append to the production record as it grows (median of %d rounds)\n", Appends);
    std::printf("%10s %10s %10s %12s %12s %8s  %s\n", "rows", "MB", "first ms", "append ms", "plain ms", "ratio",
                "its range");
    bool met = true;
    int rows = 0;
    std::string reason;
    for (const int size : {0, 10000, 100000}) {
        // The rows up to this size, written as the record has them.
        if (rows < size) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            std::string bytes = rows == 0 ? "\xEF\xBB\xBF" + RecordHeader() : "";
            for (; rows < size; ++rows) bytes += RecordLine(BenchRecordRow(rows));
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
            ::close(fd);
        }
        const RecordRow firstRow = BenchRecordRow(rows++);
        double start = NowMs();
        if (!AppendRecord(path, firstRow, reason)) {
            std::fprintf(stderr, "bench_record: %s\n", reason.c_str());
            return 1;
        }
        const double first = NowMs() - start;

        // The station's appends and the plain ones take turns, one call a
        // round; the rows are made before (and used again if the calls
        // outnumber them), so that neither times their making.
        std::vector<RecordRow> made;
        std::vector<std::string> lines;
        for (int i = 0; i < Appends; ++i) {
            made.push_back(BenchRecordRow(rows++));
            lines.push_back(RecordLine(made.back()));
        }
        std::size_t nextRow = 0, nextLine = 0;
        bool failed = false;
        Rounds rounds(RoundsOptions{Appends, 0, true});
        rounds.Add("append", [&] { failed = !AppendRecord(path, made[nextRow++ % made.size()], reason) || failed; });
        rounds.Add("plain", [&] {
            const std::string& line = lines[nextLine++ % lines.size()];
            const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            failed = !written || ::fsync(fd) != 0 || failed;
            if (fd >= 0) ::close(fd);
        });
        rounds.Run();
        if (failed) {
            std::fprintf(stderr, "bench_record: an append failed: %s\n", reason.c_str());
            return 1;
        }
        const double append = rounds.SpreadOf("append").median;
        const double reference = rounds.SpreadOf("plain").median;
        const Quotient ratio = rounds.Of("append", "plain");
        const off_t bytes = [&] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            const off_t end = ::lseek(fd, 0, SEEK_END);
            ::close(fd);
            return end;
        }();
        std::printf("%10d %10.1f %10.3f %12.3f %12.3f %8.2f  %5.2f .. %.2f\n", size, static_cast<double>(bytes) / 1e6,
                    first, append, reference, ratio.value, ratio.rounds.least, ratio.rounds.most);
        if (size == 100000) met = ratio.value < 2 && first < 100.0;
    }
    std::printf("at 100 000 rows: a station's append within twice the least, the first under 100 ms -> %s\n",
                met ? "met" : "NOT met");
    std::filesystem::remove_all(folder);
    return 0;
}
