#include "kernel/settings_ini.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/copy_wait.h"
#include "kernel/folder_maker.h"
#include "kernel/trace_log.h"
#include "platform/file_gate.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "ui/message_sink.h"
#include "ui/string_ids.h"

namespace {

constexpr std::array<const char*, 40> kKeyNames = {
    "Quarnel",
    "Image Quility",
    "ServerPort",
    "Image Resolution",
    "Username",
    "brightness",
    "contrast",
    "saturation",
    "AvSwitch Option",
    "RETR Alarm Record",
    "Enable_ALARM",
    "ALARM_DURATION",
    "Server Name",
    "Sub Port Number",
    "Network File Path",
    "",
    "Zoom Ratio",
    "Frame Rate",
    "Target Bit Rate",
    "Peak Bit Rate",
    "Control Bit Rate Type",
    "Resolution Type",
    "Selected Channel",
    "Record Path",
    "Snapshot Path",
    "Upgrade FW Path",
    "Last Connection MAC1",
    "Last Connection MAC2",
    "Alarm Trigger Record",
    "Alarm Trigger Audio",
    "Alarm Audio New Path III",
    "Alarm Enable Button",
    "Alarm Trigger Quality",
    "Alarm Trigger Resolution",
    "Trigger Wav Path",
    "Trigger Wav Path LOWORD",
    "Trigger Close Time Hour",
    "Trigger Close Time Min",
    "Trigger Close Time date",
    "Nerrow Alarm trigger record",
};

}  // namespace

CSettingINI::CSettingINI() {
    for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
        m_strKeyName[i] = kKeyNames[i];
    }
}

std::string CSettingINI::WebPortText() const {
    const std::string bad = m_strBadWebPort;
    return bad.empty() ? std::to_string(m_wWebPort.Get()) : bad;
}

std::string CSettingINI::SettingsFile() const {
    return m_strProgramPath + "Setting.ini";
}

std::optional<std::string> CSettingINI::KeepForeignFileAside(const std::string& file,
                                                             platform::FileSnapshot& read) {
    const std::optional<std::string> foreign = platform::ForeignProfile(read);
    if (!foreign) {
        return std::nullopt;
    }
    // Kept whole where the user finds it, before any save could replace it. Another copy starting
    // at the same moment may hold the file meanwhile: the start waits for it in the open.
    platform::KeptAside kept;
    RunWaitingForCopy(file, [&] { kept = platform::KeepFileAside(read); });
    if (kept.aside) {
        read = {};
    }
    return file + " " + *foreign + ", so the program cannot read it. " +
           (kept.aside ? "It was kept aside as " + kept.aside->string()
            : kept.elsewhere
                ? "Another copy of the program kept it aside as " + kept.elsewhere->string()
            : kept.gone ? "It was moved or replaced meanwhile, by another copy of the program or "
                          "by hand"
                        : "It could not be kept aside: it " + kept.status.Describe()) +
           ".";
}

