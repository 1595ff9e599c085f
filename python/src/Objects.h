// SPDX-License-Identifier: Apache-2.0
// The component's objects as Python sees them: each of its concrete class,
// each keeping its owner alive (KeepWith).
#pragma once

#include <memory>

#include "Support.h"
#include "zaq/frame/IFAT.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/Variant.h"

namespace zaq {
class Preset;
}

namespace zaqpy {

// A FAT or a FATOld; None for none.
py::object FileTableObject(std::shared_ptr<zaq::IFAT> table, std::shared_ptr<void> owner);
// A Preset or a PresetOld; None for none.
py::object PresetStoreObject(std::shared_ptr<zaq::IPreset> store, std::shared_ptr<void> owner);
// The store a Python object holds (a Preset or a PresetOld), or none for None;
// TypeError for anything else.
std::shared_ptr<zaq::IPreset> PresetStoreOf(py::handle object);

// Preset.Table(): the store's file table, through the store.
py::object PresetTableObject(const std::shared_ptr<zaq::Preset>& store);

template <class T>
py::object Owned(std::shared_ptr<T> object, std::shared_ptr<void> owner) {
  if (!object) return py::none();
  return py::cast(KeepWith(std::move(object), std::move(owner)));
}

// Values of the component's variant arguments: a zaq.Variant, or None
// (empty), an int (32-bit), a str, bytes-like, or a list or tuple of these.
zaq::Variant VariantOf(py::handle value);
py::object PlainValue(const zaq::Variant& value);

}  // namespace zaqpy
