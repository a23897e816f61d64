// SPDX-License-Identifier: MIT
#include "baselib/json/yjsonnode_p.h"

#include <QVarLengthArray>

#include <cstdlib>
#include <new>

namespace TNVPrivate {

namespace {

// Whether the reference dropped was the last one. A sole holder needs no
// atomic write: no other thread can take a reference to the node meanwhile.
// Parsed nodes are mostly held by their parent alone.
bool lastReference(YJSONNode *node) noexcept
{
    if (node->refs.load(std::memory_order_acquire) == 1)
        return true;
    return node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Deaths of pool nodes, told to their pool once per run of nodes from the same
// pool rather than once per node.
class Deaths
{
public:
    Deaths() = default;
    Deaths(const Deaths &) = delete;
    Deaths &operator=(const Deaths &) = delete;
    ~Deaths() { flush(); }

    void free(YJSONRef ref) noexcept
    {
        if (!ref.pool) {
            delete static_cast<YJSONHeapNode *>(ref.node);
            return;
        }
        // A pool is told only of nodes already finished with, so one whose
        // nodes are still pending below cannot reach zero early.
        if (ref.pool != m_pool) {
            flush();
            m_pool = ref.pool;
        }
        ++m_count;
    }

private:
    void flush() noexcept
    {
        if (m_pool)
            m_pool->nodesDied(m_count);
        m_pool = nullptr;
        m_count = 0;
    }

    YJSONPool *m_pool = nullptr;
    qint64 m_count = 0;
};

bool hasItems(const YJSONNode *node)
{
    return node->isContainer() && node->value.items;
}

YJSONHeapItems *allocateHeapItems(qsizetype capacity)
{
    auto *items = static_cast<YJSONHeapItems *>(std::malloc(sizeof(YJSONHeapItems) + size_t(capacity) * sizeof(YJSONRef)));
    if (!items)
        throw std::bad_alloc();
    items->capacity = capacity;
    return items;
}

// The container's items in a heap list with room for one more. A parsed list
// moves there whole: its nodes keep the references the list held.
YJSONHeapItems *growableItems(YJSONRef container)
{
    YJSONNode *node = container.node;
    if (!node->value.items) {
        YJSONHeapItems *items = allocateHeapItems(4);
        items->size = 0;
        node->value.items = items;
        node->flags |= YJSONNode::HeapItems;
        return items;
    }
    if (!(node->flags & YJSONNode::HeapItems)) {
        container.pool->noteGrowth();
        const auto *parsed = static_cast<const YJSONPoolItems *>(node->value.items);
        YJSONHeapItems *items = allocateHeapItems(parsed->size + parsed->size / 2 + 4);
        items->size = parsed->size;
        for (qsizetype i = 0; i < parsed->size; ++i)
            items->refs()[i] = {parsed->nodes()[i], container.pool};
        node->value.items = items;
        node->flags |= YJSONNode::HeapItems;
        return items;
    }
    auto *items = static_cast<YJSONHeapItems *>(node->value.items);
    if (items->size == items->capacity) {
        const qsizetype capacity = items->capacity * 2;
        auto *grown = static_cast<YJSONHeapItems *>(
            std::realloc(items, sizeof(YJSONHeapItems) + size_t(capacity) * sizeof(YJSONRef)));
        if (!grown)
            throw std::bad_alloc();
        grown->capacity = capacity;
        node->value.items = items = grown;
    }
    return items;
}

} // namespace

YJSONRef newHeapNode(int type, const QString &name)
{
    auto *node = new YJSONHeapNode;
    node->refs.store(1, std::memory_order_relaxed);
    node->type = quint8(type);
    node->flags = 0;
    node->name = nullptr;
    node->value.integer = 0;
    node->nameText = name;
    return {node, nullptr};
}

void release(YJSONRef ref) noexcept
{
    if (!ref.node || ref.node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Iterative: a built tree may be deeper than any stack. Containers whose
    // items still hold references wait in a list; scalars die at once.
    QVarLengthArray<YJSONRef, 32> pending;
    Deaths deaths;
    for (;;) {
        YJSONNode *node = ref.node;
        if (ref.pool && ref.pool->diesWhole(node)) {
            ref.pool->allNodesDied();
        } else if (hasItems(node)) {
            const qsizetype count = itemCount(node);
            for (qsizetype i = 0; i < count; ++i) {
                const YJSONRef item = itemAt(ref, i);
                if (!lastReference(item.node))
                    continue;
                if (hasItems(item.node))
                    pending.append(item);
                else
                    deaths.free(item);
            }
            if (node->flags & YJSONNode::HeapItems)
                std::free(node->value.items);
            deaths.free(ref);
        } else {
            deaths.free(ref);
        }
        if (pending.isEmpty())
            break;
        ref = pending.last();
        pending.removeLast();
    }
}

void appendItem(YJSONRef container, YJSONRef child)
{
    YJSONHeapItems *items = growableItems(container);
    retain(child);
    items->refs()[items->size++] = child;
}

QString nameString(const YJSONNode *node)
{
    return node->flags & YJSONNode::InPool ? view(node->name).toString() : static_cast<const YJSONHeapNode *>(node)->nameText;
}

QString textString(const YJSONNode *node)
{
    return node->flags & YJSONNode::InPool ? view(node->value.text).toString() : static_cast<const YJSONHeapNode *>(node)->text;
}

} // namespace TNVPrivate
