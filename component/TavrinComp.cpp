#include "component/Tavrin.h"
#include "middleware/runtime/Manager.h"

void MyModuleInit(RTC::Manager* manager) {
  TavrinInit(manager);
  manager->createComponent("Tavrin");
}

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  // A second initialisation hands back the same manager.
  RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(MyModuleInit);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
