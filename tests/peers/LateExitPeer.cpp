// A process whose last thread exits only after the ORB's static data is
// gone, as a detached ORB thread may: the thread reads and writes an Any
// (so that it keeps the Any's type code for the next one), and its exit is
// held back until the ORB's final clean-up, run among the static
// destructors after ORB::destroy(), has deleted the type codes and their
// lock. The main thread then joins it, and prints "late thread ended".
// Touching a type code from that exit is a use after free, which the
// sanitizers report (and which the process may crash on).

#include <omniORB4/CORBA.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <thread>

// The late thread's object, held where the leak checker, which runs after
// the join, sees it reachable rather than lost (a global of external
// linkage, whose store the compiler keeps).
std::thread* g_lateThread = nullptr;

namespace {

int g_gate[2];  // the main thread writes one byte once the type codes are gone
pthread_t g_late;
bool g_joined = false;

// Constructed after the thread's type code caches, so destroyed before
// them: it holds the thread's exit until the gate opens.
struct HoldExit {
  ~HoldExit() {
    char c = 0;
    while (read(g_gate[0], &c, 1) < 0) {
    }
  }
};

void lateThread(CORBA::TypeCode_ptr tc, int ready) {
  {
    cdrMemoryStream wire;
    CORBA::TypeCode::marshalTypeCode(tc, wire);
    CORBA::Long(7) >>= wire;
    CORBA::Any read;
    read <<= wire;
    cdrMemoryStream out;
    read >>= out;
  }
  CORBA::release(tc);
  static thread_local HoldExit hold;
  (void)&hold;
  char c = 0;
  (void)!write(ready, &c, 1);
}

// The final clean-up reports how many tracked objects it deleted, the type
// code collection among them; that is the moment to let the thread go.
void onLog(const char* message) {
  if (g_joined || std::strstr(message, "tracked object") == nullptr) return;
  g_joined = true;
  char c = 0;
  (void)!write(g_gate[1], &c, 1);
  pthread_join(g_late, nullptr);
  static const char line[] = "late thread ended\n";
  (void)!write(1, line, sizeof line - 1);
}

}  // namespace

int main(int argc, char** argv) {
  omniORB::setLogFunction(onLog);
  const char* options[][2] = {{"traceLevel", "15"}, {"endPoint", "giop:tcp:127.0.0.1:"},
                              {nullptr, nullptr}};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
  int ready[2];
  if (pipe(g_gate) != 0 || pipe(ready) != 0) return 2;

  CORBA::StructMemberSeq members;
  members.length(1);
  members[0].name = CORBA::string_dup("x");
  members[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
  CORBA::TypeCode_ptr tc = orb->create_struct_tc("IDL:test/Late:1.0", "Late", members);

  // Never destroyed: the clean-up joins it by its handle.
  g_lateThread = new std::thread(lateThread, tc, ready[1]);
  g_late = g_lateThread->native_handle();
  char c = 0;
  if (read(ready[0], &c, 1) != 1) return 2;

  orb->destroy();
  orb = CORBA::ORB::_nil();
  return 0;
}
