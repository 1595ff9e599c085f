#include "tables/TableSupport.h"

#include <string>

namespace zaq::tables {

std::shared_ptr<PCInfo> DescriptionOf(const MachineLink& machine, const char* owner) {
  auto info = machine.Info();
  if (!info) throw RunTimeError(kRtObjectNotSet, std::string(owner) + ": no description store");
  return info;
}

bool IsZero(const Variant& value) {
  switch (value.kind()) {
    case Variant::Kind::Null:
    case Variant::Kind::Bytes:
    case Variant::Kind::List:
      return false;
    default:
      break;
  }
  try {
    return value.AsLong() == 0;
  } catch (const RunTimeError&) {
    // A value that will not convert counts as non-zero, which leads ChooseVersion to version 1.
    return false;
  }
}

}  // namespace zaq::tables
