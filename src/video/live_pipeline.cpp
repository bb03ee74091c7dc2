/*
 * Forwards each session thread body and the alarm sound calls to the owning member. The
 * constructor gives the painter the slots, the parser and a hand-over that queues each snapshot
 * job on the snapshot writer.
 */
#include "video/live_pipeline.h"

#include "video/frame_threads.h"
#include "video/stream_receiver.h"

LivePipeline::LivePipeline()
    : m_Painter(m_Slots, m_Parser, [this](SnapshotJob job) { m_Snapshots.Take(std::move(job)); }) {}

std::uint32_t LivePipeline::GetImageThread() {
    return Jpeg_TCP_Get_Image_Data_Thread(m_Parser);
}

std::uint32_t LivePipeline::ComposeThread() {
    return Jpeg_Compose_Image_Data_Thread(m_Slots);
}

std::uint32_t LivePipeline::ShowThread() {
    return Jpeg_Show_Image_Data_Thread(m_Slots);
}

bool LivePipeline::LoadAlarmWave(const std::string& path) {
    return m_AlarmWave.LoadAlarmWave(path) != 0;
}

void LivePipeline::SetAlarmWavePlayEvent(platform::Handle playEvent) {
    m_AlarmWave.SetPlayEvent(playEvent);
}

std::function<std::uint32_t()> LivePipeline::PlayAudioWavThread() const {
    return m_AlarmWave.PlayAudioWavThread();
}
