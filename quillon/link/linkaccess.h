#pragma once
// Short names for the studio's link and log, which most page sources call
// many times; one definition, so sources compiled together never clash.
#include "commumanage.h"
#include "logging.h"

namespace studio {

inline CommuManage *link() { return CommuManage::instance(); }
inline logging::Logging *log() { return logging::Logging::instance(); }
inline void logInfo(const QString &text) { log()->info(text); }

}  // namespace studio
