// Posting page-cache rules to the console over loopback HTTP, against raw
// libcurl POSTs of the same 1,000 bodies on one reused handle. Every side
// posts to the same HttpSink, a keep-alive server that answers at once.
//   webapi_post_1000       TNVWebApiClient::applyPageCacheRule of a file of
//                          1,000 rules: the file's reading included;
//   webapi_transport_1000  YWebApi::post of the same 1,000 rules' form fields,
//                          read beforehand: the signed request and the answer.

#include "httpsink.h"

#include <TNVWebApiClient.h>
#include <YWebApi.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr int RuleCount = 1000;
constexpr int AppId = 7;
const QString KeyName = QStringLiteral("bench");
const QByteArray ConsoleAnswer = QByteArrayLiteral("<yorvServerAPIResponse><status>ok</status></yorvServerAPIResponse>");

/** A product whose console database holds the Web API key, and a file of RuleCount page-cache rules. */
class Product
{
public:
    Product()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("etc"));
        QDir(m_dir.path()).mkpath(QStringLiteral("data/db"));
        QFile ini(configDir() + QStringLiteral("/yorv_database.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("yorv.database.type=SQLITE\n");
        QFile schema(QStringLiteral(TNV_SOURCE_DIR "/schema/sqlite/gui.sql"));
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(dataDir() + QStringLiteral("/db/gui.db")).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (!schema.open(QIODevice::ReadOnly)
            || sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(db, "INSERT INTO GUI_WEBAPI_KEYS (NAME, HASH) VALUES ('bench', 'bench-key-hash')", nullptr,
                            nullptr, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "cannot set up the console database\n");
        sqlite3_close(db);

        QByteArray rules = "<pagecache>\n";
        for (int i = 0; i < RuleCount; ++i) {
            const QByteArray n = QByteArray::number(i);
            rules += "  <url schema=\"https\" host=\"shop.example.com\" path=\"/catalog/" + n + "\" name=\"Catalog "
                + n + "\" match_type=\"exact\" lifetime=\"300\" compress=\"true\">\n"
                      "    <conditions_OR_block><conditions_AND_block>\n"
                      "      <condition global=\"_COOKIE[lang]\" type=\"equals\" value=\"en\"/>\n"
                      "      <condition global=\"_SERVER[HTTPS]\" type=\"equals\" value=\"on\"/>\n"
                      "    </conditions_AND_block></conditions_OR_block>\n"
                      "  </url>\n";
        }
        rules += "</pagecache>\n";
        QFile file(ruleFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(rules) != rules.size())
            std::fprintf(stderr, "cannot write the rule file\n");
    }

    QString configDir() const { return m_dir.filePath(QStringLiteral("etc")); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString ruleFile() const { return m_dir.filePath(QStringLiteral("pagecache.xml")); }

private:
    QTemporaryDir m_dir;
};

QString sinkAddress(const HttpSink &sink)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(sink.port());
}

void checkAnswered(benchmark::State &state, const HttpSink &sink, long long before)
{
    if (sink.requests() - before != state.iterations() * RuleCount)
        state.SkipWithError("not every post reached the sink");
    state.counters["posts/s"] =
        benchmark::Counter(double(state.iterations() * RuleCount), benchmark::Counter::kIsRate);
}

void webApiPostOurs(benchmark::State &state)
{
    const Product product;
    HttpSink sink(ConsoleAnswer);
    TNVWebApiClient client(YDebug::create(QStringLiteral("bench-webapi"), 0), sinkAddress(sink), KeyName,
                           product.configDir(), product.dataDir());
    const long long before = sink.requests();
    for (auto _ : state) {
        if (client.applyPageCacheRule(product.ruleFile(), AppId, false) != unsigned(RuleCount))
            state.SkipWithError("not every rule was posted");
    }
    checkAnswered(state, sink, before);
}

/** The form fields applyPageCacheRule posts for each rule of the file. */
QList<YWebApi::formFields> postedFields(const Product &product)
{
    QList<YWebApi::formFields> posted;
    for (YWebApi::formFields fields : TNVWebApiClient::readPageCacheRules(product.ruleFile(), AppId)) {
        fields += YWebApi::formFields{{"notifySelfOnly", "1"}, {"notifyChange", "0"}};
        posted.append(fields);
    }
    return posted;
}

void webApiTransportOurs(benchmark::State &state)
{
    const Product product;
    HttpSink sink(ConsoleAnswer);
    const QList<YWebApi::formFields> posted = postedFields(product);
    const long long before = sink.requests();
    for (auto _ : state) {
        YWebApi api(sinkAddress(sink), KeyName, QStringLiteral("bench-key-hash"));
        for (const YWebApi::formFields &fields : posted) {
            if (api.post(YWebApi::PAGECACHE_SAVE_APPLICATION_RULE, fields).getStatus() != 200)
                state.SkipWithError("a post failed");
        }
    }
    checkAnswered(state, sink, before);
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

void webApiPostBaseline(benchmark::State &state)
{
    const Product product;
    HttpSink sink(ConsoleAnswer);
    // The bodies the client sends: its rule fields and the two notify fields, form-encoded.
    QList<QByteArray> bodies;
    for (const YWebApi::formFields &fields : postedFields(product))
        bodies.append(YWebApi::encodeFormFields(fields));
    const QByteArray url = (sinkAddress(sink) + YWebApi::pathFor(YWebApi::PAGECACHE_SAVE_APPLICATION_RULE)).toLatin1();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *handle = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    const long long before = sink.requests();
    for (auto _ : state) {
        for (const QByteArray &body : bodies) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
            long status = 0;
            if (curl_easy_perform(handle) != CURLE_OK
                || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                state.SkipWithError("a post failed");
        }
    }
    checkAnswered(state, sink, before);
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
}

BENCHMARK(webApiPostOurs)->Name("webapi_post_1000/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(webApiPostBaseline)->Name("webapi_post_1000/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(webApiTransportOurs)->Name("webapi_transport_1000/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(webApiPostBaseline)->Name("webapi_transport_1000/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
