#pragma once

// One session of the stream threads (receive, compose, show and the recorders'), as the resource
// chains build it: the session's events and semaphores, the buffers its threads fill and read,
// and the ring positions. The login chain makes it and ends it. Each of its threads holds it from
// its start to its end, and what a thread hands on (a message, a call) carries it; the session's
// work reaches the session only through it, never through the state object's fields, which the
// next session fills again. So a thread that a tear-down gave up on goes on with what it had: its
// waits fail on its closed handles, its buffers stay its own, and whatever it would change outside
// the session (the picture shown, the parser's and the device list's state, the window's
// messages, the flags and counts of the state object) it changes only while the session is
// current, under the session's lock, or not at all.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kernel/kernel_object.h"
#include "platform/sync.h"
#include "ui/window_message.h"

// What a session's thread posts to the window is the session's work (ui::WorkOwner): delivered
// only while the session is current, and run there as the session's, so that a handler whose work
// reaches outside the window does it under the session's check (WhileCurrent on
// ThisThreadSession).
class StreamSession : public std::enable_shared_from_this<StreamSession>, public ui::WorkOwner {
public:
    // Takes the handles, buffers and counts that the state object's fields hold now; `hold` keeps
    // the rest of what its threads read (the recorders' ring) for as long as any of them runs.
    StreamSession(const KernelObject& app, std::shared_ptr<const void> hold);
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Events.
    const platform::Handle startGetImage;   // h_StartToGetJpegImageEvent
    const platform::Handle endGetImage;     // h_EndofGetJpegImageEvent
    const platform::Handle startShowImage;  // h_StartToShowImageEvent
    const platform::Handle endShowImage;    // h_EndofShowImageEvent
    const platform::Handle finishShowJob;   // h_FinishShowImageJobEvent
    // Semaphores.
    const platform::Handle freeSocketBuffer;    // h_FreeSocketBufferSem
    const platform::Handle filledSocketBuffer;  // h_FilledSocketBufferSem
    const platform::Handle freeImageSlot;       // h_FreeImageBufferSem
    const platform::Handle decodedImageSlot;    // JPEGImageBufferRelSem

    // Buffers, shared with the state object while this session is its current one.
    const std::shared_ptr<std::uint8_t[]> socketBuffer;
    const std::shared_ptr<PacketInfo[]> packetInfo;
    const std::shared_ptr<std::uint8_t[]> compressedFrames;
    const std::uint16_t socketBufferCount;
    const std::uint16_t imageSlotCount;
    // When each socket buffer's frame had arrived whole: written by the receive thread, read by
    // the compose thread, ordered by the socket-buffer semaphores.
    std::array<std::chrono::steady_clock::time_point, kSocketBufferCount> socketArrival{};

    // Ring positions, each written by one thread only.
    std::uint16_t socketWriteIndex = 0;  // receive thread
    std::uint16_t socketReadIndex = 0;   // compose thread
    std::uint16_t compressedIndex = 0;   // compose thread
    std::uint16_t decodeIndex = 0;       // compose thread

    // Runs `act` under the session's lock unless the session has ended; false when it has (and
    // `act` did not run). For what a thread changes outside the session: done so, it lands
    // before the tear-down's End or never. `act` must not wait.
    template <typename Act>
    bool WhileCurrent(Act&& act) {
        std::lock_guard lock(m_lock);
        if (m_fEnded) {
            return false;
        }
        act();
        return true;
    }
    bool Current() const;
    // Runs `work` as this session's (ThisThreadSession and the window's work owner are this session
    // meanwhile) if the session is current when it begins; false when it has ended. Not under the
    // session's lock: what `work` changes outside the session it changes through WhileCurrent.
    bool RunAsOwn(const std::function<void()>& work) override;
    // The tear-down has stopped the session's threads: those still running act on nothing
    // outside it from now on.
    void End();

private:
    std::shared_ptr<const void> m_Hold;
    mutable std::mutex m_lock;
    bool m_fEnded = false;
};

// The session the calling thread belongs to, null on other threads. The stream and recorder
// threads' bodies take their session from here; the recorders' waits end with its end event
// rather than the next session's. A thread that runs work of a session it does not belong to (the
// window's thread delivering what a session posted) has it here while it runs that work
// (RunAsOwn).
StreamSession* ThisThreadSession();

// Runs a session thread's body with `session` as its own (ThisThreadSession), holding the session
// until the body has returned.
std::uint32_t RunSessionThread(std::shared_ptr<StreamSession> session,
                               const std::function<std::uint32_t()>& body);

// What `field` holds, as a handle of the calling thread's session: on a session thread, read
// only while that session is current, and null once it has ended (every wait on it and release
// of it fails); on other threads, the field as it is. A session's handle fields outside the state
// object (the recorders' hand-over semaphores and events) are filled before the session begins
// and again only after its end, so a thread never gets the next session's. The state object's own
// fields are taken once, when the session is built (above).
platform::Handle SessionHandle(const platform::HandleField& field);
