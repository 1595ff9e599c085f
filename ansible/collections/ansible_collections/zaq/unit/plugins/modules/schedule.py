#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A unit's scheduler from a line file of the controller.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: schedule
short_description: Bring a unit's scheduler to a week's line file
description:
  - Reads the unit's scheduler (C(zaqctl schedule lines)) and, when it
    differs from the line file I(src), loads the file
    (C(zaqctl schedule load-lines)), which checks every line before anything
    is written, so that one wrong line writes nothing.
  - Lines compare as zaqctl writes them back (blanks around fields and
    leading zeros of the times aside), so a file that C(schedule lines)
    wrote, or an edited copy of one, gives C(changed=false) once loaded.
version_added: "0.3.0"
author: zaq developers
extends_documentation_fragment:
  - zaq.unit.unit
  - zaq.unit.table
options:
  src:
    description:
      - The line file on the controller, one scheduled entry a line, every
        entry of the table in order, blank lines skipped.
    type: path
    required: true
'''

EXAMPLES = r'''
- name: This week's scheduler on every unit of the group
  zaq.unit.schedule:
    unit: "{{ zaq_unit }}"
    unit_key_file: "{{ zaq_unit_key_file }}"
    src: weeks/2027-w01.lines
'''

RETURN = r'''
differing:
  description: The entries (numbered from 1) whose lines differ, with the unit's line and the file's.
  returned: success
  type: list
  elements: dict
  sample: [{"entry": 3, "unit": "1;0;Monday;19;30;0;Action;Commut;\\Evening Jazz;0;0", "file": "0;0;;;;;None;;;;"}]
load:
  description: The document of C(zaqctl schedule load-lines) (docs/JSON.md), null when nothing was loaded.
  returned: success
  type: dict
'''

from ansible_collections.zaq.unit.plugins.module_utils.zaqctl import canonical_entry, entry_differences, table_module

TIME_FIELDS = (3, 4, 5)


def canonical(lines):
    return [canonical_entry(x, TIME_FIELDS) for x in lines if x.strip()]


def main():
    table_module('schedule', lambda module, lines: canonical(lines), lambda doc: canonical(doc['lines']),
                 entry_differences)


if __name__ == '__main__':
    main()
