// SPDX-License-Identifier: MIT
#include "ipc/directivesmessage_p.h"

#include "ipc/ipcframe_p.h"

#include "YJSONRoot.h"
#include "baselib/json/yjsonparser_p.h"
#include "baselib/json/yjsonwriter_p.h"
#include "tnv.h"

namespace TNVPrivate {

namespace {

constexpr char HeaderRoom[HeaderSize] = {};

} // namespace

QByteArray directivesRequest(const std::list<QString> &names, QByteArray buffer)
{
    qsizetype expected = HeaderSize + 32;
    for (const QString &name : names)
        expected += name.size() + 3;
    YJSONWriter<char> writer(std::move(buffer));
    writer.expect(expected);
    writer.ascii(HeaderRoom, HeaderSize);
    writer.ascii("{\"type\":", 8);
    writer.integer(tnv::COMMAND_GET_DIRECTIVES);
    writer.ascii(",\"directives\":[", 15);
    bool first = true;
    for (const QString &name : names) {
        if (!first)
            writer.put(',');
        first = false;
        writer.string(name);
    }
    writer.ascii("]}", 2);
    return writer.take();
}

QByteArray directivesReply(const std::map<QString, QString> &directives, QByteArray buffer)
{
    // The exact size for ASCII text, the usual case, so that the text is never
    // copied as it grows.
    qsizetype expected = HeaderSize + 2 + 16;
    for (const auto &[name, value] : directives)
        expected += name.size() + value.size() + 23;
    YJSONWriter<char> writer(std::move(buffer));
    writer.expect(expected);
    writer.ascii(HeaderRoom, HeaderSize);
    writer.put('[');
    bool first = true;
    for (const auto &[name, value] : directives) {
        if (!first)
            writer.put(',');
        first = false;
        writer.ascii("{\"name\":", 8);
        writer.string(name);
        writer.ascii(",\"value\":", 9);
        writer.string(value);
        writer.put('}');
    }
    writer.put(']');
    return writer.take();
}

bool readDirectivesReply(const QByteArray &body, std::map<QString, QString> &values)
{
    // The array, then three values (an object and two strings) per directive.
    constexpr qint64 ValuesPerDirective = 3;
    YJSONReader reader(body);
    if (!reader.skip("["))
        return false;
    if (reader.skip("]")) {
        if (!reader.atEnd())
            return false;
        values.clear();
        return true;
    }
    qint64 valuesLeft = YJSONRoot::MaxValues - 1;
    std::map<QString, QString> read;
    QString name;
    QString value;
    do {
        valuesLeft -= ValuesPerDirective;
        if (valuesLeft < 0 || !reader.skip("{\"name\":") || !reader.string(name) || !reader.skip(",\"value\":")
            || !reader.string(value) || !reader.skip("}"))
            return false;
        // Replies come in ascending name order, so each entry belongs at the
        // end: the hint saves the comparisons of a search.
        read.insert_or_assign(read.end(), std::move(name), std::move(value));
    } while (reader.skip(","));
    if (!reader.skip("]") || !reader.atEnd())
        return false;
    values = std::move(read);
    return true;
}

} // namespace TNVPrivate
