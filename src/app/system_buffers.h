#pragma once

// The large shared buffers (allocated once per process) and the semaphores that guard them
// (made again around every stream rebuild). The stream buffers are shared: each session keeps
// those it was made with (StreamSession), so a session thread that outlives its tear-down still
// reads its own. FreeSystemBuffer lets go of the state object's buffers and of its hold on the
// recorders' (SystemBufferHold): those go at once, or when the last session thread that holds
// them has ended.

#include <cstdint>
#include <memory>

class SessionComponents;

std::uint32_t AllocateSystemBuffer(SessionComponents& components);
std::uint32_t FreeSystemBuffer(SessionComponents& components);
// New stream buffers (socket ring, packet infos, compressed slots) in the state object's fields,
// for a session built while a thread of the last one still uses the old ones. 0 when they cannot
// be allocated.
std::uint32_t RenewStreamBuffers();
// What a session keeps of the recorders' buffers for its threads; null outside
// AllocateSystemBuffer ... FreeSystemBuffer.
std::shared_ptr<const void> SystemBufferHold();
// 1 when every semaphore was made; 0 at the first that could not be.
std::uint32_t InitialSemaphore(SessionComponents& components);
std::uint32_t FreeSemaphore(SessionComponents& components);
