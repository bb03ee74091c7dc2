#pragma once

// The alarm list as a fresh reader finds it in a program folder.

#include <string>
#include <vector>

#include "kernel/alarm_db.h"

namespace test_support {

inline std::vector<AlarmDBItem> AlarmListIn(const std::string& programFolder) {
    SystemConfig list;
    list.LoadAlarmDatabase(programFolder);
    return list.Items();
}

}  // namespace test_support
