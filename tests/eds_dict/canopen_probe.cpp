// A program that loads kd_canopen like the CANopen tool does. Its output lets
// a test see that the library's load built the dictionary, or how it stopped.
//
//   canopen_probe [--reader-thread]
//
// --reader-thread starts a thread that reads the dictionary until an unload
// step stops and joins it, as the stack's own threads are stopped at unload.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "canopen_load.h"
#include "stack/dict.h"

namespace {

std::atomic<bool> stopReader{false};
// Never destroyed: it is joined by the unload step, after main has returned.
std::thread *reader = nullptr;

void stopReaderStep() {
    stopReader = true;
    reader->join();
    std::printf("UNLOAD reader stopped, entries=%u\n", static_cast<unsigned>(*stackRecord.entryCount));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::printf("PROBE entries=%u first=0x%04x last=0x%04x\n", static_cast<unsigned>(*stackRecord.entryCount),
                stackRecord.entries[0].index, stackRecord.entries[*stackRecord.entryCount - 1].index);
    if (argc > 1 && std::strcmp(argv[1], "--reader-thread") == 0) {
        reader = new std::thread([] {
            while (!stopReader) {
                uint32_t v = 0, size = 4;
                dictReadEntry(&stackRecord, 0x1000, 0, &v, &size, nullptr, 0);
            }
        });
        stackAddUnloadStep(stopReaderStep);
    }
    std::fflush(stdout);
    return 0;
}
