// The allocation hooks under the address sanitizer (libFuzzer builds, and the
// replay in a sanitizer build): the sanitizer's allocator reports every
// allocation and release, and the size of a block as it is released.
#include "fuzz/FuzzSupport.h"

#include <cstddef>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

void OnMalloc(const volatile void*, std::size_t size) { fuzz::Allocated(size); }

void OnFree(const volatile void* block)
{
    if (block)
        fuzz::Released(__sanitizer_get_allocated_size(block));
}

[[maybe_unused]] const int gInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

} // namespace
