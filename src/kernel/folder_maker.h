#pragma once

// The record and snapshot folders, made where they are missing (platform::MakeFolders) at the
// start and at the settings sheet's apply, off the threads a user waits on: a folder on a disk
// that stopped answering (a network share, a stalled USB disk) holds back neither the start nor
// the window. Each making runs as a platform::AsideCall, watched by a thread of its own that a
// stop ends at once, so the program's end does not wait for the disk either. A folder that has
// not answered within kAnswerMs is told in trace.log and in a box, and again in trace.log once
// it answers; a folder that could not be made is told in trace.log, as the recording or snapshot
// made there says why in its own words.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class FolderMaker {
public:
    // How long a folder may take to answer before the user is told that it does not; counted,
    // as every wait here, on the program clock from the moment the making's call began
    // (platform::AsideCall), so a busy machine is not taken for a silent disk.
    static constexpr std::uint32_t kAnswerMs = 2'000;
    // How long a recording's start waits for its folder to answer before it is refused: its
    // caller may be the window's thread.
    static constexpr std::uint32_t kRecordingWaitMs = 500;
    // Folders whose disk has not answered, at most: one asked for beyond them is not made, and
    // told, so a disk that never answers holds a bounded number of threads.
    static constexpr std::size_t kMostWaiting = 8;

    static FolderMaker& Instance();

    // Makes `folder`, which holds the files of `use` ("record", "snapshot"), and returns at once.
    // A folder still waiting for its disk is not asked for twice: its answer stands for both.
    void Make(const std::string& folder, const std::string& use);

    // For a recording about to be made in `folder`: makes it as Make does and waits up to
    // `waitMs` for its answer. Empty when it answered (made, or refused: the recording's file
    // then says why); else the words that say it does not answer.
    std::string Answering(const std::string& folder, const std::string& use, std::uint32_t waitMs);

    // The folders whose making has not ended.
    std::size_t Waiting() const;

private:
    struct Making;
    struct Book;

    FolderMaker();
    // Starts the making of `folder` unless it is under way; false when it could not be.
    bool Start(const std::string& folder, const std::string& use);
    static std::uint32_t Watch(const std::shared_ptr<Book>& book, const std::string& folder,
                               const std::string& use);

    std::shared_ptr<Book> m_book;
};
