#pragma once

#include <cstddef>

// Large buffers fresh from the system pay for their first touch page by
// page: one fault every 4 KiB, which costs more than most passes then do
// with the memory. Asking for huge pages first makes it one fault per 2 MiB.
namespace HugePages {

// Asks for huge pages on the 2 MiB-aligned part of [data, data + bytes),
// which should not have been touched yet. Only advice: nothing happens for
// small buffers or where the system does not offer them.
void advise(void* data, std::size_t bytes);

} // namespace HugePages
