#pragma once
// The master's object dictionary, built at library load from the built-in
// EDS (served by kd_resources as "kd_zrk.eds", parsed by kd_eds) plus the
// entries the master fixes whatever the EDS says:
//
//   0x1001, 0x1003, 0x1005, 0x1006, 0x100C, 0x100D, 0x1014, 0x1016, 0x1017
//   0x1200-0x127F SDO server, 0x1280-0x12FF SDO client parameters
//   0x1400-0x15FF / 0x1800-0x19FF RPDO / TPDO communication parameters
//   0x1600-0x17FF / 0x1A00-0x1BFF RPDO / TPDO mappings
//   0x5000-0x500D local motor objects (128 sub-entries each)
//
// EDS objects at those indexes, in 0x1200-0x1BFF and in 0x5000-0x5FFF never
// reach the dictionary. With the built-in EDS the dictionary holds 2,730
// entries, sorted by index, fixed after the load: the entry array, its order
// and the sub-entry arrays never change; only values do (dict.h).
//
// Every failure is fatal for the library: the functions here return false
// with the text to log, and the loader logs it and ends the process.
#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace stackdict {

// Everything the dictionary owns, plus the storage the record points into.
struct Dictionary {
    std::vector<OdEntry> entries;  // ascending index
    uint16_t entryCount = 0;
    OdRangeTable rangeFirst;           // position of 0x1200, 0x1280, 0x1400, 0x1600, 0x1800, 0x1A00
    OdRangeTable rangeLast;            // last position below 0x1280, 0x1300, 0x1600, 0x1800, 0x1A00, 0x1C00
    uint32_t errorHistory[8] = {};     // values of 0x1003 sub 1-8
    uint32_t hbConsumerTimes[4] = {};  // values of 0x1016 sub 1-4
    TpdoState tpdoStates[kTpdoCount];
    uint8_t ownNodeId = 0;
    uint8_t slaveFlag = 0;  // the stack is a master

    Dictionary() = default;
    Dictionary(const Dictionary &) = delete;
    Dictionary &operator=(const Dictionary &) = delete;
    ~Dictionary();
};

// Builder steps 1-3: asks kd_resources for "kd_zrk.eds" (logs "file size:")
// and builds from it. Failures: "Failed to load resources!" and those of
// buildDictionary.
bool loadDictionary(Dictionary &dict, std::string &failure);

// Builds the entries from EDS text of `size` bytes (no terminating zero) via
// kd_eds. Failures: "Failed to load eds file!", "Failed to find eds obj!",
// "Failed to allocate memory for subindex!", "Failed to allocate memory for
// callbacks!".
bool buildDictionary(const char *text, int size, Dictionary &dict, std::string &failure);

// Static initialisation steps 3-6: entry count, range tables and the record's
// value pointers by exact look-ups ("Failed to find dictionary index:0x1200!"
// when one is missing), and the record's initial state.
bool bindRecord(Dictionary &dict, struct_CO_Data &record, std::string &failure);

// Frees every value (not the static arrays), sub-entry array and callback
// array. Whatever still runs on the dictionary must be stopped first.
void releaseDictionary(Dictionary &dict);

// The range check of the record: 0x06090030 for type code 0x9F with a first
// value byte other than 0, else 0. No stored type triggers it.
uint32_t rangeCheck(uint8_t typeCode, const void *value);

}  // namespace stackdict

// Work that must end before the dictionary is freed at unload (the timer and
// receive threads): the loader runs these steps, last registered first, and
// only then frees the dictionary.
void stackAddUnloadStep(void (*step)());
void stackRunUnloadSteps();
