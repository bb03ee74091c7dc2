#include "login/copy_program_dlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "kernel/settings_ini.h"
#include "platform/file_gate.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "ui/message_sink.h"
#include "widgets/skin_files.h"

namespace fs = std::filesystem;

namespace {

// The program's own files beside the executable; the skin bitmaps follow from the skin table.
constexpr const char* kProgramFiles[] = {
    "AlarmData.dat", "alarm.wav", "CtrlFile.ini", "torvel", "VideoPlayer", "Setting.ini",
};

constexpr const char* kSkinFolders[] = {"BMP", "BMP\\LOGIN"};
constexpr const char* kSettingsFile = "Setting.ini";

// An open descriptor of the copy: a folder of its target or the program folder, or a file.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

bool SameFolder(const Descriptor& a, const Descriptor& b) {
    struct stat x {};
    struct stat y {};
    return a.Get() >= 0 && b.Get() >= 0 && ::fstat(a.Get(), &x) == 0 && ::fstat(b.Get(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The target and its skin folders by their place in it ("" is the target itself).
using TargetFolders = std::map<fs::path, Descriptor>;

// Each folder of the target reached from the one before it by the gate's link rule, made where
// missing when `make`, and held open: every file is written relative to its folder's descriptor,
// so no name on the target's path is looked up again between the walk and the writes. A folder
// that cannot be had is held as -1 and why is added to `refused` (one that is only missing while
// nothing is made is no refusal).
TargetFolders OpenTarget(const fs::path& target, bool make, std::vector<std::string>& refused) {
    TargetFolders folders;
    const auto reach = [&](const fs::path& place, int at, const fs::path& name) {
        platform::OpenedFolder opened = platform::OpenFolderAt(at, name, make);
        if (opened.fd < 0 && opened.status.error != platform::FileError::Missing) {
            opened.path = target / place.parent_path() / opened.path;
            refused.push_back(opened.Failure());
        }
        folders.emplace(place, Descriptor(opened.fd));
    };
    reach(fs::path(), AT_FDCWD, target);
    for (const char* name : kSkinFolders) {
        const fs::path place = platform::FromBackslashPath(name);
        const int parent = folders.at(place.parent_path()).Get();
        if (parent >= 0) {
            reach(place, parent, place.filename());
        } else {
            folders.emplace(place, Descriptor());
        }
    }
    return folders;
}

bool CopyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (!platform::WriteAll(to, {buffer, static_cast<std::size_t>(n)})) {
            return false;
        }
    }
}

// Copies `from` to `name` in `folder` as a new file put in place (platform/file_gate): what had
// that name is replaced, a link there is followed only by the gate's rule, and nothing but a
// regular file is ever replaced or written through. Empty when copied, else why not, in words
// that begin with the file (`shown`).
std::string CopyInto(int folder, const std::string& name, const fs::path& from,
                     const fs::path& shown) {
    const platform::OpenedFile opened = platform::OpenFileForReading(from);
    if (opened.fd < 0) {
        return from.string() + " " + opened.status.Describe();
    }
    const Descriptor source(opened.fd);
    struct stat info {};
    if (::fstat(source.Get(), &info) != 0) {
        return from.string() + " " +
               platform::FileStatus{platform::FileError::System, errno}.Describe();
    }
    platform::NewFile file(folder, name, ".tmp", info.st_mode & 0777, shown);
    platform::FileStatus status = file.Status();
    if (status && !CopyBytes(source.Get(), file.Fd())) {
        status = {platform::FileError::System, errno};
    }
    if (status) {
        status = file.Place();
    }
    return status ? std::string() : shown.string() + " " + status.Describe();
}

// Points the copy's settings at its folder, keeping every other line of the settings there: one
// locked update of the file as it stands in the target open as `target`, so a copy of the
// program already running there and saving meanwhile loses nothing.
platform::FileStatus WriteCopySettings(int target, const std::string& targetPath) {
    const CSettingINI names;
    return platform::WriteProfileStrings(
        target, kSettingsFile, names.Key(SettingKey::Quarnel),
        {{names.Key(SettingKey::RecordPath), targetPath},
         {names.Key(SettingKey::SnapshotPath), targetPath},
         {names.Key(SettingKey::TriggerWavPath), targetPath + "alarm.wav"}});
}

// How many of the listed files that the copy would write the target holds already.
int ExistingFiles(const TargetFolders& folders, const fs::path& source) {
    int existing = 0;
    for (const std::string& file : CopyProgramFiles()) {
        std::error_code ec;
        const bool copied =
            file == kSettingsFile || fs::is_regular_file(platform::ResolvePath(source, file), ec);
        const fs::path place = platform::FromBackslashPath(file);
        const int folder = folders.at(place.parent_path()).Get();
        struct stat there {};
        existing +=
            copied && folder >= 0 &&
                    ::fstatat(folder, place.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
                ? 1
                : 0;
    }
    return existing;
}

}  // namespace

const std::vector<std::string>& CopyProgramFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> list(std::begin(kProgramFiles), std::end(kProgramFiles));
        for (const ui::SkinFile& skin : ui::SkinFiles()) {
            list.push_back(skin.name);
        }
        return list;
    }();
    return files;
}

