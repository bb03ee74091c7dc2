#include "app/system_buffers.h"

#include <mutex>
#include <new>

#include "app/session_components.h"
#include "kernel/alarm_db.h"
#include "kernel/kernel_object.h"

namespace {

// The recorders' ring and tables and the alarm list's buffer: once per process, read by the
// compose thread's push and the recorder threads. Every session holds them, and its threads hold
// the session, so a thread that a tear-down gave up on never reads them freed: they go with the
// last holder, FreeSystemBuffer's own reference or the last such thread.
class RecorderBuffers {
public:
    explicit RecorderBuffers(SessionComponents& components) : m_components(components) {}
    ~RecorderBuffers() {
        m_components.FreeBuffers();
        AlarmDatabase().AlarmDB_FreeBuffer();
    }
    RecorderBuffers(const RecorderBuffers&) = delete;
    RecorderBuffers& operator=(const RecorderBuffers&) = delete;

    SessionComponents& Components() const { return m_components; }

private:
    SessionComponents& m_components;
};

std::mutex g_holdLock;
std::shared_ptr<RecorderBuffers> g_held;     // between AllocateSystemBuffer and FreeSystemBuffer
std::weak_ptr<RecorderBuffers> g_stillHeld;  // while anything holds them

std::shared_ptr<std::uint8_t[]> Allocate(std::size_t bytes) {
    return std::shared_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]());
}

bool AllocateStreamBuffers(KernelObject& app) {
    app.m_lpSocketBuffer = Allocate(kSocketBufferSize * kSocketBufferCount);
    app.m_lpCompressedFrameBuffer = Allocate(kImageSlotSize * kImageSlotCount);
    app.m_lpPacketInfo.reset(new (std::nothrow) PacketInfo[kSocketBufferCount]);
    return app.m_lpSocketBuffer && app.m_lpCompressedFrameBuffer && app.m_lpPacketInfo;
}

// The recorders' buffers of `components`: those still held when there are (a thread of an ended
// session reads them), else new ones. Null when they cannot be allocated.
std::shared_ptr<RecorderBuffers> HoldRecorderBuffers(SessionComponents& components) {
    std::lock_guard lock(g_holdLock);
    std::shared_ptr<RecorderBuffers> held = g_stillHeld.lock();
    if (!held || &held->Components() != &components) {
        if (!components.AllocateBuffers()) {
            return nullptr;
        }
        held = std::make_shared<RecorderBuffers>(components);
        g_stillHeld = held;
    }
    g_held = held;
    return held;
}

bool MakeSemaphore(platform::HandleField& field, std::int32_t initial, std::int32_t maximum) {
    field = platform::CreateSemaphoreObject(initial, maximum);
    return static_cast<bool>(field);
}

}  // namespace

std::uint32_t AllocateSystemBuffer(SessionComponents& components) {
    KernelObject& app = *g_lpApp;
    const bool stream = AllocateStreamBuffers(app);
    app.m_lpImageBuffer = Allocate(kImageSlotSize * kImageSlotCount);
    const bool componentsReady = HoldRecorderBuffers(components) != nullptr;
    app.m_lpDoubledImage = Allocate(kImageSlotSize);
    app.m_lpFrameCopyBuffer = Allocate(kImageSlotSize);
    if (!stream || !app.m_lpImageBuffer || !componentsReady || !app.m_lpDoubledImage ||
        !app.m_lpFrameCopyBuffer) {
        return 0;
    }
    app.m_wSocketBufferCount = kSocketBufferCount;
    app.m_wImageBufferCount = kImageSlotCount;
    return 1;
}

std::uint32_t RenewStreamBuffers() {
    return AllocateStreamBuffers(*g_lpApp) ? 1 : 0;
}

std::shared_ptr<const void> SystemBufferHold() {
    std::lock_guard lock(g_holdLock);
    return g_held;
}

std::uint32_t FreeSystemBuffer(SessionComponents& /*components*/) {
    KernelObject& app = *g_lpApp;
    app.m_lpCompressedFrameBuffer.reset();
    app.m_lpCurrentImage = nullptr;
    app.m_lpImageBuffer.reset();
    app.m_lpFullScreenBuffer.reset();
    app.m_lpSocketBuffer.reset();
    app.m_lpPacketInfo.reset();
    app.m_lpFrameCopyBuffer.reset();
    app.m_lpDoubledImage.reset();
    std::shared_ptr<RecorderBuffers> held;
    {
        std::lock_guard lock(g_holdLock);
        held.swap(g_held);
    }
    // With no session thread left that holds them, the recorders' buffers go here and now.
    held.reset();
    return 1;
}

std::uint32_t InitialSemaphore(SessionComponents& components) {
    KernelObject& app = *g_lpApp;
    const std::int32_t sockets = kSocketBufferCount - 1;  // at most four of five are filled
    const std::int32_t images = kImageSlotCount;
    const bool made = MakeSemaphore(app.h_FreeSocketBufferSem, sockets, sockets) &&
                      MakeSemaphore(app.h_FilledSocketBufferSem, 0, sockets) &&
                      MakeSemaphore(app.h_FreeImageBufferSem, images, images) &&
                      MakeSemaphore(app.JPEGImageBufferRelSem, 0, images) &&
                      MakeSemaphore(app.h_FrameCopiedSem, 0, 1) && components.CreateResources() &&
                      MakeSemaphore(app.h_FreeImageBufferSem2, images, images);
    return made ? 1 : 0;
}

std::uint32_t FreeSemaphore(SessionComponents& components) {
    KernelObject& app = *g_lpApp;
    for (platform::HandleField* field :
         {&app.h_FreeImageBufferSem2, &app.h_FreeSocketBufferSem, &app.h_FilledSocketBufferSem,
          &app.h_FreeImageBufferSem, &app.JPEGImageBufferRelSem, &app.h_FrameCopiedSem}) {
        platform::CloseObject(*field);
    }
    components.FreeResources();
    return 1;
}