std::uint32_t CSettingINI::Load() {
    m_strProgramPath = platform::WithTrailingSeparator(platform::ProgramFolder().string());
    // One read of the file for every key.
    platform::FileSnapshot read = platform::ReadFile(SettingsFile(), platform::kProfileFileMax);
    if (const std::optional<std::string> keptAside = KeepForeignFileAside(SettingsFile(), read)) {
        ui::ShowMessage(*keptAside + " The settings start from their defaults.");
    } else if (read.state == platform::FileSnapshot::State::Unreadable) {
        // Not a file at all (a pipe, a folder, a device), or one the user may not read: nothing
        // of ours to keep aside, and the user is to know why no setting of his is used.
        ui::ShowMessage(SettingsFile() + " " + read.status.Describe() +
                        ". The program cannot read its settings from it and leaves it as it is; "
                        "the settings start from their defaults.");
    }
    const platform::ProfileSection values(
        read, Key(SettingKey::Quarnel),
        std::vector<std::string>(m_strKeyName.begin() + 1, m_strKeyName.end()));
    const auto readInt = [&](const std::string& key, std::int64_t fallback) {
        return static_cast<std::uint32_t>(values.Int(key, static_cast<std::int32_t>(fallback)));
    };
    const auto readText = [&](const std::string& key, const std::string& fallback) {
        return values.String(key, fallback);
    };

    m_nBrightness = readInt(Key(SettingKey::Brightness), m_nBrightness);
    m_nContrast = readInt(Key(SettingKey::Contrast), m_nContrast);
    m_nSaturation = readInt(Key(SettingKey::Saturation), m_nSaturation);
    m_nResolution = readInt(Key(SettingKey::ImageResolution), 1);
    m_strUserName = readText(Key(SettingKey::Username), m_strUserName);
    m_strServerName = readText(Key(SettingKey::ServerName), "192.168.1.10");

    // A port that is not a TCP port is kept as written for the login window to refuse: cut to
    // 16 bits it would name another port.
    const std::int32_t port = values.Int(Key(SettingKey::ServerPort), m_wWebPort);
    if (port >= 1 && port <= 65535) {
        m_wWebPort = static_cast<std::uint16_t>(port);
        m_strBadWebPort = std::string();
    } else {
        m_strBadWebPort = readText(Key(SettingKey::ServerPort), std::to_string(port));
    }
    // Other values wider than their member keep their low bits, as the settings always have.
    m_dwSubPort = readInt(Key(SettingKey::SubPortNumber), m_dwSubPort);
    m_wZoomRatio = static_cast<std::uint16_t>(readInt(Key(SettingKey::ZoomRatio), 100));
    m_wFrameRate = static_cast<std::uint16_t>(readInt(Key(SettingKey::FrameRate), 30));
    m_wTargetBitRate = static_cast<std::uint16_t>(readInt(Key(SettingKey::TargetBitRate), 400));
    m_wPeakBitRate = static_cast<std::uint16_t>(readInt(Key(SettingKey::PeakBitRate), 450));
    m_wBitRateControl = static_cast<std::uint16_t>(readInt(Key(SettingKey::ControlBitRateType), 1));
    m_bResolutionType = static_cast<std::uint8_t>(readInt(Key(SettingKey::ResolutionType), 3));
    m_bImageQuality = static_cast<std::uint8_t>(readInt(Key(SettingKey::ImageQuility), 0));
    m_bSelectedChannel = static_cast<std::uint8_t>(readInt(Key(SettingKey::SelectedChannel), 1));
    m_wLastMAC1 = static_cast<std::uint16_t>(readInt(Key(SettingKey::LastConnectionMAC1), 255));
    m_wLastMAC2 = static_cast<std::uint16_t>(readInt(Key(SettingKey::LastConnectionMAC2), 255));
    m_bAlarmTriggerRecord =
        static_cast<std::uint8_t>(readInt(Key(SettingKey::AlarmTriggerRecord), 1));
    m_bNerrowAlarmTriggerRecord =
        static_cast<std::uint8_t>(readInt(Key(SettingKey::NerrowAlarmTriggerRecord), 1));
    m_wAlarmEnableButton =
        static_cast<std::uint16_t>(readInt(Key(SettingKey::AlarmEnableButton), 3));

    m_bRetrAlarmRecord = 1;
    m_bAlarmTriggerRecordCopy = m_bAlarmTriggerRecord;

    m_nQuality = readInt(Key(SettingKey::AlarmTriggerQuality), 0);
    m_nAlarmTriggerResolution = readInt(Key(SettingKey::AlarmTriggerResolution), 1);
    m_dwTriggerWavPathLow = readInt(Key(SettingKey::TriggerWavPathLOWORD), 0);
    m_bTriggerCloseHour =
        static_cast<std::uint8_t>(readInt(Key(SettingKey::TriggerCloseTimeHour), 0));
    m_bTriggerCloseMin =
        static_cast<std::uint8_t>(readInt(Key(SettingKey::TriggerCloseTimeMin), 0));
    m_bTriggerCloseDate =
        static_cast<std::uint8_t>(readInt(Key(SettingKey::TriggerCloseTimeDate), 0));

    if (const auto desktop = platform::DesktopFolder()) {
        m_strDesktopPath = desktop->string();
    } else {
        ui::ShowMessage(ui::texts::kReadDesktopFailed);
        m_strDesktopPath.clear();
    }

    std::string recordPath = readText(Key(SettingKey::RecordPath), m_strDesktopPath);
    std::string snapshotPath = readText(Key(SettingKey::SnapshotPath), m_strDesktopPath);
    m_strUpgradeFWPath = readText(Key(SettingKey::UpgradeFWPath), m_strDesktopPath);
    m_strNetworkFilePath = readText(Key(SettingKey::NetworkFilePath), "");
    m_strUpgradeFWPath = platform::WithTrailingSeparator(m_strUpgradeFWPath);
    m_strTriggerWavPath = readText(Key(SettingKey::TriggerWavPath), m_strProgramPath + "alarm.wav");

    for (std::string* folder : {&recordPath, &snapshotPath}) {
        if (folder->empty()) {
            *folder = m_strDesktopPath;
        }
        // A relative folder belongs beside the program, not wherever it was started from.
        if (!folder->empty() && std::filesystem::path(*folder).is_relative()) {
            *folder = m_strProgramPath + *folder;
        }
    }
    m_strRecordPath = std::move(recordPath);
    m_strSnapshotPath = std::move(snapshotPath);

    // What this copy changes from here on is what its saves write. The load sets the R.E.T.R.
    // switch whatever the file says, so a file that says otherwise gets the switch at the next
    // save as if it had been changed.
    m_savedEntries = SavedEntries();
    for (platform::ProfileEntry& entry : m_savedEntries) {
        if (entry.key == Key(SettingKey::RETRAlarmRecord)) {
            entry.value = readText(entry.key, entry.value);
        }
    }
    return 1;
}

