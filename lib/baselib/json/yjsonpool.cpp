// SPDX-License-Identifier: MIT
#include "baselib/json/yjsonpool_p.h"

#include <cstdlib>
#include <new>

namespace TNVPrivate {

struct alignas(std::max_align_t) YJSONPool::Block
{
    Block *next;
};

namespace {

constexpr std::size_t FirstBlockSize = 4096;
constexpr std::size_t LargestBlockSize = 256 * 1024;

} // namespace

YJSONPool::Holder::Holder()
    : m_pool(new YJSONPool)
{
}

YJSONPool::Holder::~Holder()
{
    m_pool->finishAllocating();
}

YJSONPool::YJSONPool()
    : m_blockSize(FirstBlockSize / 2)
    , m_next(m_firstBlock)
    , m_limit(m_firstBlock + sizeof m_firstBlock)
{
}

YJSONPool::~YJSONPool()
{
    while (m_blocks) {
        Block *next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
}

void *YJSONPool::allocateInNewBlock(std::size_t size)
{
    // Blocks grow with the document, so a small message costs one block and a
    // large one few; what does not fit a block gets one of its own size, and
    // the current block stays open for what follows.
    const std::size_t nextSize = qMin(2 * m_blockSize, LargestBlockSize);
    const bool ownBlock = size > nextSize / 4;
    const std::size_t blockSize = sizeof(Block) + (ownBlock ? size : nextSize);
    auto *block = static_cast<Block *>(std::malloc(blockSize));
    if (!block)
        throw std::bad_alloc();
    block->next = m_blocks;
    m_blocks = block;
    char *memory = reinterpret_cast<char *>(block + 1);
    if (!ownBlock) {
        m_blockSize = nextSize;
        m_next = memory + size;
        m_limit = memory + nextSize;
    }
    return memory;
}

void YJSONPool::nodesDied(qint64 count) noexcept
{
    if (m_live.fetch_sub(count, std::memory_order_acq_rel) == count)
        delete this;
}

void YJSONPool::finishAllocating() noexcept
{
    nodesDied(Bias - m_nodes);
}

} // namespace TNVPrivate
