/*
 * Bump allocator that serves aligned slices first from the pool's inline buffer, then from
 * malloc'd blocks chained newest-first. The Holder creates the pool; its destruction swaps the
 * biased live count for the real allocation count, after which node releases count down and the
 * last one deletes the pool and its blocks.
 */
#include "baselib/yjsonpool_p.h"

#include <cstdlib>
#include <new>

struct YJSONPool::Block
{
    Block *next;
    std::size_t size;
};

namespace {

constexpr std::size_t Alignment = alignof(std::max_align_t);
constexpr std::size_t FirstBlockSize = 4096;
constexpr std::size_t LargestBlockSize = 64 * 1024;

std::size_t alignUp(std::size_t size)
{
    return (size + Alignment - 1) & ~(Alignment - 1);
}

} // namespace

YJSONPool::Holder::Holder()
    : m_pool(new YJSONPool)
{
}

YJSONPool::Holder::~Holder()
{
    m_pool->finishAllocating();
}

YJSONPool::~YJSONPool()
{
    while (m_blocks) {
        Block *next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
}

void *YJSONPool::allocate(std::size_t size)
{
    size = alignUp(size);
    if (!m_next) {
        m_next = m_firstBlock;
        m_limit = m_firstBlock + sizeof m_firstBlock;
    }
    if (std::size_t(m_limit - m_next) < size) {
        // Blocks grow with the document, so a small message costs one block.
        const std::size_t previous = m_blocks ? m_blocks->size : FirstBlockSize / 2;
        // Block sizes double from 4096 up to 64 KiB; a request larger than that gets a block just
        // big enough for the header plus the request.
        const std::size_t blockSize = qMax(qMin(2 * previous, LargestBlockSize), alignUp(sizeof(Block)) + size);
        auto *block = static_cast<Block *>(std::malloc(blockSize));
        if (!block)
            throw std::bad_alloc();
        *block = {m_blocks, blockSize};
        m_blocks = block;
        m_next = reinterpret_cast<char *>(block) + alignUp(sizeof(Block));
        m_limit = reinterpret_cast<char *>(block) + blockSize;
    }
    void *memory = m_next;
    m_next += size;
    ++m_allocated;
    return memory;
}

void YJSONPool::release() noexcept
{
    if (m_live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void YJSONPool::finishAllocating() noexcept
{
    // After 10 allocations and 3 releases, live is Bias-3; subtracting Bias-10 leaves 7, the nodes
    // still alive.
    const qint64 settle = Bias - m_allocated;
    if (m_live.fetch_sub(settle, std::memory_order_acq_rel) == settle)
        delete this;
}
