#pragma once
// Handing freed memory back to the system after a large piece of work. The
// allocator keeps what the program frees for reuse, spread over the arenas
// of the threads that freed it; after a listing of 100,000 rows that is
// hundreds of megabytes the program no longer uses but still holds.
#include <cstddef>

namespace cv {

// Replies and texts this large or larger are worth a release after them.
inline constexpr size_t kLargeWorkBytes = 1 << 20;

// Releases the memory the allocator holds free, on a thread of its own a
// moment after the last call (calls in a row release once), so the caller's
// own buffers are gone by then and it does not wait for the release.
void release_freed_memory_soon();

// Asks for huge pages over the whole 2 MiB pages inside a freshly reserved
// buffer: filling tens of megabytes (a listing's text, a song's samples)
// 4 KiB fault at a time costs more than writing them, in a virtual machine
// above all. A hint only; smaller buffers are left as they are.
void advise_huge_pages(const void* data, size_t bytes);

}  // namespace cv
