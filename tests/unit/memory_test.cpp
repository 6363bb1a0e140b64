#include "sys/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane::sys {
namespace {

// A work area is zero-filled and usable to its last byte, and the page after
// its data's last page faults: a pass that overruns the key derivation's
// table crashes instead of writing over whatever lies beyond. Sizes below
// and above the 2 MiB from which the data starts on a huge page boundary,
// ending inside a page or on its end.
TEST(WorkArea, UsableToItsEndAndGuardedAfter) {
  const std::size_t page = pageSize();
  const std::size_t mib = std::size_t{1} << 20;
  for (std::size_t size : {std::size_t{1}, page, mib + 2048, 4 * mib, 4 * mib + 2048}) {
    SCOPED_TRACE("size " + std::to_string(size));
    WorkArea area(size);
    ASSERT_EQ(area.error(), 0);
    volatile std::uint8_t* data = area.data();
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[size - 1], 0);
    data[0] = 1;
    data[size - 1] = 1;
    const std::size_t end = (size + page - 1) / page * page;
    EXPECT_DEATH(data[end] = 1, "");
#ifdef _WIN32
    // The page after is the area's own, closed: not merely address space nobody has taken yet.
    MEMORY_BASIC_INFORMATION inside{}, after{};
    ASSERT_NE(::VirtualQuery(const_cast<std::uint8_t*>(data), &inside, sizeof inside), 0u);
    ASSERT_NE(::VirtualQuery(const_cast<std::uint8_t*>(data) + end, &after, sizeof after), 0u);
    EXPECT_EQ(after.AllocationBase, inside.AllocationBase);
    EXPECT_EQ(after.Protect, static_cast<DWORD>(PAGE_NOACCESS));
#endif
  }
}

}  // namespace
}  // namespace quorvane::sys
