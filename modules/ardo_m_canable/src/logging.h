#pragma once
// Records of kd_canable go to the logger "canable".

#include "log_helper.h"

#define CANABLE_LOG(level) LOG_Helper("canable", (level), __FILE__, __LINE__).getSS()
#define CANABLE_INFO CANABLE_LOG(2)
#define CANABLE_WARN CANABLE_LOG(3)
#define CANABLE_ERROR CANABLE_LOG(4)
