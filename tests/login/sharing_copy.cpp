// A copy of the program for the tests of two copies sharing one folder: it opens the address book
// and the settings of the folder given as its argument, as the program does, and works on them
// one step at a time as the test that runs it says. Each step is a line on its input, fields
// separated by tabs; each is answered by one line: "ok", or the text of the box the step showed.
//
//   book open | book add USER ADDRESS PORT [COMMENT] | book edit USER USER ADDRESS PORT COMMENT
//   book delete USER | book close
//   book add-many PREFIX N: N times the book opened, one entry PREFIX-i added, the book closed
//   settings load | settings set KEY VALUE | settings save
//   hold FILE: the copy stops itself (SIGSTOP) while it holds the lock of FILE in the folder,
//   after a line "holding"; once it goes on, the step ends
//   work FILE MS | sleep FILE MS: the copy holds the lock of FILE for MS milliseconds, after a
//   line "holding", at work on the processor all along (a slow save) or asleep in 50 ms steps
//   (a copy caught in a timed retry loop)
//
// A question the copy asks is a line "ask: QUESTION"; the next line on its input answers it
// ("yes" or anything else). Options after the folder describe the user whose locks the copy takes
// in place of the user database's: --home HOME, --runtime FOLDER, --private-group, and --user UID
// to run as that user (from root).

#include <grp.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/settings_ini.h"
#include "login/address_book.h"
#include "platform/file_gate.h"
#include "platform/paths.h"
#include "ui/message_sink.h"

namespace {

class LastMessage : public ui::MessageSink {
public:
    void Show(const std::string& text) override { m_text = text; }
    bool Ask(const std::string& question) override {
        std::cout << "ask: " << question << std::endl;
        std::string answer;
        std::getline(std::cin, answer);
        return answer == "yes";
    }
    std::string Take() { return std::exchange(m_text, {}); }
    const std::string& Peek() const { return m_text; }

private:
    std::string m_text;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

void FillEntry(CAddressBookDialog& book, const std::vector<std::string>& fields, std::size_t at) {
    book.m_editUser->setText(QString::fromStdString(fields.at(at)));
    book.m_editIPAddress->setText(QString::fromStdString(fields.at(at + 1)));
    book.m_editMajorPort->setText(QString::fromStdString(fields.at(at + 2)));
    book.m_editComment->setText(
        QString::fromStdString(fields.size() > at + 3 ? fields[at + 3] : std::string()));
}

// Selects the row of `user`, as a click on it would.
bool SelectUser(CAddressBookDialog& book, const std::string& user) {
    const auto& entries = book.Entries();
    for (std::size_t row = 0; row < entries.size(); ++row) {
        if (entries[row].user == user) {
            book.m_UserList->setCurrentRow(static_cast<int>(row));
            return true;
        }
    }
    return false;
}

// The settings the steps set, by their keys.
SharedSetting<std::string>* SettingOf(CSettingINI& settings, const std::string& key) {
    if (key == settings.Key(SettingKey::RecordPath)) {
        return &settings.m_strRecordPath;
    }
    if (key == settings.Key(SettingKey::ServerName)) {
        return &settings.m_strServerName;
    }
    if (key == settings.Key(SettingKey::Username)) {
        return &settings.m_strUserName;
    }
    return nullptr;
}

// The options after the folder; false on one it does not know.
bool TakeOptions(int argc, char** argv) {
    std::optional<platform::LockHome> who;
    const auto described = [&]() -> platform::LockHome& {
        if (!who) {
            who = platform::LockHome::At({});
        }
        return *who;
    };
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const bool valued = i + 1 < argc;
        if (option == "--home" && valued) {
            described().home = argv[++i];
        } else if (option == "--runtime" && valued) {
            described().runtime = argv[++i];
        } else if (option == "--private-group") {
            described().privateGroup = true;
        } else if (option == "--user" && valued) {
            const auto uid = static_cast<uid_t>(std::stoul(argv[++i]));
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (who) {
        who->uid = ::geteuid();
        who->gid = ::getegid();
        platform::SetLockHome(who);
    }
    return true;
}

// Holds the lock of `file` while `meanwhile` runs, after a line "holding".
void HoldWhile(const std::filesystem::path& file, const std::function<void()>& meanwhile) {
    static_cast<void>(platform::UpdateFileAtomically(
        file, 1, [&](const platform::FileSnapshot&) -> std::optional<std::string> {
            std::cout << "holding" << std::endl;
            meanwhile();
            return std::nullopt;
        }));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !TakeOptions(argc, argv)) {
        std::cerr << "usage: sharing_copy FOLDER [--user UID] [--home HOME] [--runtime FOLDER] "
                     "[--private-group]\n";
        return 2;
    }
    // No window is shown. The screen the starting test describes is a file in the checkout, which
    // the user this copy may run as (--user) cannot always read.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    LastMessage shown;
    ui::SetMessageSink(&shown);
    platform::SetProgramFolder(argv[1]);

    std::unique_ptr<CAddressBookDialog> book;
    CSettingINI settings;
    for (std::string line; std::getline(std::cin, line);) {
        const std::vector<std::string> f = Fields(line);
        const auto is = [&](const char* what, const char* step) {
            return f.size() >= 2 && f[0] == what && f[1] == step;
        };
        bool done = true;
        if (is("book", "open")) {
            book = std::make_unique<CAddressBookDialog>();
            done = book->OnInitDialog();
        } else if (is("book", "add") && book) {
            book->OnAdd();
            FillEntry(*book, f, 2);
            book->OnAddOk();
        } else if (is("book", "edit") && book && SelectUser(*book, f.at(2))) {
            book->OnEditButton();
            FillEntry(*book, f, 3);
            book->OnAddOk();
        } else if (is("book", "delete") && book && SelectUser(*book, f.at(2))) {
            book->OnDelete();
        } else if (is("book", "close")) {
            book.reset();
        } else if (is("book", "add-many") && f.size() == 4) {
            for (int i = 0, n = std::stoi(f[3]); done && i < n; ++i) {
                book = std::make_unique<CAddressBookDialog>();
                done = book->OnInitDialog();
                book->OnAdd();
                FillEntry(*book, {f[2] + "-" + std::to_string(i), "10.0.0.1", "80"}, 0);
                book->OnAddOk();
                book.reset();
                done = done && shown.Peek().empty();
            }
        } else if (f.size() == 2 && f[0] == "hold") {
            // Stops itself while it holds the file's lock, as a hung copy would.
            HoldWhile(std::filesystem::path(argv[1]) / f[1], [] { ::raise(SIGSTOP); });
        } else if (f.size() == 3 && (f[0] == "work" || f[0] == "sleep")) {
            const bool work = f[0] == "work";
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(f[2]));
            HoldWhile(std::filesystem::path(argv[1]) / f[1], [&] {
                // At work, it asks the clock without pause.
                while (std::chrono::steady_clock::now() < end) {
                    if (!work) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
            });
        } else if (is("settings", "load")) {
            settings.Load();
        } else if (is("settings", "set") && SettingOf(settings, f.at(2))) {
            *SettingOf(settings, f[2]) = f.at(3);
        } else if (is("settings", "save")) {
            done = settings.Save() == 1;
        } else {
            done = false;
        }
        const std::string message = shown.Take();
        std::cout << (!message.empty() ? message : done ? "ok" : "not done: " + line) << std::endl;
    }
    return 0;
}
