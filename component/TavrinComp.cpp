#include "component/Tavrin.h"
#include "middleware/runtime/Manager.h"

void MyModuleInit(RTC::Manager* manager) {
  TavrinInit(manager);
  // A component that cannot be made (a start value of a parameter refused)
  // has said why; the process ends.
  if (manager->createComponent("Tavrin") == nullptr) manager->terminate();
}

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  // A second initialisation hands back the same manager.
  RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(MyModuleInit);
  manager->activateManager();
  manager->runManager(false);
  return manager->startRefused() ? 2 : 0;
}
