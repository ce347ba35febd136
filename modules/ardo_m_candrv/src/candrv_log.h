#pragma once
// Every record of kd_candrv goes to the logger "candrv".
#include <log_helper.h>

#define CANDRV_LOG(level) LOG_Helper("candrv", (level), __FILE__, __LINE__).getSS()
#define CANDRV_INFO CANDRV_LOG(2)
#define CANDRV_ERROR CANDRV_LOG(4)
