// A minimal host written against the library: it creates a Machine through
// the factory, gives it a host object and a device link (here a simulated
// unit), identifies the unit and prints a few of the fields it found.
#include <cstdio>
#include <memory>

#include "demo/DemoUnits.h"
#include "frame/Dummy.h"
#include "frame/Machine.h"
#include "frame/PCInfo.h"
#include "frame/services/HostObject.h"
#include "frame/services/ResultCodes.h"

int main() {
  zaq::Dummy factory;
  std::shared_ptr<zaq::Machine> machine = factory.CreateMachine();

  // The host object: its error sink receives every failure the component reports.
  auto host = std::make_shared<zaq::DefaultUpgrade>();
  machine->Upgrade(host);
  // The device link: a real host passes its connection to the unit here.
  machine->Protocole(zaq::demo::MakeDemoUnit("demo"));

  if (zaq::Result r = machine->ReadInfo(); r != 0) {
    std::fprintf(stderr, "identification failed: %s\n", zaq::DescribeCode(r).c_str());
    machine->Destroy();
    return 1;
  }
  std::string name, subName;
  const std::string projectType = machine->Info()->Value("ProjectType").AsText();
  machine->LookupProjectName(projectType, name, subName);
  std::printf("%s %s (%s), protocol %d, global information type %d\n", name.c_str(),
              subName.c_str(), projectType.c_str(), machine->ProtocoleVersion(),
              machine->GlobalInformationType());
  std::printf("software compatibility %s\n",
              machine->Info()->Value("SoftwareCompatibility").AsText().c_str());
  machine->Destroy();  // breaks the links between the Machine and its objects
  return 0;
}
