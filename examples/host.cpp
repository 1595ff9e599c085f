// SPDX-License-Identifier: Apache-2.0
// The smallest host of the library: it implements the device link itself,
// creates a Machine through the factory, gives it a host object and that
// link, identifies the unit and prints what it found.
//
// A real host's link sends each call over its connection to the unit (a
// serial line, a socket, a vendor gateway) and waits for the answer. So that
// this example runs anywhere, the far end of its link is the demo unit: every
// call is handed to it, as a transport would hand it to the unit, and
// counted.
#include <cstdio>
#include <memory>
#include <string>

#include <zaq/demo/DemoUnits.h>
#include <zaq/machine/Dummy.h>
#include <zaq/machine/Machine.h>
#include <zaq/frame/PCInfo.h>
#include <zaq/services/DeviceLink.h>
#include <zaq/services/HostObject.h>
#include <zaq/services/ResultCodes.h>
#include <zaq/Version.h>

namespace {

class HostLink : public zaq::DeviceLink, public zaq::LinkExtension {
 public:
  explicit HostLink(std::shared_ptr<zaq::DeviceLink> unit) : unit_(std::move(unit)) {}

  zaq::Result Read(zaq::TB& tb, std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                   std::int32_t Loc, std::int32_t Adr, std::int32_t a7, std::int32_t count,
                   std::int32_t a9) override {
    ++calls_;
    return unit_->Read(tb, a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9);
  }
  zaq::Result WWrite(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                     std::int32_t Loc, std::int32_t Adr, std::int32_t a7, zaq::TB& tb) override {
    ++calls_;
    return unit_->WWrite(a1, a2, virtualFlag, a4, Loc, Adr, a7, tb);
  }
  zaq::Result Copy(std::int32_t a1, std::int32_t a2, std::int32_t virtualFlag, std::int32_t a4,
                   std::int32_t dstLoc, std::int32_t dstAdr, std::int32_t a7, std::int32_t count,
                   std::int32_t srcLoc, std::int32_t srcAdr) override {
    ++calls_;
    return unit_->Copy(a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr);
  }
  zaq::LinkExtension& Extend() override { return *this; }
  zaq::Result CopyTBToZAQData(std::int32_t Loc, std::int32_t Adr, zaq::TB& tb, std::int32_t limit,
                              bool flag) override {
    ++calls_;
    return unit_->Extend().CopyTBToZAQData(Loc, Adr, tb, limit, flag);
  }
  zaq::Result CopyZAQDataToTB(zaq::TB& tb, std::int32_t Loc, std::int32_t Adr, std::int32_t count,
                              bool flag) override {
    ++calls_;
    return unit_->Extend().CopyZAQDataToTB(tb, Loc, Adr, count, flag);
  }
  zaq::Result GetInfo(zaq::TB& tb, std::int16_t item) override {
    ++calls_;
    return unit_->GetInfo(tb, item);
  }
  zaq::Result ReadAutoError() override {
    ++calls_;
    return unit_->ReadAutoError();
  }
  const zaq::AutoErrorState& Ae() override { return unit_->Ae(); }
  // Progress belongs to the host's own display; this one has none.
  void ProgressEnter(zaq::ProgressControl*, const std::string&) override {}
  void ProgressLeave() override {}
  void GetProgressControl(std::shared_ptr<zaq::ProgressControl>& control, std::string& member) override {
    control.reset();
    member.clear();
  }

  int Calls() const { return calls_; }

 private:
  std::shared_ptr<zaq::DeviceLink> unit_;
  int calls_ = 0;
};

}  // namespace

int main() {
  zaq::Dummy factory;
  std::shared_ptr<zaq::Machine> machine = factory.CreateMachine();
  // The host object: its error sink receives every failure the component reports.
  machine->Upgrade(std::make_shared<zaq::DefaultUpgrade>());
  auto link = std::make_shared<HostLink>(zaq::demo::MakeDemoUnit("demo"));
  machine->Protocole(link);

  if (zaq::Result r = machine->ReadInfo(); r != 0) {
    std::fprintf(stderr, "identification failed: %s\n", zaq::DescribeCode(r).c_str());
    machine->Destroy();
    return 1;
  }
  std::string name, subName;
  const std::string projectType = machine->Info()->Value("ProjectType").AsText();
  machine->LookupProjectName(projectType, name, subName);
  std::printf("%s %s (%s), protocol %d, serial number %s: identified through the host's own link in %d calls "
              "(zaq %s)\n",
              name.c_str(), subName.c_str(), projectType.c_str(), machine->ProtocoleVersion(),
              machine->SerialNumber().c_str(), link->Calls(), zaq::kVersionText);
  machine->Destroy();  // breaks the links between the Machine and its objects
  return 0;
}
