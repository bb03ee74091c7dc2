/*
 * Tests for the alarm sound: the WAV chunk walk, the wrapping refill of fixed-size play buffers,
 * the player that loops a loaded file on an audio device, and the ADPCM nibble decoder. Helpers
 * build little-endian RIFF/WAVE images in memory from a PCM format chunk and chunks of a counting
 * pattern. The AlarmPlayer fixture writes these images into a temporary folder, creates the global
 * program object with its play and stop events, and records what a sink that holds after four
 * blocks is given. Player tests start the player on a platform thread, poll the sink, then set the
 * stop event and join the thread.
 */
#include "video/alarm_wave.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <numeric>

#include "kernel/kernel_object.h"
#include "platform/audio.h"
#include "platform/thread.h"
#include "test_support/temp_folder.h"
#include "video/adpcm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `size` bytes of `value`, least significant first, as RIFF fields are
// little-endian; 8000 with size 4 gives 0x40, 0x1F, 0, 0.
void Put(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    Put(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    // Chunks start on even offsets, and the pad byte is not counted in the size field, so a
    // 33-byte LIST chunk takes 4 + 4 + 33 + 1 = 42 bytes.
    if (body.size() % 2) {
        out.push_back(0);
    }
    return out;
}

Bytes FormatChunk() {
    Bytes body;
    Put(body, platform::kWaveFormatPcm, 2);
    Put(body, 1, 2);      // mono
    Put(body, 8'000, 4);  // samples per second
    // Byte rate, then block align 1 and 8 bits per sample: each mono sample is one byte, so the
    // byte rate equals the sample rate.
    Put(body, 8'000, 4);
    Put(body, 1, 2);
    Put(body, 8, 2);
    return Chunk("fmt ", body);
}

Bytes Counting(std::size_t size) {
    Bytes sound(size);
    for (std::size_t i = 0; i < size; ++i) {
        // `i * 7` runs through all 256 byte values, and `i / 256` shifts each further run by one,
        // so bytes 256 apart differ and an offset that is off by a multiple of 256 still fails the
        // comparison.
        sound[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    return sound;
}

Bytes WaveFile(const std::vector<Bytes>& chunks) {
    // The RIFF size field stays zero; the tests expect the parse to go by the bytes actually
    // present.
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Bytes& chunk : chunks) {
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

TEST(WaveFile, ChunkWalkFindsDataBehindOtherChunks) {
    const Bytes sound = Counting(1'001);
    const auto parsed = ParseWaveFile(
        WaveFile({FormatChunk(), Chunk("LIST", Bytes(33, 'x')), Chunk("data", sound)}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->format.nSamplesPerSec, 8'000u);
    EXPECT_EQ(parsed->format.wBitsPerSample, 8);
    EXPECT_EQ(parsed->data, sound);
}

TEST(WaveFile, EndsAtTheEndOfTheFile) {
    // No data chunk, an empty one, a data chunk that claims more than the file holds.
    EXPECT_TRUE(
        ParseWaveFile(WaveFile({FormatChunk(), Chunk("LIST", Bytes(8, 'x'))}))->data.empty());
    EXPECT_TRUE(ParseWaveFile(WaveFile({FormatChunk(), Chunk("data", {})}))->data.empty());
    Bytes cut = WaveFile({FormatChunk(), Chunk("data", Counting(100))});
    // This leaves 60 data bytes behind a size field that still says 100; the parse is expected to
    // keep those 60.
    cut.erase(cut.end() - 40, cut.end());
    EXPECT_EQ(ParseWaveFile(cut)->data, Bytes(Counting(60)));
    // Twenty zero bytes carry no RIFF tag, so the parse yields no result at all, not an empty
    // sound.
    EXPECT_FALSE(ParseWaveFile(Bytes(20, 0)));
}

TEST(WaveBuffers, RefillsWrapToTheStartOfTheSound) {
    AlarmPlayerBlock block;
    block.sound = Counting(20'000);
    for (std::size_t i = 0; i < 3; ++i) {
        // The position carries over between calls: with 8000-byte blocks, buffer 0 gets bytes 0 to
        // 7999, buffer 1 gets 8000 to 15999, and buffer 2 gets the last 4000 followed by the first
        // 4000.
        RefillWaveBuffer(block, i);
    }
    const auto& b = block.buffers;
    EXPECT_TRUE(std::equal(b[0].begin(), b[0].end(), block.sound.begin()));
    EXPECT_TRUE(std::equal(b[1].begin(), b[1].end(), block.sound.begin() + 8'000));
    EXPECT_TRUE(std::equal(b[2].begin(), b[2].begin() + 4'000, block.sound.begin() + 16'000));
    EXPECT_TRUE(std::equal(b[2].begin() + 4'000, b[2].end(), block.sound.begin()));
    EXPECT_EQ(block.headers[2].length, kWaveBlockSize);

    // A 3000-byte sound fills one block as 0 to 2999, 0 to 2999, then 0 to 1999.
    block.sound = Counting(3'000);  // shorter than a block: repeated within it
    block.position = 0;
    RefillWaveBuffer(block, 0);
    for (std::size_t i = 0; i < kWaveBlockSize; ++i) {
        ASSERT_EQ(b[0][i], block.sound[i % 3'000]) << i;
    }
}

class AlarmPlayer : public ::testing::Test {
protected:
    AlarmPlayer() {
        g_lpApp = new KernelObject;
        // The trailing slash lets a name appended to the program path land inside the temporary
        // folder, where the fallback test puts alarm.wav.
        g_lpApp->CSettingINI.m_strProgramPath = folder.Path().string() + "/";
        g_lpApp->h_PlayAlarmWavEvent = platform::CreateEventObject(false, false);
        g_lpApp->h_StopAlarmWavEvent = platform::CreateEventObject(false, false);
        wave.SetPlayEvent(g_lpApp->h_PlayAlarmWavEvent);
    }
    ~AlarmPlayer() override {
        // Threads that may still use the events or the program object are joined before either is
        // closed or deleted.
        platform::JoinAllThreads();
        platform::CloseObject(g_lpApp->h_PlayAlarmWavEvent);
        platform::CloseObject(g_lpApp->h_StopAlarmWavEvent);
        delete g_lpApp;
        g_lpApp = nullptr;
    }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = folder.Path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // The blocks written to the device once `n` are or two seconds have passed.
    std::size_t BlocksWritten(std::size_t n) {
        // Polls once a millisecond, at most 2000 times.
        for (int i = 0; i < 2'000 && sink.Blocks().size() < n; ++i) {
            platform::Sleep(1);
        }
        return sink.Blocks().size();
    }
    // Every byte written to the device is the next byte of `sound`, played in a loop.
    void ExpectPlayedInALoop(const Bytes& sound) {
        Bytes played;
        for (const Bytes& block : sink.Blocks()) {
            played.insert(played.end(), block.begin(), block.end());
        }
        for (std::size_t i = 0; i < played.size(); ++i) {
            // Taking the index modulo the sound's size lets the check run on across the wrap back
            // to the sound's start.
            ASSERT_EQ(played[i], sound[i % sound.size()]) << i;
        }
    }
    void StartPlayer() {
        // The handle is stored where a reload looks for it; a reload that stops the player leaves
        // it empty.
        g_lpApp->h_PlayAudioWavThread = platform::StartThread(wave.PlayAudioWavThread());
    }

    test_support::TempFolder folder;
    platform::RecordingAudioSink sink{4};  // the device plays four blocks, then holds
    CAlarmWave wave;
};

// Eight blocks go out at once; as the device plays them, played blocks come back refilled with
// the sound that follows, until the stop event resets the output.
TEST_F(AlarmPlayer, PlaysTheSoundInALoopUntilStopped) {
    const Bytes sound = Counting(20'000);
    ASSERT_EQ(wave.LoadAlarmWave(Write("a.wav", WaveFile({FormatChunk(), Chunk("data", sound)}))),
              1u);
    StartPlayer();
    // Eight blocks go out at once and the sink plays four, which come back refilled: 8 + 4 = 12.
    EXPECT_EQ(BlocksWritten(12), 12u);
    ASSERT_NO_FATAL_FAILURE(ExpectPlayedInALoop(sound));
    platform::SetEvent(g_lpApp->h_StopAlarmWavEvent);
    // After the stop event the player must end within five seconds; the sink is expected to have
    // been reset exactly once.
    EXPECT_EQ(platform::StopThread(g_lpApp->h_PlayAudioWavThread, 5'000), 0u);
    EXPECT_EQ(sink.Resets(), 1);
    EXPECT_EQ(sink.LastFormat().nSamplesPerSec, 8'000u);
}

TEST_F(AlarmPlayer, AFileWithoutSoundFailsToLoad) {
    const Bytes silent[] = {
        WaveFile({FormatChunk(), Chunk("data", {})}),
        WaveFile({FormatChunk(), Chunk("LIST", Counting(6))}),
        {'R', 'I', 'F', 'F'},
    };
    for (const auto& bytes : silent) {
        // Each round first loads a good sound, so the check shows the failed load dropping it
        // rather than finding nothing loaded.
        ASSERT_EQ(wave.LoadAlarmWave(
                      Write("a.wav", WaveFile({FormatChunk(), Chunk("data", Counting(9))}))),
                  1u);
        EXPECT_EQ(wave.LoadAlarmWave(Write("silent.wav", bytes)), 0u);
        EXPECT_FALSE(wave.HasSound());
        // Run directly on this thread, the player returns kPlayFailed straight away when there is
        // no sound.
        EXPECT_EQ(wave.PlayAudioWavThread()(), kPlayFailed);
    }
}

TEST_F(AlarmPlayer, NoDeviceEndsThePlayerAtOnce) {
    ASSERT_EQ(
        wave.LoadAlarmWave(Write("a.wav", WaveFile({FormatChunk(), Chunk("data", Counting(9))}))),
        1u);
    sink.SetDevicePresent(false);
    EXPECT_EQ(wave.PlayAudioWavThread()(), kPlayFailed);
    EXPECT_EQ(sink.Opens(), 0);
}

TEST_F(AlarmPlayer, FallsBackToAlarmWavBesideTheProgram) {
    // With neither the named file nor alarm.wav present, the load fails.
    EXPECT_EQ(wave.LoadAlarmWave((folder.Path() / "missing.wav").string()), 0u);
    Write("alarm.wav", WaveFile({FormatChunk(), Chunk("data", Counting(16))}));
    EXPECT_EQ(wave.LoadAlarmWave((folder.Path() / "missing.wav").string()), 1u);
    EXPECT_TRUE(wave.HasSound());
    // The fallback sound is played, but Path() still reports the path that was asked for.
    EXPECT_EQ(wave.Path(), (folder.Path() / "missing.wav").string());
}

// The reload replaces the sound the player reads: the old player is stopped and joined first.
TEST_F(AlarmPlayer, ReloadStopsThePlayerOfTheOldSound) {
    const std::string path =
        Write("a.wav", WaveFile({FormatChunk(), Chunk("data", Counting(20'000))}));
    ASSERT_EQ(wave.LoadAlarmWave(path), 1u);
    // With a budget of zero the sink plays nothing, so the player stays waiting with all its
    // blocks out, and the reload still has to stop it.
    sink.SetBudget(0);
    StartPlayer();
    BlocksWritten(kWaveBlockCount);
    ASSERT_EQ(wave.LoadAlarmWave(path), 1u);
    EXPECT_FALSE(g_lpApp->h_PlayAudioWavThread);
    EXPECT_EQ(sink.Resets(), 1);
}

TEST(AdpcmDecoder, PublishedExamples) {
    AdpcmState state;
    // From a fresh state, nibble 7 yields 1642 and moves the step index from 50 to 58.
    EXPECT_EQ(DecodeADPCMSample(7, &state), 1642);
    EXPECT_EQ(state.stepIndex, 58);
    const AdpcmState before = state;
    // Nibble 16 lies outside four bits: the result is 0 and the state is left unchanged.
    EXPECT_EQ(DecodeADPCMSample(16, &state), 0);
    EXPECT_EQ(state.stepIndex, before.stepIndex);
    EXPECT_EQ(state.predicted, before.predicted);
    EXPECT_EQ(DecodeADPCMSample(7, nullptr), 0);
    // A hundred of the largest nibbles clamp at the 16-bit limits, with the step index at its top
    // of 88; nibble 15 has the sign bit set.
    for (const auto& [nibble, limit] : {std::pair{7u, 32767}, {15u, -32768}}) {
        AdpcmState run;
        std::int16_t sample = 0;
        for (int i = 0; i < 100; ++i) {
            sample = DecodeADPCMSample(nibble, &run);
        }
        EXPECT_EQ(sample, limit);
        EXPECT_EQ(run.stepIndex, 88);
    }
}

TEST(AdpcmDecoder, BlocksDecodeLowNibbleFirstOnTheGlobalState) {
    // Block decoding works on this global state, so it is reset first.
    g_AdpcmState = AdpcmState{};
    // Low nibble first: these bytes decode as 7, 0, 0, 15.
    const std::uint8_t bytes[] = {0x07, 0xF0};
    std::int16_t samples[4] = {};
    AdpcmState start;
    // `start` receives the global state as it was before decoding: step index 50 and prediction 0.
    EXPECT_EQ(DecodeADPCMBlock(2, bytes, samples, &start), 0u);
    EXPECT_EQ(start.stepIndex, 50);
    EXPECT_EQ(samples[0], 1642);  // nibble 7
    AdpcmState expected{50, 0};
    for (const std::uint32_t nibble : {7u, 0u, 0u, 15u}) {
        DecodeADPCMSample(nibble, &expected);
    }
    EXPECT_EQ(samples[3], expected.predicted);
    EXPECT_EQ(g_AdpcmState.predicted, expected.predicted);
}

// A player started late on a loaded machine, after a reload has replaced its sound and a failed
// one has dropped the new sound too (the reload's stop gave up waiting for it): it plays the sound
// it was made for, which it still holds.
TEST_F(AlarmPlayer, APlayerKeepsItsSoundThroughReloadsThatReplaceIt) {
    const Bytes first = Counting(20'000);
    ASSERT_EQ(wave.LoadAlarmWave(Write("a.wav", WaveFile({FormatChunk(), Chunk("data", first)}))),
              1u);
    // The player callable is made while the first sound is loaded, and it keeps that sound.
    std::function<std::uint32_t()> player = wave.PlayAudioWavThread();
    ASSERT_EQ(wave.LoadAlarmWave(
                  Write("b.wav", WaveFile({FormatChunk(), Chunk("data", Bytes(20'000, 7))}))),
              1u);
    // This failed load drops the second sound as well; the player is started only afterwards.
    ASSERT_EQ(wave.LoadAlarmWave(Write("silent.wav", {'R', 'I', 'F', 'F'})), 0u);
    g_lpApp->h_PlayAudioWavThread = platform::StartThread(std::move(player));
    ASSERT_GE(BlocksWritten(kWaveBlockCount), kWaveBlockCount);
    ASSERT_NO_FATAL_FAILURE(ExpectPlayedInALoop(first));
    platform::SetEvent(g_lpApp->h_StopAlarmWavEvent);
    EXPECT_EQ(platform::StopThread(g_lpApp->h_PlayAudioWavThread, 5'000), 0u);
}

}  // namespace
