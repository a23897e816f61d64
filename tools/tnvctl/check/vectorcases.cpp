// SPDX-License-Identifier: MIT
// The fixed exchanges: the vectors file that is installed for other languages'
// tests is carried in the tool and replayed as it stands, so that the two
// cannot say different things.

#include "checkcase.h"
#include "rawframes.h"
#include "replyshape.h"

#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <optional>

namespace {

struct ExpectedReply
{
    // With optional set, assign may leave this reply without a frame.
    ReplyShape shape;
    bool optional = false;
};

struct Exchange
{
    // The raw bytes to write, which may be malformed on purpose.
    QByteArray request;
    /** Where the request is cut into writes of their own, pauseMs apart. */
    std::vector<qsizetype> cuts;
    int pauseMs = 0;
    std::vector<ExpectedReply> replies;
    bool thenClosed = false;
    /** A close instead of the replies is a warning, not a failure. */
    bool closeIsWarning = false;
    // The wait for replies until they fit the expected ones, and the deadline for a close when the
    // exchange ends with one.
    int withinMs = 0;
    // The wait for a surplus frame once the frames received fit the expected replies.
    int quietMs = 0;
};

[[noreturn]] void badVectors(const QString &what)
{
    // Every problem in the carried vectors file ends here, so vectorCases throws before it returns
    // any case.
    throw YException(QStringLiteral("the protocol vectors carried in tnvctl are broken: %1").arg(what));
}

/** A hex string, or a list of hex strings and {"repeat": HEX, "times": N}, joined. */
QByteArray requestBytes(const YJSONElement &request)
{
    // For example, ["0a000000", {"repeat":"41","times":3}] gives the bytes 0a 00 00 00 41 41 41.
    if (request.getType() == YJSONElement::TYPE_STRING)
        return QByteArray::fromHex(request.toString().toLatin1());
    QByteArray bytes;
    for (int i = 0; i < request.arraySize(); ++i) {
        const YJSONElement part = request.arrayItem(i);
        if (part.getType() == YJSONElement::TYPE_STRING)
            bytes += QByteArray::fromHex(part.toString().toLatin1());
        else
            bytes += QByteArray::fromHex(part.namedObject(QStringLiteral("repeat")).toString().toLatin1())
                         .repeated(part.namedObject(QStringLiteral("times")).toInt());
    }
    return bytes;
}

/** A member of the case, or else of the file's defaults. */
YJSONElement setting(const YJSONElement &entry, const YJSONElement &defaults, const QString &name)
{
    // Each member of a case overrides the default of the same name independently of the others.
    return entry.hasObject(name) ? entry.namedObject(name) : defaults.namedObject(name);
}

Exchange exchangeOf(const YJSONElement &entry, const YJSONElement &defaults)
{
    Exchange x;
    x.request = requestBytes(entry.namedObject(QStringLiteral("request")));
    const QString write = setting(entry, defaults, QStringLiteral("write")).toString();
    if (write == QLatin1String("byte-by-byte")) {
        // Cutting at every offset from 1 to size-1 makes each byte its own write: a 4-byte request
        // gets cuts 1, 2 and 3, so four writes.
        for (qsizetype cut = 1; cut < x.request.size(); ++cut)
            x.cuts.push_back(cut);
    } else if (write == QLatin1String("in-pieces")) {
        const YJSONElement cuts = entry.namedObject(QStringLiteral("splitAt"));
        // The splitAt offsets are used as given; send takes them in list order.
        for (int i = 0; i < cuts.arraySize(); ++i)
            x.cuts.push_back(cuts.arrayItem(i).toInt());
    } else if (write != QLatin1String("at-once")) {
        badVectors(QStringLiteral("unknown way to write \"%1\"").arg(write));
    }
    x.pauseMs = setting(entry, defaults, QStringLiteral("pauseMs")).toInt();
    x.thenClosed = setting(entry, defaults, QStringLiteral("then")).toString() == QLatin1String("closed");
    // closeIs is read only from the case itself, never from the defaults.
    x.closeIsWarning = entry.namedObject(QStringLiteral("closeIs")).toString() == QLatin1String("warn");
    x.withinMs = setting(entry, defaults, QStringLiteral("withinMs")).toInt();
    x.quietMs = setting(entry, defaults, QStringLiteral("quietMs")).toInt();
    const YJSONElement replies = entry.namedObject(QStringLiteral("replies"));
    for (int i = 0; i < replies.arraySize(); ++i) {
        const QString name = replies.arrayItem(i).namedObject(QStringLiteral("shape")).toString();
        const auto shape = replyShapeNamed(name);
        if (!shape)
            badVectors(QStringLiteral("unknown reply shape \"%1\"").arg(name));
        x.replies.push_back({*shape, replies.arrayItem(i).namedObject(QStringLiteral("optional")).toBool()});
    }
    return x;
}

/** The names the exchange's directives request asks for: the first frame's, if it is one. */
QStringList requestedNames(const QByteArray &request)
{
    // A request shorter than a header names nothing; otherwise the body is taken as the first
    // frame's announced length, and mid clips it when the request is shorter.
    if (request.size() < 4)
        return {};
    const YJSONElement names = YJSONRoot(request.mid(4, qsizetype(announcedLength(request))))
                                   .toElement()
                                   .namedObject(QStringLiteral("directives"));
    QStringList list;
    for (int i = 0; i < names.arraySize(); ++i)
        list << names.arrayItem(i).toString();
    return list;
}

/**
 * Which frame answers which expected reply (-1: an optional one that is
 * missing), taking a frame for an expected reply before skipping it; nothing
 * when the frames do not fit.
 */
std::optional<std::vector<int>> assign(const std::vector<ExpectedReply> &expected, const QList<QByteArray> &frames,
                                       size_t next = 0, int frame = 0)
{
    // Every expected reply is placed; the fit succeeds only if every frame was used as well, so a
    // surplus frame leaves no fit.
    if (next == expected.size())
        return frame == frames.size() ? std::optional<std::vector<int>>(std::vector<int>()) : std::nullopt;
    const ExpectedReply &reply = expected[next];
    // The frame is tried first and the optional skip second: for expected [optional Status,
    // Directives] and one array frame, Status does not take it, so the result is [-1, 0].
    if (frame < frames.size() && looksLike(reply.shape, frames[frame])) {
        if (auto rest = assign(expected, frames, next + 1, frame + 1)) {
            rest->insert(rest->begin(), frame);
            return rest;
        }
    }
    if (reply.optional) {
        if (auto rest = assign(expected, frames, next + 1, frame)) {
            rest->insert(rest->begin(), -1);
            return rest;
        }
    }
    return std::nullopt;
}

void send(YNamedPipe &pipe, const Exchange &x)
{
    qsizetype from = 0;
    for (const qsizetype cut : x.cuts) {
        // With cuts {1,2} on 3 bytes, the writes are [0,1), pause, [1,2), pause, [2,3); there is
        // no pause after the last write.
        writeAll(pipe, x.request.mid(from, cut - from));
        QThread::msleep(ulong(x.pauseMs));
        from = cut;
    }
    writeAll(pipe, x.request.mid(from));
}

Finding awaitClose(YNamedPipe &pipe, const Exchange &x)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    for (;;) {
        const qint64 remaining = x.withinMs - timer.elapsed();
        // The bytes read are discarded; once the deadline has passed, no read is made and the loop
        // reports failure.
        const qint64 got = remaining > 0 ? pipe.read(buffer, sizeof buffer, int(remaining)) : 0;
        // A negative result counts as the close; data that keeps arriving does not extend the
        // deadline, which runs from the start of the wait.
        if (got < 0)
            return {Verdict::Pass, QStringLiteral("closed the connection after %1 ms").arg(timer.elapsed())};
        if (got == 0)
            return {Verdict::Fail, QStringLiteral("kept the connection open for %1 ms").arg(x.withinMs)};
    }
}

