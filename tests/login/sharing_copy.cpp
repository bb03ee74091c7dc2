// A copy of the program for the tests of two copies sharing one folder: it opens the address book
// and the settings of the folder given as its argument, as the program does, and works on them
// one step at a time as the test that runs it says. Each step is a line on its input, fields
// separated by tabs; each is answered by one line: "ok", or the text of the box the step showed.
//
//   book open | book add USER ADDRESS PORT [COMMENT] | book edit USER USER ADDRESS PORT COMMENT
//   book delete USER | book close
//   settings load | settings set KEY VALUE | settings save

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/settings_ini.h"
#include "login/address_book.h"
#include "platform/paths.h"
#include "ui/message_sink.h"

namespace {

class LastMessage : public ui::MessageSink {
public:
    void Show(const std::string& text) override { m_text = text; }
    std::string Take() { return std::exchange(m_text, {}); }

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sharing_copy FOLDER\n";
        return 2;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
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
