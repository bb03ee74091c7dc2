#include "kernel/stream_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "kernel/kernel_object.h"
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

// Work a thread does for a session that is not its own (the window's thread taking what a session
// posted) is that session's while it runs, and runs only while the session is current; the
// thread's own session comes back after it.
TEST(RunAsOwn, WorkOfACurrentSessionRunsAsItsOwnAndTheThreadsSessionComesBack) {
    KernelObject app;
    const auto own = std::make_shared<StreamSession>(app, nullptr);
    const auto other = std::make_shared<StreamSession>(app, nullptr);
    std::thread thread([&] {
        RunSessionThread(own, [&] {
            StreamSession* session = nullptr;
            std::shared_ptr<ui::WorkOwner> owner;
            EXPECT_TRUE(other->RunAsOwn([&] {
                session = ThisThreadSession();
                owner = ui::ThisThreadWorkOwner();
            }));
            EXPECT_EQ(session, other.get());
            EXPECT_EQ(owner, other);
            EXPECT_EQ(ThisThreadSession(), own.get());
            EXPECT_EQ(ui::ThisThreadWorkOwner(), own);

            other->End();
            bool ran = false;
            EXPECT_FALSE(other->RunAsOwn([&] { ran = true; }));
            EXPECT_FALSE(ran);
            return 0u;
        });
    });
    thread.join();
}

}  // namespace