CCopyProgramDlg::CCopyProgramDlg(QWidget* parent, std::string sourcePath, std::string targetPath)
    : QDialog(parent),
      m_strSourcePath(std::move(sourcePath)),
      m_strTargetPath(std::move(targetPath)) {
    setWindowTitle("Copy Program");
    m_Progress = new QProgressBar(this);
    m_Progress->setRange(0, 100);
    m_Progress->setTextVisible(false);
    m_strPercent = new QLabel(this);
    m_btnOK = new QPushButton("OK", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Progress);
    layout->addWidget(m_strPercent);
    layout->addWidget(m_btnOK);
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

int CCopyProgramDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool CCopyProgramDlg::OnInitDialog() {
    ShowPercent(0);
    m_btnOK->setEnabled(false);
    QTimer::singleShot(kCopyTimerMs, this, &CCopyProgramDlg::CopyProgramThread);
    return true;
}

void CCopyProgramDlg::ShowPercent(int percent) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", percent);
    m_strPercent->setText(text);
    m_Progress->setValue(percent);
}

void CCopyProgramDlg::CopyProgramThread() {
    m_nFailures = 0;
    m_strSourcePath = platform::WithTrailingSeparator(m_strSourcePath);
    m_strTargetPath = platform::WithTrailingSeparator(m_strTargetPath);
    const fs::path source = m_strSourcePath;
    const fs::path target = m_strTargetPath;
    const Descriptor program(platform::OpenFolderAt(AT_FDCWD, source, false).fd);
    // Copying a folder onto itself would truncate the running program's files.
    const auto intoItsOwnFolder = [&](const TargetFolders& folders) {
        if (!SameFolder(program, folders.at(fs::path()))) {
            return false;
        }
        ui::ShowMessage("The program can't be copied into its own folder " + m_strTargetPath);
        m_btnOK->setEnabled(true);
        return true;
    };
    int existing = 0;
    {
        // What the target holds now, for one question about everything the copy would replace;
        // nothing is made before the answer.
        std::vector<std::string> unseen;
        const TargetFolders present = OpenTarget(target, false, unseen);
        if (intoItsOwnFolder(present)) {
            return;
        }
        existing = ExistingFiles(present, source);
    }
    if (existing > 0 &&
        !ui::AskQuestion(m_strTargetPath + " already holds " + std::to_string(existing) +
                         " of the program's files. Replace them with this copy?")) {
        m_btnOK->setEnabled(true);
        return;
    }
    std::vector<std::string> reasons;
    const TargetFolders folders = OpenTarget(target, true, reasons);
    if (intoItsOwnFolder(folders)) {
        return;
    }
    for (const auto& [place, folder] : folders) {
        m_nFailures += folder.Get() < 0 ? 1 : 0;
    }
    const std::vector<std::string>& files = CopyProgramFiles();
    std::string firstFailedFile;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path from = platform::ResolvePath(source, files[i]);
        const fs::path place = platform::FromBackslashPath(files[i]);
        std::error_code ec;
        if (fs::is_regular_file(from, ec)) {
            const int folder = folders.at(place.parent_path()).Get();
            // A file of a folder that could not be had fails with it; the folder says why.
            const std::string failed =
                folder >= 0 ? CopyInto(folder, place.filename(), from, target / place) : "";
            const bool copied = folder >= 0 && failed.empty();
            m_nFailures += copied ? 0 : 1;
            if (firstFailedFile.empty()) {
                firstFailedFile = failed;
            }
        }
        ShowPercent(static_cast<int>((i + 1) * 100 / files.size()));
    }
    if (!firstFailedFile.empty()) {
        reasons.push_back(firstFailedFile);
    }
    const int root = folders.at(fs::path()).Get();
    const platform::FileStatus pointed =
        root >= 0 ? WriteCopySettings(root, m_strTargetPath) : platform::FileStatus{};
    if (root < 0 || !pointed) {
        ++m_nFailures;
    }
    if (!pointed) {
        reasons.push_back((target / kSettingsFile).string() + " " + pointed.Describe());
    }
    if (m_nFailures > 0) {
        std::string text = "The program copy in " + m_strTargetPath +
                           " is incomplete: " + std::to_string(m_nFailures) +
                           " file(s) or folder(s) could not be written";
        for (const std::string& reason : reasons) {
            text += "\n" + reason;
        }
        ui::ShowMessage(text);
    }
    m_btnOK->setEnabled(true);
}
