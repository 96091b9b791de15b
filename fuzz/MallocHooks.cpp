// The allocation hooks of the plain replay: every allocation function of the
// C library is defined here, in the executable, so the program and every
// library it loads (the toolkit, the JSON library, the C++ runtime) allocate
// through them. Each forwards to the C library's own allocator and reports
// the usable size of the block to the memory bound.
#include "fuzz/FuzzSupport.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

void* Counted(void* block) noexcept
{
    if (block)
        fuzz::Allocated(malloc_usable_size(block));
    return block;
}

// realloc's outcome: the block moved or grew in place, or failed.
void* Resized(void* old, std::size_t oldSize, void* block, std::size_t size) noexcept
{
    if (!block) {
        if (old && size == 0)
            fuzz::Released(oldSize); // realloc(p, 0) frees p
        return block;
    }
    const std::size_t newSize = malloc_usable_size(block);
    if (block == old) {
        if (newSize >= oldSize)
            fuzz::Allocated(newSize - oldSize);
        else
            fuzz::Released(oldSize - newSize);
    } else {
        // Both blocks existed during the copy.
        fuzz::Allocated(newSize);
        fuzz::Released(oldSize);
    }
    return block;
}

bool ValidAlignment(std::size_t alignment) noexcept
{
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return Counted(__libc_malloc(size)); }

void free(void* block) noexcept
{
    if (!block)
        return;
    fuzz::Released(malloc_usable_size(block));
    __libc_free(block);
}

void* calloc(std::size_t count, std::size_t size) noexcept { return Counted(__libc_calloc(count, size)); }

void* realloc(void* block, std::size_t size) noexcept
{
    const std::size_t oldSize = block ? malloc_usable_size(block) : 0;
    return Resized(block, oldSize, __libc_realloc(block, size), size);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    if (!ValidAlignment(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (!ValidAlignment(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* block = Counted(__libc_memalign(alignment, size));
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(std::size_t size) noexcept { return Counted(__libc_valloc(size)); }

void* pvalloc(std::size_t size) noexcept { return Counted(__libc_pvalloc(size)); }

} // extern "C"
