// The tool's protocol time-outs at the product's values, scaled.
#include "config/timebudget.h"

namespace timebudget {

namespace {

constexpr uint32_t kRequestMs = 100;
constexpr uint32_t kScanAnswersMs = 30;
constexpr uint32_t kNodeCheckMs = 50;

}  // namespace

uint32_t requestMs() { return scaled(kRequestMs); }
uint32_t scanAnswersMs() { return scaled(kScanAnswersMs); }
uint32_t nodeCheckMs() { return scaled(kNodeCheckMs); }

}  // namespace timebudget
