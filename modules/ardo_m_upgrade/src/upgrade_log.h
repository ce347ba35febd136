#pragma once
// Every record of kd_upgrade goes to the logger "upgrade".
#include <log_helper.h>

#define UPGRADE_LOG(level) LOG_Helper("upgrade", (level), __FILE__, __LINE__).getSS()
#define UPGRADE_INFO UPGRADE_LOG(2)
#define UPGRADE_ERROR UPGRADE_LOG(4)
