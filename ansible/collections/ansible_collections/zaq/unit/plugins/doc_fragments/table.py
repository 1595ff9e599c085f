# SPDX-License-Identifier: Apache-2.0
# What the modules that bring a table to a line file (schedule, actions) share.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  allow_empty:
    description:
      - Load a file with no entry in use while the unit's table has one
        (C(--allow-empty)); without it zaqctl refuses such a file.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    details: Compares only.
  diff_mode:
    support: full
    details: The unit's lines before, the file's after.
'''