QString framesText(const QList<QByteArray> &frames)
{
    QStringList texts;
    for (const QByteArray &frame : frames)
        texts << shown(frame);
    return texts.isEmpty() ? QStringLiteral("no reply") : QStringLiteral("replied ") + texts.join(QStringLiteral(" then "));
}

Finding replay(const Exchange &x, const QByteArray &path)
{
    const auto client = connectTo(path);
    send(*client, x);
    if (x.thenClosed)
        return awaitClose(*client, x);

    QList<QByteArray> frames;
    FrameRead last = FrameRead::TimedOut;
    std::optional<std::vector<int>> assigned;
    // While the frames do not yet fit, each read waits withinMs; once they fit, it waits only
    // quietMs, to catch a surplus frame. The fit is computed before each read, so after a timeout
    // or close it describes the frames that were kept.
    for (;;) {
        assigned = assign(x.replies, frames);
        QByteArray body;
        last = readFrame(*client, body, assigned ? x.quietMs : x.withinMs);
        if (last != FrameRead::Frame)
            break;
        frames << body;
    }
    if (last == FrameRead::TooLong)
        return {Verdict::Fail, framesText(frames) + QStringLiteral(", then a length header over 16 MiB")};
    const bool closed = last == FrameRead::Closed;
    // A close fails the exchange even when the frames fit, unless closeIsWarning turns it into a
    // warning.
    if (!assigned || closed) {
        const QString what = framesText(frames)
            + (closed ? QStringLiteral(", then closed the connection")
                      : QStringLiteral(", nothing more within %1 ms").arg(x.withinMs));
        return {closed && x.closeIsWarning ? Verdict::Warn : Verdict::Fail, what};
    }
    Finding finding{Verdict::Pass, QString()};
    const QStringList requested = requestedNames(x.request);
    QStringList texts;
    // std::max keeps the largest Verdict value across the replies; each reply is judged against
    // the names the request asked for.
    for (size_t i = 0; i < x.replies.size(); ++i) {
        const int frame = (*assigned)[i];
        if (frame < 0) {
            // A missing optional directives reply adds a warning; other missing optional replies
            // add nothing.
            if (x.replies[i].shape == ReplyShape::Directives) {
                finding.verdict = std::max(finding.verdict, Verdict::Warn);
                texts << QStringLiteral("no directives reply (the component does not serve directives)");
            }
            continue;
        }
        const Finding reply = judgeReply(x.replies[i].shape, frames[frame], requested);
        finding.verdict = std::max(finding.verdict, reply.verdict);
        texts << QStringLiteral("replied ") + reply.happened;
    }
    finding.happened = texts.join(QStringLiteral("; then "));
    return finding;
}

