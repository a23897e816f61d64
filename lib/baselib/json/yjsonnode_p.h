// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YJSONNODE_P_H
#define TNVLIB_YJSONNODE_P_H

#include "YJSONElement.h"
#include "baselib/json/yjsonpool_p.h"

#include <QString>
#include <QStringView>

#include <atomic>

namespace TNVPrivate {

/** Text of a parsed document: its UTF-16 units follow this header in the pool. */
struct YJSONText
{
    qsizetype size;

    const char16_t *units() const { return reinterpret_cast<const char16_t *>(this + 1); }
    char16_t *units() { return reinterpret_cast<char16_t *>(this + 1); }
};

/**
 * The contents of one element. Every handle and every parent that holds the
 * element points at the same node and counts as one reference, which is what
 * makes an array appended before it is filled show its items.
 *
 * A parsed document keeps its nodes in its pool, 24 bytes each with the name
 * and the text as UTF-16 in the pool too, so that a scalar costs 32 bytes with
 * its place in the parent's list. A node built through the API lives on the
 * heap as a YJSONHeapNode, with its name and text as QStrings that it shares
 * with the caller. Only containers change after they are made: they grow.
 */
struct YJSONNode
{
    enum Flag : quint8 {
        InPool = 1,   // memory from a YJSONPool (else a YJSONHeapNode)
        HeapItems = 2 // items in a YJSONHeapItems (else a YJSONPoolItems, or none)
    };

    bool isContainer() const { return type == YJSONElement::TYPE_ARRAY || type == YJSONElement::TYPE_OBJECT; }

    std::atomic<quint32> refs;
    quint8 type;
    quint8 flags;
    const YJSONText *name;       // pool nodes; null for no name
    union {
        qint64 integer;
        double number;
        bool boolean;
        const YJSONText *text; // pool nodes of TYPE_STRING
        void *items;           // containers; null while empty
    } value;
};

struct YJSONHeapNode : YJSONNode
{
    QString nameText;
    QString text; // TYPE_STRING
};

/** A node and the pool that holds its memory (null for a heap node). */
struct YJSONRef
{
    YJSONNode *node = nullptr;
    YJSONPool *pool = nullptr;
};

/** Items of a parsed container, in its pool: nodes of the same pool, in the order written. Never grows. */
struct YJSONPoolItems
{
    qsizetype size;

    YJSONNode *const *nodes() const { return reinterpret_cast<YJSONNode *const *>(this + 1); }
    YJSONNode **nodes() { return reinterpret_cast<YJSONNode **>(this + 1); }
};

/** Items of a container that was appended to, on the heap: nodes of any origin. */
struct YJSONHeapItems
{
    qsizetype size;
    qsizetype capacity;

    const YJSONRef *refs() const { return reinterpret_cast<const YJSONRef *>(this + 1); }
    YJSONRef *refs() { return reinterpret_cast<YJSONRef *>(this + 1); }
};

/** A new heap node holding one reference, which the caller owns. */
YJSONRef newHeapNode(int type, const QString &name);

inline void retain(YJSONRef ref)
{
    ref.node->refs.fetch_add(1, std::memory_order_relaxed);
    if (ref.pool)
        ref.pool->noteReference(ref.node);
}
/** Drops one reference; the last one frees the node, and what only it held. */
void release(YJSONRef ref) noexcept;

/** Appends child to container (an array or an object), taking a reference to it. */
void appendItem(YJSONRef container, YJSONRef child);

inline qsizetype itemCount(const YJSONNode *container)
{
    if (!container->value.items)
        return 0;
    return container->flags & YJSONNode::HeapItems ? static_cast<const YJSONHeapItems *>(container->value.items)->size
                                                   : static_cast<const YJSONPoolItems *>(container->value.items)->size;
}

/** Item index (in range) of container; the items of a parsed list share their container's pool. */
inline YJSONRef itemAt(YJSONRef container, qsizetype index)
{
    if (container.node->flags & YJSONNode::HeapItems)
        return static_cast<const YJSONHeapItems *>(container.node->value.items)->refs()[index];
    return {static_cast<const YJSONPoolItems *>(container.node->value.items)->nodes()[index], container.pool};
}

inline QStringView view(const YJSONText *text)
{
    return text ? QStringView(text->units(), text->size) : QStringView();
}

inline QStringView nameOf(const YJSONNode *node)
{
    return node->flags & YJSONNode::InPool ? view(node->name) : QStringView(static_cast<const YJSONHeapNode *>(node)->nameText);
}

/** The text of a TYPE_STRING node. */
inline QStringView textOf(const YJSONNode *node)
{
    return node->flags & YJSONNode::InPool ? view(node->value.text) : QStringView(static_cast<const YJSONHeapNode *>(node)->text);
}

/** A view as a QString of its own; a heap node's text is shared rather than copied. */
QString nameString(const YJSONNode *node);
QString textString(const YJSONNode *node);

} // namespace TNVPrivate

#endif
