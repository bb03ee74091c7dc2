#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "platform/sync.h"

namespace {

// What SessionHandle gives on a thread of `session`.
platform::Handle OnThreadOf(const std::shared_ptr<StreamSession>& session,
                            const platform::HandleField& field) {
    platform::Handle got;
    std::thread thread([&] {
        RunSessionThread(session, [&] {
            got = SessionHandle(field);
            return 0u;
        });
    });
    thread.join();
    return got;
}

// The recorders' semaphores and events live in fields that every session fills anew. A thread
// of a session gets its own session's handle from such a field, and once the tear-down has ended
// the session, no handle at all: never the next session's, which the same field holds by then.
TEST(SessionHandle, AThreadOfAnEndedSessionNeverGetsTheNextSessionsHandle) {
    KernelObject app;
    platform::HandleField field;
    field = platform::CreateSemaphoreObject(1, 1);
    const auto ended = std::make_shared<StreamSession>(app, nullptr);
    EXPECT_EQ(OnThreadOf(ended, field), field.Get());

    ended->End();
    platform::CloseObject(field);
    field = platform::CreateSemaphoreObject(0, 1);
    const auto next = std::make_shared<StreamSession>(app, nullptr);
    const platform::Handle late = OnThreadOf(ended, field);
    EXPECT_FALSE(late);
    EXPECT_FALSE(platform::ReleaseSemaphore(late));
    EXPECT_EQ(platform::WaitForObject(field, 0), platform::kWaitTimeout) << "count untouched";

    EXPECT_EQ(OnThreadOf(next, field), field.Get());
    EXPECT_EQ(SessionHandle(field), field.Get()) << "a thread of no session: the field as it is";
    platform::CloseObject(field);
}

}  // namespace