void CSettingINI::MakeFolders() const {
    FolderMaker& maker = FolderMaker::Instance();
    maker.Make(m_strRecordPath, "record");
    maker.Make(m_strSnapshotPath, "snapshot");
}

std::vector<platform::ProfileEntry> CSettingINI::SavedEntries() const {
    const auto number = [](auto v) { return std::to_string(+v); };
    const auto signedNumber = [](std::uint32_t v) {
        return std::to_string(static_cast<std::int32_t>(v));
    };
    return {
        {Key(SettingKey::Brightness), signedNumber(m_nBrightness)},
        {Key(SettingKey::Contrast), signedNumber(m_nContrast)},
        {Key(SettingKey::Saturation), signedNumber(m_nSaturation)},
        {Key(SettingKey::ImageResolution), signedNumber(m_nResolution)},
        {Key(SettingKey::Username), m_strUserName},
        {Key(SettingKey::ServerName), m_strServerName},
        {Key(SettingKey::ServerPort), number(m_wWebPort)},
        {Key(SettingKey::SubPortNumber), signedNumber(m_dwSubPort)},
        {Key(SettingKey::ZoomRatio), number(m_wZoomRatio)},
        {Key(SettingKey::FrameRate), number(m_wFrameRate)},
        {Key(SettingKey::TargetBitRate), number(m_wTargetBitRate)},
        {Key(SettingKey::PeakBitRate), number(m_wPeakBitRate)},
        {Key(SettingKey::ControlBitRateType), number(m_wBitRateControl)},
        {Key(SettingKey::ResolutionType), number(m_bResolutionType)},
        {Key(SettingKey::ImageQuility), number(m_bImageQuality)},
        {Key(SettingKey::SelectedChannel), number(m_bSelectedChannel)},
        {Key(SettingKey::LastConnectionMAC1), number(m_wLastMAC1)},
        {Key(SettingKey::LastConnectionMAC2), number(m_wLastMAC2)},
        {Key(SettingKey::AlarmTriggerRecord), number(m_bAlarmTriggerRecord)},
        {Key(SettingKey::NerrowAlarmTriggerRecord), number(m_bNerrowAlarmTriggerRecord)},
        {Key(SettingKey::RETRAlarmRecord), number(m_bRetrAlarmRecord)},
        {Key(SettingKey::AlarmEnableButton), number(m_wAlarmEnableButton)},
        {Key(SettingKey::AlarmTriggerQuality), signedNumber(m_nQuality)},
        {Key(SettingKey::AlarmTriggerResolution), signedNumber(m_nAlarmTriggerResolution)},
        {Key(SettingKey::TriggerWavPathLOWORD), number(m_dwTriggerWavPathLow)},
        {Key(SettingKey::TriggerCloseTimeHour), number(m_bTriggerCloseHour)},
        {Key(SettingKey::TriggerCloseTimeMin), number(m_bTriggerCloseMin)},
        {Key(SettingKey::TriggerCloseTimeDate), number(m_bTriggerCloseDate)},
        {Key(SettingKey::RecordPath), m_strRecordPath},
        {Key(SettingKey::SnapshotPath), m_strSnapshotPath},
        {Key(SettingKey::UpgradeFWPath), m_strUpgradeFWPath},
        {Key(SettingKey::TriggerWavPath), m_strTriggerWavPath},
        {Key(SettingKey::NetworkFilePath), m_strNetworkFilePath},
    };
}

