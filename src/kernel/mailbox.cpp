/*
 * Posts one message into the kernel thread's one-slot mailbox: it waits for the free-slot
 * semaphore, fills the shared code, parameters and session fields, then releases the post
 * semaphore.
 */
#include "kernel/mailbox.h"

#include <utility>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"

bool PostKernelMessage(std::uint32_t code, std::uint32_t param1, std::uint32_t param2,
                       std::uint32_t timeoutMs, std::shared_ptr<StreamSession> session) {
    KernelObject* app = g_lpApp;
    if (!app ||
        platform::WaitForObject(app->h_KernelMessageFreeSem, timeoutMs) != platform::kWaitObject0) {
        return false;
    }
    // These fields are written only while this caller holds the free slot, and before the post
    // semaphore signals the message.
    app->m_dwKernelMessage = code;
    app->m_dwKernelParam1 = param1;
    app->m_dwKernelParam2 = param2;
    app->m_KernelMessageSession = std::move(session);
    return platform::ReleaseSemaphore(app->h_KernelMessagePostSem);
}
