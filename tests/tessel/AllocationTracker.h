#pragma once

#include <cstddef>

// Counts the bytes held through global operator new in this test program, so
// a test can compare the real peak of an operation with an estimate.
namespace allocation {
void resetPeak();
std::size_t current();
std::size_t peak();
} // namespace allocation
