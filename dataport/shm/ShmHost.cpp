/*
 * Builds the host text on the first call and keeps it for later ones.
 */
#include "dataport/shm/ShmHost.h"

#include <unistd.h>

#include <fstream>

namespace RTC {

const std::string& ShmHost::self() {
  static const std::string text = [] {
    std::string boot;
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::getline(in, boot);
    // Empty also when the file cannot be opened; user 1000 then gets "unknown-boot:1000".
    if (boot.empty()) boot = "unknown-boot";
    return boot + ":" + std::to_string(geteuid());
  }();
  return text;
}

}  // namespace RTC
