#include "platform/Heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform::Heap {

void setAllocationPolicy()
{
#if defined(__GLIBC__)
    // glibc gives a block of 128 KiB and more a mapping of its own only until the first such block
    // is freed; it then raises that threshold to the freed block's size, up to 32 MiB. From then on
    // a board's image (6 MB at 1660 x 934), a decoded picture or a video frame comes from the heap
    // of whichever thread's arena asked, and stays resident there once freed: a lesson grew by
    // 5.2 MB a dropped connection and 5.9 MB a page turn (bench_boardmemory), in arenas that the
    // program's own blocks no longer used. A fixed threshold (which also stops it moving) keeps
    // such blocks in mappings of their own, given back when freed, whichever thread frees them:
    // page turns then cost nothing that stays. Chosen over mapping the board's images by hand,
    // because the pictures and frames that Qt's decoders and GStreamer allocate are the same kind
    // of block, and over a single arena (M_ARENA_MAX = 1), with which the images still stayed in
    // it and a drop still left 2.5 MB.
    mallopt(M_MMAP_THRESHOLD, int(kOwnMappingBytes));
#endif
}

void trimFreePages()
{
#if defined(__GLIBC__)
    // Every arena, and not only the top of each heap: the free pages between blocks in use too.
    malloc_trim(0);
#endif
}

} // namespace platform::Heap
