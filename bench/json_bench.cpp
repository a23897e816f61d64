// SPDX-License-Identifier: MIT
// JSON tree against Qt's QJsonDocument on the same bytes and the same tree:
// a generated document of about 1 MiB, and the small messages of the pipe.
#include "YJSONRoot.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>

#include <cstdio>
#include <cstring>

namespace {

// Records of mixed types: integers, doubles, booleans, null, nested objects,
// arrays of strings, and text with escapes and non-ASCII characters.
QByteArray generateDocument(qsizetype targetSize)
{
    // The size is checked before each record is added, so the document ends up larger than the
    // target by less than one record plus the closing bracket.
    QByteArray out("[");
    for (int i = 0; out.size() < targetSize; ++i) {
        if (i)
            out += ',';
        // Every field except the fixed strings depends on i, so no two records are identical. The
        // doubles are written with 17 significant digits to keep their full precision. For
        // example, i = 2 gives active true (2 % 3 is nonzero), a last tag of gamma2, owner user2
        // and quota 2097152.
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
    // The document is generated once, on first use. The check in main and every benchmark share
    // it, so all of them measure exactly the same bytes.
    static const QByteArray doc = generateDocument(1024 * 1024);
    return doc;
}

// Both parsers must accept the input, or the timings compare error paths.
bool bothAccept(const QByteArray &bytes)
{
    QJsonParseError error;
    // Only the error from Qt's parse is kept; the document it builds is discarded.
    QJsonDocument::fromJson(bytes, &error);
    const YJSONRoot root(bytes);
    // A refusal by either parser is printed with both error strings, and main then exits with
    // status 1 before any timing starts.
    if (!root.isOk() || error.error != QJsonParseError::NoError) {
        std::fprintf(stderr, "input refused: ours: %s; Qt: %s\n", qPrintable(root.errorString()),
                     qPrintable(error.errorString()));
        return false;
    }
    return true;
}

// This is the same status reply body that the heartbeat benchmark exchanges over the pipe. It
// stands for the small messages, whose per-call overhead dominates.
const QByteArray statusReply("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}");

void parseYJSON(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        // The tree is built and destroyed inside the loop, so each iteration times both the parse
        // and the teardown.
        YJSONRoot root(bytes);
        benchmark::DoNotOptimize(root.isOk());
    }
    // Reporting bytes processed makes the library print throughput, which puts the two parsers and
    // the memory copy on one scale.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void parseQt(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        QJsonParseError error;
        // The document is held in a named variable, so its destruction is timed too, just as for
        // YJSONRoot.
        QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        benchmark::DoNotOptimize(error.error);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void formatYJSON(benchmark::State &state, const QByteArray &bytes)
{
    // The tree is parsed once, outside the loop, so only format() is timed; the input byte count
    // still serves as the throughput measure.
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
        // Compact output avoids indentation, so Qt writes the fewest bytes it can.
        QByteArray text = tree.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The physical limit beside the pair: one core copying the document's bytes.
void copyMemory(benchmark::State &state, const QByteArray &bytes)
{
    // Qt::Uninitialized skips zero-filling the buffer. The target is allocated once, so the loop
    // times only the copy.
    QByteArray target(bytes.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.constData(), size_t(bytes.size()));
        // ClobberMemory makes the copied bytes count as observed, so the compiler cannot remove
        // the memcpy as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Each pair shares a name prefix with the /ours and /baseline suffixes, so results line up side by
// side. The copy is the "limit" row.
BENCHMARK_CAPTURE(copyMemory, 1MiB, document())->Name("memory_copy_1MiB/limit")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseYJSON, 1MiB, document())->Name("json_parse_1MiB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseQt, 1MiB, document())->Name("json_parse_1MiB/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatYJSON, 1MiB, document())->Name("json_format_1MiB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(formatQt, 1MiB, document())->Name("json_format_1MiB/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseYJSON, status, statusReply)->Name("json_parse_status_reply/ours");
BENCHMARK_CAPTURE(parseQt, status, statusReply)->Name("json_parse_status_reply/baseline");
BENCHMARK_CAPTURE(formatYJSON, status, statusReply)->Name("json_format_status_reply/ours");
BENCHMARK_CAPTURE(formatQt, status, statusReply)->Name("json_format_status_reply/baseline");

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with status 1 before any input is checked.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The check runs before any benchmark, so a refused input can never produce timings of error
    // paths.
    if (!bothAccept(document()) || !bothAccept(statusReply))
        return 1;
    // The printed size shows by how much the generated document overshoots 1 MiB.
    std::printf("document: %lld bytes\n", static_cast<long long>(document().size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
