/*
 * Sends signed form posts to a web API over libcurl and wraps each answer in a YWebApiResponse.
 * The constructor stores the address, key name and key hash and creates one curl handle that every
 * post reuses. perform() maps the post type to a path and checks the address and key name. It then
 * signs the path, a Date value and the body hash with HMAC-SHA256 keyed by the key hash, and runs
 * the exchange while callbacks fill an Exchange on its stack. Setup and transport failures come
 * back as responses with status 0 and a message.
 */
#include "YWebApi.h"

#include "formencoding_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

void initCurlOnce()
{
    // curl_global_init is not safe to race with itself or with handle creation.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

QByteArray httpDate(const QDateTime &utc)
{
    // The C locale keeps the day and month abbreviations in English whatever the host's locale, as
    // an HTTP Date header needs; the caller must pass a UTC time, since the text always says GMT.
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// The console recomputes this from what it received and the hash it stores for
// the key name, so the hash itself never travels.
QByteArray signRequest(const QByteArray &keyHash, const QByteArray &path, const QByteArray &date,
                       const QByteArray &body)
{
    const QByteArray bodyHash = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    // The canonical text is the method, the encoded path, the Date value and the lowercase hex
    // SHA-256 of the body, one per line, so changing any of them, or how perform() builds them,
    // changes the signature the console must match.
    const QByteArray canonical = QByteArrayLiteral("POST\n") + path + '\n' + date + '\n' + bodyHash;
    return QMessageAuthenticationCode::hash(canonical, keyHash, QCryptographicHash::Sha256).toHex();
}

// What one exchange collects from curl's callbacks.
struct Exchange
{
    QByteArray body;
    QString reason;
    bool tooLarge = false;
};

size_t collectBody(char *data, size_t size, size_t count, void *userData)
{
    auto *exchange = static_cast<Exchange *>(userData);
    const size_t bytes = size * count;
    // Checked before appending: with a cap of N, a chunk that would take the body to N+1 bytes is
    // refused whole, and tooLarge lets perform() name the cause instead of curl's write error.
    if (exchange->body.size() + qint64(bytes) > YWebApi::MaxResponseBytes) {
        exchange->tooLarge = true;
        return 0; // makes curl stop with a write error
    }
    exchange->body.append(data, qsizetype(bytes));
    return bytes;
}

size_t collectStatusLine(char *data, size_t size, size_t count, void *userData)
{
    auto *exchange = static_cast<Exchange *>(userData);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    // "HTTP/1.1 404 Not Found"; an interim "100 Continue" is replaced by the final line.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        // The reason starts after the first two space-separated fields: for "HTTP/1.1 404 Not
        // Found" that is 8 + 3 + 2 = 13 characters in, giving "Not Found"; "HTTP/2 200" leaves it
        // empty, and other header lines are passed over.
        exchange->reason = parts.size() > 2 ? QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2))
                                            : QString();
    }
    return bytes;
}

HeaderList makeHeaders(const QList<QByteArray> &lines)
{
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        curl_slist *appended = curl_slist_append(list, line.constData());
        // The list built so far is freed and a null holder returned, which perform() reports as
        // out of memory.
        if (!appended) {
            curl_slist_free_all(list);
            return HeaderList();
        }
        list = appended;
    }
    return HeaderList(list);
}

YWebApiResponse failure(const QString &text)
{
    return YWebApiResponse(0, QString(), QByteArray(), text);
}

} // namespace

struct YWebApi::Private
{
    QString address;
    QByteArray keyName;
    QByteArray keyHash;
    int connectTimeoutMs = DefaultConnectTimeoutMs;
    int requestTimeoutMs = DefaultRequestTimeoutMs;
    EasyHandle handle;

    YWebApiResponse perform(int postType, const QByteArray &body);
};

YWebApi::YWebApi(const QString &address, const QString &keyName, const QString &keyHash)
    : d(new Private)
{
    initCurlOnce();
    // An address without a scheme, such as "host:8080", is taken as plain HTTP; perform() later
    // rejects any scheme but http and https.
    d->address = address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address;
    d->keyName = keyName.toUtf8();
    d->keyHash = keyHash.toUtf8();
    // curl_easy_init can return null; the constructor does not fail for it, and each post then
    // returns a failure instead.
    d->handle.reset(curl_easy_init());
}

