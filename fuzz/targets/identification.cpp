// SPDX-License-Identifier: Apache-2.0
// Identification of a unit made of fuzzed identification items and memory:
// the input is unit patches (FuzzSupport.h) giving the items, the global
// information block and whatever else identification reads (the legacy
// identification block, the host serial number, the PC file table with the
// description file, the password table). A fresh Machine identifies the
// unit, asks the quick identification, and loads the variables.
#include "FuzzSupport.h"
#include "zaq/frame/PCInfo.h"

using namespace zaq;
using zaq::fuzz::Call;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto unit = std::make_shared<sim::SimUnit>();
  fuzz::Blank(*unit);
  fuzz::ApplyPatches(*unit, fuzz::Parts(data, size));
  const auto machine = fuzz::MachineOn(unit);

  std::string type, name, subName, identity, version;
  std::uint8_t hardType = 0, hardVersion = 0;
  Call("QuickInfo", [&] { machine->QuickInfo(type, name, subName, identity, version, hardType, hardVersion); });
  Result r = -1;
  Call("ReadInfo", [&] { r = machine->ReadInfo(); });
  for (const TPCFileVar& entry : machine->Info()->GetAll()) entry.Value.Describe();
  machine->SerialNumber();
  machine->ProtocoleVersion();
  if (r == 0) Call("ReadVars", [&] { machine->ReadVars(); });
  machine->Destroy();
  return 0;
}
