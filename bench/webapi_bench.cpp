// SPDX-License-Identifier: MIT
// Posting page-cache rules to the console over loopback HTTP, against raw
// libcurl POSTs of the same bodies on one reused handle. Both sides post to
// the same HttpSink, a keep-alive server that answers at once, and take turns
// (turns.h):
//   webapi_post_1000  TNVWebApiClient::applyPageCacheRule of a file of 1,000
//                     rules, its reading included, against the same file read
//                     by a bare QXmlStreamReader and then the 1,000 bodies;
//   webapi_transport  one YWebApi::post of a rule's form fields, read
//                     beforehand, against one raw POST of its body: the
//                     signed request and the answer.

#include "benchproduct.h"
#include "httpsink.h"
#include "turns.h"
#include "xmlpass.h"

#include <TNVWebApiClient.h>
#include <YWebApi.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <curl/curl.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr int RuleCount = 1000;
constexpr int AppId = 7;
const QString KeyName = QStringLiteral("bench");
const QByteArray ConsoleAnswer = QByteArrayLiteral("<yorvServerAPIResponse><status>ok</status></yorvServerAPIResponse>");

/** A product whose console database holds the Web API key, and a file of RuleCount page-cache rules. */
class Product : public BenchProduct
{
public:
    Product()
        : BenchProduct(QDir::tempPath())
    {
        createDatabase("gui", "INSERT INTO GUI_WEBAPI_KEYS (NAME, HASH) VALUES ('bench', 'bench-key-hash')");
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

    QString ruleFile() const { return filePath(QStringLiteral("pagecache.xml")); }
};

QString sinkAddress(const HttpSink &sink)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(sink.port());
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

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

/** The baseline: form bodies posted with libcurl on one handle, the fewest options that do it. */
class RawPoster
{
public:
    RawPoster(const HttpSink &sink, const QList<YWebApi::formFields> &posted)
        : m_url((sinkAddress(sink) + YWebApi::pathFor(YWebApi::PAGECACHE_SAVE_APPLICATION_RULE)).toLatin1())
    {
        for (const YWebApi::formFields &fields : posted)
            m_bodies.append(YWebApi::encodeFormFields(fields));
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_handle = curl_easy_init();
        m_headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_handle, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &discard);
    }
    ~RawPoster()
    {
        curl_easy_cleanup(m_handle);
        curl_slist_free_all(m_headers);
    }
    RawPoster(const RawPoster &) = delete;
    RawPoster &operator=(const RawPoster &) = delete;

    int count() const { return int(m_bodies.size()); }

    bool post(int index)
    {
        const QByteArray &body = m_bodies[index];
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        long status = 0;
        return curl_easy_perform(m_handle) == CURLE_OK
            && curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

    bool postAll()
    {
        for (int i = 0; i < count(); ++i) {
            if (!post(i))
                return false;
        }
        return true;
    }

private:
    QByteArray m_url;
    QList<QByteArray> m_bodies;
    CURL *m_handle = nullptr;
    curl_slist *m_headers = nullptr;
};

double processCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// A whole rule file per turn on each side: ours reads it and posts its rules;
// the baseline reads every token of it and posts the bodies made beforehand.
// Counted in wall time, or with cpu in the CPU time of the process (both
// sides and the sink's thread): on a busy machine a phase that only computes,
// such as the reading, waits for a CPU far longer than the ping-pong of the
// posts, whose every wake-up the scheduler favours, so the wall-time ratio
// grows with the load; the CPU time does not.
void webApiPost(benchmark::State &state, bool cpu)
{
    const Product product;
    HttpSink sink(ConsoleAnswer);
    TNVWebApiClient client(YDebug::create(QStringLiteral("bench-webapi"), 0), sinkAddress(sink), KeyName,
                           product.configDir(), product.dataDir());
    RawPoster raw(sink, postedFields(product));
    const auto ours = [&] { return client.applyPageCacheRule(product.ruleFile(), AppId, false) == unsigned(RuleCount); };
    const auto baseline = [&] { return readEveryXmlToken(product.ruleFile()) && raw.postAll(); };
    if (!cpu) {
        takeTurns(state, ours, baseline);
        return;
    }
    const auto cpuOf = [](auto &operation) {
        const double start = processCpuNs();
        return operation() ? processCpuNs() - start : -1.0;
    };
    takeMeasuredTurns(state, [&] { return cpuOf(ours); }, [&] { return cpuOf(baseline); });
}

// One post per turn on each side, the same rule's fields, over connections kept alive.
void webApiTransport(benchmark::State &state)
{
    const Product product;
    HttpSink sink(ConsoleAnswer);
    const QList<YWebApi::formFields> posted = postedFields(product);
    YWebApi api(sinkAddress(sink), KeyName, QStringLiteral("bench-key-hash"));
    RawPoster raw(sink, posted);
    int oursNext = 0;
    int rawNext = 0;
    takeTurns(
        state,
        [&] {
            const YWebApi::formFields &fields = posted[oursNext++ % posted.size()];
            return api.post(YWebApi::PAGECACHE_SAVE_APPLICATION_RULE, fields).getStatus() == 200;
        },
        [&] { return raw.post(rawNext++ % raw.count()); });
}

BENCHMARK_CAPTURE(webApiPost, wall, false)
    ->Name("webapi_post_1000/paired")->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(webApiPost, cpu, true)
    ->Name("webapi_post_1000_cpu/paired")->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(webApiTransport)->Name("webapi_transport/paired")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
