// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YJSONPOOL_P_H
#define TNVLIB_YJSONPOOL_P_H

#include <QtGlobal>

#include <atomic>
#include <cstddef>

namespace TNVPrivate {

/**
 * Memory of one parsed document: its nodes, their texts and their item lists,
 * taken from a few large blocks.
 *
 * A parse makes one node per value; one heap allocation each, and freeing
 * them one by one, cost more than the parse itself, and the allocator's own
 * overhead per value was as large as the value. The pool hands out memory only
 * while its parser holds it (one thread); afterwards its nodes die one by one,
 * on any thread, and the death of the last one frees every block.
 */
class YJSONPool
{
public:
    YJSONPool(const YJSONPool &) = delete;
    YJSONPool &operator=(const YJSONPool &) = delete;

    /** Every allocation is aligned to this. */
    static constexpr std::size_t Alignment = alignof(void *);

    /** Memory for one node, counted as live; only while the parser holds the pool. */
    void *allocateNode(std::size_t size)
    {
        ++m_nodes;
        return allocate(size);
    }
    /** Memory that lives as long as the pool (texts, item lists); only while the parser holds it. */
    void *allocate(std::size_t size)
    {
        size = alignUp(size);
        if (std::size_t(m_limit - m_next) < size)
            return allocateInNewBlock(size);
        void *memory = m_next;
        m_next += size;
        return memory;
    }
    /** Gives back the unused tail of the latest allocation, which asked for more than it used. */
    void shrinkLatest(void *memory, std::size_t askedSize, std::size_t usedSize) noexcept
    {
        char *const start = static_cast<char *>(memory);
        // Only an allocation that ends the current block can shrink; one in a
        // block of its own keeps its size.
        if (start + alignUp(askedSize) == m_next)
            m_next = start + alignUp(usedSize);
    }
    /** count nodes of this pool died; the last one frees the pool. */
    void nodesDied(qint64 count) noexcept;

    /** The parsed document's root and the length of its text: set once the parse succeeded. */
    void setRoot(const void *root, qint64 sourceBytes) noexcept
    {
        m_root = root;
        m_sourceBytes = sourceBytes;
    }
    bool isRoot(const void *node) const noexcept { return node == m_root; }
    qint64 sourceBytes() const noexcept { return m_sourceBytes; }
    /**
     * A reference to node is taken beyond the document's own tree (a handle,
     * or a place in a list of another origin). Noted for any node but the
     * root: the inner nodes are then no longer known to die with it.
     */
    void noteReference(const void *node) noexcept
    {
        if (node != m_root && !m_needsWalk.load(std::memory_order_relaxed))
            m_needsWalk.store(true, std::memory_order_relaxed);
    }
    /** A container of the document took items of any origin. */
    void noteGrowth() noexcept { m_needsWalk.store(true, std::memory_order_relaxed); }
    /**
     * Whether node, now dead, takes the whole document with it: it is the
     * root, and no inner node was ever referenced from outside the tree and
     * no container grew, so every other node is held by its parent alone.
     * The pool then frees everything without visiting a node.
     */
    bool diesWhole(const void *node) const noexcept
    {
        return node == m_root && !m_needsWalk.load(std::memory_order_relaxed);
    }
    /** Every node died at once: see diesWhole(). */
    void allNodesDied() noexcept { nodesDied(m_nodes); }

    /** The parser's hold on a pool: allocation ends when the holder goes away. */
    class Holder
    {
    public:
        Holder();
        ~Holder();
        Holder(const Holder &) = delete;
        Holder &operator=(const Holder &) = delete;
        YJSONPool *get() const { return m_pool; }

    private:
        YJSONPool *m_pool;
    };

private:
    struct Block;

    static constexpr std::size_t alignUp(std::size_t size) { return (size + Alignment - 1) & ~(Alignment - 1); }

    YJSONPool();
    ~YJSONPool();
    void *allocateInNewBlock(std::size_t size);
    void finishAllocating() noexcept;

    // Until allocation ends the count carries a large bias, so deaths during
    // the parse (a failed one frees its nodes) never reach zero; allocations
    // are counted without atomics and settled once.
    static constexpr qint64 Bias = qint64(1) << 62;
    std::atomic<qint64> m_live{Bias};
    qint64 m_nodes = 0;
    const void *m_root = nullptr;
    qint64 m_sourceBytes = 0;
    // Set by the thread that took the reference before it lets go of the one
    // it took it from, which the root's last release synchronises with.
    std::atomic<bool> m_needsWalk{false};
    Block *m_blocks = nullptr;
    std::size_t m_blockSize;
    char *m_next;
    char *m_limit;
    // Enough for a small message, so that it costs no block of its own.
    alignas(std::max_align_t) char m_firstBlock[768];
};

} // namespace TNVPrivate

#endif
