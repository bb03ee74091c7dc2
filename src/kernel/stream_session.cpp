/*
 * Keeps a thread-local pointer naming the session the calling thread works for. SessionScope sets
 * that pointer, together with the window's work owner, for one scope and restores the previous
 * value when the scope ends, so scopes nest. Current, End and WhileCurrent share m_fEnded under
 * m_lock, so once End has run no later check passes. RunAsOwn and RunSessionThread both run their
 * work inside such a scope, and SessionHandle reads a field through the session's check.
 */
#include "kernel/stream_session.h"

#include <functional>
#include <utility>

namespace {

thread_local StreamSession* t_session = nullptr;

// The calling thread works for `session` for the scope's life; whatever it worked for before
// comes back after.
class SessionScope {
public:
    explicit SessionScope(StreamSession& session)
        : m_previous(std::exchange(t_session, &session)), m_owner(session.weak_from_this()) {}
    ~SessionScope() { t_session = m_previous; }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

private:
    StreamSession* m_previous;
    ui::WorkOwnerScope m_owner;
};

}  // namespace

StreamSession::StreamSession(const KernelObject& app, std::shared_ptr<const void> hold)
    : startGetImage(app.h_StartToGetJpegImageEvent.Get()),
      endGetImage(app.h_EndofGetJpegImageEvent.Get()),
      startShowImage(app.h_StartToShowImageEvent.Get()),
      endShowImage(app.h_EndofShowImageEvent.Get()),
      finishShowJob(app.h_FinishShowImageJobEvent.Get()),
      freeSocketBuffer(app.h_FreeSocketBufferSem.Get()),
      filledSocketBuffer(app.h_FilledSocketBufferSem.Get()),
      freeImageSlot(app.h_FreeImageBufferSem.Get()),
      decodedImageSlot(app.JPEGImageBufferRelSem.Get()),
      socketBuffer(app.m_lpSocketBuffer),
      packetInfo(app.m_lpPacketInfo),
      compressedFrames(app.m_lpCompressedFrameBuffer),
      socketBufferCount(app.m_wSocketBufferCount),
      imageSlotCount(app.m_wImageBufferCount),
      m_Hold(std::move(hold)) {}

bool StreamSession::Current() const {
    std::lock_guard lock(m_lock);
    return !m_fEnded;
}

bool StreamSession::RunAsOwn(const std::function<void()>& work) {
    if (!Current()) {
        return false;
    }
    const SessionScope scope(*this);
    work();
    return true;
}

void StreamSession::End() {
    std::lock_guard lock(m_lock);
    m_fEnded = true;
}

StreamSession* ThisThreadSession() {
    return t_session;
}

// The session comes by value, so this copy keeps it alive until the body returns, even if every
// other owner lets go meanwhile.
std::uint32_t RunSessionThread(std::shared_ptr<StreamSession> session,
                               const std::function<std::uint32_t()>& body) {
    const SessionScope scope(*session);
    return body();
}

platform::Handle SessionHandle(const platform::HandleField& field) {
    StreamSession* const session = ThisThreadSession();
    if (!session) {
        return field.Get();
    }
    platform::Handle handle;
    // When the session has ended the lambda never runs, and handle keeps its default-constructed
    // value.
    session->WhileCurrent([&] { handle = field.Get(); });
    return handle;
}