std::uint32_t CSettingINI::Save() {
    std::vector<platform::ProfileEntry> entries = SavedEntries();
    // Only the keys this copy changed: another copy of the program sharing the folder may have
    // saved others since this one loaded, and a copy that changed nothing leaves the file alone.
    // A copy that never loaded has nothing to compare with: every key is its own.
    const bool loaded = m_savedEntries.size() == entries.size();
    std::vector<platform::ProfileEntry> changed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!loaded || entries[i].value != m_savedEntries[i].value) {
            changed.push_back(entries[i]);
        }
    }
    if (changed.empty()) {
        return 1;
    }
    // What the user set is never dropped unasked: a save that cannot be made now (another copy
    // holds the file, the disk is full) says what is not saved and may be tried again. Something
    // that is no file at the name (a pipe, a folder) stays there until the user moves it: it is
    // asked about once, and a try that still meets it is the answer.
    const std::string file = SettingsFile();
    const std::string section = Key(SettingKey::Quarnel);
    for (bool notRegularAsked = false;;) {
        // Another copy may hold the file: the window waits for it in the open.
        platform::FileStatus saved;
        RunWaitingForCopy(file,
                          [&] { saved = platform::WriteProfileStrings(file, section, changed); });
        if (saved) {
            break;
        }
        TraceLogWrite("Setting.ini save failed");
        std::string keys;
        for (const platform::ProfileEntry& entry : changed) {
            keys += (keys.empty() ? "" : ", ") + entry.key;
        }
        const std::string refusal =
            "The settings could not be saved: " + SettingsFile() + " " +
            (saved.error == platform::FileError::TooLarge
                 ? "would grow past " + std::to_string(platform::kProfileFileMax >> 20) +
                       " MB, more than the program reads back. Remove the lines it does not need"
                 : saved.Describe()) +
            ". Not saved: " + keys + ".";
        if (saved.error == platform::FileError::NotRegular && notRegularAsked) {
            ui::ShowMessage(refusal);
            return 0;
        }
        notRegularAsked = notRegularAsked || saved.error == platform::FileError::NotRegular;
        if (!ui::AskToTryAgain(refusal + " Try again?")) {
            return 0;
        }
    }
    m_savedEntries = std::move(entries);
    return 1;
}
