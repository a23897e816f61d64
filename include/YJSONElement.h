// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YJSONELEMENT_H
#define TNVLIB_YJSONELEMENT_H

#include "tnvlib_export.h"

#include <QString>
#include <QVariant>

namespace TNVPrivate {
struct YJSONNode;
class YJSONPool;
class YJSONAccess;
}

/**
 * One element of a JSON tree: a value with an optional member name.
 *
 * Elements are handles: copies share the same contents, so an array appended
 * to its parent and filled afterwards shows its items in the parent.
 *
 * Reading never fails: a missing member, an index out of range or a value of
 * another type reads as 0, false or empty text.
 */
class TNVLIB_EXPORT YJSONElement
{
public:
    enum Type {
        TYPE_NULL = 0,
        TYPE_BOOL = 1,
        TYPE_DOUBLE = 2,
        TYPE_INTEGER = 3,
        TYPE_STRING = 4,
        TYPE_ARRAY = 5,
        TYPE_OBJECT = 6
    };

    /** A null element without a name. */
    YJSONElement();
    /**
     * A scalar (or empty container) of the given type; the value is converted
     * to that type as the readers below convert. An unknown type code throws
     * YException.
     */
    YJSONElement(const QString &name, const QVariant &value, int type);
    ~YJSONElement();
    YJSONElement(const YJSONElement &other);
    YJSONElement &operator=(const YJSONElement &other);
    YJSONElement(YJSONElement &&other) noexcept;
    YJSONElement &operator=(YJSONElement &&other) noexcept;

    static YJSONElement createObject(const QString &name);
    static YJSONElement createArray(const QString &name);

    QString getName() const;
    int getType() const;
    bool isNull() const;

    /**
     * Adds a member (to an object) or an item (to an array); shares the child's
     * contents. Throws YException when this element is not an array or an
     * object, or when the child is this element or holds it.
     */
    void append(const YJSONElement &child);
    /** Adds an integer member. */
    void append(const QString &name, int value);
    /** Adds a string member. */
    void append(const QString &name, const QString &value);
    /** Adds a string item to an array. */
    void arrayAppend(const QString &value);
    /** Adds any element as an array item. */
    void arrayAppend(const YJSONElement &item);

    /**
     * The first member of that name, or a null element. Members of the same
     * name are all kept, in order, and all formatted; this finds the first.
     */
    YJSONElement namedObject(const QString &name) const;
    bool hasObject(const QString &name) const;
    /** Number of items of an array or members of an object; 0 for scalars. */
    int arraySize() const;
    /** Item (or member, in order) at index, or a null element. */
    YJSONElement arrayItem(int index) const;

    /**
     * Conversions: integers read as decimal text and text as its decimal
     * integer (other text as 0); doubles read as integers truncated toward
     * zero and clamped, and as the shortest text that reads back the same;
     * booleans read as 1/0 and "true"/"false"; null, arrays and objects read
     * as 0, false and empty text. toInt clamps to the range of int.
     */
    QString toString() const;
    int toInt() const;
    qint64 toInt64() const;
    double toDouble() const;
    bool toBool() const;

    /**
     * Compact JSON text of the value (the element's own name is not part of
     * it). Quotes, backslashes, control characters and lone surrogates are
     * escaped, other text passes unescaped; a double keeps a fraction or an
     * exponent so that it reads back as a double, and NaN and infinities,
     * which JSON cannot express, are written as null.
     */
    QString format() const;

private:
    // Takes over one reference to node, whose memory pool holds (null: the heap).
    TNVLIB_NO_EXPORT YJSONElement(TNVPrivate::YJSONNode *node, TNVPrivate::YJSONPool *pool) noexcept;
    friend class YJSONRoot;
    friend class TNVPrivate::YJSONAccess;

    TNVPrivate::YJSONNode *d = nullptr;
    TNVPrivate::YJSONPool *m_pool = nullptr;
};

#endif
