#include "canopen_load.h"

#include <cstdlib>
#include <string>

#include <log_helper.h>

// Constructed in this order when the library loads, destroyed in reverse.
stackdict::Dictionary masterDictionary;
struct_CO_Data stackRecord;

namespace {

struct Loader {
    Loader() {
        std::string failure;
        if (!stackdict::loadDictionary(masterDictionary, failure) ||
            !stackdict::bindRecord(masterDictionary, stackRecord, failure)) {
            LOG_Helper("canopen", 4, "TestMaster", __LINE__).getSS() << failure;
            std::exit(-1);
        }
    }
    ~Loader() {
        // The threads go first: they may still be dispatching into the
        // dictionary.
        stackRunUnloadSteps();
        stackdict::releaseDictionary(masterDictionary);
    }
};

const Loader loader;

}  // namespace
