// SPDX-License-Identifier: MIT
#pragma once
// The process's resident-set high-water mark, for tests that bound what one
// hostile input may cost. Linux keeps the mark in /proc/self/status (VmHWM)
// and resets it to the current size when "5" is written to clear_refs, so a
// test can measure one operation on its own:
//
//     tnvtest::resetPeakMemory();
//     operationUnderTest();
//     EXPECT_LT(tnvtest::peakMemoryBytes() - before, 256 << 20);
//
// Both are best effort: they return false / 0 where the files cannot be used
// (a test then skips its bound rather than failing on the platform).

#include <cstdint>
#include <fstream>
#include <string>

namespace tnvtest {

// Resets VmHWM to the current resident size. False when the kernel refused.
inline bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    if (!clear)
        return false;
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

namespace detail {
inline std::uint64_t statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoull(line.substr(prefix.size()));
    }
    return 0;
}
} // namespace detail

// Highest resident size since start or since the last reset, in bytes.
inline std::uint64_t peakMemoryBytes()
{
    return detail::statusKiB("VmHWM") * 1024;
}

// Current resident size, in bytes.
inline std::uint64_t currentMemoryBytes()
{
    return detail::statusKiB("VmRSS") * 1024;
}

// False in a build with a sanitizer, whose allocator keeps freed memory
// aside on purpose and shadows every byte: there a bound says nothing.
inline bool peakMemoryBoundsApply()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

} // namespace tnvtest
