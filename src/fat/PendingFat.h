// The file table members whose behaviour has not landed yet. Each reports
// ZAQ_E_UNSUPPORTED with a text naming the member, so a host never mistakes a
// missing capability for success. FAT overrides them as they land.
#pragma once

#include <string>

#include "frame/IFAT.h"
#include "frame/MachineLink.h"

namespace zaq {

// Gives a file table its base state and a default answer for each operation, so a derived class
// can replace them one at a time. Three kinds of default exist: link and location handling that
// really works, plain queries that answer with zero or empty values, and table operations that go
// through Pending and fail. The working part shares loc_ and isRead_ with derived classes:
// changing the machine link or the location, or calling Invalidate, clears isRead_, so a table
// read earlier no longer counts as current.
class PendingFat : public IFAT, public LinkedObject {
 public:
  void Destroy() override { DetachMachine(); }
  void SetLink(const std::shared_ptr<MachineLink>& aMachine) override {
    AttachMachine(aMachine);
    // What was read through the previous link says nothing about the new machine's table; loc_ is
    // kept.
    isRead_ = false;
  }
  std::uint8_t Loc() const override { return loc_; }
  // Assigning the same location again also clears the flag, as the old and new values are not
  // compared. A derived class that overrides just one Loc overload hides the other for calls made
  // through its own type.
  void Loc(std::uint8_t value) override {
    loc_ = value;
    isRead_ = false;
  }
  std::uint8_t LastDirLoc() const override { return 0; }
  std::int32_t LastDirAdr() const override { return 0; }
  std::uint8_t LastFileLoc() const override { return 0; }
  std::int32_t LastFileAdr() const override { return 0; }
  std::uint8_t Flag(const std::string&) override { return 0; }
  std::uint8_t FileFlags(std::int16_t i) const override {
    // The index is signed, so both ends are tested: 3 yields 0, while -1 and 4 fail with
    // kRtSubscript.
    Require(i >= 0 && i <= 3, kRtSubscript, "FileFlags index out of range");
    return 0;
  }
  // Callers must test the pointer before use, since this default holds no such object.
  std::shared_ptr<ObsoleteFunctions> Obsolete() const override { return nullptr; }
  Variant Values(const std::string&) override { return Variant(); }
  // The value is dropped without an error, so a later read through the getter above still gives an
  // empty Variant.
  void Values(const std::string&, const Variant&) override {}
  Result Invalidate() override {
    isRead_ = false;
    return 0;
  }
  Result ReadFat() override { return Pending("ReadFat"); }
  // The reference argument is left unchanged, as in the other pending members with output
  // parameters, so a caller must look at the Result before using it.
  Result ReadFromOne(std::uint8_t&) override { return Pending("ReadFromOne"); }
  Result Read(TB&) override { return Pending("Read"); }
  Result CheckCompatibility(std::uint8_t&, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                            std::uint8_t&, const std::string&, std::int16_t&, std::int16_t&,
                            std::int32_t&) override {
    return Pending("CheckCompatibility");
  }
  Result CreateEmpty(std::uint8_t&, TB&, TB&, std::int32_t&, std::int32_t&, std::uint8_t&,
                     std::uint8_t&, const std::string&, std::int16_t&, std::int16_t&,
                     std::int32_t&) override {
    return Pending("CreateEmpty");
  }
  Result GetNextFreeLoc(std::uint8_t&, std::int32_t&) override { return Pending("GetNextFreeLoc"); }
  Result AddFolder(const std::string&, std::uint8_t) override { return Pending("AddFolder"); }
  Result AddFile(const std::string&, std::uint8_t, TB&, TB&, const std::optional<std::string>&,
                 bool) override {
    return Pending("AddFile");
  }
  Result DeleteFile(const std::string&) override { return Pending("DeleteFile"); }
  Result DeleteFolder(const std::string&) override { return Pending("DeleteFolder"); }
  Result GetFileFlags(const std::string&) override { return Pending("GetFileFlags"); }
  Result SetFileFlags(const std::string&, std::int16_t, std::uint8_t) override {
    return Pending("SetFileFlags");
  }
  Result GetFileOtherInfo(const std::string&, TB&) override { return Pending("GetFileOtherInfo"); }
  Result SaveFileToPC(const std::string&, const std::string&) override {
    return Pending("SaveFileToPC");
  }
  Result ReadFileToTB(const std::string&, TB&, std::int32_t*) override {
    return Pending("ReadFileToTB");
  }
  Result GetFatLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override {
    return Pending("GetFatLocAdr");
  }
  Result GetFileLocAdr(const std::string&, std::uint8_t&, std::int32_t&, bool) override {
    return Pending("GetFileLocAdr");
  }
  Result FindFromLocAdr(std::string&, std::uint8_t, std::int32_t) override {
    return Pending("FindFromLocAdr");
  }
  Result GotoFirstFile(const std::string&) override { return Pending("GotoFirstFile"); }
  Result GetNextFile(std::string&) override { return Pending("GetNextFile"); }
  Result GotoFirstSubFolder(const std::string&) override { return Pending("GotoFirstSubFolder"); }
  Result GetNextSubFolder(std::string&) override { return Pending("GetNextSubFolder"); }
  Result FirstFileName(const std::string&, std::string&) override {
    return Pending("FirstFileName");
  }
  Result GetFileList(std::string&, std::int32_t&) override { return Pending("GetFileList"); }

 protected:
  Result Pending(const char* member) const {
    // The std::string conversion makes the + operators join text; two plain character pointers
    // cannot be added.
    return RaiseError(ZAQ_E_UNSUPPORTED,
                      std::string(TypeName()) + ":" + member + " not available in this build");
  }
  std::uint8_t loc_ = 0;
  // This class only ever clears the flag; setting it after a successful load is left to the
  // derived class.
  bool isRead_ = false;
};

}  // namespace zaq
