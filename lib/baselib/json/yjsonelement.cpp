// SPDX-License-Identifier: MIT
#include "YJSONElement.h"

#include "YException.h"
#include "baselib/json/yjsonaccess_p.h"
#include "baselib/json/yjsonnode_p.h"
#include "baselib/json/yjsonwriter_p.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using TNVPrivate::YJSONHeapNode;
using TNVPrivate::YJSONNode;
using TNVPrivate::YJSONPool;
using TNVPrivate::YJSONRef;

namespace {

// Doubles read as integers by truncation toward zero, clamped to the range.
qint64 doubleToInteger(double value)
{
    // NaN reads as 0. double(max) rounds up to 2^63, so the >= test also catches 2^63 itself,
    // which the cast could not hold. Otherwise the cast truncates: 3.9 gives 3, -3.9 gives -3, and
    // 1e30 clamps to the qint64 maximum.
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    if (value >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

// Decimal text reads as its integer; anything else as 0.
qint64 textToInteger(QStringView text)
{
    bool ok = false;
    // Base 10 only. "12abc", "1.5", "0x10" and out-of-range text all fail and so read as 0.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

double textToDouble(QStringView text)
{
    bool ok = false;
    // Text that is not a number reads as 0.0, the same fallback the integer path uses.
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

bool textToBool(QStringView text)
{
    // Only the exact lowercase word counts as true. Otherwise the integer reading decides: "1" and
    // "-2" are true, while "TRUE", "yes" and "false" are all false.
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
    // These go through the text conversions below, so a QByteArray "12" stored as an integer
    // becomes 12.
    const int id = value.typeId();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
}

bool isFloatingPoint(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The same conversions as reading an element, so that a value means the same
// whether it went in as one type or came out as another.
void assign(YJSONHeapNode &node, const QVariant &value)
{
    // Null, array and object types keep the zeroed value from newHeapNode, and the value passed in
    // is ignored.
    switch (node.type) {
    case YJSONElement::TYPE_BOOL:
        node.value.boolean = isText(value) ? textToBool(value.toString()) : value.toBool();
        break;
    case YJSONElement::TYPE_DOUBLE:
        node.value.number = isText(value) ? textToDouble(value.toString()) : value.toDouble();
        break;
    case YJSONElement::TYPE_INTEGER:
        // Floating-point input uses doubleToInteger, so 2.7 stores 2 and 1e30 stores the qint64
        // maximum, matching what toInt64 returns for a double.
        node.value.integer = isText(value)       ? textToInteger(value.toString())
                             : isFloatingPoint(value) ? doubleToInteger(value.toDouble())
                                                     : value.toLongLong();
        break;
    case YJSONElement::TYPE_STRING:
        // Bools become "true"/"false" and doubles use doubleText, so the stored text is what
        // toString would give for a bool or double element.
        node.text = value.typeId() == QMetaType::Bool ? boolText(value.toBool())
                    : isFloatingPoint(value)          ? TNVPrivate::doubleText(value.toDouble())
                                                      : value.toString();
        break;
    default:
        break;
    }
}

YJSONHeapNode &heapNode(YJSONRef ref)
{
    // Valid only for nodes from newHeapNode. Pool nodes are bare YJSONNodes without the QString
    // members.
    return *static_cast<YJSONHeapNode *>(ref.node);
}

YJSONRef containerFor(YJSONNode *node, YJSONPool *pool, const char *operation)
{
    // A null handle has no node, so the message reports TYPE_NULL for it.
    if (!node || !node->isContainer()) {
        throw YException(QStringLiteral("YJSONElement::%1: only an array or an object takes members; this element is of type %2")
                             .arg(QLatin1String(operation))
                             .arg(node ? node->type : int(YJSONElement::TYPE_NULL)));
    }
    // The pool goes with the node, so itemAt can pair parsed items with their pool.
    return {node, pool};
}

// Whether target lies in the tree below root (root included). Iterative, as
// the tree may have been built deeper than any parse would allow.
bool contains(YJSONRef root, const YJSONNode *target)
{
    // Appending an element to itself is caught here, before any walk.
    if (root.node == target)
        return true;
    // Most containers appended hold scalars only; those need no list of
    // pending nodes, and so no allocation for every object appended.
    std::vector<YJSONRef> pending;
    // Only containers are queued: target is a container (containerFor checked it), so a scalar
    // item can never be it.
    const auto visitItems = [&](YJSONRef container) {
        const qsizetype count = TNVPrivate::itemCount(container.node);
        for (qsizetype i = 0; i < count; ++i) {
            const YJSONRef item = TNVPrivate::itemAt(container, i);
            if (item.node->isContainer())
                pending.push_back(item);
        }
    };
    visitItems(root);
    // Depth-first with an explicit stack. A node shared in two places is visited once per place.
    while (!pending.empty()) {
        const YJSONRef ref = pending.back();
        pending.pop_back();
        if (ref.node == target)
            return true;
        visitItems(ref);
    }
    return false;
}

void appendNode(YJSONRef container, YJSONRef child, const char *operation)
{
    // A child that holds the container would close a cycle of references. A scalar child skips the
    // walk.
    if (child.node && child.node->isContainer() && contains(child, container.node)) {
        throw YException(QStringLiteral("YJSONElement::%1: an element cannot be appended to itself or to one of its own members")
                             .arg(QLatin1String(operation)));
    }
    if (child.node) {
        TNVPrivate::appendItem(container, child);
        return;
    }
    // A null handle has no node to share; it stands for an unnamed null.
    const YJSONRef null = TNVPrivate::newHeapNode(YJSONElement::TYPE_NULL, QString());
    TNVPrivate::appendItem(container, null);
    TNVPrivate::release(null);
}

// Appends a new scalar built by fill; the container holds its only reference.
template <typename Fill>
void appendNew(YJSONRef container, int type, const QString &name, Fill fill)
{
    // If fill or appendItem throws, the catch releases the one reference and the node is freed.
    const YJSONRef node = TNVPrivate::newHeapNode(type, name);
    try {
        fill(heapNode(node));
        TNVPrivate::appendItem(container, node);
    } catch (...) {
        TNVPrivate::release(node);
        throw;
    }
    TNVPrivate::release(node);
}

} // namespace

YJSONElement::YJSONElement() = default;

YJSONElement::YJSONElement(const QString &name, const QVariant &value, int type)
{
    // Types outside TYPE_NULL..TYPE_OBJECT are refused before any node is allocated.
    if (type < TYPE_NULL || type > TYPE_OBJECT)
        throw YException(QStringLiteral("YJSONElement: unknown element type %1").arg(type));
    const YJSONRef node = TNVPrivate::newHeapNode(type, name);
    d = node.node;
    assign(heapNode(node), value);
}

// Adopts one reference without retaining it. Callers pass a fresh node or retain first, as
// namedObject and arrayItem do.
YJSONElement::YJSONElement(YJSONNode *node, YJSONPool *pool) noexcept
    : d(node)
    , m_pool(pool)
{
}

YJSONElement::~YJSONElement()
{
    // A null handle releases nothing.
    TNVPrivate::release({d, m_pool});
}

YJSONElement::YJSONElement(const YJSONElement &other)
    : d(other.d)
    , m_pool(other.m_pool)
{
    if (d)
        TNVPrivate::retain({d, m_pool});
}

YJSONElement &YJSONElement::operator=(const YJSONElement &other)
{
    // Retaining before releasing keeps self-assignment from freeing a node whose last reference is
    // this handle.
    if (other.d)
        TNVPrivate::retain({other.d, other.m_pool});
    TNVPrivate::release({d, m_pool});
    d = other.d;
    m_pool = other.m_pool;
    return *this;
}

// The source becomes a null handle, so its destructor releases nothing.
YJSONElement::YJSONElement(YJSONElement &&other) noexcept
    : d(std::exchange(other.d, nullptr))
    , m_pool(std::exchange(other.m_pool, nullptr))
{
}

YJSONElement &YJSONElement::operator=(YJSONElement &&other) noexcept
{
    if (this != &other) {
        TNVPrivate::release({d, m_pool});
        d = std::exchange(other.d, nullptr);
        m_pool = std::exchange(other.m_pool, nullptr);
    }
    return *this;
}

YJSONElement YJSONElement::createObject(const QString &name)
{
    const YJSONRef node = TNVPrivate::newHeapNode(TYPE_OBJECT, name);
    // A heap node has no pool, so m_pool stays null.
    return YJSONElement(node.node, node.pool);
}

YJSONElement YJSONElement::createArray(const QString &name)
{
    const YJSONRef node = TNVPrivate::newHeapNode(TYPE_ARRAY, name);
    return YJSONElement(node.node, node.pool);
}

QString YJSONElement::getName() const
{
    // A null handle reads as an unnamed TYPE_NULL, so isNull is true both for it and for a real
    // null element.
    return d ? TNVPrivate::nameString(d) : QString();
}

int YJSONElement::getType() const
{
    return d ? int(d->type) : int(TYPE_NULL);
}

bool YJSONElement::isNull() const
{
    return getType() == TYPE_NULL;
}

void YJSONElement::append(const YJSONElement &child)
{
    // The child is shared, not copied: members added to it later also show in this container.
    appendNode(containerFor(d, m_pool, "append"), {child.d, child.m_pool}, "append");
}

void YJSONElement::append(const QString &name, int value)
{
    // The int is widened into the 64-bit integer field.
    appendNew(containerFor(d, m_pool, "append"), TYPE_INTEGER, name, [&](YJSONHeapNode &node) { node.value.integer = value; });
}

void YJSONElement::append(const QString &name, const QString &value)
{
    appendNew(containerFor(d, m_pool, "append"), TYPE_STRING, name, [&](YJSONHeapNode &node) { node.text = value; });
}

void YJSONElement::arrayAppend(const QString &value)
{
    // This does not check array against object; the item simply gets no name.
    appendNew(containerFor(d, m_pool, "arrayAppend"), TYPE_STRING, QString(), [&](YJSONHeapNode &node) { node.text = value; });
}

void YJSONElement::arrayAppend(const YJSONElement &item)
{
    appendNode(containerFor(d, m_pool, "arrayAppend"), {item.d, item.m_pool}, "arrayAppend");
}

YJSONElement YJSONElement::namedObject(const QString &name) const
{
    // A linear scan where the first match wins among duplicate names. Arrays and scalars yield a
    // null handle.
    if (d && d->type == TYPE_OBJECT) {
        const qsizetype count = TNVPrivate::itemCount(d);
        for (qsizetype i = 0; i < count; ++i) {
            const YJSONRef item = TNVPrivate::itemAt({d, m_pool}, i);
            if (TNVPrivate::nameOf(item.node) == name) {
                // The returned handle adopts a reference, so one is taken here.
                TNVPrivate::retain(item);
                return YJSONElement(item.node, item.pool);
            }
        }
    }
    return YJSONElement();
}

bool YJSONElement::hasObject(const QString &name) const
{
    // Tests for a node, not its type, so a member whose value is JSON null still counts.
    return namedObject(name).d != nullptr;
}

int YJSONElement::arraySize() const
{
    // Objects also report their member count.
    return d && d->isContainer() ? int(TNVPrivate::itemCount(d)) : 0;
}

YJSONElement YJSONElement::arrayItem(int index) const
{
    // Out-of-range and negative indexes give a null handle rather than throwing.
    if (!d || !d->isContainer() || index < 0 || index >= TNVPrivate::itemCount(d))
        return YJSONElement();
    const YJSONRef item = TNVPrivate::itemAt({d, m_pool}, index);
    TNVPrivate::retain(item);
    return YJSONElement(item.node, item.pool);
}

QString YJSONElement::toString() const
{
    // Null elements and containers read as an empty string.
    switch (getType()) {
    case TYPE_BOOL:
        return boolText(d->value.boolean);
    case TYPE_DOUBLE:
        return TNVPrivate::doubleText(d->value.number);
    case TYPE_INTEGER:
        return QString::number(d->value.integer);
    case TYPE_STRING:
        return TNVPrivate::textString(d);
    default:
        return QString();
    }
}

int YJSONElement::toInt() const
{
    // The 64-bit value is clamped: 3000000000 gives 2147483647.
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
        return textToInteger(TNVPrivate::textOf(d));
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
        // Integers beyond 2^53 lose precision in this conversion.
        return double(d->value.integer);
    case TYPE_STRING:
        return textToDouble(TNVPrivate::textOf(d));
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
        // Text is true for "true" or a nonzero integer, the same rule assign applies.
        return textToBool(TNVPrivate::textOf(d));
    default:
        return false;
    }
}

QString YJSONElement::format() const
{
    // The writer gets the pool, so parsed and heap nodes are told apart while formatting.
    return TNVPrivate::format({d, m_pool});
}

QByteArray TNVPrivate::YJSONAccess::formatUtf8(const YJSONElement &element)
{
    // Goes straight to the writer's UTF-8 path, using the element's node and pool.
    return TNVPrivate::formatUtf8({element.d, element.m_pool});
}
