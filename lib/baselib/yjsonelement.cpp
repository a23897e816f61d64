/*
 * Implements YJSONElement as a handle to a shared YJSONNode: copies of an element, and any
 * container it was appended to, point at one node, so a change through one handle shows through
 * all of them. A default element holds no node and reads as an unnamed null with no members.
 * assign converts values given at construction to the node's type, and the to* readers convert
 * back with the same helpers, so text, numbers and booleans map the same way in both directions.
 * Appending checks that the target is a container and that no cycle would form.
 */
#include "YJSONElement.h"

#include "YException.h"
#include "baselib/yjsonnode_p.h"
#include "baselib/yjsonwriter_p.h"

#include <cmath>
#include <limits>

namespace {

YJSONNodePtr newNode(int type, const QString &name)
{
    auto node = std::make_shared<YJSONNode>(type);
    node->name = name;
    return node;
}

// Doubles read as integers by truncation toward zero, clamped to the range.
qint64 doubleToInteger(double value)
{
    // NaN has no integer and reads as 0. 1e300 clamps to the qint64 maximum, and -2.7 truncates to
    // -2.
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    if (value >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

// Decimal text reads as its integer; anything else as 0.
qint64 textToInteger(const QString &text)
{
    bool ok = false;
    // Base 10 only, so "0x10" and "1.5" both fail to convert and read as 0.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

double textToDouble(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

bool textToBool(const QString &text)
{
    // Only the exact text "true" is true by name. Text such as "1" or "-3" is true as an integer,
    // while "false" and "yes" read as false.
    if (text == QLatin1String("true"))
        return true;
    return textToInteger(text) != 0;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isText(const QVariant &value)
{
    // QChar counts as text too, so a single character converts through the text rules.
    const int id = value.typeId();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
}

bool isFloatingPoint(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The same conversions as reading an element, so that a value means the same
// whether it went in as one type or came out as another.
void assign(YJSONNode &node, const QVariant &value)
{
    switch (node.type) {
    case YJSONElement::TYPE_BOOL:
        node.value.boolean = isText(value) ? textToBool(value.toString()) : value.toBool();
        break;
    case YJSONElement::TYPE_DOUBLE:
        node.value.number = isText(value) ? textToDouble(value.toString()) : value.toDouble();
        break;
    case YJSONElement::TYPE_INTEGER:
        // The source type picks the rule: the string "1.5" gives 0 through textToInteger, while
        // the double 1.5 gives 1 by truncation.
        node.value.integer = isText(value)       ? textToInteger(value.toString())
                             : isFloatingPoint(value) ? doubleToInteger(value.toDouble())
                                                     : value.toLongLong();
        break;
    case YJSONElement::TYPE_STRING:
        // A bool becomes "true" or "false" through boolText, and a double goes through
        // yjson::doubleText, which toString also uses, so both read back as they were written.
        node.text = value.typeId() == QMetaType::Bool ? boolText(value.toBool())
                    : isFloatingPoint(value)          ? yjson::doubleText(value.toDouble())
                                                      : value.toString();
        break;
    // Null, array and object elements hold no scalar, so the value is ignored for them.
    default:
        break;
    }
}

YJSONNode &containerFor(const YJSONNodePtr &node, const char *operation)
{
    // A default element has no node, so the message reports its type as TYPE_NULL.
    if (!node || !node->isContainer()) {
        throw YException(QStringLiteral("YJSONElement::%1: only an array or an object takes members; this element is of type %2")
                             .arg(QLatin1String(operation))
                             .arg(node ? node->type : int(YJSONElement::TYPE_NULL)));
    }
    return *node;
}

// Whether target lies in the tree below root (root included). Iterative, as
// the tree may have been built deeper than any parse would allow.
bool contains(const YJSONNode *root, const YJSONNode *target)
{
    // Only containers are pushed, because only they can be or hold the target. The pending list
    // grows on the heap instead of the call stack.
    std::vector<const YJSONNode *> pending{root};
    while (!pending.empty()) {
        const YJSONNode *node = pending.back();
        pending.pop_back();
        if (node == target)
            return true;
        for (const YJSONNodePtr &item : node->items) {
            if (item->isContainer())
                pending.push_back(item.get());
        }
    }
    return false;
}

void appendNode(const YJSONNodePtr &parent, const YJSONNodePtr &child, const char *operation)
{
    YJSONNode &container = containerFor(parent, operation);
    // Appending a node to itself or to one of its descendants would make the shared_ptr ownership
    // a cycle and make every walk over the tree endless.
    if (child && child->isContainer() && contains(child.get(), &container)) {
        throw YException(QStringLiteral("YJSONElement::%1: an element cannot be appended to itself or to one of its own members")
                             .arg(QLatin1String(operation)));
    }
    // A null handle has no node to share; it stands for an unnamed null.
    container.items.push_back(child ? child : newNode(YJSONElement::TYPE_NULL, QString()));
}

} // namespace

YJSONElement::YJSONElement() = default;

YJSONElement::YJSONElement(const QString &name, const QVariant &value, int type)
{
    // Types outside TYPE_NULL to TYPE_OBJECT are refused before any node exists.
    if (type < TYPE_NULL || type > TYPE_OBJECT)
        throw YException(QStringLiteral("YJSONElement: unknown element type %1").arg(type));
    d = newNode(type, name);
    assign(*d, value);
}

YJSONElement::YJSONElement(std::shared_ptr<YJSONNode> node)
    : d(std::move(node))
{
}

YJSONElement::~YJSONElement() = default;
YJSONElement::YJSONElement(const YJSONElement &other) = default;
YJSONElement &YJSONElement::operator=(const YJSONElement &other) = default;

YJSONElement YJSONElement::createObject(const QString &name)
{
    return YJSONElement(newNode(TYPE_OBJECT, name));
}

YJSONElement YJSONElement::createArray(const QString &name)
{
    return YJSONElement(newNode(TYPE_ARRAY, name));
}

QString YJSONElement::getName() const
{
    return d ? d->name : QString();
}

int YJSONElement::getType() const
{
    return d ? d->type : TYPE_NULL;
}

bool YJSONElement::isNull() const
{
    return getType() == TYPE_NULL;
}

void YJSONElement::append(const YJSONElement &child)
{
    appendNode(d, child.d, "append");
}

void YJSONElement::append(const QString &name, int value)
{
    auto node = newNode(TYPE_INTEGER, name);
    // The int is widened into the node's 64-bit integer slot.
    node->value.integer = value;
    appendNode(d, node, "append");
}

void YJSONElement::append(const QString &name, const QString &value)
{
    auto node = newNode(TYPE_STRING, name);
    node->text = value;
    appendNode(d, node, "append");
}

void YJSONElement::arrayAppend(const QString &value)
{
    auto node = newNode(TYPE_STRING, QString());
    node->text = value;
    appendNode(d, node, "arrayAppend");
}

void YJSONElement::arrayAppend(const YJSONElement &item)
{
    appendNode(d, item.d, "arrayAppend");
}

YJSONElement YJSONElement::namedObject(const QString &name) const
{
    // Only objects are searched, and the first member with the name wins when names repeat. A miss
    // gives an element with no node.
    if (d && d->type == TYPE_OBJECT) {
        for (const YJSONNodePtr &item : d->items) {
            if (item->name == name)
                return YJSONElement(item);
        }
    }
    return YJSONElement();
}

bool YJSONElement::hasObject(const QString &name) const
{
    // A member that was found still counts when its type is TYPE_NULL, because its handle holds a
    // node.
    return namedObject(name).d != nullptr;
}

int YJSONElement::arraySize() const
{
    // Counts members of objects as well as arrays; a scalar has no items and gives 0.
    return d ? int(d->items.size()) : 0;
}

YJSONElement YJSONElement::arrayItem(int index) const
{
    // An out-of-range index, negative ones included, gives a default element instead of throwing.
    if (!d || index < 0 || size_t(index) >= d->items.size())
        return YJSONElement();
    return YJSONElement(d->items[size_t(index)]);
}

QString YJSONElement::toString() const
{
    // getType is TYPE_NULL when there is no node, so every case below that dereferences d has one.
    switch (getType()) {
    case TYPE_BOOL:
        return boolText(d->value.boolean);
    case TYPE_DOUBLE:
        return yjson::doubleText(d->value.number);
    case TYPE_INTEGER:
        return QString::number(d->value.integer);
    case TYPE_STRING:
        return d->text;
    default:
        return QString();
    }
}

int YJSONElement::toInt() const
{
    // The value is clamped rather than wrapped, so an integer of 5000000000 reads as INT_MAX.
    return int(qBound(qint64(std::numeric_limits<int>::min()), toInt64(), qint64(std::numeric_limits<int>::max())));
}

qint64 YJSONElement::toInt64() const
{
    switch (getType()) {
    case TYPE_BOOL:
        return d->value.boolean ? 1 : 0;
    case TYPE_DOUBLE:
        return doubleToInteger(d->value.number);
    case TYPE_INTEGER:
        return d->value.integer;
    case TYPE_STRING:
        return textToInteger(d->text);
    default:
        return 0;
    }
}

double YJSONElement::toDouble() const
{
    switch (getType()) {
    case TYPE_BOOL:
        return d->value.boolean ? 1.0 : 0.0;
    case TYPE_DOUBLE:
        return d->value.number;
    case TYPE_INTEGER:
        // Integers beyond 2^53 round to the nearest double.
        return double(d->value.integer);
    case TYPE_STRING:
        return textToDouble(d->text);
    default:
        return 0.0;
    }
}

bool YJSONElement::toBool() const
{
    switch (getType()) {
    case TYPE_BOOL:
        return d->value.boolean;
    case TYPE_DOUBLE:
        return d->value.number != 0.0;
    case TYPE_INTEGER:
        return d->value.integer != 0;
    case TYPE_STRING:
        // Uses the same text rule as assign, so "true" or a non-zero decimal reads as true.
        return textToBool(d->text);
    default:
        return false;
    }
}

QString YJSONElement::format() const
{
    return yjson::format(d.get());
}
