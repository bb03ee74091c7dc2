#pragma once

// The one-slot mailbox of the kernel message thread. A sender takes the free slot, writes the code
// and its two parameters, and signals the posted message; the dispatcher frees the slot when it
// has acted.

#include <cstdint>
#include <memory>

#include "platform/clock.h"

class StreamSession;

enum KERNEL_MSG : std::uint32_t {
    Get_Image_TimeOut_Message = 1,
    KMSG_NONE = 3,
    KMSG_PLAY_ALARM_SOUND = 4,
    KMSG_STOP_ALARM_SOUND = 5,
    KMSG_EXIT = 6,
};

// False, posting nothing, when the slot does not come free within `timeoutMs`, the mailbox does
// not exist, or the calling thread is asked to stop meanwhile. `session` travels with the message:
// the session whose stream broke; the dispatcher drops a message whose session has ended by the
// time it comes to it.
bool PostKernelMessage(std::uint32_t code, std::uint32_t param1, std::uint32_t param2,
                       std::uint32_t timeoutMs = platform::kInfinite,
                       std::shared_ptr<StreamSession> session = nullptr);
