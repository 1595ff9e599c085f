// SPDX-License-Identifier: Apache-2.0
// The extension module behind the Python package zaq (python/zaq): the
// component's classes with their published names, the host's side written
// in Python, the simulated and demo units.
#include "Support.h"
#include "zaq/Version.h"

PYBIND11_MODULE(_zaq, m) {
  namespace py = pybind11;
  m.doc() = "The zaq component: maintenance of a broadcast audio processor through its device link.";
  m.attr("__version__") = zaq::kVersionText;
  // A run-time failure raised where no member is known (a record's own
  // conversions): zaq.RunTimeError all the same.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const zaq::RunTimeError& e) {
      try {
        zaqpy::RaiseRunTime("zaq", e);
      } catch (py::error_already_set& raised) {
        raised.restore();
      }
    }
  });
  zaqpy::BindFrame(m);
  zaqpy::BindVars(m);
  zaqpy::BindFat(m);
  zaqpy::BindPresets(m);
  zaqpy::BindTables(m);
  zaqpy::BindSim(m);
  zaqpy::BindNet(m);
}
