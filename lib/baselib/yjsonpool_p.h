#ifndef TNVLIB_YJSONPOOL_P_H
#define TNVLIB_YJSONPOOL_P_H

#include <QtGlobal>

#include <atomic>
#include <cstddef>

/**
 * Memory for the nodes of one parsed document, taken from a few large blocks.
 *
 * A parse makes one node per value; one heap allocation each, and freeing
 * them one by one, cost more than the parse itself. The pool hands out memory
 * only while its parser holds it (one thread); afterwards nodes are released
 * one at a time from any thread, and the last release frees every block.
 */
class YJSONPool
{
public:
    YJSONPool(const YJSONPool &) = delete;
    YJSONPool &operator=(const YJSONPool &) = delete;

    /** Memory for one node; only before finishAllocating(). */
    void *allocate(std::size_t size);
    /** A node's memory is no longer used. */
    void release() noexcept;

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

    YJSONPool() = default;
    ~YJSONPool();
    void finishAllocating() noexcept;

    // Until allocation ends the count carries a large bias, so releases during
    // the parse (a failed one frees its nodes) never reach zero; allocations
    // are counted without atomics and settled once.
    static constexpr qint64 Bias = qint64(1) << 62;
    std::atomic<qint64> m_live{Bias};
    qint64 m_allocated = 0;
    Block *m_blocks = nullptr;
    char *m_next = nullptr;
    char *m_limit = nullptr;
    // Enough for a small message, so that it costs no block of its own.
    alignas(std::max_align_t) char m_firstBlock[1024];
};

/** Allocator over a YJSONPool, for std::allocate_shared of nodes. */
template <typename T>
class YJSONPoolAllocator
{
public:
    using value_type = T;

    explicit YJSONPoolAllocator(YJSONPool *pool) noexcept
        : m_pool(pool)
    {
    }
    template <typename U>
    YJSONPoolAllocator(const YJSONPoolAllocator<U> &other) noexcept
        : m_pool(other.pool())
    {
    }

    T *allocate(std::size_t n) { return static_cast<T *>(m_pool->allocate(n * sizeof(T))); }
    void deallocate(T *, std::size_t) noexcept { m_pool->release(); }
    YJSONPool *pool() const noexcept { return m_pool; }

    template <typename U>
    bool operator==(const YJSONPoolAllocator<U> &other) const noexcept
    {
        return m_pool == other.pool();
    }
    template <typename U>
    bool operator!=(const YJSONPoolAllocator<U> &other) const noexcept
    {
        return m_pool != other.pool();
    }

private:
    YJSONPool *m_pool;
};

#endif
