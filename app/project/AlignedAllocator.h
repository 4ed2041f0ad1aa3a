/*
 * Gives standard containers storage that starts on an Alignment-byte boundary.
 */
#pragma once

#include <cstddef>
#include <new>

// Allocator for bulk numeric tables that are read with wide vector loads.
template <typename T, std::size_t Alignment>
struct AlignedAllocator
{
    using value_type = T;
    // Spelled out because std::allocator_traits cannot rebind a template with a non-type parameter
    // such as Alignment.
    template <typename U>
    struct rebind
    {
        using other = AlignedAllocator<U, Alignment>;
    };

    AlignedAllocator() noexcept = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}

    T* allocate(std::size_t count)
    {
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(Alignment)));
    }
    // The alignment must match the one used in allocate().
    void deallocate(T* pointer, std::size_t) noexcept
    {
        ::operator delete(pointer, std::align_val_t(Alignment));
    }

    // No instance holds state, so one may free what another allocated.
    template <typename U>
    bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept { return true; }
};
