// SPDX-License-Identifier: MIT
#include "jsonout.h"

#include <algorithm>

YJSONElement jsonObject(const QString &name)
{
    return YJSONElement::createObject(name);
}

YJSONElement jsonArray(const QString &name)
{
    return YJSONElement::createArray(name);
}

YJSONElement jsonValue(const QString &name, const QVariant &value)
{
    // Picks the JSON type from the variant's runtime type. The four integer widths become
    // integers, and Bool and Double keep their own types. An invalid or nullptr variant becomes
    // null, and every other type is written as its toString() text. For example, QVariant(3) gives
    // 3, while QVariant(QStringLiteral("3")) gives "3".
    switch (value.typeId()) {
    case QMetaType::Bool:
        return YJSONElement(name, value, YJSONElement::TYPE_BOOL);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return YJSONElement(name, value, YJSONElement::TYPE_INTEGER);
    case QMetaType::Double:
        return YJSONElement(name, value, YJSONElement::TYPE_DOUBLE);
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return YJSONElement(name, QVariant(), YJSONElement::TYPE_NULL);
    default:
        return YJSONElement(name, value.toString(), YJSONElement::TYPE_STRING);
    }
}

void jsonAdd(YJSONElement &object, const QString &name, const QVariant &value)
{
    object.append(jsonValue(name, value));
}

YJSONElement jsonStrings(const QString &name, const QStringList &items)
{
    YJSONElement array = jsonArray(name);
    for (const QString &item : items)
        array.arrayAppend(item);
    return array;
}

void printDocument(CommandContext &ctx, const YJSONElement &document)
{
    ctx.out << document.format() << '\n';
    ctx.out.flush();
    // printFailure reads this flag, so that a command never puts a second document on stdout after
    // its result.
    ctx.documentPrinted = true;
}

void printFailure(CommandContext &ctx, const QString &message, const YJSONElement &details)
{
    // With --json and no document printed yet, the failure becomes the command's only document;
    // otherwise it goes to stderr alone.
    if (ctx.globals.json && !ctx.documentPrinted) {
        YJSONElement document = jsonObject();
        jsonAdd(document, QStringLiteral("error"), message);
        // details is walked as a list of named items, and each one is copied in as a member next
        // to "error".
        for (int i = 0; i < details.arraySize(); ++i)
            document.append(details.arrayItem(i));
        printDocument(ctx, document);
    }
    // The stderr line is printed in both modes, JSON or not.
    printError(ctx, message);
}

void printRecord(CommandContext &ctx, const QList<QPair<QString, QVariant>> &fields)
{
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        for (const auto &field : fields)
            jsonAdd(object, field.first, field.second);
        printDocument(ctx, object);
        return;
    }
    // Text mode pads every key to the longest key plus two. For keys "id" and "state" the width is
    // 5, so the lines read "id     1" and "state  ok".
    int width = 0;
    for (const auto &field : fields)
        width = std::max(width, int(field.first.size()));
    for (const auto &field : fields)
        ctx.out << field.first.leftJustified(width + 2) << field.second.toString() << '\n';
    ctx.out.flush();
}

void printValue(CommandContext &ctx, const QString &key, const QVariant &value)
{
    if (ctx.globals.json) {
        printRecord(ctx, {{key, value}});
        return;
    }
    // Only the value is printed, without its key.
    ctx.out << value.toString() << '\n';
    ctx.out.flush();
}
