/*
 * Speaks the driver's line protocol over standard input and output. Announcements end in std::endl
 * because the flush gets them through a pipe at once. The waiting calls read line by line and skip
 * what they do not recognise.
 */
#include "bench/harness/StartGate.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "bench/harness/BenchClock.h"

namespace bench {

void StartGate::announceReady(const std::string& fields) {
  std::cout << "READY" << (fields.empty() ? "" : " ") << fields << std::endl;
}

void StartGate::announceResult(const nlohmann::json& result) {
  std::cout << "RESULT " << result.dump() << std::endl;
}

int64_t StartGate::awaitGo() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "go") continue;
    long long start = 0;
    // "go 5000" returns 5000; a bare "go" fails this read and starts now.
    if (in >> start) return start;
    return BenchClock::nowNs();
  }
  throw std::runtime_error("standard input closed before the start line");
}

void StartGate::awaitStop() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stop") return;
  }
}

}  // namespace bench
