#pragma once
// The tool's log records, through kd_log's logger "app". Usage:
//   APP_LOG_ERROR << "failed to canopen_setNodeState";

#include <log_helper.h>

#define APP_LOG_INFO LOG_Helper("app", 2, __FILE__, __LINE__).getSS()
#define APP_LOG_WARN LOG_Helper("app", 3, __FILE__, __LINE__).getSS()
#define APP_LOG_ERROR LOG_Helper("app", 4, __FILE__, __LINE__).getSS()