YWebApi::~YWebApi() = default;

YWebApiResponse YWebApi::post(type postType, const formFields &fields)
{
    return d->perform(postType, tnv::encodeFormFields(fields));
}

YWebApiResponse YWebApi::post(type postType, const QByteArray &body)
{
    return d->perform(postType, body);
}

void YWebApi::setConnectTimeout(int milliseconds)
{
    d->connectTimeoutMs = milliseconds;
}

void YWebApi::setRequestTimeout(int milliseconds)
{
    d->requestTimeoutMs = milliseconds;
}

QString YWebApi::pathFor(int postType)
{
    switch (postType) {
    case APPLICATION_SYNCHRONIZE:
        return QStringLiteral("/api/applicationSynchronize");
    case MONITOR_RULE_SAVE:
        return QStringLiteral("/api/monitorRuleSave");
    case NOTIFICATION_SEND:
        return QStringLiteral("/api/notificationSend");
    case PAGECACHE_SAVE_RULE:
        return QStringLiteral("/api/pagecacheSaveRule");
    case PAGECACHE_SAVE_APPLICATION_RULE:
        return QStringLiteral("/api/pagecacheSaveApplicationRule");
    case EMAIL_SEND:
        return QStringLiteral("/api/emailSend");
    }
    // Any other value gives an empty path, which perform() turns into an unknown-type failure
    // before any network work.
    return QString();
}

QByteArray YWebApi::encodeFormFields(const formFields &fields)
{
    return tnv::encodeFormFields(fields);
}

YWebApiResponse YWebApi::Private::perform(int postType, const QByteArray &body)
{
    const QString apiPath = pathFor(postType);
    if (apiPath.isEmpty())
        return failure(QStringLiteral("Unknown Web API post type %1").arg(postType));
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return failure(QStringLiteral("Invalid Web API address \"%1\"").arg(address));
    // A CR or LF in the key name would end the X-TNV-Key-Name header line early, so such a name is
    // refused before any header is built.
    if (keyName.contains('\r') || keyName.contains('\n'))
        return failure(QStringLiteral("Invalid Web API key name"));
    if (!handle)
        return failure(QStringLiteral("Could not create an HTTP handle"));

    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + apiPath);
    // The fully encoded path is the form toEncoded() sends, so the signed path matches the one on
    // the request line.
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const QByteArray date = httpDate(QDateTime::currentDateTimeUtc());

    const HeaderList headers = makeHeaders(
        {QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded"), "Date: " + date,
         "X-TNV-Key-Name: " + keyName, "X-TNV-Signature: " + signRequest(keyHash, path, date, body),
         // No "Expect: 100-continue" round trip for larger bodies.
         QByteArrayLiteral("Expect:")});
    if (!headers)
        return failure(QStringLiteral("Out of memory building the request headers"));

    // A reset keeps the handle's open connections for the next post.
    CURL *h = handle.get();
    curl_easy_reset(h);
    Exchange exchange;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray encodedUrl = url.toEncoded();
    curl_easy_setopt(h, CURLOPT_URL, encodedUrl.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "TNVLib/" TNVLIB_VERSION_STRING);
    // Signals are no way to time out a call on an arbitrary host thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(requestTimeoutMs));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The address is the whole configuration: no proxy from the environment, no redirects.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // curl refuses a response whose announced length passes the cap; collectBody enforces the same
    // cap on bodies sent without a length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxResponseBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectStatusLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode result = curl_easy_perform(h);
    // The buffer and the header list die with this call; the handle must not keep them.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));

    // Tested before the result code because an over-large body stops curl with a write error that
    // would otherwise be reported as such.
    if (exchange.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return failure(QStringLiteral("Response body larger than %1 bytes").arg(MaxResponseBytes));
    if (result != CURLE_OK) {
        // The error buffer holds curl's detailed message when it wrote one; otherwise the generic
        // text for the code is used.
        const QString text = errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                                            : QString::fromLatin1(curl_easy_strerror(result));
        return failure(text);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Every HTTP status, 4xx and 5xx included, comes back as a response with an empty transport
    // error; judging the status is the caller's task.
    return YWebApiResponse(int(status), exchange.reason, exchange.body, QString());
}