YJSONRoot vectorsDocument()
{
    // The vectors are read from the Qt resource built into the tool.
    QFile file(QStringLiteral(":/check/protocol-vectors.json"));
    if (!file.open(QIODevice::ReadOnly))
        badVectors(file.errorString());
    YJSONRoot document(file.readAll());
    if (!document.isOk())
        badVectors(document.errorString());
    return document;
}

} // namespace

std::vector<CheckCase> vectorCases()
{
    // The document is parsed again on each call; any error throws before a case is built.
    const YJSONRoot document = vectorsDocument();
    const YJSONElement defaults = document.toElement().namedObject(QStringLiteral("defaults"));
    const YJSONElement entries = document.toElement().namedObject(QStringLiteral("cases"));
    std::vector<CheckCase> cases;
    for (int i = 0; i < entries.arraySize(); ++i) {
        const YJSONElement entry = entries.arrayItem(i);
        const Exchange exchange = exchangeOf(entry, defaults);
        CheckCase c;
        c.id = entry.namedObject(QStringLiteral("id")).toString();
        c.sent = entry.namedObject(QStringLiteral("sent")).toString();
        c.section = entry.namedObject(QStringLiteral("section")).toString();
        c.says = entry.namedObject(QStringLiteral("says")).toString();
        c.required = entry.namedObject(QStringLiteral("required")).toBool();
        // The exchange is captured by value, so each case keeps its own parsed copy and opens a
        // new connection each time it runs.
        c.run = [exchange](const CheckTarget &target) { return replay(exchange, target.path); };
        cases.push_back(std::move(c));
    }
    return cases;
}
