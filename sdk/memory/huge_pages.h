// Advice for large buffers that are written once from start to end.
#pragma once

#include <cstddef>

namespace vontra::sdk::data {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages: a large
// output written into memory that no one has touched costs more in page faults than in the copy.
// Advice only; nothing happens where the system has no huge pages.
void AdviseHugePages(char* data, size_t size);

}  // namespace vontra::sdk::data
