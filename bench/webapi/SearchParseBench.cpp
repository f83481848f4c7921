// Reading a 1,000-track search answer into records, against parsing the same bytes with
// bare libxml2. Prints "webapi_search_parse_ratio: <ratio> (goal 1.5)".
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uLyranoPO.h"
#include "client/webapi/uSearchMusic.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The Paging total is three times the number of tracks sent, as in the first page of a longer
// result: 1,000 tracks announce 3,000.
QByteArray searchAnswer(int tracks)
{
    QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Lyrano><Paging per_page=\"1000\" page=\"1\" total=\"" +
        QByteArray::number(tracks * 3) + "\"/>";
    for (int i = 0; i < tracks; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<Track><TrackID>" + n + "</TrackID><TrackName>夜空中的星星 " + n + "</TrackName><AlbumID>" +
                QByteArray::number(i / 10) +
                "</AlbumID><AlbumName>夏日之歌</AlbumName>"
                "<ArtistIDList>12,15</ArtistIDList><ArtistNameList>张喆,Nova Lane</ArtistNameList>"
                "<Duration>03:4" +
                QByteArray::number(i % 10) + "</Duration></Track>";
    }
    return body + "</Lyrano>";
}

// Built on the first call and then shared, so both benchmarks read the same bytes. Each calls it
// before its loop, which keeps the building out of the timing.
const QByteArray &answer()
{
    static const QByteArray a = searchAnswer(1000);
    return a;
}

void BM_BareLibxml2Parse(benchmark::State &state)
{
    // Done before the loop, so that preparing the parser is not measured.
    Xml::initialise();
    const QByteArray &a = answer();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(a.constData(), int(a.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        // Freed inside the loop: otherwise every iteration would leave a whole document in memory.
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * a.size());
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMicrosecond);

void BM_ReadSearchAnswer(benchmark::State &state)
{
    const QByteArray &a = answer();
    for (auto _ : state) {
        const ApiResponse r = ReadApiAnswer(a);
        int total = 0;
        ReadSearchTotal(r.root(), total);
        TTrackList tracks;
        tracks.Append(ReadTracks(r.root(), false));
        benchmark::DoNotOptimize(total);
        if (tracks.Count() != 1001)
            state.SkipWithError("wrong number of records");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * a.size());
}
BENCHMARK(BM_ReadSearchAnswer)->Unit(benchmark::kMicrosecond);

// Prints the usual table and also keeps the time per iteration of each benchmark, from which main
// forms the ratio.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // No colour codes: the figure line that follows must stay plain text.
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The library reports accumulated time, so it is divided by the iterations: 0.5 s over
        // 1,000 iterations gives 0.0005 s. A run without iterations is left out, which also avoids
        // dividing by zero.
        for (const Run &r : runs)
            if (r.iterations > 0)
                perIteration[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.perIteration["BM_BareLibxml2Parse"];
    const double ours = reporter.perIteration["BM_ReadSearchAnswer"];
    // A benchmark left out by a command-line filter has no entry, and the map's [] then yields 0;
    // in that case no ratio is printed.
    if (bare > 0 && ours > 0)
        std::printf("webapi_search_parse_ratio: %.2f (goal 1.5)\n", ours / bare);
    benchmark::Shutdown();
    return 0;
}
