#pragma once

#include <QtGlobal>

namespace platform {

// How the process's heap gives memory back to the system.
namespace Heap {
// Blocks of at least this many bytes get mappings of their own, which go back to the system as
// soon as they are freed.
constexpr qsizetype kOwnMappingBytes = qsizetype(1) << 20;
// Set once at start-up, before the first thread is started.
void setAllocationPolicy();
// Gives the free pages of every arena back to the system. Takes each arena's lock in turn for a
// few milliseconds: call it off the GUI thread, after work that freed much (a rebuilt board).
void trimFreePages();
} // namespace Heap

} // namespace platform
