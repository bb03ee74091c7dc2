// RecordNotes.dat as a start finds it, whatever a crash, a full disk or another program left in it:
// each whole line is one note or none, a line that is no note takes no other line with it (one
// right after a note may only add to that note what else identifies its file), a note holds what
// its line says and leads to one name in its folder, and the notes read are written back by the
// next change and read again the same, in no more than three times the bytes.
//
// Input: the file's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "recording/record_notes.h"

namespace {

using recording::RecordingNote;

// A note of the program's own with every kind of byte its writer escapes.
const RecordingNote kAdded{"/rec ords/%\x01\x7F\xC3\xA9",        "added\t%.qrn", 3, 4, true, 5, 6,
                           recording::BirthTime{-7, 999'999'999}};

// The note as its line alone says it, without what a line after it adds.
RecordingNote LineOf(RecordingNote note) {
    note.fileSystem = 0;
    note.born.reset();
    note.left.reset();
    return note;
}

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::vector<RecordingNote> Read(const std::string& bytes) {
    fuzz::Program& program = fuzz::Program::Get();
    program.WriteFile(recording::kRecordNotesFile,
                      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return recording::ReadRecordingNotes(program.Folder().string());
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The number a word of decimal digits spells, as the writer writes it.
std::string Decimal(std::string_view word) {
    const std::size_t first = word.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(word.substr(first));
}

// A word with its %XX escapes undone (the reader took it, so every escape is whole).
std::string Unescaped(std::string_view word) {
    std::string text;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%') {
            text += static_cast<char>(std::stoi(std::string(word.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            text += word[i];
        }
    }
    return text;
}

// What a line the reader took for `note` says, word for word.
void CheckNoteOf(std::string_view line, const RecordingNote& note) {
    const std::vector<std::string_view> words = Words(line);
    // The process that took the note is the sixth word; a line without it is of no known one.
    Check(words.size() == 5 || words.size() == 6);
    Check(words[0] == (note.alarm ? "ALARM" : "USER"));
    Check(Decimal(words[1]) == std::to_string(note.device));
    Check(Decimal(words[2]) == std::to_string(note.inode));
    Check(Unescaped(words[3]) == note.folder && Unescaped(words[4]) == note.name);
    Check(note.process >= 0 &&
          (words.size() == 5 ? note.process == 0
                             : Decimal(words[5]) == std::to_string(note.process)));
    // One name in its folder: nothing that leads elsewhere, and no path cut short by a NUL.
    Check(!note.name.empty() && note.name != "." && note.name != ".." &&
          note.name.find_first_of(std::string_view("/\0", 2)) == std::string::npos &&
          note.folder.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Program& program = fuzz::Program::Get();
    program.ClearFolder();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<RecordingNote> notes = Read(input);

    if (size > recording::kMaxRecordNotesBytes) {
        Check(notes.empty());
        return 0;
    }

    // Every whole line between two notes of ours, each followed by a line of no note, then the
    // last line as cut: each line read is one note or none, and the cut line none; together the
    // lines hold the notes of the file, as their lines alone say them. The notes between are told
    // apart by a number drawn from the input, which no line of it can spell but by chance.
    std::vector<std::string_view> lines;
    std::string_view rest = input;
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const std::uint64_t drawn = std::hash<std::string>()(input) | 1;
    const auto between = [&](std::size_t n) { return RecordingNote{"/", "between", drawn, n}; };
    const auto betweenLine = [&](std::size_t n) {
        return "USER " + std::to_string(drawn) + " " + std::to_string(n) + " / between\n-\n";
    };
    std::string framed = betweenLine(0);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        framed.append(lines[n]).append("\n").append(betweenLine(n + 1));
    }
    framed += rest;
    if (framed.size() <= recording::kMaxRecordNotesBytes) {
        const std::vector<RecordingNote> read = Read(framed);
        std::vector<RecordingNote> joined;
        std::size_t at = 0;
        Check(!read.empty() && read[at++] == between(0));
        for (std::size_t n = 0; n < lines.size(); ++n) {
            Check(at < read.size());
            if (read[at] != between(n + 1)) {
                CheckNoteOf(lines[n], read[at]);
                joined.push_back(read[at++]);
            }
            Check(at < read.size() && read[at++] == between(n + 1));
        }
        std::vector<RecordingNote> lineNotes;
        std::transform(notes.begin(), notes.end(), std::back_inserter(lineNotes), LineOf);
        Check(at == read.size() && joined == lineNotes);
    }

    // Written back: a note added to the file and taken out again leaves its notes, in the
    // writer's own form, which reads back the same.
    Read(input);
    const std::string folder = program.Folder().string();
    Check(static_cast<bool>(recording::AddRecordingNote(folder, kAdded)));
    std::vector<RecordingNote> expected = notes;
    expected.push_back(kAdded);
    Check(recording::ReadRecordingNotes(folder) == expected);
    Check(static_cast<bool>(recording::RemoveRecordingNote(folder, kAdded)));
    // Taken out by its line's words, as any note of them is.
    std::erase_if(expected,
                  [](const RecordingNote& note) { return LineOf(note) == LineOf(kAdded); });
    Check(recording::ReadRecordingNotes(folder) == expected);
    std::ifstream in(recording::RecordNotesIn(folder), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    Check(written.size() <= 3 * input.size());
    return 0;
}
