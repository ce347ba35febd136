// Switching between the application and the boot loader: the guard write
// arms the switch, "BOOT" reboots into the boot loader, a complete image and
// "APP" reboot into the application, which then shows the image's CRC-32 in
// its software version.

#include "node.h"

#include <cstdio>
#include <cstring>

#include "bootloader.h"
#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

void Node::configureBoot(const BootSettings &s) {
    bootSettings_ = s;
    boot_->setFlashSize(s.flashSize);
}

// "BOOT" on the node's identifier while the application runs; every other
// boot-loader frame means nothing to the application.
void Node::bootRequest(const Frame &f, uint64_t nowUs) {
    static const uint8_t kBoot[8] = {0xFE, 0x06, 0xB3, 0xC1, 0x42, 0x4F, 0x4F, 0x54};
    if (f.len != 8 || std::memcmp(f.data, kBoot, 8) != 0 || nmt_ == 0)
        return;
    if (faults_.bootIgnored) {
        log("BOOT ignored");
        return;
    }
    if (nowUs >= bootArmedUntilUs_) {
        log("BOOT without a guard write ignored");
        return;
    }
    bootArmedUntilUs_ = 0;
    reboot(Firmware::Boot, nowUs);
}

void Node::reboot(Firmware target, uint64_t nowUs) {
    log(target == Firmware::Boot ? "rebooting into the boot loader" : "rebooting into the application");
    fw_ = Firmware::Rebooting;
    rebootTarget_ = target;
    rebootDueUs_ = nowUs + uint64_t(bootSettings_.rebootMs) * 1000;
}

void Node::rebooted(Firmware target, uint64_t nowUs) {
    if (target == Firmware::Boot) {
        fw_ = Firmware::Boot;
        boot_->enter();
        log("boot loader running");
        return;
    }
    fw_ = Firmware::App;
    if (boot_->complete()) {
        char text[16];
        std::snprintf(text, sizeof text, "FW-%08X", boot_->imageCrc32());
        if (Entry *e = dict_.find(0x100A, 0)) {
            e->value.assign(text, text + std::strlen(text));
            e->initial = e->value;
        }
    }
    log("application running");
    reset(false, nowUs);  // boot-up, pre-operational, drive switched off
}

void Node::enterBootLoader(uint64_t nowUs) { rebooted(Firmware::Boot, nowUs); }

void Node::startApplication(uint64_t nowUs) { rebooted(Firmware::App, nowUs); }

}  // namespace dsim
