#ifndef TNVLIB_YJSONELEMENT_H
#define TNVLIB_YJSONELEMENT_H

#include "tnvlib_export.h"

#include <QString>
#include <QVariant>
#include <memory>

struct YJSONNode;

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
    /** A scalar (or empty container) of the given type; the value is converted to that type. */
    YJSONElement(const QString &name, const QVariant &value, int type);
    ~YJSONElement();
    YJSONElement(const YJSONElement &other);
    YJSONElement &operator=(const YJSONElement &other);

    static YJSONElement createObject(const QString &name);
    static YJSONElement createArray(const QString &name);

    QString getName() const;
    int getType() const;
    bool isNull() const;

    /** Adds a member (to an object) or an item (to an array); shares the child's contents. */
    void append(const YJSONElement &child);
    /** Adds an integer member. */
    void append(const QString &name, int value);
    /** Adds a string member. */
    void append(const QString &name, const QString &value);
    /** Adds a string item to an array. */
    void arrayAppend(const QString &value);
    /** Adds any element as an array item. */
    void arrayAppend(const YJSONElement &item);

    /** The first member of that name, or a null element. */
    YJSONElement namedObject(const QString &name) const;
    bool hasObject(const QString &name) const;
    /** Number of items of an array or members of an object; 0 for scalars. */
    int arraySize() const;
    /** Item (or member, in order) at index, or a null element. */
    YJSONElement arrayItem(int index) const;

    QString toString() const;
    int toInt() const;
    qint64 toInt64() const;
    double toDouble() const;
    bool toBool() const;

    /** Compact JSON text of the value (the element's own name is not part of it). */
    QString format() const;

private:
    explicit YJSONElement(std::shared_ptr<YJSONNode> node);
    friend class YJSONRoot;

    std::shared_ptr<YJSONNode> d;
};

#endif
