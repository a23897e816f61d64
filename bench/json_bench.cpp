// JSON tree against Qt's QJsonDocument on the same bytes and the same tree:
// a generated document of about 1 MiB, and the small messages of the pipe.
// After the runs, the ratio of our time to Qt's is printed for each pair.
#include "YJSONRoot.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Records of mixed types: integers, doubles, booleans, null, nested objects,
// arrays of strings, and text with escapes and non-ASCII characters.
QByteArray generateDocument(qsizetype targetSize)
{
    QByteArray out("[");
    for (int i = 0; out.size() < targetSize; ++i) {
        if (i)
            out += ',';
        out += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"record " + QByteArray::number(i)
            + "\",\"active\":" + (i % 3 ? "true" : "false") + ",\"score\":" + QByteArray::number(i * 0.375 + 0.1, 'g', 17)
            + ",\"ratio\":" + QByteArray::number(-1.0 / (i + 3), 'g', 17) + ",\"tags\":[\"alpha\",\"beta\",\"gamma"
            + QByteArray::number(i % 7) + "\"],\"owner\":{\"login\":\"user" + QByteArray::number(i % 97)
            + "\",\"email\":\"user" + QByteArray::number(i % 97) + "@example.org\",\"verified\":false,\"quota\":"
            + QByteArray::number(qint64(i) * 1048576) + "},\"note\":\"line one\\nline \\\"two\\\" \xc3\xbc" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \\u00e9t\xc3\xa9\",\"parent\":null}";
    }
    out += ']';
    return out;
}

const QByteArray &document()
{
    static const QByteArray doc = generateDocument(1024 * 1024);
    return doc;
}

// Both parsers must accept the input, or the timings compare error paths.
bool bothAccept(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    const YJSONRoot root(bytes);
    if (!root.isOk() || error.error != QJsonParseError::NoError) {
        std::fprintf(stderr, "input refused: ours: %s; Qt: %s\n", qPrintable(root.errorString()),
                     qPrintable(error.errorString()));
        return false;
    }
    return true;
}

const QByteArray statusReply("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}");

void parseYJSON(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        YJSONRoot root(bytes);
        benchmark::DoNotOptimize(root.isOk());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void parseQt(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        benchmark::DoNotOptimize(error.error);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void formatYJSON(benchmark::State &state, const QByteArray &bytes)
{
    const YJSONElement tree = YJSONRoot(bytes).toElement();
    for (auto _ : state) {
        QString text = tree.format();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void formatQt(benchmark::State &state, const QByteArray &bytes)
{
    const QJsonDocument tree = QJsonDocument::fromJson(bytes);
    for (auto _ : state) {
        QByteArray text = tree.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Parse_1MiB_YJSONRoot(benchmark::State &state) { parseYJSON(state, document()); }
void BM_Parse_1MiB_QJsonDocument(benchmark::State &state) { parseQt(state, document()); }
void BM_Format_1MiB_YJSONElement(benchmark::State &state) { formatYJSON(state, document()); }
void BM_Format_1MiB_QJsonDocument(benchmark::State &state) { formatQt(state, document()); }
void BM_Parse_StatusReply_YJSONRoot(benchmark::State &state) { parseYJSON(state, statusReply); }
void BM_Parse_StatusReply_QJsonDocument(benchmark::State &state) { parseQt(state, statusReply); }
void BM_Format_StatusReply_YJSONElement(benchmark::State &state) { formatYJSON(state, statusReply); }
void BM_Format_StatusReply_QJsonDocument(benchmark::State &state) { formatQt(state, statusReply); }

BENCHMARK(BM_Parse_1MiB_YJSONRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_1MiB_QJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format_1MiB_YJSONElement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format_1MiB_QJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_StatusReply_YJSONRoot);
BENCHMARK(BM_Parse_StatusReply_QJsonDocument);
BENCHMARK(BM_Format_StatusReply_YJSONElement);
BENCHMARK(BM_Format_StatusReply_QJsonDocument);

// Console output as usual, then "ours / Qt" for every pair of runs.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean stands for the pair; it comes after the single runs.
        for (const Run &run : runs) {
            const bool single = run.run_type == Run::RT_Iteration;
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((single || mean) && !run.error_occurred)
                m_times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nratio (ours / Qt; <= 1.0 means not slower):\n");
        for (const auto &[name, time] : m_times) {
            const auto cut = name.rfind('_');
            if (name.compare(cut + 1, std::string::npos, "QJsonDocument") == 0)
                continue;
            const auto qt = m_times.find(name.substr(0, cut) + "_QJsonDocument");
            if (qt != m_times.end())
                std::printf("  %-40s %.3f\n", name.substr(0, cut).c_str(), time / qt->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!bothAccept(document()) || !bothAccept(statusReply))
        return 1;
    std::printf("document: %lld bytes\n", static_cast<long long>(document().size()));
    RatioReporter reporter(benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
