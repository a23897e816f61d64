#ifndef TNVLIB_YJSONNODE_P_H
#define TNVLIB_YJSONNODE_P_H

#include "YJSONElement.h"

#include <QString>

#include <memory>
#include <vector>

using YJSONNodePtr = std::shared_ptr<YJSONNode>;

/**
 * The contents of one element. Every handle and every parent that holds the
 * element points at the same node, which is what makes an array appended
 * before it is filled show its items.
 *
 * Scalars live in a plain union rather than a QVariant: a parsed document
 * holds one node per value, and the variant's type dispatch and copies showed
 * up in every read and every format.
 */
struct YJSONNode
{
    explicit YJSONNode(int nodeType)
        : type(nodeType)
    {
    }

    bool isContainer() const
    {
        return type == YJSONElement::TYPE_ARRAY || type == YJSONElement::TYPE_OBJECT;
    }

    int type;
    union {
        qint64 integer;
        double number;
        bool boolean;
    } value{};
    QString name;
    QString text;                    // TYPE_STRING
    std::vector<YJSONNodePtr> items; // TYPE_ARRAY and TYPE_OBJECT, in the order written
};

#endif
